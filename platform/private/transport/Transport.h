// BPrivate::Transport: the team transport, one per process.
//
// The team listens on one AF_UNIX socket in the runtime folder, named for
// its process id and instance. One transport thread reads every connection
// (epoll) and routes each frame to its looper's queue or to a waiting
// synchronous sender. Senders write frames themselves, on their own thread.
// Messages for a team's loopers go on the connection we made to it
// (connected once, on first use); a reply to a synchronous sender goes back
// on the connection its team made to us, the one it sent on. While we
// cannot connect to a team (a cleaner took its socket) its own connection
// to us carries our messages too. Both ends check that the peer runs under
// our uid.
//
// A synchronous sender reads the connection it sent on itself while it
// waits (ReadWhileWaiting), so its reply needs no second thread; the
// transport thread leaves that connection alone meanwhile.
// An idle looper reads in the same way the connection its last remote
// message came on (ReadWhileIdle), always one the peer made: the next
// message on it wakes the looper itself. It gives the connection back to
// the transport thread once it has a message to handle, so frames for other
// loopers and waiters do not wait while it is busy. Connections we made
// stay with the transport thread and our synchronous senders.
// Inside a burst a thread that read a connection this way keeps it out of
// the transport thread's epoll set for its next wait, which then costs no
// epoll_ctl; the transport thread takes back a connection so kept for 1 ms.
// Other frames on it may wait that long.
// Thread hand-offs (a sleeping thread woken by another) on each path, with
// a raw AF_UNIX ping-pong paying 1 a way, 2 a round trip:
//   synchronous send and reply    2: our send wakes the peer's looper, idle
//                                 on our connection; the reply wakes the
//                                 sender itself. 3 when the looper was busy
//                                 or its last remote message came another
//                                 way: then the peer's transport thread
//                                 hands the message on.
//   message to a looper, a reply  1 when the looper waits on the sending
//   to a looper included          team's connection, as it does once a
//                                 message from that team was its last;
//                                 else 2: the transport thread, then the
//                                 looper.
//   local post or reply           1: the looper or waiter, woken directly.
// Inside a burst these hand-offs cost no wake-up: the waiting threads spin
// (BurstSpin) for about as long as the recent waits took; outside one they
// sleep at once.
//
// The runtime folder may be taken away while we run (temporary-file
// cleaners): the transport thread watches it (inotify) and puts back what
// is missing of the folder, our socket and our registration 0.1 s after
// something goes (once a sweep is over), so that we can be found again. It also looks every 10 s
// (every second where the folder cannot be watched, or while a connection
// may have gone silent): no thread of an idle team wakes every second.
//
// A peer that sends a malformed frame is disconnected; the others are
// served on. When a looper's queue is full the transport stops reading that
// connection until there is room, so the remote sender's socket fills and
// its send times out: memory stays bounded under a flood.
//
// Built on first use and never destroyed: threads may still send while the
// process exits. Thread-safe.
#pragma once

#include "RosterFiles.h"

#include <OS.h>
#include <SupportDefs.h>

#include <functional>
#include <memory>
#include <string>

class BMessage;

namespace BPrivate {

class BurstSpin;
class LooperCore;

// This process as a team: its id and an instance number that tells it from
// an earlier process with the same id. Available without the transport.
team_id current_team();
uint64 current_instance();

class Transport {
public:
    // Starts the transport on the first call; InitCheck tells whether it
    // could listen. Thread-safe.
    static Transport& Default();
    status_t InitCheck() const;
    const std::string& Dir() const;
    // When InitCheck fails: why, as one line naming the runtime folder.
    std::string Problem() const;

    // Looper cores call this when room frees up in a queue the transport
    // waits on. Does nothing when the transport never started.
    static void RoomAvailable();

