// Messaging between real processes: finding a team by signature, replies to
// a named looper, messengers inside messages, teams that exit, die, stop or
// never answer, and a flood that must be held back.
#include "TestSupport.h"

#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "transport/Transport.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using test::Process;
using test::RecordingLooper;

const auto kRuntime = test::runtime_dir();

std::string unique_signature(const char* tag)
{
    return std::string("application/x-vnd.test-") + tag + "-" + std::to_string(getpid());
}

// Where this process listens (a cleaner may take it away).
std::string our_socket()
{
    return BPrivate::Transport::Default().Dir() + "/"
           + BPrivate::team_socket_name(BPrivate::current_team(), BPrivate::current_instance());
}

// A peer application, started and awaited until it is registered.
struct Peer : test::PeerTeam {
    explicit Peer(const std::string& sig) : PeerTeam(PEER_PROGRAM, sig) {}
};

long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Field (0: nanoseconds run, 2: times run) of the schedstat of the named
// thread of process pid, or -1.
long long thread_schedstat(pid_t pid, const std::string& name, int field)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        long long values[3] = {-1, -1, -1};
        schedstat >> values[0] >> values[1] >> values[2];
        return values[field];
    }
    return -1;
}

long long thread_runtime_ns(pid_t pid, const std::string& name)
{
    return thread_schedstat(pid, name, 0);
}

long long thread_runs(pid_t pid, const std::string& name)
{
    return thread_schedstat(pid, name, 2);
}

