// BRoster: which applications run, and starting registered ones.
//
// The roster is the private runtime folder (see the transport): one
// registration per running application, keyed by its signature encoded as a
// safe file name. Registrations of teams that died are cleaned up on sight.
// Thread-safe.
#pragma once

#include <OS.h>
#include <SupportDefs.h>

class BMessage;

class BRoster {
public:
    BRoster() = default;

    bool IsRunning(const char* signature) const;
    // The team registered under signature, or B_NAME_NOT_FOUND.
    team_id TeamFor(const char* signature) const;
    // Starts only a program that the app registry file lists for the
    // signature, never a path taken from a message. B_ALREADY_RUNNING,
    // B_LAUNCH_FAILED or B_NAME_NOT_FOUND on failure.
    status_t Launch(const char* signature, BMessage* initialMessage = nullptr,
                    team_id* appTeam = nullptr) const;
};

extern const BRoster* be_roster;
