#include "Transport.h"

#include "Frame.h"
#include "RuntimeDir.h"
#include "BurstSpin.h"
#include "Socket.h"
#include "TimedMutex.h"

#include "app/Delivery.h"
#include "app/LooperCore.h"
#include "app/ReplyWaiters.h"

#include <Message.h>
#include <NoDestructor.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace BPrivate {

namespace {

enum : uint64 {
    kListenId = 1,
    kWakeId = 2,
    kSignalId = 3,
    kParkTimerId = 4,
    kHoldTimerId = 5,
    kDirWatchId = 6,
    kFirstConnectionId = 16
};

const size_t kReadChunk = 64 * 1024;
const size_t kMaxDeadTeams = 256;

// Limits that keep a flood of connections (from processes of our own user:
// others are refused by their uid) from taking our memory. Before its hello
// a connection may hold only the hello itself; after it, the unfinished
// frames of all connections together share one budget, and a connection
// that finds it spent waits until there is room again. Each connection may
// hold a small frame of its own beyond the budget, so that working peers
// (pings, status, playlist entries) go on while floods pin the budget.
const size_t kHelloFrameSize = kFrameHeaderSize + kHelloPayloadSize;
const size_t kUnfinishedBudget = 16u << 20;
const size_t kOwnRoom = 8 * 1024;
const size_t kMaxConnections = 256;
const size_t kMaxAwaitingHello = 64;
// A peer sends a whole frame at once (its send gives up and drops the
// connection when it cannot): a connection with no hello or with a frame
// cut off this long is not a working peer.
const bigtime_t kSilentTimeout = 5000000;
// How often the transport makes sure that its files are still there, and
// looks for connections silent too long. While the folder is watched
// (inotify), a removal is seen at once, and the check is a safety net,
// run this often, unless a connection may have gone silent.
const bigtime_t kFileCheckInterval = 1000000;
const bigtime_t kWatchedCheckInterval = 10000000;
// A removal is looked at this long after it is seen: a cleaner's sweep is
// over by then, and what it took is put back once, not fought over file by
// file.
const bigtime_t kSweepDelay = 100000;
// How long a thread that read a connection inside a burst keeps it out of
// the epoll set for its next wait; the transport thread takes it back after.
const bigtime_t kParkTime = 1000;
// Replies held on one connection at most; one that would go beyond is sent
// at once, after them. About what the socket takes without waiting.
const size_t kMaxHeld = 64 * 1024;

std::atomic<int> gSignalFd{-1};
// What SIGINT and SIGTERM did before the application took them over.
struct sigaction gPreviousInt;
struct sigaction gPreviousTerm;
bool gQuitSignalsInstalled = false;  // under gQuitSignalsLock
std::mutex gQuitSignalsLock;

void on_quit_signal(int)
{
    int fd = gSignalFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        uint64 one = 1;
        ssize_t ignored = ::write(fd, &one, sizeof(one));
        (void)ignored;
    }
}

struct TeamKey {
    team_id team;
    uint64 instance;
    bool operator<(const TeamKey& o) const
    {
        return team != o.team ? team < o.team : instance < o.instance;
    }
    bool operator==(const TeamKey& o) const { return team == o.team && instance == o.instance; }
};

struct Connection {
    uint64 id = 0;
    UniqueFd fd;
    bool outgoing = false;
    pid_t credPid = -1;
    TimedMutex writeLock;
    std::atomic<bool> broken{false};
    // The peer: fixed before an outgoing connection is published; for an
    // accepted one set by its hello, on the transport thread, before it is
    // published under the team.
    TeamKey peer{-1, 0};

    // Under the transport's read lock.
    bool helloSeen = false;
    // Another thread reads the connection while it waits (the transport
    // thread leaves it alone meanwhile).
    bool directReader = false;
    // Left out of the epoll set by a direct reader that is likely back soon,
    // since parkedAt; and whether it is in the transport's list to take back.
    bool parked = false;
    bool parkListed = false;
    bigtime_t parkedAt = 0;
    // In the epoll set, and with which events.
    bool armed = false;
    uint32 armedEvents = 0;
    bool closed = false;
    bool reading = true;
    // Stopped reading until the unfinished-frame budget has room.
    bool budgetWait = false;
    // Memory of the reader charged to the budget (what is beyond kOwnRoom).
    size_t held = 0;
    // When the last bytes came (or the connection was made).
    bigtime_t lastRead = 0;
    // The peer hung up while its frames were held back: what it sent is
    // still delivered, then the connection closes.
    bool peerClosed = false;
    FrameReader reader;
    std::unique_ptr<BMessage> stalled;
    std::shared_ptr<LooperCore> stalledCore;

    // Replies held to go out together (Transport::kReplyHoldLimit): whole
    // frames, the first possibly cut where a write that could not wait
    // stopped, so whoever writes on the connection next writes these
    // first. Under holdLock, taken after writeLock; since when and until
    // when (the earliest deadline of their sends) they are held.
    std::mutex holdLock;
    std::string replies;
    bigtime_t repliesSince = 0;
    bigtime_t repliesDeadline = B_INFINITE_TIMEOUT;
    // In the transport's list of holding connections; under its lock.
    bool holdListed = false;
};

// What the calling looper thread holds (Transport::HoldRepliesFor).
struct ThreadHold {
    const LooperCore* core = nullptr;
    std::vector<std::shared_ptr<Connection>> connections;
    bigtime_t since = 0;
};
thread_local ThreadHold tHold;

// The connection under key in table while it is usable, else null. Under
// the transport's table lock.
template <typename Table, typename Key>
std::shared_ptr<Connection> live_in(const Table& table, const Key& key)
{
    auto it = table.find(key);
    return it != table.end() && !it->second->broken.load() ? it->second : nullptr;
}

}  // namespace

team_id current_team()
{
    static const team_id team = static_cast<team_id>(::getpid());
    return team;
}

uint64 current_instance()
{
    static const uint64 instance = [] {
        uint64 value = 0;
        while (value == 0) {
            if (::getrandom(&value, sizeof(value), 0) != sizeof(value))
                value = static_cast<uint64>(monotonic_now()) ^ (static_cast<uint64>(::getpid()) << 40);
        }
        return value;
    }();
    return instance;
}

class Transport::Impl {
public:
    Impl();
    void Run();

    enum SendKind { kSendMessage, kSendReply };
    status_t Send(const TeamKey& key, SendKind kind, const std::string& frame, bigtime_t timeout);
    // Our connection to the team, made on first use. When it cannot be made
    // but the team's own connection to us is alive, that one.
    std::shared_ptr<Connection> Connect(const TeamKey& key, bigtime_t deadline, status_t* error);
    status_t Probe(const TeamKey& key, bigtime_t deadline);
    void Wake();
    bool ReadWhileWaiting(const TeamKey& key, int wakeFd, BurstSpin* burst, bigtime_t spin,
                          bigtime_t deadline, const std::function<bool()>& done);
    bool ReadWhileIdle(uint64 connection, int wakeFd, BurstSpin* burst, bigtime_t spin,
                       bigtime_t deadline, const std::function<bool()>& done);
    // Sends what the calling thread holds, each connection's at once.
    void FlushThreadHeld();

