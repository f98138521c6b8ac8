// BMessenger: the address of a handler, local or in another team (process).
//
// A messenger is a plain value (team, team instance, handler token) that can
// be copied, compared and sent inside messages. To a local handler it posts
// straight into its looper's queue; to a remote team it writes one frame on a
// kept connection. IsValid is true while the target exists: for a remote team
// that means its connection is alive, so a team that quit is seen at once.
// Thread-safe.
#pragma once

#include <OS.h>
#include <SupportDefs.h>

class BHandler;
class BLooper;
class BMessage;

namespace BPrivate {
class MessengerAccess;
}

// Handler token meaning "the application object of the target team".
static const int32 B_PREFERRED_TOKEN = -2;

class BMessenger {
public:
    BMessenger() = default;
    // To a local handler, or to looper (handler null). *result gets B_OK,
    // B_BAD_HANDLER (handler not in a looper) or B_BAD_VALUE (both null).
    BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
               status_t* result = nullptr);
    // To the application registered under signature, found through the
    // roster (team -1: any team). B_BAD_VALUE or B_NAME_NOT_FOUND on failure.
    BMessenger(const char* signature, team_id team = -1, status_t* result = nullptr);
    BMessenger(const BMessenger& other) = default;
    BMessenger& operator=(const BMessenger& other) = default;
    ~BMessenger() = default;

    bool IsValid() const;
    bool IsTargetLocal() const;
    team_id Team() const { return fTeam; }
    // Local targets only: the handler and its looper, or null.
    BHandler* Target(BLooper** looper) const;

    // Asynchronous send: waits at most timeout for room in the target's queue
    // or connection (B_TIMED_OUT / B_WOULD_BLOCK after it). A dead target
    // gives B_BAD_PORT_ID at once. Replies go to replyTo (or the sender's
    // application when it is invalid). The message is copied; the caller keeps it.
    status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
    status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;
    status_t SendMessage(BMessage* message, BMessenger replyTo,
                         bigtime_t timeout = B_INFINITE_TIMEOUT) const;
    // Synchronous send: waits for delivery (deliveryTimeout), then for the
    // reply (replyTimeout). A target that dies wakes the caller at once with
    // B_BAD_PORT_ID; expiry gives B_TIMED_OUT. On error *reply is B_NO_REPLY.
    status_t SendMessage(uint32 command, BMessage* reply) const;
    status_t SendMessage(BMessage* message, BMessage* reply,
                         bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                         bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

    bool operator==(const BMessenger& other) const
    {
        return fTeam == other.fTeam && fInstance == other.fInstance && fToken == other.fToken;
    }
    bool operator!=(const BMessenger& other) const { return !(*this == other); }
    bool operator<(const BMessenger& other) const;

private:
    friend class BPrivate::MessengerAccess;

    team_id fTeam = -1;    // process id of the target team
    uint64 fInstance = 0;  // tells a team from an earlier process with the same id
    int32 fToken = -1;     // handler token in that team, or B_PREFERRED_TOKEN
};

// Flattened form of a messenger inside a message field.
static const ssize_t B_MESSENGER_FLAT_SIZE = 16;
