// What the face's benchmarks share: processes started with their own
// environment and reaped, bounded waits, figures read from /proc, and a
// folder with a runtime folder and a working folder holding the skin.
#pragma once

#include <display/HeadlessControlClient.h>
#include <transport/RosterFiles.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace bench_face
{

// Starts and stops child processes for the benchmarks, polls for conditions with a deadline, and
// reads processor and memory figures from /proc. Setup::Make() comes first: it builds the folder
// whose paths Env() hands to spawn(), and a pid from spawn() must later be reaped, by end() or by
// the caller's own waitpid. Failures are mostly reported by value, as -1, false or an empty root
// or string.
inline const fs::path kFace = fs::path(TEMBRA_BINARY_DIR) / "src" / "tembra-control";
inline const fs::path kPlayer = fs::path(TEMBRA_BINARY_DIR) / "player" / "tembra-player";

// A file that cannot be opened reads as an empty string, which the /proc readers below turn into
// -1.
inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const fs::path& cwd,
                   const fs::path& err)
{
    pid_t pid = fork();
    if (pid == 0) {
        // No X display unless the benchmark gives one.
        unsetenv("DISPLAY");
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open("/dev/null", O_WRONLY);
        if (e < 0 || n < 0 || dup2(n, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Allows about 3 s (300 polls of 10 ms) after SIGTERM, then kills. The last waitpid blocks, so no
// zombie is left.
inline void end(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Tests the condition before the deadline, so it runs at least once, and not again after it has
// been true.
inline bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(500us);
    }
    return true;
}

inline long cpu_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name may itself hold spaces and brackets, so fields are counted from the last
    // bracket. What follows it is field 3; fields 14 and 15 are user and system time in clock
    // ticks.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

inline long vm_hwm_kb(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Per thread of pid: its name, nanoseconds on a CPU and times it was run
// (schedstat's first and third figures), keyed by thread id.
struct ThreadTime {
    std::string name;
    long long ns = 0;
    long long runs = 0;
};
inline std::map<pid_t, ThreadTime> thread_times(pid_t pid)
{
    std::map<pid_t, ThreadTime> times;
    fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        ThreadTime t;
        std::istringstream in(read_file(task.path() / "schedstat"));
        long long waited = 0;
        if (!(in >> t.ns >> waited >> t.runs))
            continue;
        t.name = read_file(task.path() / "comm");
        while (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        times[std::atoi(task.path().filename().c_str())] = t;
    }
    return times;
}

// Nanoseconds on a CPU of every thread of pid, or -1.
inline long long cpu_ns(pid_t pid)
{
    std::map<pid_t, ThreadTime> times = thread_times(pid);
    long long sum = 0;
    for (const auto& [tid, t] : times)
        sum += t.ns;
    return times.empty() ? -1 : sum;
}

// The load averages and the CPUs, for a figure's context.
inline std::string load_average()
{
    std::istringstream in(read_file("/proc/loadavg"));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen + " on " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " CPUs";
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Figures as one line, three decimals each ("0.231 0.215 0.216").
inline std::string figure_list(const std::vector<double>& figures)
{
    std::string s;
    char b[32];
    for (double x : figures) {
        std::snprintf(b, sizeof b, "%s%.3f", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}

struct Setup {
    fs::path root;
    // A new folder under /tmp with the runtime folder and the working
    // folder with the shipped skin; an empty root when it cannot be made.
    static Setup Make(const char* name)
    {
        std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr)
            return {};
        Setup setup{pattern};
        fs::create_directories(setup.root / "run");
        // A runtime folder is expected to be open to its owner only, whatever the umask left.
        fs::permissions(setup.root / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(setup.root / "work" / "Skins");
        fs::copy(fs::path(TEMBRA_SOURCE_DIR) / "Skins" / "default",
                 setup.root / "work/Skins/default", fs::copy_options::recursive);
        return setup;
    }
    std::map<std::string, std::string> Env(int w, int h) const
    {
        return {{"XDG_RUNTIME_DIR", (root / "run").string()},
                {"TEMBRA_DISPLAY", "headless"},
                {"TEMBRA_SCREEN_SIZE", std::to_string(w) + "x" + std::to_string(h)},
                {"TEMBRA_HEADLESS_CONTROL", (root / "control.sock").string()},
                {"TEMBRA_PRESENT_NOTICE", "1"}};
    }
};

} // namespace bench_face
