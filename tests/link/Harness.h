// Test support for the link and the player: a private runtime folder per
// test process, child processes that are always reaped, and bounded waits.
#pragma once

#include "../support/Sanitizers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

using Clock = std::chrono::steady_clock;

// Polls cond until it holds or the deadline passes; true when it held.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    auto deadline = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The player side's own lines in its stderr file (sanitizers add theirs).
inline std::vector<std::string> PlayerLines(const std::string& path)
{
    return OwnLines(ReadFile(path), "tembra-player: ");
}

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh 0700 folder; XDG_RUNTIME_DIR points at it for this process and
// its children, so tests never meet another test's registrations.
class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/tembra-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        fDir = dir;
        setenv("XDG_RUNTIME_DIR", fDir.c_str(), 1);
        setenv("TEMBRA_DISPLAY", "headless", 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }
    static std::string Dir() { return getenv("XDG_RUNTIME_DIR"); }

private:
    std::string fDir;
};

// Every test program that includes this header gets its own runtime folder.
inline ::testing::Environment* const kRuntimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// A child process, reaped on Stop or destruction whatever happened.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    // Starts program with args; stdout and stderr go to the given files
    // (empty: inherit).
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& outPath = "", const std::string& errPath = "")
    {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        fPid = fork();
        if (fPid == 0) {
            // A test that crashes must not leave its players behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!outPath.empty()) {
                int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, 1);
            }
            if (!errPath.empty()) {
                int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, 2);
            }
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return fPid > 0;
    }

    pid_t Pid() const { return fPid; }
    bool Running() const { return fPid > 0; }

    void Signal(int sig)
    {
        if (fPid > 0)
            kill(fPid, sig);
    }

    // Waits (bounded) for the process to end by itself; its exit status, or
    // -1 when it did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        if (fPid <= 0)
            return fStatus;
        auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(fPid, &status, WNOHANG);
            if (r == fPid) {
                fPid = -1;
                fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return fStatus;
            }
            if (Clock::now() >= deadline) {
                Kill();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Asks it to quit (SIGTERM) and reaps it.
    int Stop()
    {
        Signal(SIGCONT);
        Signal(SIGTERM);
        return Wait();
    }

    void Kill()
    {
        if (fPid <= 0)
            return;
        kill(fPid, SIGKILL);
        int status = 0;
        waitpid(fPid, &status, 0);
        fPid = -1;
        fStatus = -1;
    }

private:
    pid_t fPid = -1;
    int fStatus = -1;
};

}  // namespace harness
