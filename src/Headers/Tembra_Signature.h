// The player's application signature: every running check, launch and
// signature-addressed send of the link uses it.
#pragma once

inline constexpr char Tembra_Signature[] = "application/x-vnd.Korvan-Tembra";
