// A team under attack from the same user (malformed frames) and from
// another user (connections and registrations that must not be trusted).
#include "TestSupport.h"

#include <Messenger.h>
#include <Roster.h>

#include "app/MessageDelivery.h"
#include "app/MessengerAccess.h"
#include "transport/Frame.h"
#include "transport/RosterFiles.h"
#include "transport/Transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using test::Process;
using test::RecordingLooper;

// Evaluated during static initialization, so XDG_RUNTIME_DIR already names the fresh folder when a
// test first reaches Transport::Default(). Peers are spawned with environ and inherit the same
// folder.
const auto kRuntime = test::runtime_dir();
const uid_t kNobody = 65534;

// Asks the transport for its folder instead of reusing kRuntime, so socket paths and registration
// files are looked up where the transport itself works.
std::string runtime()
{
    return BPrivate::Transport::Default().Dir();
}

// Opens a plain stream connection that bypasses the messaging classes, so a test decides every
// byte sent on it. The caller owns the returned descriptor; -1 means that no connection was made.
int connect_raw(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path and still terminates it, so an overlong path names
    // another file instead of overrunning the array.
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the other end closes fd within timeout.
bool closed_by_peer(int fd, int timeoutMs = 5000)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    // Bytes that arrive are read and dropped until the end of the stream shows. The timeout starts
    // again after each read, so it bounds a silence and not the whole call; 0 just samples the
    // present state.
    while (::poll(&pfd, 1, timeoutMs) > 0) {
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        // 0 is an orderly close. An error such as a reset counts as closed too, while EAGAIN means
        // that the wake-up brought nothing to read.
        if (n == 0 || (n < 0 && errno != EAGAIN))
            return true;
    }
    return false;
}

// Builds a header and appends the payload: the length in bytes 0 to 3, the kind in byte 4, the
// rest of the header zero. A lengthOverride of 0 or more is announced in place of the real payload
// size, so frame(9, "abcd") announces 4, but a header can also promise bytes that do not follow.
std::string frame(uint8 kind, const std::string& payload, int64 lengthOverride = -1)
{
    std::string out(BPrivate::kFrameHeaderSize, '\0');
    BPrivate::put_le(&out[0], lengthOverride >= 0 ? static_cast<uint64>(lengthOverride) : payload.size(), 4);
    out[4] = static_cast<char>(kind);
    return out + payload;
}

// The greeting that says which process is connecting. The 0x1234 after the pid must stay equal to
// the instance in the reply address of PeerThatNeverReadsItsAnswersCannotHoldALooper, whose
// answers are meant for the connection that sent this hello.
std::string hello(pid_t pid)
{
    std::string payload(BPrivate::kHelloPayloadSize, '\0');
    BPrivate::put_le(&payload[0], static_cast<uint32>(pid), 4);
    BPrivate::put_le(&payload[4], 0x1234, 8);
    return frame(BPrivate::kFrameHello, payload);
}

// A peer program together with its registration, read straight from the file. The registration
// supplies the instance needed for the socket path, and reading it makes no connection to the
// peer. The Process member kills and reaps the program when the object goes out of scope.
struct PeerApp {
    std::string signature;
    Process process;
    BPrivate::Registration reg;
    explicit PeerApp(const std::string& sig) : signature(sig), process({PEER_PROGRAM, sig})
    {
        // The pid is compared as well, so a registration naming some other process does not count.
        // After the default 5 s ready stays false, which each test checks before using reg.
        ready = test::wait_for([&] {
            return BPrivate::read_registration(runtime(), sig, &reg) == B_OK
                   && reg.team == process.Pid();
        });
    }
    std::string SocketPath() const
    {
        return runtime() + "/" + BPrivate::team_socket_name(reg.team, reg.instance);
    }
    ::testing::AssertionResult Serves() const
    {
        // A full round trip: 2 s to hand over the ping, 5 s for the pong. It goes through the
        // messaging classes and not through a raw connection, so it shows whether ordinary senders
        // are still served while raw connections misbehave.
        BMessage ping('ping');
        BMessage reply;
        status_t status
            = BMessenger(signature.c_str()).SendMessage(&ping, &reply, 2000000, 5000000);
        if (status != B_OK || reply.what != 'pong')
            return ::testing::AssertionFailure() << "status " << status << " what " << reply.what;
        return ::testing::AssertionSuccess();
    }
    bool ready = false;
};

