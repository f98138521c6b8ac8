// The face in a real X window (a private Xvfb at 1920 x 1080) on a real MPD
// of the benchmark's own, beside a terminal client on the same MPD in the
// same run: ncmpcpp in a 240 x 67 tmux terminal, the peer.
//   - CPU of the face and its player side (every thread, from
//     /proc/<pid>/task/*/schedstat) against ncmpcpp's over the same windows,
//     with a title that fits and with the marquee sliding; goals: at most
//     1.5x and 3x the peer;
//   - the player side alone while the face pulses; goal: at most 0.03 % of
//     a core;
//   - beside them, not goals: the X server and the terminal (tmux), and the
//     same face on the headless display, so that what presenting costs
//     shows as the ratio of the two.
// MPD plays one song on repeat (null output, real time). The machine's load
// is printed before and after. Options: --seconds N (each window, default
// 10), --windows K (default 3; the median is the figure), --face PATH and
// --player PATH (other builds, for a before and after in one session),
// --threads 1 (each thread of the face and the player side: its CPU, how
// often it ran, and its cost per run).
// Exit status 1 when a goal is missed, 2 when something did not start.
#include "FaceBench.h"
#include "MpdServer.h"

#include <cstring>
#include <optional>
#include <poll.h>

using namespace bench_face;

