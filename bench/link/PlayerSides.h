// What the player-side benchmarks share: child processes, the registered
// player side (one at a time, as the signature allows), its control
// messenger and status, the raw floor, and a player side's CPU while a
// headless face pulses at it. One thread.
#pragma once

#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "RawRoundTrip.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace playerbench {

using Clock = std::chrono::steady_clock;

// Starts argv in cwd (empty: this one), its output to /dev/null when quiet.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, bool quiet = false)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        int null = quiet ? open("/dev/null", O_WRONLY) : -1;
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

inline void End(pid_t pid)
{
    if (pid <= 0)
        return;
    // A player a benchmark stopped must be woken to hear the SIGTERM.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

inline bool Await(const std::function<bool()>& cond)
{
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline BMessenger ControlMessenger()
{
    BMessenger player(Tembra_Signature);
    BMessage handshake(FE_HANDSHAKE), reply;
    BMessenger control;
    if (player.SendMessage(&handshake, &reply, 1000000, 1000000) == B_OK)
        reply.FindMessenger("Msgr", &control);
    return control;
}

// One status record, zeroed when none came.
inline FrontEndInfo StatusOf(BMessenger& control)
{
    FrontEndInfo info;
    std::memset(&info, 0, sizeof(info));
    BMessage request(FE_INFO), reply;
    const void* data = nullptr;
    ssize_t size = 0;
    if (control.SendMessage(&request, &reply, 1000000, 1000000) == B_OK
        && reply.FindData("Info", B_STRING_TYPE, &data, &size) == B_OK
        && size >= static_cast<ssize_t>(sizeof(info)))
        std::memcpy(&info, data, sizeof(info));
    return info;
}

// CPU time of every thread of a process so far, in nanoseconds.
inline double CpuNs(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns)
            total += ns;
    }
    return total;
}

// A private runtime folder for the benchmark and its children, with a
// headless face at 800 x 600; removed at the end of its scope.
class PrivateRuntime {
public:
    PrivateRuntime()
    {
        char pattern[] = "/tmp/tembra-bench-player-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        fDir = pattern;
        setenv("XDG_RUNTIME_DIR", pattern, 1);
        setenv("TEMBRA_DISPLAY", "headless", 1);
        setenv("TEMBRA_SCREEN_SIZE", "800x600", 1);
    }
    ~PrivateRuntime()
    {
        std::error_code ec;
        if (!fDir.empty())
            std::filesystem::remove_all(fDir, ec);
    }
    PrivateRuntime(const PrivateRuntime&) = delete;
    PrivateRuntime& operator=(const PrivateRuntime&) = delete;

    bool Valid() const { return !fDir.empty(); }

private:
    std::string fDir;
};

// The registered player side, started on demand and kept while the same
// kind is asked for.
class PlayerSide {
public:
    ~PlayerSide() { Stop(); }

    // Starts argv as the player side unless kind already runs; true once it
    // is registered and ready() holds.
    bool Use(int kind, const std::vector<std::string>& argv, const std::function<bool()>& ready)
    {
        if (kind == fKind)
            return true;
        Stop();
        fPid = Spawn(argv, "");
        fKind = kind;
        return Await([] { return be_roster->IsRunning(Tembra_Signature); }) && Await(ready);
    }

    void Stop()
    {
        End(fPid);
        fPid = -1;
        fKind = -1;
        Await([] { return !be_roster->IsRunning(Tembra_Signature); });
    }

    pid_t Pid() const { return fPid; }
    // The kind last started, or -1.
    int Kind() const { return fKind; }

private:
    int fKind = -1;
    pid_t fPid = -1;
};

// The AF_UNIX floor of the same run: a 128-byte request and a 200-byte
// answer, about the size of the link's frames.
inline void MeasureRawRoundTrip(benchmark::State& state,
                                RawRoundTrip::Waiting waiting = RawRoundTrip::Waiting::Asleep)
{
    RawRoundTrip raw(128, 200, waiting);
    if (!raw.IsValid())
        return state.SkipWithError("no echo process");
    for (auto _ : state) {
        if (!raw.RoundTrip())
            return state.SkipWithError("the echo process is gone");
    }
}

// The player side's CPU over 10 s while a headless face (face, started in
// faceDir to find its skin) pulses at it.
inline void MeasureCpuWithFace(benchmark::State& state, const PlayerSide& player,
                               const std::string& face, const std::string& faceDir)
{
    for (auto _ : state) {
        pid_t facePid = Spawn({face}, faceDir, true);
        // Settle: start-up reads the whole list.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        double before = CpuNs(player.Pid());
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double after = CpuNs(player.Pid());
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        End(facePid);
        state.counters["cpu_percent"] = 100.0 * (after - before) / 1e9 / seconds;
        state.SetIterationTime(seconds);
    }
}

}  // namespace playerbench