// Each case gets a connection of its own, which the peer must close, and is followed by a normal
// round trip to show that the damage went no further.
TEST(RobustnessTest, MalformedFramesCloseThatConnectionOnly)
{
    PeerApp peer("application/x-vnd.test-malformed-" + std::to_string(getpid()));
    ASSERT_TRUE(peer.ready);
    // The seed is fixed and the sequence of mt19937 is laid down by the standard, so the noise is
    // the same in each run and a failure can be repeated.
    std::mt19937 random(42);
    std::string noise(256, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    BMessage valid('ping');
    std::string flat;
    ASSERT_EQ(valid.Flatten(&flat), B_OK);
    BMessage fielded('ping');
    fielded.AddString("text", "some text to cut");
    std::string cut;
    ASSERT_EQ(fielded.Flatten(&cut), B_OK);
    // Copied before the resize, because the two differ in opposite ways: lying keeps all its bytes
    // and claims 100 more than it has, while cut keeps its claim and loses its last 3 bytes.
    std::string lying = cut;
    cut.resize(cut.size() - 3);
    BPrivate::put_le(&lying[8], lying.size() + 100, 4);  // the message's own total size

    struct Case {
        const char* name;
        std::string bytes;
    };
    const pid_t self = getpid();
    // Cases that start with hello(self) must get past the greeting before their bad part is looked
    // at; the others are wrong from the first frame. The two length cases send a header with no
    // payload, so the peer has to refuse on the announced length alone.
    const Case cases[] = {
        {"random bytes", noise},
        {"oversized length", frame(BPrivate::kFrameMessage, "", 0xffffffffLL)},
        {"just over the cap", frame(BPrivate::kFrameMessage, "", BMessage::kMaxFlattenedSize + 9)},
        {"unknown kind", frame(9, "abcd")},
        {"non-zero reserved bytes", [&] { std::string f = hello(self); f[6] = 1; return f; }()},
        {"hello of the wrong length", frame(BPrivate::kFrameHello, std::string(20, 'h'))},
        {"hello naming another process", hello(1)},
        {"message before hello", frame(BPrivate::kFrameMessage, flat)},
        {"garbage message", hello(self) + frame(BPrivate::kFrameMessage, noise)},
        {"lying length inside the message", hello(self) + frame(BPrivate::kFrameMessage, lying)},
        {"message cut short inside its frame", hello(self) + frame(BPrivate::kFrameMessage, cut)},
        {"reply without its waiter id", hello(self) + frame(BPrivate::kFrameReply, "abc")},
        {"second hello", hello(self) + hello(self)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_raw(peer.SocketPath());
        ASSERT_GE(fd, 0);
        // The peer may close while bytes are still being sent. MSG_NOSIGNAL turns that into an
        // error return; without it SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closed_by_peer(fd));
        ::close(fd);
        EXPECT_TRUE(peer.Serves());
    }

    // A frame cut short leaves its connection waiting, and nobody else.
    int fd = connect_raw(peer.SocketPath());
    ASSERT_GE(fd, 0);
    // The hello is whole, but of the message frame only the first 12 bytes go out, so the peer is
    // left waiting inside a frame.
    std::string partial = hello(self) + frame(BPrivate::kFrameMessage, flat).substr(0, 12);
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    EXPECT_TRUE(peer.Serves());
    ::shutdown(fd, SHUT_WR);
    // The shutdown gives the peer an end of stream in the middle of the frame. The reading side
    // stays open, so its close can still be seen here.
    EXPECT_TRUE(closed_by_peer(fd));
    ::close(fd);
    EXPECT_TRUE(peer.Serves());
}

TEST(RobustnessTest, TeamOutOfDescriptorsRefusesNewConnectionsAndServesOnTheOldOnes)
{
    // The peer starts with few descriptors to spare.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // A spawned program inherits the limits of its parent, so the limit is lowered here just for
    // the start of the peer and restored right after; this process needs up to 100 connections
    // itself. Only the soft limit moves, which is why raising it again needs no privilege.
    low.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    PeerApp peer("application/x-vnd.test-fds-" + std::to_string(getpid()));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(peer.ready);
    ASSERT_TRUE(peer.Serves());  // our connection exists before the others

    std::vector<int> fds;
    bool refused = false;
    // The first 40 connections are not examined, which saves a 200 ms wait on each. With a limit
    // of 48 that also covers the peer's other descriptors, it cannot hold all 100, so a refusal
    // must show between the 41st and the last.
    for (int i = 0; i < 100 && !refused; i++) {
        int fd = connect_raw(peer.SocketPath());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // Past the limit the peer closes a new connection at once instead
        // of leaving it pending (and its transport thread spinning).
        if (i >= 40)
            refused = closed_by_peer(fd, 200);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(peer.Serves());
    for (int fd : fds)
        ::close(fd);
    int fresh = -1;
    // The peer notices the closed connections in its own time, hence the retries. Each try first
    // closes the descriptor of the one before, so at most one is open, and it counts as accepted
    // when it stays open for 50 ms after its hello.
    EXPECT_TRUE(test::wait_for([&] {
        if (fresh >= 0)
            ::close(fresh);
        fresh = connect_raw(peer.SocketPath());
        std::string bytes = hello(getpid());
        ::send(fresh, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return fresh >= 0 && !closed_by_peer(fresh, 50);
    })) << "new connections are accepted again once descriptors are free";
    if (fresh >= 0)
        ::close(fresh);
    EXPECT_TRUE(peer.Serves());
}

// Uses up the descriptors of this process, not the peer's. A send must then fail, but the failure
// must not be taken as a sign that the team has ended, which would cost it its registration.
TEST(RobustnessTest, OurOwnShortageOfDescriptorsDoesNotMakeALiveTeamGone)
{
    PeerApp peer("application/x-vnd.test-own-fds-" + std::to_string(getpid()));
    ASSERT_TRUE(peer.ready);
    // Made by hand: finding it by signature would connect at once.
    BMessenger messenger;
    BPrivate::MessengerAccess::Set(messenger, peer.reg.team, peer.reg.instance,
                                   B_PREFERRED_TOKEN);

    // The same send once beforehand, to a team that does not exist: the
    // sanitizers check a type on its first use, and need descriptors for it.
    BMessenger nobody;
    // Our own pid with an instance that is not ours: an address nobody serves. The send takes the
    // path of the later one and ends with B_BAD_PORT_ID.
    BPrivate::MessengerAccess::Set(nobody, getpid(), 0x5151, B_PREFERRED_TOKEN);
    BMessage warmUp('ping');
    ASSERT_EQ(nobody.SendMessage(&warmUp, BMessenger(), 100000), B_BAD_PORT_ID);

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // A low limit keeps the filling loop below short, whatever limit the test was started with.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hogs.push_back(fd);
    // Saved at once, since the calls that follow may change errno.
    const int openError = errno;
    BMessage ping('ping');
    // Results are stored and checked later. A failing ASSERT returns from the test, and here that
    // would leave the limit lowered and the hogs open for the tests that follow.
    const status_t during = messenger.SendMessage(&ping, BMessenger(), 100000);
    const bool validDuring = messenger.IsValid();
    for (int fd : hogs)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // EMFILE shows that the limit of this process ended the loop, and not some other failure to
    // open the file.
    ASSERT_EQ(openError, EMFILE);
    EXPECT_NE(during, B_OK);
    EXPECT_FALSE(validDuring);

    // The failure was ours, not the team's: it is reached once we can.
    EXPECT_TRUE(messenger.IsValid());
    EXPECT_TRUE(peer.Serves());
    BPrivate::Registration left;
    EXPECT_EQ(BPrivate::read_registration(runtime(), peer.signature, &left), B_OK)
        << "a live team's registration is kept";
}

// This process plays both sides: it connects to its own team's socket and floods a looper with
// requests whose answers it leaves unread. Filling up is expected; a looper stuck on sending an
// answer is not.
TEST(RobustnessTest, PeerThatNeverReadsItsAnswersCannotHoldALooper)
{
    // A plain looper answers scripting requests it does not handle itself.
    auto* looper = new BLooper("scripted");
    ASSERT_GT(looper->Run(), 0);
    const std::string own = runtime() + "/"
                            + BPrivate::team_socket_name(BPrivate::current_team(),
                                                         BPrivate::current_instance());
    int fd = connect_raw(own);
    ASSERT_GE(fd, 0);
    std::string bytes = hello(getpid());
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));

    // Requests whose answers go back to this connection, which never reads.
    BMessage request(B_GET_PROPERTY);
    BMessenger back;
    // The pid and 0x1234 repeat what hello() announced on fd, which ties the answers to this
    // connection.
    BPrivate::MessengerAccess::Set(back, getpid(), 0x1234, 0);
    BPrivate::MessageDelivery::SetTarget(request, looper->Token());
    BPrivate::MessageDelivery::SetReplyTo(request, back);
    std::string flat;
    ASSERT_EQ(request.Flatten(&flat), B_OK);
    const std::string one = frame(BPrivate::kFrameMessage, flat);
    size_t sent = 0;
    bigtime_t end = system_time() + 5000000;
    // Two bounds, 20000 requests or 5 s, end the flood even if the team goes on reading.
    while (sent < 20000 && system_time() < end) {
        ssize_t n = ::send(fd, one.data(), one.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(one.size())) {
            sent++;
            continue;
        }
        // A partly written frame ends the loop as well: starting the next request in the middle of
        // it would garble the stream.
        if (n >= 0 || errno != EAGAIN)
            break;  // the team gave up the connection
        struct pollfd pfd = {fd, POLLOUT, 0};
        if (::poll(&pfd, 1, 1000) <= 0)
            break;  // held back: the looper's queue is full
    }
    ASSERT_GT(sent, 0u);

    // The looper is still free for everyone else.
    EXPECT_EQ(looper->LockWithTimeout(5000000), B_OK);
    ::close(fd);
    // LockWithTimeout leaves the looper locked on success, and Quit needs that lock. If the lock
    // was not obtained, EXPECT has recorded the failure and Quit is skipped.
    if (looper->IsLocked())
        looper->Quit();
}

// A figure of /proc/<pid>/status in bytes (VmRSS, VmHWM), or -1.
int64 proc_status_bytes(pid_t pid, const char* field)
{
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (file == nullptr)
        return -1;
    char line[256];
    int64 value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        // The colon must follow directly, so a name that is merely the beginning of a longer one
        // does not match.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            // The file gives kB: "VmRSS:   5120 kB" becomes 5120 * 1024 = 5242880. atoll skips the
            // blanks before the number and stops at the unit.
            value = std::atoll(line + length + 1) * 1024;
            break;
        }
    }
    std::fclose(file);
    return value;
}