    status_t fInit = B_NO_INIT;
    // Test hook: socket writes of frames (not hellos).
    std::atomic<int64> fWrites{0};
    std::string fProblem;
    std::string fDir;
    std::string fSocketName;
    UniqueFd fEpoll;
    UniqueFd fListen;
    UniqueFd fWake;
    UniqueFd fSignal;
    UniqueFd fSpare;  // given up to refuse a connection when out of descriptors
    UniqueFd fParkTimer;
    UniqueFd fHoldTimer;
    // Removals in the runtime folder, and of the folder itself.
    UniqueFd fDirWatch;
    bool fDirWatched = false;
    // A connection may have to be closed for silence (it has not said
    // hello, or holds a frame cut off): the checks stay frequent.
    std::atomic<bool> fMaySilence{false};

    mutable std::mutex fLock;  // the tables below
    std::unordered_map<uint64, std::shared_ptr<Connection>> fById;
    // Messages go out on the connection we made to a team (its idle looper
    // reads that one itself); replies to a waiter go back on the one the
    // waiter's team made (the waiter reads that one itself).
    std::map<TeamKey, std::shared_ptr<Connection>> fByTeam;
    std::map<TeamKey, std::shared_ptr<Connection>> fFromTeam;
    std::set<TeamKey> fDead;
    std::deque<TeamKey> fDeadOrder;
    uint64 fNextId = kFirstConnectionId;

    TimedMutex fConnectLock;

    std::mutex fRegistrationLock;
    // Set once the process exits: what it removes stays removed.
    std::atomic<bool> fExiting{false};
    bool fHasRegistration = false;
    Registration fRegistration;

private:
    // Puts back the folder, the listening socket and the registration when
    // something removed them. Transport thread.
    void RestoreFiles();
    // Watches the runtime folder, anew when it was replaced. Transport thread.
    void WatchDir();
    // Reads the folder's events; true when one asks for a check.
    bool DirChanged();
    void RestoreRegistration();
    void Accept();
    void Readable(const std::shared_ptr<Connection>& conn);
    void ReadFrames(const std::shared_ptr<Connection>& conn);
    // False when the connection was closed or stalled.
    bool ProcessFrames(const std::shared_ptr<Connection>& conn);
    enum FrameResult { kFrameDone, kFrameStalled, kFrameBad };
    FrameResult HandleFrame(const std::shared_ptr<Connection>& conn, const FrameView& frame);
    void PauseReading(const std::shared_ptr<Connection>& conn);
    // The calling thread reads conn until done(), deadline, or conn can no
    // longer be read; false at once when another thread reads it.
    bool ReadDirectly(const std::shared_ptr<Connection>& conn, int wakeFd, BurstSpin* burst,
                      bigtime_t spin, bigtime_t deadline, const std::function<bool()>& done);
    // Puts conn in the epoll set with the events its state asks for, or
    // takes it out (closed, or read by a waiting thread).
    void Arm(const std::shared_ptr<Connection>& conn);
    // A direct reader inside a burst leaves conn out of the epoll set for
    // its next wait, which then costs no epoll_ctl; the transport thread
    // takes back what stays parked for kParkTime.
    void Park(const std::shared_ptr<Connection>& conn);
    void TakeBackParked();
    void PeerLeftWhilePaused(const std::shared_ptr<Connection>& conn);
    void Forget(const std::shared_ptr<Connection>& conn);
    void ResumeReading(const std::shared_ptr<Connection>& conn);
    void RetryStalled();
    void Close(const std::shared_ptr<Connection>& conn);
    void MarkDead(const TeamKey& key);
    uint64 Publish(const std::shared_ptr<Connection>& conn);
    // How much memory conn's reader may hold now.
    size_t Share(const Connection& conn) const;
    // Charges what conn's reader holds now to the budget.
    void Recharge(Connection& conn);
    // Lets the connections that waited for the budget read again.
    void ResumeBudgetWaiters();
    void WaitForBudget(const std::shared_ptr<Connection>& conn);
    // Closes connections that stayed silent without a hello or inside a frame.
    void CloseSilent(bigtime_t now);
    // A connection was left without its hello or inside a frame.
    void MaySilence();
    // Holds frame on conn for the calling thread to send later. B_OK when
    // held, B_WOULD_BLOCK when it must be written now (there is no room),
    // B_BAD_PORT_ID when the connection is gone.
    status_t Hold(const std::shared_ptr<Connection>& conn, const std::string& frame,
                  bigtime_t deadline);
    // With conn's write lock held: writes what is held on it, then frame.
    status_t WriteLocked(Connection& conn, const std::string& frame, bigtime_t deadline,
                         bool mayWait);
    // Transport thread: sends the replies held kReplyHoldLimit, without
    // waiting for room, and gives up connections whose held replies are
    // past their deadline.
    void FlushOldHeld();
    void ArmHoldTimer(bigtime_t in);

    // Held by whichever thread reads connections: the transport thread for
    // a batch of events, a waiting thread for its own connection. Guards
    // the read state of every connection and what follows. Taken before
    // fLock.
    std::mutex fReadLock;
    std::vector<std::shared_ptr<Connection>> fStalled;
    std::vector<std::shared_ptr<Connection>> fBudgetWaiters;
    std::vector<std::shared_ptr<Connection>> fParked;
    bool fParkTimerArmed = false;
    // The connections with replies held, for FlushOldHeld; under fHoldingLock.
    std::mutex fHoldingLock;
    std::vector<std::shared_ptr<Connection>> fHolding;
    std::atomic<bool> fHoldTimerArmed{false};
    size_t fHeld = 0;
    size_t fAwaitingHello = 0;
    bool fBudgetFreed = false;
    std::vector<char> fScratch;
};

namespace {
std::atomic<Transport::Impl*> gImpl{nullptr};

void cleanup_at_exit()
{
    Transport::Impl* impl = gImpl.load();
    if (impl == nullptr)
        return;
    impl->fExiting = true;
    ::unlink((impl->fDir + "/" + impl->fSocketName).c_str());
    std::lock_guard<std::mutex> guard(impl->fRegistrationLock);
    if (impl->fHasRegistration) {
        // Our socket is gone, so a new instance may take the signature
        // over at any moment: under the folder lock, it cannot do so
        // between our check of the file and its removal.
        RosterLock lock(impl->fDir);
        remove_registration(impl->fDir, impl->fRegistration);
        impl->fHasRegistration = false;
    }
}
}  // namespace

