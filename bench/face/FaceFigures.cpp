// Figures of the face at 1920 x 1080 on the headless display, with a playing
// stand-in player holding 1 000 entries:
//   - start-up to the first presented frame (goal: under 250 ms),
//   - CPU in the steady state over 10 s (goal: under 1 % of one core),
//   - peak resident memory (goal: under 64 MB).
// Prints one line per figure, and saves captures at 1920 x 1080 and
// 800 x 600 for a look (paths printed). Exit status 1 when a goal is missed.
#include "FaceBench.h"

using namespace bench_face;

int main()
{
    Setup setup = Setup::Make("tembra-bench-face");
    if (setup.root.empty())
        return 2;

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
