// BApplication: registration, the loop on the calling thread, quitting
// with its windows, signals, and the main loop hook of the display.
#include "TestSupport.h"

#include <Application.h>
#include <Roster.h>

#include "app/MainLoopHook.h"
#include "transport/RosterFiles.h"
#include "transport/Transport.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using test::Process;

const auto kRuntime = test::runtime_dir();

// The process id keeps two runs of these tests apart: a signature held by a live team is refused,
// so a shared one would make InitCheck fail. The tag does the same for tests within one run.
std::string signature_for(const char* tag)
{
    return std::string("application/x-vnd.test-app-") + tag + "-" + std::to_string(getpid());
}

// Opts in to quitting with the application through QuitsWithApplication. Its destructor is the
// only evidence the test gets that it went, so the flag it points to must outlive the looper.
class Window : public BLooper {
public:
    explicit Window(std::atomic<bool>* deleted) : BLooper("window"), fDeleted(deleted) {}
    ~Window() override { fDeleted->store(true); }

protected:
    bool QuitsWithApplication() const override { return true; }

private:
    std::atomic<bool>* fDeleted;
};

// The counterpart to Window: it keeps the default QuitsWithApplication, so the end of the
// application must not touch it.
class OtherLooper : public BLooper {
public:
    OtherLooper() : BLooper("other") {}
};

// Logs what the application handles, in order. The vector has no lock: it is written on the thread
// in Run and read by the tests once Run has returned.
class RecordingApp : public BApplication {
public:
    explicit RecordingApp(const char* signature) : BApplication(signature) {}
    void ReadyToRun() override
    {
        // ReadyToRun is a hook, so its marker is pushed by hand to give it a place among the
        // messages.
        order.push_back(B_READY_TO_RUN);
        threadSeen = find_thread(nullptr);
        if (onReady)
            onReady();
    }
    void MessageReceived(BMessage* message) override
    {
        // Recorded before the test for 'done', so 'done' itself shows up in order. It then posts
        // B_QUIT_REQUESTED, which takes the application out through its normal quit path.
        order.push_back(message->what);
        if (message->what == 'done')
            PostMessage(B_QUIT_REQUESTED);
        else
            BApplication::MessageReceived(message);
    }
    std::vector<uint32> order;
    thread_id threadSeen = -1;
    std::function<void()> onReady;
};

TEST(ApplicationTest, RunsOnTheCallingThreadAndQuitsWithItsWindows)
{
    std::string signature = signature_for("run");
    auto app = std::make_unique<RecordingApp>(signature.c_str());
    ASSERT_EQ(app->InitCheck(), B_OK);
    EXPECT_EQ(be_app, app.get());
    EXPECT_TRUE(be_app_messenger.IsValid());
    EXPECT_TRUE(be_app_messenger.IsTargetLocal());
    EXPECT_TRUE(be_roster->IsRunning(signature.c_str()));
    EXPECT_EQ(be_roster->TeamFor(signature.c_str()), getpid());
    EXPECT_TRUE(BMessenger(signature.c_str()).IsTargetLocal());

    std::atomic<bool> windowDeleted{false};
    // Loopers are made with new because quitting deletes them: the application does that for this
    // one, and the test's own Quit call does it for the other.
    auto* window = new Window(&windowDeleted);
    ASSERT_GT(window->Run(), 0);
    auto* other = new OtherLooper;
    ASSERT_GT(other->Run(), 0);

    app->PostMessage('earl');  // posted before Run: handled after B_READY_TO_RUN
    // Sent by signature from inside ReadyToRun, when 'earl' is already queued. That fixes the
    // order checked below: the marker at 0, 'earl' at 1, 'done' at 2.
    app->onReady = [&] { BMessenger(signature.c_str()).SendMessage('done'); };
    thread_id mainThread = find_thread(nullptr);
    EXPECT_EQ(app->Run(), mainThread);
    EXPECT_EQ(app->threadSeen, mainThread);
    ASSERT_GE(app->order.size(), 3u);
    EXPECT_EQ(app->order[0], B_READY_TO_RUN);
    EXPECT_EQ(app->order[1], 'earl');
    EXPECT_EQ(app->order[2], 'done');

    EXPECT_TRUE(windowDeleted.load()) << "windows quit with the application";
    EXPECT_TRUE(BMessenger(other).IsValid()) << "other loopers are left alone";
    EXPECT_FALSE(be_roster->IsRunning(signature.c_str())) << "registration removed at the end of Run";
    // Quit must be called with the looper locked, and it deletes the looper, so there is no Unlock
    // and the pointer is dead afterwards.
    ASSERT_TRUE(other->Lock());
    other->Quit();
    app.reset();
    EXPECT_EQ(be_app, nullptr);
    EXPECT_FALSE(be_app_messenger.IsValid());
}