Transport::Impl::Impl()
{
    fInit = runtime_dir(&fDir);
    if (fInit != B_OK) {
        fProblem = runtime_dir_problem();
        return;
    }
    fEpoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    fWake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    fSignal.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    fSpare.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fParkTimer.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    fHoldTimer.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    fDirWatch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fEpoll || !fWake || !fSignal || !fParkTimer || !fHoldTimer) {
        fInit = B_NO_MORE_PORTS;
        return;
    }
    fSocketName = team_socket_name(current_team(), current_instance());
    ::unlink((fDir + "/" + fSocketName).c_str());
    fInit = socket_listen(fDir, fSocketName, &fListen);
    if (fInit != B_OK) {
        fProblem = "cannot listen in the runtime folder " + fDir
                 + (fInit == B_BAD_VALUE ? ": its path is too long for a socket" : "");
        return;
    }
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fListen.Get(), &ev);
    ev.data.u64 = kWakeId;
    ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fWake.Get(), &ev);
    ev.data.u64 = kSignalId;
    ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fSignal.Get(), &ev);
    ev.data.u64 = kParkTimerId;
    ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fParkTimer.Get(), &ev);
    ev.data.u64 = kHoldTimerId;
    ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fHoldTimer.Get(), &ev);
    if (fDirWatch) {
        ev.data.u64 = kDirWatchId;
        ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fDirWatch.Get(), &ev);
        WatchDir();
    }
}

void Transport::Impl::WatchDir()
{
    // Each removal of a file in the folder (ours or another team's) costs
    // one look; a cleaner's sweep is seen at once rather than within the
    // interval, and no thread wakes every second to look.
    fDirWatched = fDirWatch && ::inotify_add_watch(fDirWatch.Get(), fDir.c_str(),
                                                   IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF
                                                       | IN_MOVE_SELF | IN_ONLYDIR)
                                   >= 0;
}

bool Transport::Impl::DirChanged()
{
    alignas(struct inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        ssize_t n = ::read(fDirWatch.Get(), buffer, sizeof(buffer));
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // The folder itself went away or moved: what is watched is no
            // longer where we live.
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                fDirWatched = false;
            changed = true;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return changed;
}

void Transport::Impl::Wake()
{
    uint64 one = 1;
    ssize_t ignored = ::write(fWake.Get(), &one, sizeof(one));
    (void)ignored;
}

void Transport::Impl::Run()
{
    ::pthread_setname_np(::pthread_self(), "team transport");
    struct epoll_event events[64];
    BurstSpin spin;
    bigtime_t lastFileCheck = monotonic_now();
    bigtime_t sweepCheck = B_INFINITE_TIMEOUT;
    for (;;) {
        const bigtime_t nextFileCheck = std::min(
            sweepCheck,
            lastFileCheck
                + (fDirWatched && !fMaySilence.load() ? kWatchedCheckInterval : kFileCheckInterval));
        // In a burst the next frame usually comes within the usual wait:
        // polling that long saves the wake-up; outside one, sleep at once.
        bigtime_t now = monotonic_now();
        bigtime_t spinEnd = now + spin.Begin(now);
        int n;
        n = 0;
        spin_until(spin, spinEnd, [&] {
            n = ::epoll_wait(fEpoll.Get(), events, 64, 0);
            return n != 0;
        });
        if (n == 0) {
            bigtime_t wait = nextFileCheck - monotonic_now();
            n = ::epoll_wait(fEpoll.Get(), events, 64,
                             wait > 0 ? static_cast<int>((wait + 999) / 1000) : 0);
        }
        now = monotonic_now();
        spin.End(now);
        std::lock_guard<std::mutex> readGuard(fReadLock);
        if (now >= nextFileCheck) {
            RestoreFiles();
            if (!fDirWatched)
                WatchDir();  // the folder was put back, or never watched
            CloseSilent(now);
            lastFileCheck = monotonic_now();
            sweepCheck = B_INFINITE_TIMEOUT;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; i++) {
            uint64 id = events[i].data.u64;
            uint32 what = events[i].events;
            if (id == kListenId) {
                Accept();
                continue;
            }
            if (id == kParkTimerId) {
                uint64 count;
                ssize_t ignored = ::read(fParkTimer.Get(), &count, sizeof(count));
                (void)ignored;
                TakeBackParked();
                continue;
            }
            if (id == kDirWatchId) {
                // The check puts the folder back and watches it anew.
                if (DirChanged() && sweepCheck == B_INFINITE_TIMEOUT)
                    sweepCheck = now + kSweepDelay;
                continue;
            }
            if (id == kHoldTimerId) {
                uint64 count;
                ssize_t ignored = ::read(fHoldTimer.Get(), &count, sizeof(count));
                (void)ignored;
                FlushOldHeld();
                continue;
            }
            if (id == kWakeId || id == kSignalId) {
                uint64 count;
                ssize_t ignored = ::read(id == kWakeId ? fWake.Get() : fSignal.Get(), &count,
                                         sizeof(count));
                (void)ignored;
                if (id == kWakeId)
                    RetryStalled();
                else
                    post_quit_request();
                continue;
            }
            std::shared_ptr<Connection> conn;
            {
                std::lock_guard<std::mutex> guard(fLock);
                auto it = fById.find(id);
                if (it != fById.end())
                    conn = it->second;
            }
            if (!conn || conn->directReader || conn->closed)
                continue;
            if (conn->parked) {
                // A hang-up: back in the set, where it is seen as usual.
                conn->parked = false;
                Arm(conn);
                continue;
            }
            if ((what & EPOLLERR) != 0) {
                Close(conn);
            } else if ((what & EPOLLIN) != 0) {
                Readable(conn);
            } else if ((what & (EPOLLHUP | EPOLLRDHUP)) != 0) {
                PeerLeftWhilePaused(conn);
            }
        }
        if (fBudgetFreed)
            ResumeBudgetWaiters();
    }
}

void Transport::Impl::RestoreFiles()
{
    if (fExiting)
        return;
    std::string path = fDir + "/" + fSocketName;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        if (restore_runtime_dir(fDir) != B_OK)
            return;  // again at the next check
        ::unlink(path.c_str());
        UniqueFd listen;
        if (socket_listen(fDir, fSocketName, &listen) != B_OK)
            return;
        if (fExiting) {
            // The exit removed the socket meanwhile: so it stays.
            ::unlink(path.c_str());
            return;
        }
        // Connections made so far go on; new ones come to the new socket.
        ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_DEL, fListen.Get(), nullptr);
        fListen = std::move(listen);
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenId;
        ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, fListen.Get(), &ev);
    }
    RestoreRegistration();
}

void Transport::Impl::RestoreRegistration()
{
    Registration ours;
    {
        std::lock_guard<std::mutex> guard(fRegistrationLock);
        if (!fHasRegistration)
            return;
        ours = fRegistration;
    }
    Registration found;
    if (read_registration(fDir, ours.signature, &found) != B_NAME_NOT_FOUND)
        return;  // still there, or another instance took the signature meanwhile
    RosterLock lock(fDir);
    if (!lock.IsLocked())
        return;
    // Inside the folder lock, as when registering. Only a try: whoever holds
    // it (the exit handler) may be waiting for the folder lock.
    std::unique_lock<std::mutex> guard(fRegistrationLock, std::try_to_lock);
    if (!guard.owns_lock() || !fHasRegistration || fRegistration.team != ours.team
        || fRegistration.instance != ours.instance
        || !signature_equal(fRegistration.signature, ours.signature))
        return;
    if (read_registration(fDir, ours.signature, &found) == B_NAME_NOT_FOUND)
        write_registration(fDir, ours);
}

