// The roster's work behind BRoster, BMessenger(signature) and BApplication.
// Thread-safe.
#pragma once

#include "transport/RosterFiles.h"

#include <SupportDefs.h>

namespace BPrivate {

// The live registration under signature. Registrations of teams that are
// gone, or files that cannot be trusted, are removed on sight.
status_t roster_find(const char* signature, Registration* out);
// Registers this team; B_ALREADY_RUNNING when a live team holds signature.
status_t roster_register(const char* signature);
void roster_unregister(const char* signature);

}  // namespace BPrivate