TEST(CrossProcessTest, AnIdleTeamsApplicationAndTransportThreadsSleep)
{
    // Each wake-up of a thread costs tens of microseconds on some
    // machines: an idle team (a player side without a face) wakes neither
    // its application's thread nor its transport thread every second.
    Peer peer(unique_signature("idle"));
    ASSERT_TRUE(peer.ready);
    BMessage ping('ping'), reply;
    ASSERT_EQ(peer.Messenger().SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
    // Our connection's hello keeps the transport's looks frequent a while.
    snooze(1500000);
    const pid_t pid = peer.process.Pid();
    const long long app = thread_runs(pid, "msg_test_peer");
    const long long transport = thread_runs(pid, "team transport");
    ASSERT_GE(app, 0);
    ASSERT_GE(transport, 0);
    snooze(2500000);
    EXPECT_EQ(thread_runs(pid, "msg_test_peer"), app);
    EXPECT_LE(thread_runs(pid, "team transport") - transport, 1);
}

TEST(CrossProcessTest, FindsTeamBySignatureAndReplyArrivesOnNamedLooperThread)
{
    Peer peer(unique_signature("find"));
    ASSERT_TRUE(peer.ready);
    EXPECT_TRUE(be_roster->IsRunning(peer.signature.c_str()));
    BMessenger target = peer.Messenger();
    ASSERT_TRUE(target.IsValid());
    EXPECT_FALSE(target.IsTargetLocal());
    EXPECT_EQ(target.Team(), peer.process.Pid());

    auto* looper = new RecordingLooper("reply target");
    ASSERT_GT(looper->Run(), 0);
    BMessage ping('ping');
    ASSERT_EQ(target.SendMessage(&ping, BMessenger(looper), 1000000), B_OK);
    ASSERT_TRUE(looper->WaitForCount(1));
    BMessage pong = looper->Messages()[0];
    EXPECT_EQ(pong.what, 'pong');
    EXPECT_TRUE(pong.IsReply());
    EXPECT_TRUE(pong.IsSourceRemote());
    int32 team = 0;
    EXPECT_EQ(pong.FindInt32("team", &team), B_OK);
    EXPECT_EQ(team, peer.process.Pid());
    EXPECT_EQ(looper->Threads()[0], looper->Thread());

    BMessage reply;
    ASSERT_EQ(target.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
    EXPECT_EQ(reply.what, 'pong');
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(CrossProcessTest, ManyRoundTripsShareOneKeptConnection)
{
    Peer peer(unique_signature("kept"));
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    BMessage ping('ping');
    BMessage reply;
    ASSERT_EQ(target.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
    const int32 connections = BPrivate::Transport::Default().CountConnections();
    // Replies often come back before the sender has begun to wait for them.
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(target.SendMessage(&ping, &reply, 1000000, 5000000), B_OK) << i;
        ASSERT_EQ(reply.what, 'pong');
    }
    EXPECT_EQ(BPrivate::Transport::Default().CountConnections(), connections)
        << "connect once per peer, not per message";
}

TEST(CrossProcessTest, WaitersSharingAConnectionEachGetTheirReplyWhileLoopersGetTheirs)
{
    // Whichever waiting thread reads the shared connection receives the
    // others' replies and the looper's messages too, and must pass them on.
    Peer peer(unique_signature("shared"));
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    auto* looper = new RecordingLooper("async replies", 2000);
    ASSERT_GT(looper->Run(), 0);
    const int kThreads = 4;
    const int kRounds = 1000;
    const int kAsync = 500;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            BMessage ping('ping');
            for (int i = 0; i < kRounds; i++) {
                BMessage reply;
                if (target.SendMessage(&ping, &reply, 1000000, 5000000) != B_OK
                    || reply.what != 'pong')
                    failed++;
            }
        });
    }
    BMessage ping('ping');
    for (int i = 0; i < kAsync; i++)
        EXPECT_EQ(target.SendMessage(&ping, BMessenger(looper), 1000000), B_OK);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(looper->WaitForCount(kAsync));
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(CrossProcessTest, IdleLooperReadsItsSendersConnectionYetHearsLocalPostsAndLetsGoWhenBusy)
{
    // A looper whose last message came on our connection waits reading it:
    // messages on it reach the looper with no transport thread between,
    // other threads' posts still wake it, and while it works the others on
    // that connection are served.
    Peer peer(unique_signature("idle"));
    ASSERT_TRUE(peer.ready);
    BMessenger app = peer.Messenger();
    BMessage which('msgr');
    which.AddString("which", "echo");
    BMessage reply;
    ASSERT_EQ(app.SendMessage(&which, &reply, 1000000, 5000000), B_OK);
    BMessenger echo;
    ASSERT_EQ(reply.FindMessenger("Msgr", &echo), B_OK);
    BMessage ping('ping');
    ASSERT_EQ(echo.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);

    const pid_t pid = peer.process.Pid();
    const long long transportBefore = thread_runtime_ns(pid, "team transport");
    const long long echoBefore = thread_runtime_ns(pid, "echo");
    ASSERT_GE(transportBefore, 0);
    ASSERT_GE(echoBefore, 0);
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(echo.SendMessage(&ping, &reply, 1000000, 5000000), B_OK) << i;
        ASSERT_EQ(reply.what, 'pong');
    }
    const long long transportSpent = thread_runtime_ns(pid, "team transport") - transportBefore;
    const long long echoSpent = thread_runtime_ns(pid, "echo") - echoBefore;
    // Routing each message (the old way) costs the transport thread about
    // what the looper spends; a busy machine may still let it catch some,
    // when the looper is slow to come back to its wait.
    EXPECT_LT(transportSpent * 2, echoSpent)
        << "the peer's transport thread ran " << transportSpent << " ns for messages its idle "
        << "looper should have read itself (the looper ran " << echoSpent << " ns)";

    // Posts from the peer's application looper (which reads the 'fwd '
    // itself and takes the connection over) and from a plain thread of the
    // peer, 20 ms after the echo looper fell asleep on our connection: only
    // the poster's wake-up brings it to the post.
    auto* notified = new RecordingLooper("notified", 100);
    ASSERT_GT(notified->Run(), 0);
    size_t seen = 0;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(echo.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
        BMessage forward('fwd ');
        forward.AddMessenger("target", echo);
        forward.AddMessenger("notify", BMessenger(notified));
        ASSERT_EQ(app.SendMessage(&forward, &reply, 1000000, 5000000), B_OK);
        ASSERT_TRUE(notified->WaitForCount(++seen)) << "the looper missed post " << i;
        BMessage late('late');
        late.AddMessenger("notify", BMessenger(notified));
        ASSERT_EQ(echo.SendMessage(&late), B_OK);
        ASSERT_TRUE(notified->WaitForCount(++seen)) << "the idle looper missed late post " << i;
    }

    // Busy with a message, it leaves the connection to the others.
    ASSERT_EQ(echo.SendMessage('hold'), B_OK);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(app.SendMessage(&ping, &reply, 1000000, 2000000), B_OK) << i;
        EXPECT_EQ(reply.what, 'pong');
    }
    peer.process.Signal(SIGUSR2);
    ASSERT_EQ(echo.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
    const char* name = nullptr;
    ASSERT_EQ(reply.FindString("looper", &name), B_OK);
    EXPECT_STREQ(name, "echo");
    ASSERT_TRUE(notified->Lock());
    notified->Quit();
}