// Stands in for a display's event wait with a condition variable. fPending latches a wake-up: one
// that comes before the wait makes that wait return at once, and several before one wait count as
// one.
class FakeHook : public BPrivate::MainLoopHook {
public:
    void WaitForEvents(bigtime_t timeout) override
    {
        EXPECT_EQ(find_thread(nullptr), fMainThread);
        waits++;
        std::unique_lock<std::mutex> guard(fLock);
        // The timeout is in microseconds. The predicate is checked before sleeping and after each
        // wake-up, so neither an early Wake is lost nor a spurious wake-up taken for a real one.
        fWoken.wait_for(guard, std::chrono::microseconds(timeout), [this] { return fPending; });
        fPending = false;
    }
    void Wake() override
    {
        wakes++;
        std::lock_guard<std::mutex> guard(fLock);
        fPending = true;
        fWoken.notify_all();
    }
    void ApplicationQuitting() override { quitting++; }

    std::atomic<int> waits{0};
    std::atomic<int> wakes{0};
    std::atomic<int> quitting{0};

private:
    // Taken at construction, so the hook has to be built on the thread that will call Run;
    // WaitForEvents checks against it.
    thread_id fMainThread = find_thread(nullptr);
    std::mutex fLock;
    std::condition_variable fWoken;
    bool fPending = false;
};

TEST(ApplicationTest, MainThreadWaitsThroughTheHookAndPostsWakeIt)
{
    FakeHook hook;
    BPrivate::set_main_loop_hook(&hook);
    std::string signature = signature_for("hook");
    RecordingApp app(signature.c_str());
    ASSERT_EQ(app.InitCheck(), B_OK);
    // Declared out here because the thread started in ReadyToRun must outlive that call and be
    // joined after Run; destroying a joinable std::thread ends the process.
    std::thread poster;
    app.onReady = [&] {
        poster = std::thread([&] {
            // Only once the loop waits in the hook is a wake-up meaningful.
            test::wait_for([&] { return hook.waits.load() > 0; });
            BMessenger(&app).SendMessage('done');
        });
    };
    app.Run();
    poster.join();
    BPrivate::set_main_loop_hook(nullptr);
    EXPECT_GE(hook.waits.load(), 1);
    EXPECT_GE(hook.wakes.load(), 1) << "MessageQueued wakes the main thread";
    EXPECT_EQ(hook.quitting.load(), 1);
    ASSERT_GE(app.order.size(), 2u);
    EXPECT_EQ(app.order[1], 'done');
}

// Counts its pulses; after the third it stops them and quits a while later,
// so that a pulse after the stop would be counted.
class PulsingApp : public RecordingApp {
public:
    explicit PulsingApp(const char* signature) : RecordingApp(signature) {}
    void Pulse() override
    {
        // A plain int is enough because pulses come on the application's own thread, which the
        // next check confirms. threadSeen is set by then, since the rate is only set from onReady.
        pulses++;
        EXPECT_EQ(find_thread(nullptr), threadSeen);
        if (pulses == 3) {
            SetPulseRate(0);
            quitter = std::thread([this] {
                // 10 * 20000 us is 200 ms, or ten periods: had SetPulseRate(0) not taken effect,
                // further pulses would fall in this gap and push the count past 3.
                snooze(10 * kRate);
                BMessenger(this).SendMessage('done');
            });
        }
    }
    static constexpr bigtime_t kRate = 20000;
    int pulses = 0;
    std::thread quitter;
};

TEST(ApplicationTest, PulsesAtItsRateUntilStopped)
{
    struct Case {
        const char* tag;
        bool display;  // the main thread waits in the display's hook
    };
    for (const Case& c : {Case{"pulse", false}, Case{"pulse-hook", true}}) {
        SCOPED_TRACE(c.tag);
        std::vector<bigtime_t> waits;
        // A local struct cannot use the enclosing function's automatic variables, hence the
        // pointer to waits. The vector needs no lock, as only the main thread fills it and the
        // test reads it after Run.
        struct RecordingHook : FakeHook {
            std::vector<bigtime_t>* waits = nullptr;
            void WaitForEvents(bigtime_t timeout) override
            {
                waits->push_back(timeout);
                FakeHook::WaitForEvents(timeout);
            }
        } hook;
        hook.waits = &waits;
        if (c.display)
            BPrivate::set_main_loop_hook(&hook);
        std::string signature = signature_for(c.tag);
        PulsingApp app(signature.c_str());
        ASSERT_EQ(app.InitCheck(), B_OK);
        app.onReady = [&] { app.SetPulseRate(PulsingApp::kRate); };
        app.Run();
        app.quitter.join();
        BPrivate::set_main_loop_hook(nullptr);
        EXPECT_EQ(app.pulses, 3) << "no pulse once the rate is 0";
        EXPECT_EQ(app.PulseRate(), 0);
        // RecordingApp logs each message it receives, so a pulse sent as a message would be found
        // here.
        EXPECT_EQ(std::count(app.order.begin(), app.order.end(), B_PULSE), 0)
            << "a pulse is the hook's, not a message";
        if (c.display) {
            // While pulsing, the display's wait ends by the next pulse.
            ASSERT_GE(waits.size(), 3u);
            // Only the first three waits are bounded: later ones may come after the rate went to
            // 0, when no pulse is due.
            for (size_t i = 0; i < 3; i++)
                EXPECT_LE(waits[i], PulsingApp::kRate);
        }
    }
}