TEST(RobustnessTest, ConnectionsPinningUnfinishedFramesHoldBoundedMemoryAndGiveItBack)
{
    // 1 000 connections each send most of one large frame and then
    // nothing: without their hello, and with one (a process of ours).
    const int kConnections = 1000;
    // The header announces kMaxFlattenedSize bytes, so stopping 4096 short leaves every frame
    // unfinished however much the peer reads.
    const size_t kSent = BMessage::kMaxFlattenedSize - 4096;
    // ThreadSanitizer shadows every byte the team touches with several more.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEMBRA_TSAN_SHADOW 1
#endif
#endif
#if defined(TEMBRA_TSAN_SHADOW)
    const int64 kShadow = 4;
#else
    const int64 kShadow = 1;
#endif
    // The peak may grow by budget plus slack, 16 + 8 = 24 MiB, or about 25 kB for each of 1000
    // connections. With the shadow factor of 4 it is 96 MiB.
    const int64 kBudget = kShadow * (16 << 20);
    const int64 kSlack = kShadow * (8 << 20);
    struct Case {
        const char* name;
        bool withHello;
    };
    const Case cases[] = {{"no hello", false}, {"after a hello", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new peer because VmHWM is a high-water mark: it does not fall when
        // memory is given back, so the first case would spoil the second.
        PeerApp peer(std::string("application/x-vnd.test-pinning-") + (c.withHello ? "h-" : "n-")
                     + std::to_string(getpid()));
        ASSERT_TRUE(peer.ready);
        // One round trip before the measurement, so that what the peer allocates for its first
        // connection and answer is part of the baseline.
        ASSERT_TRUE(peer.Serves());
        const int64 before = proc_status_bytes(peer.process.Pid(), "VmRSS");
        ASSERT_GT(before, 0);

        const std::string head = (c.withHello ? hello(getpid()) : std::string())
                                 + frame(BPrivate::kFrameMessage, "",
                                         BMessage::kMaxFlattenedSize);
        const std::string body(64 * 1024, 'x');
        struct Pin {
            int fd;
            size_t sent;
        };
        // The connections that took the whole head; sent counts the body bytes that followed it.
        // Refused ones are left out, so there may be fewer than kConnections.
        std::vector<Pin> pins;
        for (int i = 0; i < kConnections; i++) {
            int fd = connect_raw(peer.SocketPath());
            if (fd < 0)
                continue;  // the backlog was full: refused too
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
                ::close(fd);
                continue;
            }
            pins.push_back({fd, 0});
        }
        // Pushes the bodies until no connection takes any more.
        for (bool moved = true; moved;) {
            // Each pass offers every connection at most 64 KiB, so all of them fill side by side
            // and their frames are pending at the same time.
            moved = false;
            for (Pin& pin : pins) {
                if (pin.sent >= kSent)
                    continue;
                ssize_t n = ::send(pin.fd, body.data(), std::min(body.size(), kSent - pin.sent),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    pin.sent += static_cast<size_t>(n);
                    moved = true;
                }
            }
            if (!moved) {
                // Room may still come as the team reads: wait a little for any.
                std::vector<struct pollfd> fds;
                for (const Pin& pin : pins) {
                    if (pin.sent < kSent)
                        fds.push_back({pin.fd, POLLOUT, 0});
                }
                // Goes on only if a connection that is still alive has room. One closed by the
                // peer can report POLLOUT along with POLLHUP or POLLERR, and counting it would
                // keep the loop running for ever.
                moved = !fds.empty() && ::poll(fds.data(), fds.size(), 300) > 0
                        && std::any_of(fds.begin(), fds.end(), [](const struct pollfd& p) {
                               return (p.revents & POLLOUT) != 0 && (p.revents & (POLLHUP | POLLERR)) == 0;
                           });
            }
        }
        EXPECT_TRUE(peer.Serves()) << "the team answers during the flood";
        const int64 peak = proc_status_bytes(peer.process.Pid(), "VmHWM");
        EXPECT_LE(peak - before, kBudget + kSlack) << "before " << before << " peak " << peak;

        // Over the limit, or without a hello, connections are closed; one
        // without a hello that the team has not come to yet is closed when it
        // does, or silent for 5 s at the latest.
        int open = 0;
        // One deadline for all connections together; 10 s for each could add up to hours. The
        // remaining time is kept at 0 or above, because poll takes a negative timeout as waiting
        // without end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const Pin& pin : pins) {
            // After a hello the 0 stays, and the connection is sampled as it is now: some are
            // expected to be open still.
            int wait = 0;
            if (!c.withHello)
                wait = static_cast<int>(std::max<int64>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count()));
            open += closed_by_peer(pin.fd, wait) ? 0 : 1;
        }
        if (c.withHello) {
            EXPECT_LE(open, 256);
            // The answer did not wait for the silent ones to be closed.
            EXPECT_GT(open, 0);
        } else
            EXPECT_EQ(open, 0);

        for (const Pin& pin : pins)
            ::close(pin.fd);
        int64 after = -1;
        // The peer sees the closes one by one, so its memory is polled. It need not return exactly
        // to the baseline, only to within the slack, and after keeps the last reading for the
        // failure message.
        EXPECT_TRUE(test::wait_for([&] {
            after = proc_status_bytes(peer.process.Pid(), "VmRSS");
            return after >= 0 && after - before <= kSlack;
        })) << "before " << before << " after " << after;
        EXPECT_TRUE(peer.Serves());
    }
}