uint64 Transport::Impl::Publish(const std::shared_ptr<Connection>& conn)
{
    std::lock_guard<std::mutex> guard(fLock);
    if (conn->id == 0)
        conn->id = fNextId++;
    fById.emplace(conn->id, conn);
    if (conn->outgoing)
        fByTeam[conn->peer] = conn;
    return conn->id;
}

void Transport::Impl::Accept()
{
    for (;;) {
        UniqueFd fd;
        pid_t pid = -1;
        status_t status = socket_accept(fListen.Get(), &fd, &pid);
        if (status == B_NO_MORE_PORTS && fSpare) {
            // Left pending, the connection would keep the listener readable
            // and this thread busy: refuse it with the spare descriptor.
            fSpare.Reset();
            UniqueFd refused(::accept4(fListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            bool tookOne = refused.IsValid();
            refused.Reset();
            fSpare.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!tookOne)
                return;
            continue;
        }
        if (status == B_PERMISSION_DENIED)
            continue;  // another uid: closed at once
        if (status != B_OK)
            return;
        size_t open;
        {
            std::lock_guard<std::mutex> guard(fLock);
            open = fById.size();
        }
        if (open >= kMaxConnections || fAwaitingHello >= kMaxAwaitingHello)
            continue;  // refused: closed at once
        auto conn = std::make_shared<Connection>();
        conn->fd = std::move(fd);
        conn->credPid = pid;
        conn->lastRead = monotonic_now();
        fAwaitingHello++;
        fMaySilence.store(true);
        Publish(conn);
        Arm(conn);
    }
}

void Transport::Impl::Readable(const std::shared_ptr<Connection>& conn)
{
    ReadFrames(conn);
    if (!conn->closed && conn->reader.Buffered() > 0 && !fMaySilence.load())
        MaySilence();
}

void Transport::Impl::ReadFrames(const std::shared_ptr<Connection>& conn)
{
    // A bounded number of reads per event keeps one busy peer from
    // starving the others; level-triggered epoll brings us back. A peer
    // that hung up raises no more events: read it to the end.
    if (conn->closed)
        return;
    if (fScratch.empty())
        fScratch.resize(kReadChunk);
    for (int round = 0; round < 8 || conn->peerClosed; round++) {
        bool goOn = ProcessFrames(conn);
        Recharge(*conn);
        if (!goOn)
            return;
        size_t share = Share(*conn);
        size_t buffered = conn->reader.Buffered();
        if (share <= buffered) {
            // What it sent first was no hello, or it left with its frame
            // unfinished: neither can go on.
            if ((!conn->outgoing && !conn->helloSeen) || conn->peerClosed)
                Close(conn);
            else
                WaitForBudget(conn);
            return;
        }
        size_t room = std::min(share - buffered, kReadChunk);
        ssize_t n = ::recv(conn->fd.Get(), fScratch.data(), room, MSG_DONTWAIT);
        if (n > 0) {
            conn->reader.Append(fScratch.data(), static_cast<size_t>(n),
                                std::max(share, conn->reader.Capacity()));
            conn->lastRead = monotonic_now();
            // Less than asked for: the socket is empty now, and another
            // recv would only say so (level-triggered epoll reports what
            // comes later).
            if (static_cast<size_t>(n) < room && !conn->peerClosed)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        Close(conn);  // end of stream or error
        return;
    }
    ProcessFrames(conn);
    Recharge(*conn);
}

size_t Transport::Impl::Share(const Connection& conn) const
{
    if (!conn.outgoing && !conn.helloSeen)
        return kHelloFrameSize;
    // What the others hold is theirs; the rest of the budget may hold this
    // connection's frame.
    size_t others = fHeld - conn.held;
    return kOwnRoom + (kUnfinishedBudget > others ? kUnfinishedBudget - others : 0);
}

void Transport::Impl::Recharge(Connection& conn)
{
    size_t capacity = conn.reader.Capacity();
    size_t now = capacity > kOwnRoom ? capacity - kOwnRoom : 0;
    if (now < conn.held && !fBudgetWaiters.empty())
        fBudgetFreed = true;
    fHeld = fHeld - conn.held + now;
    conn.held = now;
}

void Transport::Impl::ResumeBudgetWaiters()
{
    fBudgetFreed = false;
    std::vector<std::shared_ptr<Connection>> waiting;
    waiting.swap(fBudgetWaiters);
    for (auto& conn : waiting) {
        if (!conn->budgetWait)
            continue;  // closed meanwhile
        conn->budgetWait = false;
        ResumeReading(conn);
    }
}

void Transport::Impl::WaitForBudget(const std::shared_ptr<Connection>& conn)
{
    conn->budgetWait = true;
    fBudgetWaiters.push_back(conn);
    PauseReading(conn);
}

void Transport::Impl::CloseSilent(bigtime_t now)
{
    std::vector<std::shared_ptr<Connection>> silent;
    bool maySilence = false;
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (const auto& [id, conn] : fById) {
            bool noHello = !conn->outgoing && !conn->helloSeen;
            // Waiting for the budget counts too: when every holder waits,
            // the oldest silent ones must go for the others to go on.
            bool cutOff = (conn->reading || conn->budgetWait) && conn->reader.Buffered() > 0;
            if ((noHello || cutOff) && now - conn->lastRead > kSilentTimeout)
                silent.push_back(conn);
            else if (noHello || cutOff)
                maySilence = true;
        }
    }
    fMaySilence.store(maySilence);
    for (auto& conn : silent)
        Close(conn);
}

void Transport::Impl::MaySilence()
{
    // Off the transport thread (a direct reader), its wait is made short.
    if (!fMaySilence.exchange(true))
        Wake();
}

bool Transport::Impl::ProcessFrames(const std::shared_ptr<Connection>& conn)
{
    for (;;) {
        FrameView frame;
        FrameReader::Result r = conn->reader.Peek(&frame);
        if (r == FrameReader::kNeedMore)
            return true;
        if (r == FrameReader::kMalformed) {
            Close(conn);
            return false;
        }
        FrameResult result = HandleFrame(conn, frame);
        if (result == kFrameBad) {
            Close(conn);
            return false;
        }
        conn->reader.Consume();
        if (result == kFrameStalled) {
            PauseReading(conn);
            return false;
        }
    }
}

Transport::Impl::FrameResult Transport::Impl::HandleFrame(const std::shared_ptr<Connection>& conn,
                                                           const FrameView& frame)
{
    if (frame.kind == kFrameHello) {
        if (conn->outgoing || conn->helloSeen)
            return kFrameBad;
        TeamKey peer{static_cast<team_id>(get_le(frame.payload, 4)), get_le(frame.payload + 4, 8)};
        // The kernel's record of who connected must agree with the claim.
        if (peer.team != conn->credPid || peer.instance == 0)
            return kFrameBad;
        conn->helloSeen = true;
        fAwaitingHello--;
        std::lock_guard<std::mutex> guard(fLock);
        conn->peer = peer;
        if (!live_in(fFromTeam, peer))
            fFromTeam[peer] = conn;
        if (fDead.erase(peer) != 0) {
            for (auto d = fDeadOrder.begin(); d != fDeadOrder.end(); ++d) {
                if (*d == peer) {
                    fDeadOrder.erase(d);
                    break;
                }
            }
        }
        return kFrameDone;
    }
    if (!conn->outgoing && !conn->helloSeen)
        return kFrameBad;

    auto message = std::make_unique<BMessage>();
    if (frame.kind == kFrameReply) {
        uint64 waiter = get_le(frame.payload, 8);
        if (message->Unflatten(frame.payload + kReplyPrefixSize,
                               static_cast<ssize_t>(frame.size - kReplyPrefixSize))
            != B_OK)
            return kFrameBad;
        ReplyWaiters::Default().Deliver(waiter, std::move(message));
        return kFrameDone;
    }
    if (message->Unflatten(frame.payload, static_cast<ssize_t>(frame.size)) != B_OK)
        return kFrameBad;
    std::shared_ptr<LooperCore> core;
    RouteResult routed = route_incoming(&message, &core);
    if (routed == kQueueFull) {
        conn->stalled = std::move(message);
        conn->stalledCore = std::move(core);
        fStalled.push_back(conn);
        return kFrameStalled;
    }
    // Only a connection the peer made: on one we made, our own synchronous
    // senders read their replies, and an idle looper would take it from them.
    if (routed == kRouted && !conn->outgoing)
        core->SetSource(conn->id);
    return kFrameDone;
}

void Transport::Impl::PauseReading(const std::shared_ptr<Connection>& conn)
{
    conn->reading = false;
    Arm(conn);
}

void Transport::Impl::Arm(const std::shared_ptr<Connection>& conn)
{
    if (conn->closed || conn->peerClosed || (conn->directReader && !conn->armed)) {
        if (conn->armed)
            ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_DEL, conn->fd.Get(), nullptr);
        conn->armed = false;
        return;
    }
    // While another thread reads it, the connection stays in the set with
    // no events (a hang-up, which cannot be masked, is reported once): a
    // change of events costs less than taking it out and putting it back,
    // which every synchronous wait and idle looper would pay.
    uint32 events = conn->directReader || conn->parked ? EPOLLET
                  : conn->reading      ? (EPOLLIN | EPOLLRDHUP)
                                       : EPOLLRDHUP;
    if (conn->armed && conn->armedEvents == events)
        return;
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.u64 = conn->id;
    ::epoll_ctl(fEpoll.Get(), conn->armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, conn->fd.Get(), &ev);
    conn->armed = true;
    conn->armedEvents = events;
}