TEST(CrossProcessTest, ConnectionKeptByAWaiterAfterABurstIsTakenBackWhenItStaysAway)
{
    // Inside a burst a waiter keeps its connection out of the transport's
    // hands for its next wait. When that wait does not come, the transport
    // thread takes it back: what else comes on it is still delivered. Here
    // that is the peer's answer to our looper, which comes on our
    // connection because our socket is gone and the peer cannot make its own.
    Peer peer(unique_signature("parked"));
    ASSERT_TRUE(peer.ready);
    BMessenger app = peer.Messenger();
    BMessage ping('ping');
    BMessage reply;
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(app.SendMessage(&ping, &reply, 1000000, 5000000), B_OK) << i;

    auto* recorder = new RecordingLooper("answers", 100);
    ASSERT_GT(recorder->Run(), 0);
    const std::string socket = our_socket();
    ASSERT_EQ(::unlink(socket.c_str()), 0);
    ASSERT_EQ(app.SendMessage(&ping, BMessenger(recorder)), B_OK);
    EXPECT_TRUE(recorder->WaitForCount(1)) << "the answer on the kept connection is never read";
    ASSERT_TRUE(recorder->Lock());
    recorder->Quit();
}

TEST(CrossProcessTest, AnswersToOurLooperComeOnThePeersOwnConnectionWhichTheLooperReads)
{
    // A peer's looper sends what it has for our looper on a connection it
    // made itself, so our idle looper reads it with no transport thread
    // between, as the peer's looper does with our requests.
    Peer peer(unique_signature("back"));
    ASSERT_TRUE(peer.ready);
    BMessenger app = peer.Messenger();
    auto* recorder = new RecordingLooper("answers", 100);
    ASSERT_GT(recorder->Run(), 0);
    BMessenger replyTo(recorder);
    BMessage ping('ping');
    ASSERT_EQ(app.SendMessage(&ping, replyTo), B_OK);
    ASSERT_TRUE(recorder->WaitForCount(1));

    const long long transportBefore = thread_runtime_ns(getpid(), "team transport");
    const long long recorderBefore = thread_runtime_ns(getpid(), "answers");
    ASSERT_GE(transportBefore, 0);
    ASSERT_GE(recorderBefore, 0);
    for (size_t i = 0; i < 2000; i++) {
        ASSERT_EQ(app.SendMessage(&ping, replyTo), B_OK) << i;
        ASSERT_TRUE(recorder->WaitForCount(i + 2)) << i;
    }
    const long long transportSpent = thread_runtime_ns(getpid(), "team transport") - transportBefore;
    const long long recorderSpent = thread_runtime_ns(getpid(), "answers") - recorderBefore;
    EXPECT_LT(transportSpent * 2, recorderSpent)
        << "our transport thread ran " << transportSpent << " ns for answers our idle looper "
        << "should have read itself (the looper ran " << recorderSpent << " ns)";
    for (const BMessage& answer : recorder->Messages())
        EXPECT_EQ(answer.what, 'pong');
    ASSERT_TRUE(recorder->Lock());
    recorder->Quit();
}

TEST(CrossProcessTest, PeerAnswersOnOurConnectionWhileOurSocketIsGone)
{
    // A temporary-file cleaner took our socket: until we put it back, a
    // peer that cannot connect to us answers on the connection we made,
    // and it does not take us for gone afterwards.
    Peer peer(unique_signature("nosocket"));
    ASSERT_TRUE(peer.ready);
    BMessenger app = peer.Messenger();
    BMessage ping('ping');
    BMessage reply;
    ASSERT_EQ(app.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);

    auto* recorder = new RecordingLooper("answers", 100);
    ASSERT_GT(recorder->Run(), 0);
    BMessenger replyTo(recorder);
    const std::string socket = our_socket();
    ASSERT_EQ(::unlink(socket.c_str()), 0);
    ASSERT_EQ(app.SendMessage(&ping, replyTo), B_OK);
    EXPECT_TRUE(recorder->WaitForCount(1)) << "the answer sent while our socket was gone is lost";

    ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(socket); }));
    ASSERT_EQ(app.SendMessage(&ping, replyTo), B_OK);
    EXPECT_TRUE(recorder->WaitForCount(2)) << "the peer took us for gone";
    ASSERT_TRUE(recorder->Lock());
    recorder->Quit();
}

