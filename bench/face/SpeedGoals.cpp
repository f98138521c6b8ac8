// The face's speed goals at 1920 x 1080 on the headless display, each printed
// next to its goal and, where the goal is one, as a ratio:
//   - a 100 000-entry playlist: the time to the first frame and to the full
//     list on the screen, against the playlist read of the same run (the
//     same player read by this process through the link, before the face
//     starts); goal for the first frame: at most 1.2x the read;
//   - the steady face while the player plays: CPU of all its threads from
//     /proc/<pid>/task/*/schedstat over fixed wall times, with the 100 000
//     entries (a title that fits) and with the demo list at its long title
//     (the marquee slides every pulse); goal: at most 0.5 % of one core;
//   - peak memory (VmHWM) of each face; goal: at most 64 MB; and the
//     100 000-entry face against the demo list's and a 100-entry list's of
//     the same run (floors: the face with a short list), and the list's own
//     cost per entry.
// The machine's load is printed before and after, since the figures depend
// on it. Options: --seconds N (each CPU window, default 10), --windows K
// (default 3; the median is the figure). Exit status 1 when a goal is missed.
#include "FaceBench.h"

#include <FrontEnd.h>

#include <cstring>

using namespace bench_face;

namespace
{

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int32 kEntries = 100000;
constexpr int32 kShortEntries = 100;
// The demo list's entry whose title is wider than the marquee's box.
constexpr const char* kLongTitleEntry = "2";

struct Run {
    explicit Run(Setup& s) : setup(s) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Setup& setup;
    pid_t player = -1;
    pid_t face = -1;
    BPrivate::HeadlessControlClient control;

    ~Run()
    {
        control.Close();
        end(face);
        end(player);
    }