void Transport::Impl::Park(const std::shared_ptr<Connection>& conn)
{
    conn->parked = true;
    conn->parkedAt = monotonic_now();
    if (!conn->parkListed) {
        conn->parkListed = true;
        fParked.push_back(conn);
    }
    if (!fParkTimerArmed) {
        struct itimerspec in = {};
        in.it_value.tv_nsec = kParkTime * 1000;
        ::timerfd_settime(fParkTimer.Get(), 0, &in, nullptr);
        fParkTimerArmed = true;
    }
}

void Transport::Impl::TakeBackParked()
{
    const bigtime_t now = monotonic_now();
    bigtime_t next = -1;
    std::erase_if(fParked, [&](const std::shared_ptr<Connection>& conn) {
        if (conn->parked && !conn->closed && now - conn->parkedAt < kParkTime) {
            next = next < 0 ? conn->parkedAt : std::min(next, conn->parkedAt);
            return false;
        }
        if (conn->parked) {
            conn->parked = false;
            Arm(conn);
        }
        conn->parkListed = false;
        return true;
    });
    fParkTimerArmed = next >= 0;
    if (fParkTimerArmed) {
        struct itimerspec in = {};
        in.it_value.tv_nsec = std::max<bigtime_t>(next + kParkTime - now, 1) * 1000;
        ::timerfd_settime(fParkTimer.Get(), 0, &in, nullptr);
    }
}

void Transport::Impl::PeerLeftWhilePaused(const std::shared_ptr<Connection>& conn)
{
    // A frame left unfinished for want of budget is given up: the memory
    // goes back at once.
    if (conn->budgetWait) {
        Close(conn);
        return;
    }
    // Its frames still in the socket were sent before it left; they are
    // delivered once there is room. Waiters on the team learn now.
    conn->peerClosed = true;
    Arm(conn);
    Forget(conn);
}

void Transport::Impl::ResumeReading(const std::shared_ptr<Connection>& conn)
{
    if (conn->peerClosed) {
        conn->reading = true;
        Readable(conn);
        return;
    }
    conn->reading = true;
    Arm(conn);
    // Frames already buffered would not raise another event.
    ProcessFrames(conn);
    Recharge(*conn);
}

void Transport::Impl::RetryStalled()
{
    std::vector<std::shared_ptr<Connection>> stalled;
    stalled.swap(fStalled);
    for (auto& conn : stalled) {
        if (!conn->stalled)
            continue;  // closed meanwhile
        if (retry_route(conn->stalledCore, &conn->stalled) == kQueueFull) {
            fStalled.push_back(conn);
            continue;
        }
        conn->stalled.reset();
        conn->stalledCore.reset();
        ResumeReading(conn);
    }
}

void Transport::Impl::Close(const std::shared_ptr<Connection>& conn)
{
    if (conn->closed)
        return;
    conn->closed = true;
    Arm(conn);
    ::shutdown(conn->fd.Get(), SHUT_RDWR);
    conn->stalled.reset();
    conn->stalledCore.reset();
    if (!conn->outgoing && !conn->helloSeen) {
        conn->helloSeen = true;  // counted once
        fAwaitingHello--;
    }
    conn->budgetWait = false;
    conn->reading = false;
    // Senders may keep the connection a while; its memory goes now.
    conn->reader.Release();
    {
        std::lock_guard<std::mutex> guard(conn->holdLock);
        std::string().swap(conn->replies);
    }
    Recharge(*conn);
    Forget(conn);
}

// Takes the connection out of the tables (no new sends use it) and fails
// the team's waiters when it was the last connection to it.
void Transport::Impl::Forget(const std::shared_ptr<Connection>& conn)
{
    conn->broken.store(true);
    bool lastToTeam = false;
    TeamKey peer;
    {
        std::lock_guard<std::mutex> guard(fLock);
        fById.erase(conn->id);
        peer = conn->peer;
        auto& byTeam = conn->outgoing ? fByTeam : fFromTeam;
        auto it = byTeam.find(peer);
        bool wasUsed = it != byTeam.end() && it->second == conn;
        if (wasUsed)
            byTeam.erase(it);
        if (peer.team >= 0) {
            lastToTeam = true;
            for (const auto& [id, other] : fById) {
                if (other->peer == peer && !other->broken.load()) {
                    lastToTeam = false;
                    if (wasUsed && other->outgoing == conn->outgoing) {
                        byTeam[peer] = other;
                        wasUsed = false;
                    }
                }
            }
        }
    }
    if (lastToTeam)
        ReplyWaiters::Default().FailTeam(peer.team, peer.instance, B_BAD_PORT_ID);
    // The descriptor closes when the last sender lets go of the connection.
}

