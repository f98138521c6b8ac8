// Helpers of the display tests: an isolated environment, a client that
// records what the display hands it, and a main loop to run beside a test
// thread.
#pragma once

#include <display/DisplayServer.h>
#include <app/MainLoopHook.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace display_test {

// A fresh temporary folder, removed at exit; XDG_RUNTIME_DIR points into it
// so that nothing of the user's runtime folder is touched.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tembra-display-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        fPath = pattern;
        std::filesystem::create_directory(fPath / "runtime");
        std::filesystem::permissions(fPath / "runtime", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (fPath / "runtime").c_str(), 1);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    const std::filesystem::path& Path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

// Records every event and which thread delivered it. Any thread.
class RecordingClient : public BPrivate::DisplayClient {
public:
    void DisplayInput(const BPrivate::InputEvent& event) override
    {
        std::lock_guard<std::mutex> lock(fLock);
        fEvents.push_back(event);
        fThreads.push_back(std::this_thread::get_id());
    }
    void DisplayCloseRequested() override {}

    std::vector<BPrivate::InputEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fEvents;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fThreads;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(fLock);
        fEvents.clear();
        fThreads.clear();
    }

private:
    mutable std::mutex fLock;
    std::vector<BPrivate::InputEvent> fEvents;
    std::vector<std::thread::id> fThreads;
};

// Runs body on a thread of its own while this (the main) thread runs the
// display's main loop hook, as BApplication would. Fails when body does not
// end within the limit.
inline void RunBesideMainLoop(const std::function<void()>& body,
                              std::chrono::seconds limit = std::chrono::seconds(60))
{
    BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook();
    ASSERT_NE(hook, nullptr);
    std::mutex lock;
    bool done = false;
    std::thread thread([&] {
        body();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        hook->Wake();
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (done)
                break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the test thread did not end in time";
            std::abort();  // the thread still uses this frame
        }
        hook->WaitForEvents(100000);
    }
    thread.join();
}

}  // namespace display_test
