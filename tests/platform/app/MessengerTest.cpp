// Messengers and replies within one process.
#include "TestSupport.h"

#include <AppDefs.h>
#include <Handler.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>

#include <thread>

namespace {

using test::RecordingLooper;

// Drives loopers in the test process through BMessenger and checks what the sender gets back. Most
// tests start a server and a client looper, give the server an onMessage handler where its own
// answer is not enough, and send from the test thread. What a handler learns comes back in a
// reply, in the looper's recorded messages or in captured variables, so each test waits or locks
// before it reads them.
const auto kRuntime = test::runtime_dir();

// Both loopers run from construction on. They are never deleted here, because Quit() ends a looper
// and frees it.
struct Loopers {
    RecordingLooper* server = new RecordingLooper("server");
    RecordingLooper* client = new RecordingLooper("client");
    Loopers()
    {
        server->Run();
        client->Run();
    }
    ~Loopers()
    {
        for (BLooper* looper : {static_cast<BLooper*>(server), static_cast<BLooper*>(client)}) {
            // Quit() has to be called with the looper locked.
            if (looper->Lock())
                looper->Quit();
        }
    }
};

TEST(MessengerTest, SynchronousSendGetsTheReplyFromTheTargetThread)
{
    Loopers loopers;
    BMessenger server(loopers.server);
    EXPECT_TRUE(server.IsTargetLocal());
    BMessage reply;
    ASSERT_EQ(server.SendMessage('ping', &reply), B_OK);
    EXPECT_EQ(reply.what, 'pong');
    EXPECT_TRUE(reply.IsReply());
    int32 thread = -1;
    ASSERT_EQ(reply.FindInt32("thread", &thread), B_OK);
    // Equal ids show that the handler ran on the server's own thread and not on the caller's.
    EXPECT_EQ(thread, loopers.server->Thread());
}

TEST(MessengerTest, EveryRoundTripGetsItsReplyEvenWhenItComesBeforeTheWait)
{
    Loopers loopers;
    BMessenger server(loopers.server);
    loopers.server->onMessage = [](BMessage* message) {
        BMessage reply('pong');
        // The request's what doubles as its serial number: request 7 must bring back "n" 7, so a
        // reply handed to the wrong wait is noticed.
        reply.AddInt32("n", message->what);
        message->SendReply(&reply);
    };
    for (uint32 i = 0; i < 5000; i++) {
        BMessage request(i);
        BMessage reply;
        // Timeouts are in microseconds: 1 s to deliver the request, then 5 s for its reply.
        ASSERT_EQ(server.SendMessage(&request, &reply, 1000000, 5000000), B_OK) << i;
        int32 n = -1;
        ASSERT_EQ(reply.FindInt32("n", &n), B_OK);
        ASSERT_EQ(static_cast<uint32>(n), i);
    }
}

TEST(MessengerTest, AsynchronousReplyGoesToTheNamedTargetOnItsThread)
{
    Loopers loopers;
    BMessenger server(loopers.server);
    BMessage ping('ping');
    // With a reply target instead of a reply message the send does not wait, so the test waits for
    // the client to record something before it looks at entry 0.
    ASSERT_EQ(server.SendMessage(&ping, loopers.client), B_OK);
    ASSERT_TRUE(loopers.client->WaitForCount(1));
    auto got = loopers.client->Messages();
    EXPECT_EQ(got[0].what, 'pong');
    EXPECT_TRUE(got[0].IsReply());
    EXPECT_EQ(loopers.client->Threads()[0], loopers.client->Thread());
}

TEST(MessengerTest, ScriptingRequestsNobodyHandlesAreNotUnderstood)
{
    // A bare BLooper, so that only the base class's own handling answers.
    auto* looper = new BLooper("plain");
    looper->Run();
    BMessenger target(looper);
    for (uint32 what : {B_GET_PROPERTY, B_SET_PROPERTY, B_COUNT_PROPERTIES, B_EXECUTE_PROPERTY,
                        B_CREATE_PROPERTY, B_DELETE_PROPERTY, B_GET_SUPPORTED_SUITES}) {
        SCOPED_TRACE(what);
        BMessage request(what);
        request.AddSpecifier("Entry");
        BMessage reply;
        ASSERT_EQ(target.SendMessage(&request, &reply, 1000000, 5000000), B_OK);
        EXPECT_EQ(reply.what, B_MESSAGE_NOT_UNDERSTOOD);
        int32 error = 0;
        EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
        EXPECT_EQ(error, B_BAD_SCRIPT_SYNTAX);
    }
    // Anything else is dropped, and a waiting sender learns it at once.
    BMessage other('othr');
    BMessage reply;
    ASSERT_EQ(target.SendMessage(&other, &reply, 1000000, 5000000), B_OK);
    EXPECT_EQ(reply.what, B_NO_REPLY);
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(MessengerTest, UnhandledMessagesPassToTheNextHandler)
{
    auto* looper = new BLooper("chain");
    auto* first = new BHandler("first");
    struct Last : BHandler {
        // Written on the looper's thread and polled on the test's, hence atomic.
        std::atomic<uint32> seen{0};
        Last() : BHandler("last") {}
        void MessageReceived(BMessage* message) override { seen = message->what; }
    };
    auto* last = new Last;
    looper->AddHandler(first);
    looper->AddHandler(last);
    first->SetNextHandler(last);
    looper->Run();
    // The first handler does not override MessageReceived, so the base version passes the message
    // along the chain to the last one.
    ASSERT_EQ(BMessenger(first).SendMessage('pass'), B_OK);
    EXPECT_TRUE(test::wait_for([&] { return last->seen.load() == 'pass'; }));
    ASSERT_TRUE(looper->Lock());
    // Handlers are taken out under the lock and before Quit(), so that the looper no longer refers
    // to them when they are deleted below.
    looper->RemoveHandler(first);
    looper->RemoveHandler(last);
    looper->Quit();
    delete first;
    delete last;
}

TEST(MessengerTest, ReplyRulesHoldForEachMessage)
{
    BMessage fresh('new ');
    EXPECT_EQ(fresh.SendReply('nope'), B_BAD_REPLY) << "never delivered";
    EXPECT_FALSE(fresh.IsSourceWaiting());
    EXPECT_FALSE(fresh.IsSourceRemote());

    Loopers loopers;
    std::mutex lock;
    std::vector<status_t> results;
    bool sawWaiting = false;
    loopers.server->onMessage = [&](BMessage* message) {
        std::lock_guard<std::mutex> guard(lock);
        // True only if the sender waits before the first answer; the line after both answers also
        // requires that it no longer waits then.
        sawWaiting = message->IsSourceWaiting() && !message->IsSourceRemote();
        BMessage answer('ans ');
        results.push_back(message->SendReply(&answer));
        results.push_back(message->SendReply(&answer));
        sawWaiting = sawWaiting && !message->IsSourceWaiting();
    };
    BMessage reply;
    ASSERT_EQ(BMessenger(loopers.server).SendMessage('ask ', &reply), B_OK);
    EXPECT_EQ(reply.what, 'ans ');
    // The first SendReply wakes this thread while the handler is still running. The handler holds
    // the lock until its end, so taking it here waits for the second result too.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], B_OK);
    EXPECT_EQ(results[1], B_DUPLICATE_REPLY);
    EXPECT_TRUE(sawWaiting);
}

TEST(MessengerTest, DetachedMessageCanBeAnsweredLaterFromAnotherThread)
{
    Loopers loopers;
    std::unique_ptr<BMessage> kept;
    std::mutex lock;
    std::condition_variable got;
    loopers.server->onMessage = [&](BMessage*) {
        std::lock_guard<std::mutex> guard(lock);
        // Detaching passes ownership to the test; otherwise the looper would delete the message
        // when the handler returns.
        kept.reset(loopers.server->DetachCurrentMessage());
        got.notify_all();
    };
    std::thread answerer([&] {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers both orders: a message kept before this thread starts to wait is
        // not missed.
        if (got.wait_for(guard, std::chrono::seconds(5), [&] { return kept != nullptr; })) {
            BMessage late('late');
            kept->SendReply(&late);
        }
    });
    BMessage reply;
    EXPECT_EQ(BMessenger(loopers.server).SendMessage('ask ', &reply), B_OK);
    answerer.join();
    EXPECT_EQ(reply.what, 'late');
}

TEST(MessengerTest, SynchronousWaitTimesOutAndSendToOwnLoopIsRefused)
{
    Loopers loopers;
    std::unique_ptr<BMessage> kept;
    status_t selfSend = B_OK;
    loopers.server->onMessage = [&](BMessage* message) {
        if (message->what == 'self') {
            BMessage reply;
            // A synchronous send from the looper's own thread would wait for an answer that only
            // this thread could give.
            selfSend = BMessenger(loopers.server).SendMessage('loop', &reply);
            return;
        }
        kept.reset(loopers.server->DetachCurrentMessage());  // never answered in time
    };
    BMessage reply;
    BMessage slow('slow');
    // The detached message stays unanswered but alive, so the 30 ms reply timeout runs out instead
    // of the sender being told at once that no reply will come.
    EXPECT_EQ(BMessenger(loopers.server).SendMessage(&slow, &reply, 1000000, 30000), B_TIMED_OUT);
    EXPECT_EQ(reply.what, B_NO_REPLY);
    BMessage self('self');
    // The handler sends no answer, yet this returns B_OK once it is done, so selfSend has been set
    // when it is checked.
    ASSERT_EQ(BMessenger(loopers.server).SendMessage(&self, &reply, 1000000, 5000000), B_OK);
    EXPECT_EQ(selfSend, B_MESSAGE_TO_SELF);
}

}  // namespace