TEST(ApplicationTest, QuitsCleanlyOnSigtermAndSigint)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::string signature = signature_for(signal == SIGTERM ? "term" : "int");
        Process peer({PEER_PROGRAM, signature});
        // Signal only once the roster shows this very peer; an earlier signal could arrive before
        // there is an application to turn it into a clean quit.
        ASSERT_TRUE(test::wait_for([&] { return be_roster->TeamFor(signature.c_str()) == peer.Pid(); }));
        peer.Signal(signal);
        EXPECT_EQ(peer.Wait(), 0) << "exit code 0, its window quit with it";
        BPrivate::Registration reg;
        // Reads the registration itself instead of asking IsRunning, because a registration can
        // outlast its team, as it does after SIGKILL.
        EXPECT_EQ(BPrivate::read_registration(BPrivate::Transport::Default().Dir(), signature, &reg),
                  B_NAME_NOT_FOUND)
            << "the registration is gone";
    }
}

TEST(ApplicationTest, SignalsTakeTheirUsualEffectOnceTheApplicationIsGone)
{
    std::string signature = signature_for("outlive");
    Process peer({PEER_PROGRAM, "--outlive", signature});
    // Wait reports death by a signal as 128 plus its number, here 128 + 15 = 143, which sets it
    // apart from the 0 of a clean quit.
    EXPECT_EQ(peer.Wait(), 128 + SIGTERM) << "nothing is left to quit cleanly: SIGTERM ends it";
}

TEST(ApplicationTest, LiveSignatureIsRefusedAndStaleOneReplaced)
{
    std::string signature = signature_for("once");
    auto first = std::make_unique<Process>(std::vector<std::string>{PEER_PROGRAM, signature});
    ASSERT_TRUE(test::wait_for([&] { return be_roster->TeamFor(signature.c_str()) == first->Pid(); }));

    Process second({PEER_PROGRAM, signature});
    EXPECT_EQ(second.Wait(), 3) << "InitCheck fails while a live team holds the signature";
    status_t error = B_OK;
    {
        // Lives in its own block so that its destructor has run before the next check: a refused
        // application must leave the holder's registration alone.
        BApplication here(signature.c_str(), &error);
        EXPECT_EQ(error, B_ALREADY_RUNNING);
        EXPECT_EQ(here.InitCheck(), B_ALREADY_RUNNING);
    }
    EXPECT_EQ(be_roster->TeamFor(signature.c_str()), first->Pid()) << "the refused one did not unregister it";

    // SIGKILL cannot be caught, so the peer gets no chance to unregister. Waiting for it makes
    // sure the team is dead before its signature is claimed again.
    first->Signal(SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    // The registration of the dead team is still there; a new team replaces it.
    BApplication replacing(signature.c_str(), &error);
    EXPECT_EQ(error, B_OK);
    EXPECT_EQ(be_roster->TeamFor(signature.c_str()), getpid());
}

TEST(ApplicationTest, TeamThatLeavesWhileHeldBackHasAllItsMessagesDelivered)
{
    // The queue (200) is full before Run: the transport holds the sender's
    // connection back, and the sender exits with frames still in the socket.
    std::string signature = signature_for("burst");
    const int count = 400;
    std::atomic<int> received{0};
    std::atomic<bool> inOrder{true};
    class Counter : public BApplication {
    public:
        Counter(const char* sig, std::atomic<int>* n, std::atomic<bool>* order)
            : BApplication(sig), fN(n), fOrder(order)
        {
        }
        void MessageReceived(BMessage* message) override
        {
            int32 i = -1;
            if (message->what != 'brst' || message->FindInt32("i", &i) != B_OK)
                return;
            // fN is the number handled so far, which is also the index expected next. If message 5
            // were lost, 6 would arrive while fN is 5, and the flag would stay false from then on.
            if (i != fN->load())
                fOrder->store(false);
            // fetch_add returns the old value, so 399 + 1 quits on the last message. The literal
            // must stay equal to count above.
            if (fN->fetch_add(1) + 1 == 400)
                Quit();
        }

    private:
        std::atomic<int>* fN;
        std::atomic<bool>* fOrder;
    } app(signature.c_str(), &received, &inOrder);
    ASSERT_EQ(app.InitCheck(), B_OK);
    Process sender({PEER_PROGRAM, "--burst", signature, std::to_string(count)});
    // Waiting for the sender before Run is the point of the test: the sending team is gone before
    // the first message is handled.
    ASSERT_EQ(sender.Wait(), 0) << "every send was accepted";

    // Should a message be lost, Counter would never reach its Quit and Run would not return; after
    // 10 seconds this ends it, and the count check below reports the loss.
    std::thread watchdog([&] {
        if (!test::wait_for([&] { return received.load() == count; }, 10000000))
            app.Quit();
    });
    app.Run();
    watchdog.join();
    EXPECT_EQ(received.load(), count);
    EXPECT_TRUE(inOrder.load());
}

TEST(ApplicationTest, ScriptingRequestToApplicationWithoutHandlingIsNotUnderstood)
{
    std::string signature = signature_for("script");
    Process peer({PEER_PROGRAM, signature});
    ASSERT_TRUE(test::wait_for([&] { return be_roster->IsRunning(signature.c_str()); }));
    BMessage count(B_COUNT_PROPERTIES);
    count.AddSpecifier("Entry");
    count.AddSpecifier("Playlist");
    BMessage reply;
    // B_OK only says that an answer came, within 1 s to deliver and 5 s to reply; the refusal
    // itself is in the reply's what and its "error" field.
    ASSERT_EQ(BMessenger(signature.c_str()).SendMessage(&count, &reply, 1000000, 5000000), B_OK);
    EXPECT_EQ(reply.what, B_MESSAGE_NOT_UNDERSTOOD);
    int32 error = 0;
    EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BAD_SCRIPT_SYNTAX);
    int32 result = 0;
    EXPECT_NE(reply.FindInt32("result", &result), B_OK);
}

