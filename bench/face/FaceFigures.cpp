// Figures of the face at 1920 x 1080 on the headless display, with a playing
// stand-in player holding 1 000 entries:
//   - start-up to the first presented frame (goal: under 250 ms),
//   - CPU in the steady state over 10 s (goal: under 1 % of one core),
//   - peak resident memory (goal: under 64 MB).
// Prints one line per figure, and saves captures at 1920 x 1080 and
// 800 x 600 for a look (paths printed). Exit status 1 when a goal is missed.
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

namespace
{

const fs::path kFace = fs::path(TEMBRA_BINARY_DIR) / "src" / "tembra-control";
const fs::path kPlayer = fs::path(TEMBRA_BINARY_DIR) / "player" / "tembra-player";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& err)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        unsetenv("DISPLAY");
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

void end(pid_t pid)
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

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(500us);
    }
    return true;
}

long cpu_ticks(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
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

long vm_hwm_kb(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct Setup {
    fs::path root;
    std::map<std::string, std::string> Env(int w, int h) const
    {
        return {{"XDG_RUNTIME_DIR", (root / "run").string()},
                {"TEMBRA_DISPLAY", "headless"},
                {"TEMBRA_SCREEN_SIZE", std::to_string(w) + "x" + std::to_string(h)},
                {"TEMBRA_HEADLESS_CONTROL", (root / "control.sock").string()},
                {"TEMBRA_PRESENT_NOTICE", "1"}};
    }
};

} // namespace

int main()
{
    char pattern[] = "/tmp/tembra-bench-face-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 2;
    Setup setup{pattern};
    fs::create_directories(setup.root / "run");
    fs::permissions(setup.root / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(setup.root / "work" / "Skins");
    fs::copy(fs::path(TEMBRA_SOURCE_DIR) / "Skins" / "default", setup.root / "work/Skins/default",
             fs::copy_options::recursive);

    fs::path registration = setup.root / "run" / "tembra" /
                            BPrivate::signature_file_name("application/x-vnd.Korvan-Tembra");
    // A fresh player for each run, so that no run inherits the last one's load.
    auto start_player = [&]() -> pid_t {
        pid_t pid = spawn({kPlayer.string(), "--entries", "1000"}, setup.Env(1920, 1080),
                          setup.root, setup.root / "player.err");
        if (!wait_for([&] { return fs::exists(registration); }, 10s)) {
            std::fprintf(stderr, "bench_face: the player did not start\n");
            end(pid);
            return -1;
        }
        return pid;
    };
    pid_t player = -1;

    // Start-up to the first frame, best and median of five runs: from the
    // fork until the headless display has had its first present.
    std::vector<double> startups;
    pid_t face = -1;
    BPrivate::HeadlessControlClient control;
    for (int run = 0; run < 5; run++) {
        player = start_player();
        if (player < 0)
            return 2;
        fs::path err = setup.root / "face.err";
        auto t0 = Clock::now();
        face = spawn({kFace.string()}, setup.Env(1920, 1080), setup.root / "work", err);
        std::string reply;
        bool presented = control.Connect((setup.root / "control.sock").c_str(), 20000000) == B_OK &&
                         control.Command("wait-present 1 20000", &reply, 25000000) == B_OK &&
                         BPrivate::HeadlessControlClient::IsOk(reply);
        auto t1 = Clock::now();
        if (!presented) {
            std::fprintf(stderr, "bench_face: no frame within 20 s\n%s", read_file(err).c_str());
            end(face);
            end(player);
            return 2;
        }
        startups.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (run < 4) {
            control.Close();
            end(face);
            end(player);
        }
    }
    std::sort(startups.begin(), startups.end());

    // Steady state of the last face: after two seconds of settling, 10 s.
    std::this_thread::sleep_for(2s);
    long ticks0 = cpu_ticks(face);
    auto c0 = Clock::now();
    std::this_thread::sleep_for(10s);
    long ticks1 = cpu_ticks(face);
    double seconds = std::chrono::duration<double>(Clock::now() - c0).count();
    double cpu = 100.0 * (ticks1 - ticks0) / sysconf(_SC_CLK_TCK) / seconds;
    long hwm = vm_hwm_kb(face);

    std::string reply;
    fs::path shot1080 = setup.root / "face-1920x1080.png";
    control.Command("capture " + shot1080.string(), &reply, 10000000);
    control.Close();
    end(face);

    // A capture at 800 x 600 too.
    fs::path shot600 = setup.root / "face-800x600.png";
    face = spawn({kFace.string()}, setup.Env(800, 600), setup.root / "work",
                 setup.root / "face600.err");
    BPrivate::HeadlessControlClient control600;
    if (control600.Connect((setup.root / "control.sock").c_str(), 10000000) == B_OK) {
        control600.Command("wait-present 6 10000", &reply, 15000000);
        control600.Command("capture " + shot600.string(), &reply, 10000000);
    }
    control600.Close();
    end(face);
    end(player);

    bool ok = true;
    auto figure = [&](const char* name, double value, const char* unit, double goal) {
        bool met = value < goal;
        ok = ok && met;
        std::printf("%-36s %10.2f %-3s (goal < %g %s) %s\n", name, value, unit, goal, unit,
                    met ? "ok" : "MISSED");
    };
    std::printf("face at 1920x1080, headless, player playing 1000 entries\n");
    figure("start-up to first frame, median", startups[2], "ms", 250);
    std::printf("%-36s %10.2f ms\n", "start-up to first frame, best", startups[0]);
    figure("steady CPU (10 s)", cpu, "%", 1);
    figure("peak resident memory (VmHWM)", hwm / 1024.0, "MB", 64);
    std::printf("captures: %s %s\n", shot1080.c_str(), shot600.c_str());
    // The captures stay for a look; the rest of the folder goes.
    std::error_code ignored;
    fs::remove_all(setup.root / "run", ignored);
    fs::remove_all(setup.root / "work", ignored);
    return ok ? 0 : 1;
}