void Transport::Impl::MarkDead(const TeamKey& key)
{
    std::lock_guard<std::mutex> guard(fLock);
    if (!fDead.insert(key).second)
        return;
    fDeadOrder.push_back(key);
    if (fDeadOrder.size() > kMaxDeadTeams) {
        fDead.erase(fDeadOrder.front());
        fDeadOrder.pop_front();
    }
}

std::shared_ptr<Connection> Transport::Impl::Connect(const TeamKey& key, bigtime_t deadline,
                                                     status_t* error)
{
    auto lookup = [&]() -> std::shared_ptr<Connection> {
        std::lock_guard<std::mutex> guard(fLock);
        if (fDead.count(key) != 0) {
            *error = B_BAD_PORT_ID;
            return nullptr;
        }
        *error = B_OK;
        return live_in(fByTeam, key);
    };
    std::shared_ptr<Connection> conn = lookup();
    if (conn || *error != B_OK)
        return conn;
    if (fInit != B_OK) {
        *error = B_NO_INIT;
        return nullptr;
    }
    if (!fConnectLock.LockUntil(deadline)) {
        *error = B_TIMED_OUT;
        return nullptr;
    }
    TimedMutexHold connectGuard(fConnectLock);
    conn = lookup();
    if (conn || *error != B_OK)
        return conn;

    UniqueFd fd;
    pid_t pid = -1;
    status_t status = socket_connect(fDir, team_socket_name(key.team, key.instance), deadline, &fd,
                                     &pid);
    if (status == B_OK && pid != key.team)
        status = B_PERMISSION_DENIED;
    if (status != B_OK) {
        // A team whose socket a cleaner took away is still reached on its
        // own connection to us, until it puts the socket back.
        {
            std::lock_guard<std::mutex> guard(fLock);
            if (auto theirs = live_in(fFromTeam, key)) {
                *error = B_OK;
                return theirs;
            }
        }
        // Only the team's own answer (no socket, refused, not our uid or
        // not that process) says it is gone; a failure of ours, such as
        // running out of descriptors, says nothing about it and passes.
        bool gone = status == B_ENTRY_NOT_FOUND || status == B_BAD_PORT_ID
                    || status == B_PERMISSION_DENIED;
        if (gone)
            MarkDead(key);
        *error = gone ? B_BAD_PORT_ID : status;
        return nullptr;
    }
    conn = std::make_shared<Connection>();
    conn->fd = std::move(fd);
    conn->outgoing = true;
    conn->peer = key;
    conn->credPid = pid;

    char hello[kFrameHeaderSize + kHelloPayloadSize];
    write_frame_header(hello, kFrameHello, kHelloPayloadSize);
    put_le(hello + kFrameHeaderSize, static_cast<uint32>(current_team()), 4);
    put_le(hello + kFrameHeaderSize + 4, current_instance(), 8);
    size_t written = 0;
    if (socket_write(conn->fd.Get(), hello, sizeof(hello), deadline, true, &written) != B_OK) {
        *error = B_TIMED_OUT;
        return nullptr;
    }
    // In the epoll set before any reader can find it. (The read lock is not
    // taken here: a reader may be the one connecting.)
    {
        std::lock_guard<std::mutex> guard(fLock);
        conn->id = fNextId++;
    }
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = conn->id;
    ::epoll_ctl(fEpoll.Get(), EPOLL_CTL_ADD, conn->fd.Get(), &ev);
    conn->armed = true;
    conn->armedEvents = ev.events;
    Publish(conn);
    *error = B_OK;
    return conn;
}

status_t Transport::Impl::Send(const TeamKey& key, SendKind kind, const std::string& frame,
                               bigtime_t timeout)
{
    bigtime_t deadline = deadline_after(timeout);
    status_t error = B_OK;
    std::shared_ptr<Connection> conn;
    if (kind == kSendReply) {
        std::lock_guard<std::mutex> guard(fLock);
        conn = live_in(fFromTeam, key);
    }
    if (!conn)
        conn = Connect(key, deadline, &error);
    if (!conn)
        return error == B_TIMED_OUT && timeout <= 0 ? B_WOULD_BLOCK : error;
    if (kind == kSendReply && timeout > 0 && tHold.core != nullptr && tHold.core->HasNext()) {
        status_t held = Hold(conn, frame, deadline);
        if (held != B_WOULD_BLOCK)
            return held;
    } else if (kind == kSendMessage && !tHold.connections.empty()) {
        // The peer gets what this thread sends in the order it was sent,
        // even across connections; and a thread about to wait for an
        // answer must not keep back one its peer may be waiting for.
        FlushThreadHeld();
    }
    if (!conn->writeLock.LockUntil(timeout <= 0 ? 0 : deadline))
        return timeout <= 0 ? B_WOULD_BLOCK : B_TIMED_OUT;
    TimedMutexHold guard(conn->writeLock);
    return WriteLocked(*conn, frame, deadline, timeout > 0);
}

status_t Transport::Impl::WriteLocked(Connection& conn, const std::string& frame,
                                      bigtime_t deadline, bool mayWait)
{
    if (conn.broken.load())
        return B_BAD_PORT_ID;
    std::string pending;
    bigtime_t heldDeadline;
    {
        std::lock_guard<std::mutex> guard(conn.holdLock);
        pending.swap(conn.replies);
        heldDeadline = std::exchange(conn.repliesDeadline, B_INFINITE_TIMEOUT);
    }
    const size_t heldSize = pending.size();
    if (heldSize != 0)
        pending += frame;
    const std::string& out = heldSize != 0 ? pending : frame;
    if (out.empty())
        return B_OK;
    fWrites.fetch_add(1, std::memory_order_relaxed);
    size_t written = 0;
    status_t status = socket_write(conn.fd.Get(), out.data(), out.size(), deadline, mayWait, &written);
    if (status != B_OK && written == 0 && status != B_BAD_PORT_ID && heldSize != 0) {
        // Nothing went out: what was held stays first in line.
        std::lock_guard<std::mutex> guard(conn.holdLock);
        pending.resize(heldSize);
        conn.replies.insert(0, pending);
        conn.repliesDeadline = std::min(conn.repliesDeadline, heldDeadline);
        return status;
    }
    if (status != B_OK && (written > 0 || status == B_BAD_PORT_ID)) {
        // A torn frame would make the peer read garbage: give up the
        // connection; the transport thread sees it close.
        conn.broken.store(true);
        ::shutdown(conn.fd.Get(), SHUT_RDWR);
    }
    return status;
}