    // Sends message to a looper of team (the delivery header says which).
    // B_BAD_PORT_ID: the team is gone or unreachable; B_TIMED_OUT /
    // B_WOULD_BLOCK: no room within timeout.
    status_t SendMessage(team_id team, uint64 instance, const BMessage& message,
                         bigtime_t timeout);
    // Sends count messages to loopers of team in one write, in order: what
    // a sender with several requests in flight saves is a system call a
    // message, on both ends. Errors as SendMessage.
    status_t SendMessages(team_id team, uint64 instance, const BMessage* const* messages,
                          int32 count, bigtime_t timeout);
    // Sends a reply to a synchronous sender waiting in team under waiter.
    status_t SendReply(team_id team, uint64 instance, uint64 waiter, const BMessage& reply,
                       bigtime_t timeout);
    // The calling thread waits until done() holds or deadline passes,
    // reading the kept connection to team itself meanwhile: what arrives for
    // it (a reply) is then received by the thread that waits for it, with no
    // hand-off; whatever else arrives is routed as the transport thread
    // would. It polls for spin microseconds before it sleeps, and tells
    // burst when it found itself preempted meanwhile. wakeFd, when
    // readable, makes it look at done() again (an answer that came another
    // way). False, without waiting, when there is no such connection or it
    // cannot be read now (another thread reads it, or it is held back).
    bool ReadWhileWaiting(team_id team, uint64 instance, int wakeFd, BurstSpin* burst,
                          bigtime_t spin, bigtime_t deadline, const std::function<bool()>& done);
    // The same for an idle looper's thread, on the connection (an id the
    // transport gave the looper's core through LooperCore::SetSource) its
    // last remote message came on: the next one is then received by the
    // thread that handles it. done() should hold once the looper's queue
    // has a message; wakeFd tells it one came another way.
    bool ReadWhileIdle(uint64 connection, int wakeFd, BurstSpin* burst, bigtime_t spin,
                       bigtime_t deadline, const std::function<bool()>& done);
    // True while the team's connection is alive; connects once if there is
    // none yet, waiting at most connectTimeout.
    bool IsAlive(team_id team, uint64 instance, bigtime_t connectTimeout);
    // The same, telling a team that is gone (B_BAD_PORT_ID) from one that
    // did not answer the connect in time (B_TIMED_OUT, e.g. stopped). Other
    // errors (B_NO_MORE_PORTS: we are out of descriptors) are ours and say
    // nothing about the team.
    status_t Probe(team_id team, uint64 instance, bigtime_t connectTimeout);

    // SIGINT and SIGTERM post B_QUIT_REQUESTED to the application. Once
    // the application is gone they do again what they did before.
    void InstallQuitSignals();
    void RemoveQuitSignals();
    // The registration removed when the process exits.
    void SetRegistration(const Registration& registration);
    void ClearRegistration();

    // Replies in a burst. While a looper's thread handles a message and
    // more wait in its queue, the replies it sends to other teams are held
    // and go out together, one write per connection, when the thread
    // releases them: once its queue is empty, so a lone request is answered
    // at once, or once the oldest was held kReplyHoldLimit. The transport
    // thread sends what a slow handler leaves held that long. Whatever the
    // thread sends to a team later goes after what it holds, and anything
    // sent on the connection follows the replies held on it. Held bytes
    // that cannot go out before their reply's deadline (the peer stopped
    // reading) cost the connection, as a torn frame does.
    static constexpr bigtime_t kReplyHoldLimit = 1000;
    // Looper thread, before its loop: hold while core's queue has more;
    // null ends holding (what is held stays until released).
    static void HoldRepliesFor(const LooperCore* core);
    // Looper thread, after each message: sends what it holds when
    // queueEmpty or when the oldest is due. Costs nothing when it holds
    // nothing; never starts the transport.
    static void ReleaseHeldReplies(bool queueEmpty);

    // Test hooks: connections open now, and the bytes held unread.
    int32 CountConnections() const;
    // Writes made to sockets so far (each may carry several frames).
    int64 CountWrites() const;

    class Impl;
    Transport();
    ~Transport();

private:
    std::unique_ptr<Impl> fImpl;
};

}  // namespace BPrivate