    bool StartPlayer(const std::vector<std::string>& args)
    {
        fs::path registration = setup.root / "run" / "tembra" /
                                BPrivate::signature_file_name("application/x-vnd.Korvan-Tembra");
        std::vector<std::string> argv{kPlayer.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        player = spawn(argv, setup.Env(kWidth, kHeight), setup.root, setup.root / "player.err");
        if (!wait_for([&] { return fs::exists(registration); }, 10s)) {
            std::fprintf(stderr, "bench_face_goals: the player did not start\n%s",
                         read_file(setup.root / "player.err").c_str());
            return false;
        }
        return true;
    }

    // Starts the face; the time from the fork to its first present.
    double StartFace(Clock::time_point* forked)
    {
        *forked = Clock::now();
        face = spawn({kFace.string()}, setup.Env(kWidth, kHeight), setup.root / "work",
                     setup.root / "face.err");
        std::string reply;
        bool presented =
            control.Connect((setup.root / "control.sock").c_str(), 20000000) == B_OK &&
            control.Command("wait-present 1 20000", &reply, 25000000) == B_OK &&
            BPrivate::HeadlessControlClient::IsOk(reply);
        if (!presented) {
            std::fprintf(stderr, "bench_face_goals: no frame within 20 s\n%s",
                         read_file(setup.root / "face.err").c_str());
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - *forked).count();
    }

    std::string Command(const std::string& command)
    {
        std::string reply;
        if (control.Command(command, &reply, 10000000) != B_OK)
            return "";
        return reply;
    }

    // CPU of the face in % of one core over each of `windows` windows.
    std::vector<double> SteadyCpu(int windows, int seconds)
    {
        std::vector<double> figures;
        for (int i = 0; i < windows; i++) {
            long long n0 = cpu_ns(face);
            auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            long long n1 = cpu_ns(face);
            double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            if (n0 < 0 || n1 < 0)
                return {};
            figures.push_back(100.0 * double(n1 - n0) / 1e9 / wall);
        }
        return figures;
    }
};

// Reads the whole list through the link, as the face does (queries in
// flight together) or one query after another; seconds, or -1.
double read_playlist(bool pipelined = true)
{
    auto t0 = Clock::now();
    Tembra_FrontEnd remote(false, 100000);
    int32 count = remote.CountEntries();
    if (count != kEntries)
        return -1;
    if (pipelined) {
        bool ok = true;
        remote.GetEntries(0, count, [&](int32, bool read, TembraSongEntry&, const TembraEntryStamp&) {
            ok = ok && read;
            return ok;
        });
        if (!ok)
            return -1;
    } else {
        for (int32 i = 0; i < count; i++) {
            TembraSongEntry entry;
            if (!remote.GetEntry(&entry, i))
                return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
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
    }
    Setup setup = Setup::Make("tembra-bench-goals");
    if (setup.root.empty())
        return 2;
    // This process reads the list through the link too.
    setenv("XDG_RUNTIME_DIR", (setup.root / "run").c_str(), 1);
    std::string loadBefore = load_average();

    bool ok = true;
    auto ratio = [&](const char* name, double value, double goal, const char* unit) {
        bool met = value <= goal;
        ok = ok && met;
        if (std::strcmp(unit, "x") == 0)
            std::printf("%-44s %9.3fx    goal <= %gx %s\n", name, value, goal, met ? "ok" : "MISSED");
        else
            std::printf("%-44s %9.3f %-2s goal <= %g %s: %.2fx the goal %s\n", name, value, unit,
                        goal, unit, value / goal, met ? "ok" : "MISSED");
    };

    double read = -1, read2 = -1, readOneByOne = -1, first = -1, full = -1, hwmList = -1, hwmDemo = -1,
           hwmShort = -1;
    std::vector<double> cpuList, cpuDemo;
    {
        Run run(setup);
        if (!run.StartPlayer({"--entries", std::to_string(kEntries)}))
            return 2;
        readOneByOne = read_playlist(false);
        read = read_playlist();
        if (read < 0 || readOneByOne < 0) {
            std::fprintf(stderr, "bench_face_goals: the playlist read failed\n");
            return 2;
        }
        Clock::time_point forked;
        first = run.StartFace(&forked);
        if (first < 0)
            return 2;
        // A band across the middle of the list: a list this long fills it
        // with rows once it is in. A small band keeps the polling cheap for
        // the face, whose list is being read meanwhile.
        std::string hash = "hash 0 480 1439 40";
        std::string empty = run.Command(hash);
        if (!wait_for([&] { return run.Command(hash) != empty; }, 120s)) {
            std::fprintf(stderr, "bench_face_goals: the list never showed\n");
            return 2;
        }
        full = std::chrono::duration<double>(Clock::now() - forked).count();
        std::this_thread::sleep_for(2s);
        cpuList = run.SteadyCpu(windows, seconds);
        hwmList = vm_hwm_kb(run.face) / 1024.0;
        run.control.Close();
        end(run.face);
        run.face = -1;
        read2 = read_playlist();
    }
    {
        Run run(setup);
        if (!run.StartPlayer({"--entry", kLongTitleEntry}))
            return 2;
        Clock::time_point forked;
        if (run.StartFace(&forked) < 0)
            return 2;
        std::this_thread::sleep_for(3s);
        cpuDemo = run.SteadyCpu(windows, seconds);
        hwmDemo = vm_hwm_kb(run.face) / 1024.0;
    }
    {
        // A short list of the same kind of entries: the demo's titles of
        // other scripts load fonts that these do not.
        Run run(setup);
        if (!run.StartPlayer({"--entries", std::to_string(kShortEntries)}))
            return 2;
        Clock::time_point forked;
        if (run.StartFace(&forked) < 0)
            return 2;
        std::this_thread::sleep_for(3s);
        hwmShort = vm_hwm_kb(run.face) / 1024.0;
    }
    if (cpuList.empty() || cpuDemo.empty()) {
        std::fprintf(stderr, "bench_face_goals: no CPU figures\n");
        return 2;
    }

    std::printf("face at %dx%d, headless, stand-in player playing\n", kWidth, kHeight);
    std::printf("load before: %s; after: %s\n", loadBefore.c_str(), load_average().c_str());
    std::printf("%-44s %9.3f s  (%d entries; again after the face: %.3f s)\n",
                "playlist read by this process", read, kEntries, read2);
    std::printf("%-44s %9.3f s\n", "  the same, one query after another", readOneByOne);
    ratio("first frame / playlist read", first / read, 1.2, "x");
    std::printf("%-44s %9.3f s\n", "first frame", first);
    std::printf("%-44s %9.3f s  %.2fx the read\n", "full list on the screen", full, full / read);
    ratio("steady CPU, 100000 entries, title fits", median(cpuList), 0.5, "%");
    std::printf("%-44s %s (%d s each)\n", "  windows", figure_list(cpuList).c_str(), seconds);
    ratio("steady CPU, demo list, marquee sliding", median(cpuDemo), 0.5, "%");
    std::printf("%-44s %s (%d s each)\n", "  windows", figure_list(cpuDemo).c_str(), seconds);
    ratio("peak memory (VmHWM), 100000 entries", hwmList, 64, "MB");
    ratio("peak memory (VmHWM), demo list", hwmDemo, 64, "MB");
    // The faces with short lists are the floors; what the list itself
    // costs is the difference to the one with entries of the same kind.
    std::printf("%-44s %9.3fx\n", "  100000 entries / demo list", hwmList / hwmDemo);
    std::printf("%-44s %9.3fx    (%d entries: %.3f MB; the list's own: %.1f MB, %.0f bytes an "
                "entry)\n",
                "  100000 entries / 100 entries", hwmList / hwmShort, kShortEntries, hwmShort,
                hwmList - hwmShort, (hwmList - hwmShort) * 1024 * 1024 / (kEntries - kShortEntries));
    std::error_code ignored;
    fs::remove_all(setup.root, ignored);
    return ok ? 0 : 1;
}