status_t Transport::Impl::Hold(const std::shared_ptr<Connection>& conn, const std::string& frame,
                               bigtime_t deadline)
{
    const bigtime_t now = monotonic_now();
    {
        std::lock_guard<std::mutex> guard(conn->holdLock);
        if (conn->broken.load())
            return B_BAD_PORT_ID;
        if (conn->replies.size() + frame.size() > kMaxHeld)
            return B_WOULD_BLOCK;
        if (conn->replies.empty())
            conn->repliesSince = now;
        conn->replies += frame;
        conn->repliesDeadline = std::min(conn->repliesDeadline, deadline);
    }
    if (tHold.connections.empty())
        tHold.since = now;
    if (std::find(tHold.connections.begin(), tHold.connections.end(), conn)
        == tHold.connections.end())
        tHold.connections.push_back(conn);
    {
        std::lock_guard<std::mutex> guard(fHoldingLock);
        if (!conn->holdListed) {
            conn->holdListed = true;
            fHolding.push_back(conn);
        }
    }
    if (!fHoldTimerArmed.exchange(true))
        ArmHoldTimer(kReplyHoldLimit);
    return B_OK;
}

void Transport::Impl::ArmHoldTimer(bigtime_t in)
{
    struct itimerspec spec = {};
    in = std::max<bigtime_t>(in, 1);
    spec.it_value.tv_sec = in / 1000000;
    spec.it_value.tv_nsec = (in % 1000000) * 1000;
    ::timerfd_settime(fHoldTimer.Get(), 0, &spec, nullptr);
}

void Transport::Impl::FlushThreadHeld()
{
    std::vector<std::shared_ptr<Connection>> connections;
    connections.swap(tHold.connections);
    for (const auto& conn : connections) {
        bigtime_t deadline;
        {
            std::lock_guard<std::mutex> guard(conn->holdLock);
            if (conn->replies.empty())
                continue;  // sent meanwhile
            deadline = conn->repliesDeadline;
        }
        bool sent = false;
        if (conn->writeLock.LockUntil(deadline)) {
            TimedMutexHold guard(conn->writeLock);
            sent = WriteLocked(*conn, std::string(), deadline, true) == B_OK;
        }
        if (!sent && !conn->broken.load()) {
            // Past the replies' deadline: they cannot go out whole.
            conn->broken.store(true);
            ::shutdown(conn->fd.Get(), SHUT_RDWR);
        }
    }
    // Kept for its capacity.
    connections.clear();
    if (tHold.connections.empty())
        tHold.connections.swap(connections);
}

void Transport::Impl::FlushOldHeld()
{
    fHoldTimerArmed.store(false);
    const bigtime_t now = monotonic_now();
    bigtime_t next = B_INFINITE_TIMEOUT;
    std::lock_guard<std::mutex> listGuard(fHoldingLock);
    std::erase_if(fHolding, [&](const std::shared_ptr<Connection>& conn) {
        bool keep = false;
        if (conn->broken.load()) {
            // Nothing sends on it any more.
        } else if (conn->writeLock.LockUntil(0)) {
            TimedMutexHold writeGuard(conn->writeLock);
            std::lock_guard<std::mutex> guard(conn->holdLock);
            bool due = !conn->replies.empty() && now - conn->repliesSince >= kReplyHoldLimit;
            if (due) {
                fWrites.fetch_add(1, std::memory_order_relaxed);
                size_t written = 0;
                status_t status = socket_write(conn->fd.Get(), conn->replies.data(),
                                               conn->replies.size(), now, false, &written);
                conn->replies.erase(0, written);
                if (status == B_BAD_PORT_ID || (!conn->replies.empty() && now >= conn->repliesDeadline)) {
                    conn->replies.clear();
                    conn->broken.store(true);
                    ::shutdown(conn->fd.Get(), SHUT_RDWR);
                }
            }
            keep = !conn->replies.empty();
            if (keep) {
                // Held lately: when due. Left over, the peer reads slowly:
                // again soon, until the deadline.
                next = std::min(next, due ? now + kReplyHoldLimit
                                          : conn->repliesSince + kReplyHoldLimit);
            } else {
                conn->repliesDeadline = B_INFINITE_TIMEOUT;
            }
        } else {
            // Another thread writes on it now, and sends what is held.
            keep = true;
            next = std::min(next, now + kReplyHoldLimit);
        }
        if (!keep)
            conn->holdListed = false;
        return !keep;
    });
    if (next < B_INFINITE_TIMEOUT && !fHoldTimerArmed.exchange(true))
        ArmHoldTimer(next - now);
}

bool Transport::Impl::ReadWhileWaiting(const TeamKey& key, int wakeFd, BurstSpin* burst,
                                       bigtime_t spin, bigtime_t deadline,
                                       const std::function<bool()>& done)
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> guard(fLock);
        conn = live_in(fByTeam, key);
    }
    if (!conn)
        return false;
    return ReadDirectly(conn, wakeFd, burst, spin, deadline, done);
}

bool Transport::Impl::ReadWhileIdle(uint64 connection, int wakeFd, BurstSpin* burst,
                                    bigtime_t spin, bigtime_t deadline,
                                    const std::function<bool()>& done)
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> guard(fLock);
        conn = live_in(fById, connection);
    }
    if (!conn)
        return false;
    return ReadDirectly(conn, wakeFd, burst, spin, deadline, done);
}

