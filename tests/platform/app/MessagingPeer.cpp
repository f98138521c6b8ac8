// Another team for the messaging tests: an application under the signature
// given on the command line.
//
//   msg_test_peer <signature>         run the application
//   msg_test_peer                     the same, signature from $PEER_SIGNATURE
//                                     (as started by BRoster::Launch)
//   msg_test_peer --burst <signature> <count>
//                                     sends count 'brst' messages (field "i")
//                                     to that application and exits: 0 when
//                                     every send succeeded, 5 otherwise
//
// It answers:
//   'ping'  'pong' with "team" and "thread" (on whichever looper gets it)
//   'msgr'  'msgr' with "Msgr": a messenger to its "sink" looper, or to its
//           "echo" looper when "which" says "echo"
//   'fwd '  sends 'hi  ' (with "notify" when given) to the messenger in
//           "target", replies 'fwd ' with "status"
//   'slow'  keeps the message and never answers; says 'held' to "notify"
//   'stat'  'stat' with "maxQueued": the most messages the sink ever held
//   'rvrs'  keeps the message until it holds "of" of them, then answers
//           them last first, each with 'rvrs' and the message's own "i"
//   'seq '  'seq ' with the message's own "i"
//   'nap '  sleeps "us" microseconds, then answers 'nap ' with its "i"
//   'wcnt'  'wcnt' with "writes": the writes its transport has made so far
//   'quit'  quits the application
// The sink looper (capacity 5) blocks on its first message until the team
// gets SIGUSR1, so a test can fill it. The echo looper answers 'ping',
// says 'saw ' to the "notify" of a 'hi  ', and blocks on 'hold' until the
// team gets SIGUSR2. On 'late' another thread of the team posts it a 'hi  '
// (with the 'late''s "notify") 20 ms later. Exit codes: 0 after a clean quit in
// which the window-like looper was quit too, 3 when InitCheck failed, 4
// when the window-like looper survived the quit.
#include <Application.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>

#include "transport/Transport.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> gOpen{false};
std::atomic<bool> gEchoOpen{false};
std::atomic<int32> gMaxQueued{0};
std::atomic<bool> gWindowDeleted{false};

void on_usr1(int)
{
    gOpen.store(true);
}

void on_usr2(int)
{
    gEchoOpen.store(true);
}

void answer_common(BLooper* looper, BMessage* message)
{
    switch (message->what) {
        case 'ping': {
            BMessage reply('pong');
            reply.AddInt32("team", static_cast<int32>(getpid()));
            reply.AddInt32("thread", find_thread(nullptr));
            reply.AddString("looper", looper->Name());
            message->SendReply(&reply);
            break;
        }
        default:
            looper->BLooper::MessageReceived(message);
    }
}

class Sink : public BLooper {
public:
    Sink() : BLooper("sink", B_NORMAL_PRIORITY, 5) {}
    void MessageReceived(BMessage* message) override
    {
        while (!gOpen.load())
            snooze(2000);
        int32 queued = CountQueuedMessages();
        int32 seen = gMaxQueued.load();
        while (queued > seen && !gMaxQueued.compare_exchange_weak(seen, queued)) {
        }
        if (message->what == 'ping')
            answer_common(this, message);
    }
};

class Echo : public BLooper {
public:
    Echo() : BLooper("echo") {}
    void MessageReceived(BMessage* message) override
    {
        BMessenger notify;
        switch (message->what) {
            case 'hi  ':
                if (message->FindMessenger("notify", &notify) == B_OK)
                    notify.SendMessage('saw ');
                break;
            case 'hold':
                while (!gEchoOpen.load())
                    snooze(2000);
                break;
            case 'late':
                if (message->FindMessenger("notify", &notify) == B_OK) {
                    std::thread([self = BMessenger(this), notify] {
                        snooze(20000);
                        BMessage hi('hi  ');
                        hi.AddMessenger("notify", notify);
                        self.SendMessage(&hi);
                    }).detach();
                }
                break;
            default:
                answer_common(this, message);
        }
    }
};

class Window : public BLooper {
public:
    Window() : BLooper("window") {}
    ~Window() override { gWindowDeleted.store(true); }

protected:
    bool QuitsWithApplication() const override { return true; }
};

