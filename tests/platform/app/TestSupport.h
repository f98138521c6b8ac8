// Shared by the messaging tests: a private runtime folder per test process,
// bounded waits for conditions, and a looper that records what it gets.
#pragma once

#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test {

// Points XDG_RUNTIME_DIR at a fresh folder before anything uses it; the
// folder is fixed for the whole process at the transport's first use.
inline const std::string& runtime_dir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/tembra-msg-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp";
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        if (made != nullptr)
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(::getenv("XDG_RUNTIME_DIR"), ignored);
            });
        return path;
    }();
    return dir;
}

// Waits for a condition, polling, up to timeout; true when it held.
inline bool wait_for(const std::function<bool()>& condition, bigtime_t timeout = 5000000)
{
    bigtime_t end = system_time() + timeout;
    while (!condition()) {
        if (system_time() >= end)
            return false;
        snooze(1000);
    }
    return true;
}

// A program run as another team; killed and reaped when it goes out of
// scope, also when a test fails.
class Process {
public:
    explicit Process(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&fPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            fPid = -1;
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
    }

    pid_t Pid() const { return fPid; }
    void Signal(int signal) const { ::kill(fPid, signal); }
    // The exit status (WEXITSTATUS, or 128 + signal), or -1 when it did not
    // end within timeout.
    int Wait(bigtime_t timeout = 10000000)
    {
        int status = 0;
        bigtime_t end = system_time() + timeout;
        for (;;) {
            pid_t r = ::waitpid(fPid, &status, WNOHANG);
            if (r == fPid)
                break;
            if (r < 0 || system_time() >= end)
                return -1;
            snooze(2000);
        }
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t fPid = -1;
};

// A peer program started as another team and awaited (bounded) until it
// has registered under signature.
struct PeerTeam {
    std::string signature;
    Process process;
    bool ready = false;
    PeerTeam(const std::string& program, const std::string& sig)
        : signature(sig), process({program, sig})
    {
        ready = process.Pid() > 0
                && wait_for([&] { return be_roster->TeamFor(signature.c_str()) == process.Pid(); });
    }
    BMessenger Messenger() const { return BMessenger(signature.c_str()); }
};

// A looper that keeps a copy of every message and the thread it ran on,
// and answers 'ping' with 'pong'; or hands each message to onMessage.
class RecordingLooper : public BLooper {
public:
    explicit RecordingLooper(const char* name = "recorder", int32 capacity = 200)
        : BLooper(name, B_NORMAL_PRIORITY, capacity)
    {
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what == 'ping') {
            BMessage reply('pong');
            reply.AddInt32("thread", find_thread(nullptr));
            message->SendReply(&reply);
        }
        if (onMessage) {
            // It may detach the message and hand it to another thread.
            onMessage(message);
            return;
        }
        std::lock_guard<std::mutex> guard(fLock);
        fMessages.push_back(*message);
        fThreads.push_back(find_thread(nullptr));
        fChanged.notify_all();
    }

    // Waits until count messages arrived (bounded).
    bool WaitForCount(size_t count, bigtime_t timeout = 5000000)
    {
        std::unique_lock<std::mutex> guard(fLock);
        return fChanged.wait_for(guard, std::chrono::microseconds(timeout),
                                 [&] { return fMessages.size() >= count; });
    }
    std::vector<BMessage> Messages()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fMessages;
    }
    std::vector<thread_id> Threads()
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fThreads;
    }

    std::function<void(BMessage*)> onMessage;

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<BMessage> fMessages;
    std::vector<thread_id> fThreads;
};

}  // namespace test