TEST(CrossProcessTest, WhatACleanerTookIsPutBackAtOnce)
{
    // The folder is watched: a sweep is seen when it happens, well before
    // the transport's own look (every second at the most often).
    Peer peer(unique_signature("swept"));
    ASSERT_TRUE(peer.ready);
    const std::filesystem::path dir = BPrivate::Transport::Default().Dir();
    for (bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "the folder" : "its files");
        std::error_code ec;
        if (wholeFolder) {
            std::filesystem::remove_all(dir, ec);
        } else {
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
                std::filesystem::remove(entry.path(), ec);
        }
        // Put back at once, maybe before the sweep ended.
        EXPECT_TRUE(test::wait_for(
            [&] {
                return std::filesystem::exists(our_socket())
                       && be_roster->TeamFor(peer.signature.c_str()) == peer.process.Pid();
            },
            300000));
        BMessage ping('ping'), reply;
        EXPECT_EQ(peer.Messenger().SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
        EXPECT_EQ(reply.what, 'pong');
    }
}

TEST(CrossProcessTest, MessengerInsideMessageWorksForTheReceiver)
{
    Peer peer(unique_signature("carry"));
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();

    // Ours, used by the peer.
    auto* looper = new RecordingLooper("carried");
    ASSERT_GT(looper->Run(), 0);
    BMessage forward('fwd ');
    forward.AddMessenger("target", BMessenger(looper));
    BMessage reply;
    ASSERT_EQ(target.SendMessage(&forward, &reply, 1000000, 5000000), B_OK);
    int32 status = B_ERROR;
    EXPECT_EQ(reply.FindInt32("status", &status), B_OK);
    EXPECT_EQ(status, B_OK);
    ASSERT_TRUE(looper->WaitForCount(1));
    EXPECT_EQ(looper->Messages()[0].what, 'hi  ');

    // Theirs, used by us: the hand-shake pattern.
    peer.process.Signal(SIGUSR1);  // opens the peer's sink looper
    ASSERT_EQ(target.SendMessage('msgr', &reply), B_OK);
    BMessenger sink;
    ASSERT_EQ(reply.FindMessenger("Msgr", &sink), B_OK);
    EXPECT_TRUE(sink.IsValid());
    EXPECT_NE(sink, target);
    BMessage ping('ping');
    ASSERT_EQ(sink.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
    const char* name = nullptr;
    ASSERT_EQ(reply.FindString("looper", &name), B_OK);
    EXPECT_STREQ(name, "sink");
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(CrossProcessTest, TargetThatExitsOrIsKilledIsSeenAtOnce)
{
    struct Case {
        const char* name;
        bool kill;
    };
    for (const Case& c : {Case{"quits", false}, Case{"SIGKILL", true}}) {
        SCOPED_TRACE(c.name);
        std::string signature = unique_signature(c.kill ? "killed" : "quits");
        auto peer = std::make_unique<Peer>(signature);
        ASSERT_TRUE(peer->ready);
        BMessenger target = peer->Messenger();
        ASSERT_TRUE(target.IsValid());

        // A synchronous sender waiting on the team is woken when it goes.
        auto* notified = new RecordingLooper("notified");
        ASSERT_GT(notified->Run(), 0);
        status_t waiting = B_OK;
        BMessage waitingReply;
        std::thread waiter([&] {
            BMessage slow('slow');
            slow.AddMessenger("notify", BMessenger(notified));
            waiting = target.SendMessage(&slow, &waitingReply, 1000000, 60000000);
        });
        EXPECT_TRUE(notified->WaitForCount(1)) << "the peer holds the message";
        if (c.kill)
            peer->process.Signal(SIGKILL);
        else
            ASSERT_EQ(target.SendMessage('quit'), B_OK);
        EXPECT_GE(peer->process.Wait(), 0);
        waiter.join();
        EXPECT_EQ(waiting, B_BAD_PORT_ID);
        EXPECT_EQ(waitingReply.what, B_NO_REPLY);

        EXPECT_TRUE(test::wait_for([&] { return !target.IsValid(); }));
        EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
        BMessage reply;
        BMessage ping('ping');
        EXPECT_EQ(target.SendMessage(&ping, &reply, 1000000, 1000000), B_BAD_PORT_ID);
        EXPECT_EQ(reply.what, B_NO_REPLY);
        EXPECT_EQ(target.SendMessage(&ping, BMessenger(), 1000000), B_BAD_PORT_ID);
        EXPECT_FALSE(BMessenger(signature.c_str()).IsValid());

        // The next process under that signature is found afresh.
        Peer next(signature);
        ASSERT_TRUE(next.ready);
        BMessenger again = next.Messenger();
        EXPECT_EQ(again.Team(), next.process.Pid());
        EXPECT_NE(again, target);
        ASSERT_EQ(again.SendMessage(&ping, &reply, 1000000, 5000000), B_OK);
        EXPECT_EQ(reply.what, 'pong');
        ASSERT_TRUE(notified->Lock());
        notified->Quit();
    }
}

TEST(CrossProcessTest, StoppedOrSilentTargetGivesErrorsWithinTheCallersBound)
{
    Peer peer(unique_signature("stopped"));
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    BMessage reply;

    // Silent: the peer keeps the message and never answers.
    BMessage slow('slow');
    bigtime_t start = system_time();
    EXPECT_EQ(target.SendMessage(&slow, &reply, 1000000, 200000), B_TIMED_OUT);
    EXPECT_LT(system_time() - start, 3000000);
    EXPECT_EQ(reply.what, B_NO_REPLY);

    peer.process.Signal(SIGSTOP);
    BMessage ping('ping');
    start = system_time();
    EXPECT_EQ(target.SendMessage(&ping, &reply, 200000, 200000), B_TIMED_OUT);
    EXPECT_LT(system_time() - start, 3000000);

    // Asynchronous sends fill the socket, then each fails within its bound.
    BMessage bulk('bulk');
    bulk.AddData("payload", B_RAW_TYPE, std::string(8192, 'x').data(), 8192);
    status_t status = B_OK;
    int sent = 0;
    while (sent < 10000 && (status = target.SendMessage(&bulk, BMessenger(), 50000)) == B_OK)
        sent++;
    EXPECT_TRUE(status == B_TIMED_OUT || status == B_WOULD_BLOCK) << status;
    EXPECT_LT(sent, 10000);
    start = system_time();
    status = target.SendMessage(&bulk, BMessenger(), 100000);
    EXPECT_NE(status, B_OK);
    EXPECT_LT(system_time() - start, 3000000);
    EXPECT_EQ(target.SendMessage(&bulk, BMessenger(), 0), status == B_BAD_PORT_ID ? B_BAD_PORT_ID : B_WOULD_BLOCK);

    // A stopped team still exists.
    EXPECT_TRUE(be_roster->IsRunning(peer.signature.c_str()));
    peer.process.Signal(SIGCONT);
    ASSERT_EQ(peer.Messenger().SendMessage(&ping, &reply, 5000000, 5000000), B_OK);
    EXPECT_EQ(reply.what, 'pong');
}

TEST(CrossProcessTest, FloodIsHeldBackAndTheLooperKeepsServing)
{
    Peer peer(unique_signature("flood"));
    ASSERT_TRUE(peer.ready);
    BMessage reply;
    ASSERT_EQ(peer.Messenger().SendMessage('msgr', &reply), B_OK);
    BMessenger sink;
    ASSERT_EQ(reply.FindMessenger("Msgr", &sink), B_OK);

    BMessage bulk('bulk');
    bulk.AddData("payload", B_RAW_TYPE, std::string(4096, 'y').data(), 4096);
    auto flood = [&] {
        int sent = 0;
        status_t status = B_OK;
        while (sent < 20000 && (status = sink.SendMessage(&bulk, BMessenger(), 100000)) == B_OK)
            sent++;
        EXPECT_TRUE(status == B_TIMED_OUT || status == B_WOULD_BLOCK) << status;
        return sent;
    };
    int first = flood();
    EXPECT_LT(first, 20000) << "the sink's queue (5) and the socket hold back the rest";
    long rssAfterFirst = rss_kib(peer.process.Pid());
    int more = 0;
    for (int round = 0; round < 5; round++)
        more += flood();
    long rssAfterMore = rss_kib(peer.process.Pid());
    EXPECT_LT(more, 20000);
    ASSERT_GT(rssAfterFirst, 0);
    EXPECT_LT(rssAfterMore - rssAfterFirst, 16 * 1024) << "memory must not grow under a flood";

    // Once the sink drains, everything still works.
    peer.process.Signal(SIGUSR1);
    BMessage stat('stat');
    ASSERT_EQ(peer.Messenger().SendMessage(&stat, &reply, 10000000, 10000000), B_OK);
    int32 maxQueued = -1;
    ASSERT_EQ(reply.FindInt32("maxQueued", &maxQueued), B_OK);
    EXPECT_LE(maxQueued, 5);
    BMessage ping('ping');
    ASSERT_EQ(sink.SendMessage(&ping, &reply, 10000000, 10000000), B_OK);
    EXPECT_EQ(reply.what, 'pong');
}

}  // namespace