class PeerApp : public BApplication {
public:
    explicit PeerApp(const char* signature) : BApplication(signature) {}

    void ReadyToRun() override
    {
        fSink = new Sink;
        fSink->Run();
        fEcho = new Echo;
        fEcho->Run();
        (new Window)->Run();
    }

    void MessageReceived(BMessage* message) override
    {
        switch (message->what) {
            case 'msgr': {
                BMessage reply('msgr');
                const char* which = nullptr;
                bool echo = message->FindString("which", &which) == B_OK
                            && std::string(which) == "echo";
                reply.AddMessenger("Msgr", echo ? BMessenger(fEcho) : BMessenger(fSink));
                message->SendReply(&reply);
                break;
            }
            case 'fwd ': {
                BMessenger target;
                status_t status = message->FindMessenger("target", &target);
                if (status == B_OK) {
                    BMessage hi('hi  ');
                    hi.AddInt32("team", static_cast<int32>(getpid()));
                    BMessenger notify;
                    if (message->FindMessenger("notify", &notify) == B_OK)
                        hi.AddMessenger("notify", notify);
                    status = target.SendMessage(&hi, static_cast<BHandler*>(nullptr), 1000000);
                }
                BMessage reply('fwd ');
                reply.AddInt32("status", status);
                message->SendReply(&reply);
                break;
            }
            case 'slow': {
                BMessenger notify;
                fKept.emplace_back(DetachCurrentMessage());
                if (fKept.back()->FindMessenger("notify", &notify) == B_OK)
                    notify.SendMessage('held');
                break;
            }
            case 'stat': {
                BMessage reply('stat');
                reply.AddInt32("maxQueued", gMaxQueued.load());
                message->SendReply(&reply);
                break;
            }
            case 'rvrs': {
                int32 of = 1;
                message->FindInt32("of", &of);
                fReversed.emplace_back(DetachCurrentMessage());
                if (static_cast<int32>(fReversed.size()) < of)
                    break;
                for (auto it = fReversed.rbegin(); it != fReversed.rend(); ++it) {
                    int32 i = -1;
                    (*it)->FindInt32("i", &i);
                    BMessage reply('rvrs');
                    reply.AddInt32("i", i);
                    (*it)->SendReply(&reply);
                }
                fReversed.clear();
                break;
            }
            case 'seq ':
            case 'nap ': {
                int32 i = -1;
                message->FindInt32("i", &i);
                int64 us = 0;
                if (message->FindInt64("us", &us) == B_OK)
                    snooze(us);
                BMessage reply(message->what);
                reply.AddInt32("i", i);
                message->SendReply(&reply);
                break;
            }
            case 'wcnt': {
                BMessage reply('wcnt');
                reply.AddInt64("writes", BPrivate::Transport::Default().CountWrites());
                message->SendReply(&reply);
                break;
            }
            case 'quit':
                PostMessage(B_QUIT_REQUESTED);
                break;
            default:
                answer_common(this, message);
        }
    }

private:
    Sink* fSink = nullptr;
    Echo* fEcho = nullptr;
    std::vector<std::unique_ptr<BMessage>> fKept;
    std::vector<std::unique_ptr<BMessage>> fReversed;
};

}  // namespace

int burst(const char* signature, int count)
{
    BMessenger target(signature);
    for (int i = 0; i < count; i++) {
        BMessage message('brst');
        message.AddInt32("i", i);
        if (target.SendMessage(&message, BMessenger(), 10000000) != B_OK)
            return 5;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--burst")
        return burst(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::string(argv[1]) == "--outlive") {
        // The process goes on after its application is gone.
        {
            BApplication gone(argv[2]);
            if (gone.InitCheck() != B_OK)
                return 3;
        }
        ::raise(SIGTERM);
        return 0;
    }
    const char* signature = argc >= 2 ? argv[1] : std::getenv("PEER_SIGNATURE");
    if (signature == nullptr)
        return 2;
    std::signal(SIGUSR1, on_usr1);
    std::signal(SIGUSR2, on_usr2);
    PeerApp app(signature);
    if (app.InitCheck() != B_OK)
        return 3;
    app.Run();
    return gWindowDeleted.load() ? 0 : 4;
}
