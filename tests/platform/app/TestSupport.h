// Shared by the messaging tests: a private runtime folder per test process,
// bounded waits for conditions, and a looper that records what it gets.
#pragma once

#include <Looper.h>
#include <Message.h>
#include <OS.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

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

// A looper that keeps a copy of every message and the thread it ran on,
// and answers 'ping' with 'pong'.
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
        if (onMessage)
            onMessage(message);
        std::lock_guard<std::mutex> guard(fLock);
        fMessages.push_back(*message);
        fThreads.push_back(find_thread(nullptr));
        fChanged.notify_all();
        if (message->what != 'ping' && onMessage == nullptr)
            BLooper::MessageReceived(message);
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