TEST(RobustnessTest, ConnectionSilentBeforeItsHelloOrInsideAFrameIsClosed)
{
    PeerApp peer("application/x-vnd.test-silent-" + std::to_string(getpid()));
    ASSERT_TRUE(peer.ready);
    BMessage ping('ping');
    std::string flat;
    ASSERT_EQ(ping.Flatten(&flat), B_OK);
    const std::string whole = frame(BPrivate::kFrameMessage, flat);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"nothing at all", ""},
        {"half a hello", hello(getpid()).substr(0, 10)},
        {"a frame cut off", hello(getpid()) + whole.substr(0, whole.size() - 2)},
    };
    // All silent connections are opened before any is waited for, so their time runs out side by
    // side and not one after another.
    std::vector<int> fds;
    for (const Case& c : cases) {
        int fd = connect_raw(peer.SocketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        fds.push_back(fd);
    }
    // A working peer that sends whole frames keeps its connection.
    int working = connect_raw(peer.SocketPath());
    ASSERT_GE(working, 0);
    const std::string greeting = hello(getpid());
    ASSERT_EQ(::send(working, greeting.data(), greeting.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(greeting.size()));
    for (size_t i = 0; i < fds.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(closed_by_peer(fds[i], 20000));
        ::close(fds[i]);
    }
    // This one was opened right after the silent ones and has outlasted them, idle since its
    // hello. Its greeting is complete and no frame is begun, so silence alone must not close it.
    EXPECT_FALSE(closed_by_peer(working, 0));
    ::close(working);
    EXPECT_TRUE(peer.Serves());
}

// Runs body in a child process under the uid of nobody; gives its exit code.
int as_nobody(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the uid is given up, the process may no longer change its
        // gid. The child leaves through _exit, since a normal exit would run the atexit handler of
        // runtime_dir() and delete the folder the parent still uses.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    // The 10 s leave room for the 5 s that closed_by_peer may take inside body. A child that
    // overruns is killed and reaped, and gives -1, as does one ended by a signal.
    bigtime_t end = system_time() + 10000000;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (system_time() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        snooze(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder that any user may enter and write to. mkdtemp creates it for its owner alone, so
// without the chmod a child running as nobody could neither reach a socket in it nor bind one
// there.
struct SharedFolder {
    std::string path;
    SharedFolder()
    {
        char pattern[] = "/tmp/tembra-msg-shared-XXXXXX";
        path = ::mkdtemp(pattern);
        ::chmod(path.c_str(), 0777);
    }
    ~SharedFolder()
    {
        std::string command = "rm -rf '" + path + "'";
        int ignored = std::system(command.c_str());
        (void)ignored;
    }
};

TEST(RobustnessTest, ProcessOfAnotherUserCannotSendToUs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as nobody";
    auto* looper = new RecordingLooper("target");
    ASSERT_GT(looper->Run(), 0);
    BPrivate::Transport& transport = BPrivate::Transport::Default();
    ASSERT_EQ(transport.InitCheck(), B_OK);

    // Our socket, reachable by nobody through a link in a shared folder.
    SharedFolder shared;
    std::string own = runtime() + "/"
                      + BPrivate::team_socket_name(BPrivate::current_team(),
                                                   BPrivate::current_instance());
    std::string link = shared.path + "/sock";
    // A hard link is a second name for the same socket, so connecting to it reaches our transport.
    // The chmod that follows acts on the socket itself and gives nobody the write permission that
    // connecting needs.
    ASSERT_EQ(::link(own.c_str(), link.c_str()), 0);
    ::chmod(link.c_str(), 0777);

    BMessage evil('evil');
    std::string flat;
    {
        BMessage copy(evil);
        // The message carries the looper's real token, so it would be delivered if the connection
        // were accepted.
        BPrivate::MessageDelivery::SetTarget(copy, looper->Token());
        ASSERT_EQ(copy.Flatten(&flat), B_OK);
    }
    std::string bytes = frame(BPrivate::kFrameMessage, flat);
    int code = as_nobody([&] {
        int fd = connect_raw(link);
        if (fd < 0)
            return 0;  // refused outright: fine too
        // The hello is built in the child, where getpid() names the process that really connects.
        // Its claim is therefore true, and the different uid is left as the reason to close.
        std::string all = hello(getpid()) + bytes;
        ::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
        return closed_by_peer(fd) ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the connection of another uid is closed";
    // Our own message after theirs proves theirs never got through.
    ASSERT_EQ(BMessenger(looper).SendMessage('mine'), B_OK);
    ASSERT_TRUE(looper->WaitForCount(1));
    EXPECT_EQ(looper->Messages()[0].what, 'mine');
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(RobustnessTest, ProcessOfAnotherUserCannotPoseAsRegisteredApplication)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as nobody";
    const std::string dir = runtime();
    SharedFolder shared;
    std::string theirs = shared.path + "/sock";

    // nobody listens, and its socket is placed where a team's would be.
    int ready[2];
    // Tells the parent when the child's socket exists, since linking it any earlier would fail.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t impostor = ::fork();
    if (impostor == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(90);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", theirs.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0)
            ::_exit(91);
        char one = 1;
        ssize_t ignored = ::write(ready[1], &one, 1);
        (void)ignored;
        // Keeps the process and its listening socket alive, so that refusals later on cannot be
        // put down to a team that has ended.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte;
    // The parent has closed its own writing end, so a child that exits early makes this read
    // return 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    const uint64 instance = 0x77;
    // Puts the foreign socket under the exact name that a lookup for this pid and instance leads
    // to, so a live listener stands behind each registration below.
    ASSERT_EQ(::link(theirs.c_str(),
                     (dir + "/" + BPrivate::team_socket_name(impostor, instance)).c_str()),
              0);
    struct Case {
        const char* name;
        bool chownToNobody;
    };
    // The two cases part who owns the file from whom it names: first our own file naming a process
    // of another user, then a file that belongs to that user as well.
    for (const Case& c : {Case{"our file naming their team", false},
                          Case{"their file", true}}) {
        SCOPED_TRACE(c.name);
        std::string signature = std::string("application/x-vnd.test-impostor-") + (c.chownToNobody ? "file" : "team");
        BPrivate::Registration reg;
        reg.team = impostor;
        reg.instance = instance;
        reg.signature = signature;
        ASSERT_EQ(BPrivate::write_registration(dir, reg), B_OK);
        if (c.chownToNobody) {
            std::string file = dir + "/" + BPrivate::signature_file_name(signature);
            // Ownership changes after the writing, so the contents are well formed and the owner
            // is what sets this case apart.
            ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
        status_t result = B_OK;
        BMessenger messenger(signature.c_str(), -1, &result);
        EXPECT_EQ(result, B_NAME_NOT_FOUND);
        EXPECT_FALSE(messenger.IsValid());
        BPrivate::Registration left;
        EXPECT_EQ(BPrivate::read_registration(dir, signature, &left), B_NAME_NOT_FOUND)
            << "an untrusted registration is removed";
    }
    // Even a messenger made by hand finds no connection.
    BMessenger forged;
    // Goes round the roster and its files: the address leads directly to the linked socket, so the
    // refusal has to come from the connection itself. The send then reports B_BAD_PORT_ID, as for
    // a team that does not exist.
    BPrivate::MessengerAccess::Set(forged, impostor, instance, B_PREFERRED_TOKEN);
    EXPECT_FALSE(forged.IsValid());
    BMessage reply;
    EXPECT_EQ(forged.SendMessage('ping', &reply), B_BAD_PORT_ID);
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

}  // namespace