bool Transport::Impl::ReadDirectly(const std::shared_ptr<Connection>& conn, int wakeFd,
                                   BurstSpin* burst, bigtime_t spin, bigtime_t deadline,
                                   const std::function<bool()>& done)
{
    auto usable = [&] {
        return !conn->closed && conn->reading && !conn->budgetWait && !conn->peerClosed;
    };
    {
        std::lock_guard<std::mutex> guard(fReadLock);
        if (conn->directReader || !usable())
            return false;
        conn->directReader = true;
        conn->parked = false;
        Arm(conn);  // nothing to do when it was parked
    }
    bool answered = false;
    bigtime_t spinEnd = std::min(deadline, monotonic_now() + spin);
    bigtime_t lastRound = monotonic_now();
    for (;;) {
        if (done()) {
            answered = true;
            break;
        }
        struct pollfd fds[2] = {{conn->fd.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        bigtime_t now = monotonic_now();
        int timeoutMs;
        if (now < spinEnd && now - lastRound > BurstSpin::kPreempted && burst->LostProcessor())
            spinEnd = now;
        lastRound = now;
        if (now < spinEnd)
            timeoutMs = 0;
        else if (now >= deadline)
            break;
        else if (deadline >= B_INFINITE_TIMEOUT)
            timeoutMs = -1;
        else
            timeoutMs = static_cast<int>(std::min<bigtime_t>((deadline - now + 999) / 1000, 1 << 30));
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0) {
            if (timeoutMs == 0)
                spin_pause();
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64 count;
            ssize_t ignored = ::read(wakeFd, &count, sizeof(count));
            (void)ignored;
        }
        if (fds[0].revents != 0) {
            std::lock_guard<std::mutex> guard(fReadLock);
            Readable(conn);
            if (!usable())
                break;  // closed, or held back: the transport thread goes on
        }
    }
    std::lock_guard<std::mutex> guard(fReadLock);
    conn->directReader = false;
    // Inside a burst the thread waits here again within microseconds.
    if (answered && burst->InBurst() && usable())
        Park(conn);
    else
        Arm(conn);
    return true;
}

status_t Transport::Impl::Probe(const TeamKey& key, bigtime_t deadline)
{
    status_t error;
    std::shared_ptr<Connection> conn = Connect(key, deadline, &error);
    if (!conn)
        return error;
    if (conn->broken.load())
        return B_BAD_PORT_ID;
    // The transport thread may not have seen the hang-up yet.
    struct pollfd pfd = {conn->fd.Get(), POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0)
        return B_BAD_PORT_ID;
    return B_OK;
}

Transport::Transport() : fImpl(std::make_unique<Impl>())
{
    if (fImpl->fInit != B_OK)
        return;
    gImpl.store(fImpl.get());
    std::atexit(cleanup_at_exit);
    Impl* impl = fImpl.get();
    std::thread([impl] { impl->Run(); }).detach();
}

Transport::~Transport() = default;

Transport& Transport::Default()
{
    static NoDestructor<Transport> transport;
    return *transport;
}

status_t Transport::InitCheck() const
{
    return fImpl->fInit;
}

const std::string& Transport::Dir() const
{
    return fImpl->fDir;
}

std::string Transport::Problem() const
{
    return fImpl->fProblem;
}

void Transport::RoomAvailable()
{
    Impl* impl = gImpl.load();
    if (impl != nullptr)
        impl->Wake();
}

namespace {
// Appends the frame of message to *out.
status_t build_frame(std::string* out, FrameKind kind, uint64 waiter, const BMessage& message)
{
    ssize_t size = message.FlattenedSize();
    if (size < 0 || size > BMessage::kMaxFlattenedSize)
        return B_BAD_VALUE;
    size_t prefix = kind == kFrameReply ? kReplyPrefixSize : 0;
    size_t at = out->size();
    out->resize(at + kFrameHeaderSize + prefix + static_cast<size_t>(size));
    write_frame_header(&(*out)[at], kind, prefix + static_cast<size_t>(size));
    if (prefix != 0)
        put_le(&(*out)[at + kFrameHeaderSize], waiter, 8);
    return message.Flatten(&(*out)[at + kFrameHeaderSize + prefix], size);
}
}  // namespace

status_t Transport::SendMessage(team_id team, uint64 instance, const BMessage& message,
                                bigtime_t timeout)
{
    if (fImpl->fInit != B_OK)
        return B_NO_INIT;
    std::string frame;
    status_t status = build_frame(&frame, kFrameMessage, 0, message);
    if (status != B_OK)
        return status;
    return fImpl->Send(TeamKey{team, instance}, Impl::kSendMessage, frame, timeout);
}

status_t Transport::SendMessages(team_id team, uint64 instance, const BMessage* const* messages,
                                 int32 count, bigtime_t timeout)
{
    if (fImpl->fInit != B_OK)
        return B_NO_INIT;
    std::string frames;
    for (int32 i = 0; i < count; i++) {
        status_t status = build_frame(&frames, kFrameMessage, 0, *messages[i]);
        if (status != B_OK)
            return status;
    }
    if (frames.empty())
        return B_OK;
    return fImpl->Send(TeamKey{team, instance}, Impl::kSendMessage, frames, timeout);
}

status_t Transport::SendReply(team_id team, uint64 instance, uint64 waiter, const BMessage& reply,
                              bigtime_t timeout)
{
    if (fImpl->fInit != B_OK)
        return B_NO_INIT;
    std::string frame;
    status_t status = build_frame(&frame, kFrameReply, waiter, reply);
    if (status != B_OK)
        return status;
    return fImpl->Send(TeamKey{team, instance}, Impl::kSendReply, frame, timeout);
}

bool Transport::ReadWhileWaiting(team_id team, uint64 instance, int wakeFd, BurstSpin* burst,
                                 bigtime_t spin, bigtime_t deadline,
                                 const std::function<bool()>& done)
{
    if (fImpl->fInit != B_OK)
        return false;
    return fImpl->ReadWhileWaiting(TeamKey{team, instance}, wakeFd, burst, spin, deadline, done);
}

bool Transport::ReadWhileIdle(uint64 connection, int wakeFd, BurstSpin* burst, bigtime_t spin,
                              bigtime_t deadline, const std::function<bool()>& done)
{
    if (fImpl->fInit != B_OK)
        return false;
    return fImpl->ReadWhileIdle(connection, wakeFd, burst, spin, deadline, done);
}

bool Transport::IsAlive(team_id team, uint64 instance, bigtime_t connectTimeout)
{
    return Probe(team, instance, connectTimeout) == B_OK;
}

status_t Transport::Probe(team_id team, uint64 instance, bigtime_t connectTimeout)
{
    if (fImpl->fInit != B_OK)
        return B_NO_INIT;
    return fImpl->Probe(TeamKey{team, instance}, deadline_after(connectTimeout));
}

void Transport::InstallQuitSignals()
{
    if (fImpl->fInit != B_OK)
        return;
    std::lock_guard<std::mutex> guard(gQuitSignalsLock);
    gSignalFd.store(fImpl->fSignal.Get());
    if (gQuitSignalsInstalled)
        return;
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &gPreviousInt);
    ::sigaction(SIGTERM, &action, &gPreviousTerm);
    gQuitSignalsInstalled = true;
}

void Transport::RemoveQuitSignals()
{
    std::lock_guard<std::mutex> guard(gQuitSignalsLock);
    if (!gQuitSignalsInstalled)
        return;
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    gQuitSignalsInstalled = false;
}

void Transport::SetRegistration(const Registration& registration)
{
    std::lock_guard<std::mutex> guard(fImpl->fRegistrationLock);
    fImpl->fRegistration = registration;
    fImpl->fHasRegistration = true;
}

void Transport::ClearRegistration()
{
    std::lock_guard<std::mutex> guard(fImpl->fRegistrationLock);
    fImpl->fHasRegistration = false;
}

void Transport::HoldRepliesFor(const LooperCore* core)
{
    tHold.core = core;
}

void Transport::ReleaseHeldReplies(bool queueEmpty)
{
    if (tHold.connections.empty())
        return;
    if (!queueEmpty && monotonic_now() - tHold.since < kReplyHoldLimit)
        return;
    Impl* impl = gImpl.load();
    if (impl != nullptr)
        impl->FlushThreadHeld();
}

int64 Transport::CountWrites() const
{
    return fImpl->fWrites.load(std::memory_order_relaxed);
}

int32 Transport::CountConnections() const
{
    std::lock_guard<std::mutex> guard(fImpl->fLock);
    return static_cast<int32>(fImpl->fById.size());
}

}  // namespace BPrivate