class CountingApp : public RecordingApp {
public:
    using RecordingApp::RecordingApp;
    std::atomic<int> queuedCalls{0};

protected:
    // Atomic counter, since posts may come from other threads. The base call must stay: it is what
    // wakes the main thread for the new message.
    void MessageQueued() override
    {
        queuedCalls++;
        RecordingApp::MessageQueued();
    }
};

TEST(ApplicationTest, OnceRunReturnsPostsAreRefusedSoNoneReachesItWhileItIsDestroyed)
{
    // The owner's destructor runs before ours: a message queued then, from
    // the transport thread, would call MessageQueued on an application
    // half destroyed.
    std::string signature = signature_for("after-run");
    auto app = std::make_unique<CountingApp>(signature.c_str());
    ASSERT_EQ(app->InitCheck(), B_OK);
    BMessenger target(app.get());
    ASSERT_EQ(app->PostMessage('done'), B_OK);
    app->Run();
    const int calls = app->queuedCalls.load();
    // Shows that the counter works at all; otherwise an unchanged count after the late send would
    // prove nothing.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(target.SendMessage('late'), B_BAD_PORT_ID);
    EXPECT_EQ(app->queuedCalls.load(), calls);
}

TEST(ApplicationTest, SynchronousSenderWhoseMessageWasNeverHandledIsAnsweredWhenTheApplicationGoes)
{
    std::string signature = signature_for("unhandled");
    auto app = std::make_unique<BApplication>(signature.c_str());
    ASSERT_EQ(app->InitCheck(), B_OK);
    BMessenger target(app.get());
    ASSERT_TRUE(target.IsValid());

    std::atomic<bool> queued{false};
    std::atomic<bool> done{false};
    status_t status = B_ERROR;
    BMessage reply;
    std::thread sender([&] {
        BMessage request('work');
        // queued is set before the send, so it only shows that the thread got this far; the queue
        // count of 1 is what proves the request arrived before the application is destroyed.
        queued.store(true);
        status = target.SendMessage(&request, &reply, 1000000, 8000000);
        done.store(true);
    });
    // The application never runs: the request stays in its queue.
    ASSERT_TRUE(test::wait_for([&] { return queued.load() && app->CountQueuedMessages() == 1; }));
    app.reset();
    // The bound of this wait has to stay below the sender's 8 s reply timeout, or a sender that
    // merely timed out would pass as answered.
    const bool answered = test::wait_for([&] { return done.load(); });
    sender.join();
    EXPECT_TRUE(answered) << "woken when the application went, not at its reply timeout";
    // The sender gets a real B_NO_REPLY message, hence B_OK and not B_TIMED_OUT. status and reply
    // are not atomic and are read only after the join.
    EXPECT_EQ(status, B_OK);
    EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));
}

}  // namespace