namespace
{

constexpr int kWidth = 1920, kHeight = 1080;
// mpc counts from 1: "Один голос" fits the title box; the second song's
// title is far wider and slides.
constexpr const char* kFittingSong = "4";
constexpr const char* kSlidingSong = "2";

fs::path sFace = kFace;
fs::path sPlayer = kPlayer;
bool sThreads = false;

// Runs argv to its end with env added; its stdout, or nullopt when it did
// not exit 0 within 15 s.
std::optional<std::string> run(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        dup2(out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// A private X server on a display number it picks (-displayfd).
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    bool Start()
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 3);
            int n = open("/dev/null", O_WRONLY);
            dup2(n, 1);
            dup2(n, 2);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(),
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string number;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(out[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }
    ~Xvfb() { end(pid); }
};

// ncmpcpp on the MPD in a detached tmux terminal of 240 x 67.
struct Terminal {
    fs::path socket;
    std::map<std::string, std::string> env;
    pid_t server = -1, client = -1;

    bool Start(const fs::path& root, const std::string& mpdHost)
    {
        socket = root / "tmux.sock";
        fs::create_directories(root / "home");
        env = {{"HOME", (root / "home").string()}, {"TERM", "xterm-256color"},
               {"MPD_HOST", mpdHost}, {"LANG", "C.UTF-8"}};
        if (!run({"tmux", "-S", socket.string(), "-f", "/dev/null", "new-session", "-d", "-x",
                  "240", "-y", "67", "ncmpcpp"},
                 env))
            return false;
        auto pid = [&](const char* format, const char* what) {
            std::optional<std::string> out =
                run({"tmux", "-S", socket.string(), what, "-p", format}, env);
            return out ? std::atoi(out->c_str()) : -1;
        };
        server = pid("#{pid}", "display-message");
        client = pid("#{pane_pid}", "display-message");
        return server > 0 && client > 0;
    }
    ~Terminal()
    {
        if (server > 0)
            run({"tmux", "-S", socket.string(), "kill-server"}, env);
    }
};

struct Figures {
    std::vector<double> face, player, peer, terminal, x;
    // Summed over the windows, by process and thread name and id.
    std::map<std::string, ThreadTime> threads;
    double wall = 0;
};

struct Case {
    const char* name;
    const char* song;
    bool headless;
    double goal;  // face + player over the peer; 0: none
    Figures figures;
};

// One face and its player side on the MPD while song plays; false when
// either did not start.
bool measure(Case& c, const Setup& setup, harness::MpdServer& mpd, const Xvfb& xvfb,
             const Terminal& terminal, int windows, int seconds)
{
    mpd.Mpc({"play", c.song});
    std::map<std::string, std::string> env = setup.Env(kWidth, kHeight);
    if (!c.headless) {
        env.erase("TEMBRA_DISPLAY");
        env.erase("TEMBRA_SCREEN_SIZE");
        env.erase("TEMBRA_HEADLESS_CONTROL");
        env["DISPLAY"] = xvfb.display;
    }
    fs::path registration = setup.root / "run" / "tembra" /
                            BPrivate::signature_file_name("application/x-vnd.Korvan-Tembra");
    pid_t player = spawn({sPlayer.string(), "--mpd", mpd.Socket()}, env, setup.root,
                         setup.root / "player.err");
    pid_t face = -1;
    auto stop = [&] {
        end(face);
        end(player);
        std::error_code ignored;
        fs::remove(registration, ignored);
    };
    if (!wait_for([&] { return fs::exists(registration); }, 10s)) {
        std::fprintf(stderr, "bench_face_xvfb: the player did not start\n%s",
                     read_file(setup.root / "player.err").c_str());
        stop();
        return false;
    }
    face = spawn({sFace.string()}, env, setup.root / "work", setup.root / "face.err");
    if (!wait_for([&] { return read_file(setup.root / "face.err").find("presented") !=
                               std::string::npos; },
                  20s)) {
        std::fprintf(stderr, "bench_face_xvfb: no frame within 20 s\n%s",
                     read_file(setup.root / "face.err").c_str());
        stop();
        return false;
    }
    // The list read and the first frames are over.
    std::this_thread::sleep_for(3s);
    const pid_t pids[] = {face, player, terminal.client, terminal.server, xvfb.pid};
    std::vector<double>* into[] = {&c.figures.face, &c.figures.player, &c.figures.peer,
                                   &c.figures.terminal, &c.figures.x};
    for (int w = 0; w < windows; w++) {
        long long before[5], after[5];
        std::map<pid_t, ThreadTime> threadsBefore[2], threadsAfter[2];
        for (int i = 0; i < 2 && sThreads; i++)
            threadsBefore[i] = thread_times(pids[i]);
        for (int i = 0; i < 5; i++)
            before[i] = cpu_ns(pids[i]);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        for (int i = 0; i < 5; i++)
            after[i] = cpu_ns(pids[i]);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        for (int i = 0; i < 2 && sThreads; i++)
            threadsAfter[i] = thread_times(pids[i]);
        c.figures.wall += wall;
        for (int i = 0; i < 2 && sThreads; i++) {
            for (const auto& [tid, t] : threadsAfter[i]) {
                auto was = threadsBefore[i].find(tid);
                if (was == threadsBefore[i].end())
                    continue;
                ThreadTime& sum = c.figures.threads[std::string(i == 0 ? "face   " : "player ") +
                                                    t.name + " " + std::to_string(tid)];
                sum.name = t.name;
                sum.ns += t.ns - was->second.ns;
                sum.runs += t.runs - was->second.runs;
            }
        }
        for (int i = 0; i < 5; i++) {
            if (before[i] < 0 || after[i] < 0) {
                std::fprintf(stderr, "bench_face_xvfb: a process ended during the window\n%s",
                             read_file(setup.root / "face.err").c_str());
                stop();
                return false;
            }
            into[i]->push_back(100.0 * double(after[i] - before[i]) / 1e9 / wall);
        }
    }
    stop();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10, windows = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--windows") == 0)
            windows = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--face") == 0)
            sFace = argv[i + 1];
        else if (std::strcmp(argv[i], "--player") == 0)
            sPlayer = argv[i + 1];
        else if (std::strcmp(argv[i], "--threads") == 0)
            sThreads = std::atoi(argv[i + 1]) != 0;
    }
    Setup setup = Setup::Make("tembra-bench-xvfb");
    if (setup.root.empty())
        return 2;
    std::string loadBefore = load_average();
    Case cases[] = {{"title fits, X window", kFittingSong, false, 1.5, {}},
                    {"marquee sliding, X window", kSlidingSong, false, 3, {}},
                    {"title fits, headless", kFittingSong, true, 0, {}},
                    {"marquee sliding, headless", kSlidingSong, true, 0, {}}};
    bool started = true;
    {
        harness::MpdServer mpd;
        Xvfb xvfb;
        Terminal terminal;
        std::vector<std::string> uris;
        for (const auto& song : harness::MpdServer::Songs())
            uris.push_back(song.uri);
        if (!mpd.Start() || !mpd.FillQueue(uris)) {
            std::fprintf(stderr, "bench_face_xvfb: MPD did not start\n");
            return 2;
        }
        mpd.Mpc({"repeat", "on"});
        mpd.Mpc({"single", "on"});
        if (!xvfb.Start() || !terminal.Start(setup.root, mpd.Socket())) {
            std::fprintf(stderr, "bench_face_xvfb: Xvfb or ncmpcpp in tmux did not start\n");
            return 2;
        }
        for (Case& c : cases)
            started = started && measure(c, setup, mpd, xvfb, terminal, windows, seconds);
    }
    std::error_code ignored;
    fs::remove_all(setup.root, ignored);
    if (!started)
        return 2;

    std::printf("face at %dx%d on MPD; peer: ncmpcpp on the same MPD in a 240x67 tmux terminal\n",
                kWidth, kHeight);
    std::printf("face: %s\n", sFace.c_str());
    std::printf("load before: %s; after: %s\n", loadBefore.c_str(), load_average().c_str());
    bool ok = true;
    for (const Case& c : cases) {
        const Figures& f = c.figures;
        double face = median(f.face), player = median(f.player), peer = median(f.peer);
        double ratio = peer > 0 ? (face + player) / peer : 0;
        std::printf("%-26s face %.3f %% + player side %.3f %% = %.3f %%; ncmpcpp %.3f %%: %.2fx", c.name,
                    face, player, face + player, peer, ratio);
        if (c.goal > 0) {
            bool met = peer > 0 && ratio <= c.goal;
            ok = ok && met;
            std::printf("  goal <= %gx %s", c.goal, met ? "ok" : "MISSED");
        }
        std::printf("\n%-26s X server %.3f %%, tmux %.3f %%\n", "", median(f.x),
                    median(f.terminal));
        std::printf("%-26s windows of %d s: face %s; player %s; ncmpcpp %s\n", "", seconds,
                    figure_list(f.face).c_str(), figure_list(f.player).c_str(), figure_list(f.peer).c_str());
        for (const auto& [name, t] : f.threads) {
            if (t.runs == 0)
                continue;
            std::printf("%-26s %-32s %.4f %%, %.2f runs/s, %.1f us/run\n", "", name.c_str(),
                        100.0 * double(t.ns) / 1e9 / f.wall, double(t.runs) / f.wall,
                        double(t.ns) / 1e3 / double(t.runs));
        }
    }
    auto half = [&](int i) {
        return median(cases[i].figures.face) / std::max(1e-9, median(cases[i + 2].figures.face));
    };
    std::printf("face in the X window / headless: title fits %.2fx, marquee sliding %.2fx\n",
                half(0), half(1));
    double player = median(cases[1].figures.player);
    bool playerMet = player <= 0.03;
    ok = ok && playerMet;
    std::printf("player side with a pulsing face (sliding)  %.3f %% goal <= 0.03 %% %s\n", player,
                playerMet ? "ok" : "MISSED");
    return ok ? 0 : 1;
}
