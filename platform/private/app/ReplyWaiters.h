// BPrivate::ReplyWaiters: synchronous senders waiting for their replies.
//
// A sender registers a waiter (an id unique in this process, carried in the
// message's delivery header), sends, and waits. Waiting for another team,
// the thread reads its connection to that team itself (so it receives its
// own reply); otherwise, or when another thread reads that connection, the
// reply is handed over by whichever thread receives it (the transport
// thread, that other reader, or a local replier). Inside a burst the wait
// spins a little first (BurstSpin). A reply that comes before its Wait is
// kept, so one thread may have several requests in flight and wait for each
// in turn (PendingReply): replies read while it waits for another are kept
// for their own Waits, which then return at once. A team that dies fails
// every waiter that was waiting on it at once. Thread-safe.
#pragma once

#include <OS.h>

#include <memory>

class BMessage;

namespace BPrivate {

class ReplyWaiters {
public:
    static ReplyWaiters& Default();

    // team/instance: who must answer (our own for local targets).
    uint64 Add(team_id team, uint64 instance);
    // Waits until deadline (absolute monotonic) and forgets the waiter.
    // B_OK with *reply filled, B_TIMED_OUT, or the error a failure set.
    status_t Wait(uint64 id, bigtime_t deadline, std::unique_ptr<BMessage>* reply);
    void Cancel(uint64 id);
    // False when nobody waits under id any more (the reply is dropped).
    bool Deliver(uint64 id, std::unique_ptr<BMessage> reply);
    // Wakes every waiter on that team with error.
    void FailTeam(team_id team, uint64 instance, status_t error);
};

}  // namespace BPrivate
