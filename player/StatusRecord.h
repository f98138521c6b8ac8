// Helpers every backend uses to fill the status record.
#pragma once

#include <FrontEnd.h>

#include <string>

// Copies title into the record's field: NUL-terminated, cut to at most 79
// bytes without splitting a UTF-8 character.
void CopyTitle(char (&field)[80], const std::string& title);

// The record of a player that plays nothing: zeroed, at full volume and
// normal speed.
FrontEndInfo StoppedRecord();

// The record of a player side that has no player to follow: zeroed, with
// reason as its title.
FrontEndInfo DownRecord(const std::string& reason);

// Whether a face would show the two records alike: every field equal, the
// title up to its NUL, and the position to the whole second (what the
// face's clock shows).
bool ShownAlike(const FrontEndInfo& a, const FrontEndInfo& b);
