// Figures of the face under abuse, at 1920 x 1080 on the headless display,
// each next to its goal and, where it has one, to the same figure without
// the abuse in the same run:
//   - a flood of 'list' messages from another process: frames and status
//     requests a second (goal: at least 0.9 of the rate without it), the
//     longest time without a new frame (goal: at most 0.4 s), plays that
//     reached the player (goal: none), threads of the face;
//   - huge skin images (8000 x 8000): first frame (goal, all six: under
//     2 s) and peak resident memory (goal, all six: about 300 MB at most),
//     plain PNGs (read row by row) and interlaced ones (read whole);
//   - SIGTERM and Alt+Q while a 100 000-entry playlist is read: time to exit
//     (goal: under 0.3 s), next to a quit with no read in progress.
// Exit status 1 when a goal is missed.
#include "FaceBench.h"
#include "InterlacedPng.h"

#include <cairo.h>

#include <memory>

using namespace bench_face;

namespace
{

// Runs the face as a separate process under load, drives it through its headless control socket,
// and prints each measured value beside its goal. The three figure functions start a player and
// then a Face, measure, and end both; results with a goal go through figure(), which gathers
// misses in gOk for the exit status. The runs share one Setup folder, and with it one control
// socket path and one registration path, so they go one after another. Each function first
// measures an undisturbed run, whose values are printed as the comparison for the disturbed ones.
constexpr int kW = 1920, kH = 1080;
const fs::path kFlood = fs::path(TEMBRA_BINARY_DIR) / "tests" / "e2e" / "e2e_list_flood";
// The order matters: a case replaces the first c.images entries, so a case with one image replaces
// only TotalFrameBack.
const char* const kSkinFiles[] = {"TotalFrameBack", "PrevBack", "PlayBack",
                                  "PauseBack",      "StopBack", "NextBack"};

// Only ever goes from true to false; one missed goal or failed start makes main() return 1.
bool gOk = true;

// Does not compare anything itself: relation and goal are only printed, and the caller passes the
// outcome in met. The two must be kept in step at each call.
void figure(const std::string& name, double value, const char* unit, const char* relation,
            double goal, bool met, const std::string& peer = "")
{
    gOk = gOk && met;
    std::printf("%-44s %9.2f %-4s (goal %s %g %s)%s %s\n", name.c_str(), value, unit, relation,
                goal, unit, peer.c_str(), met ? "ok" : "MISSED");
}

// Finds the line that starts with the field name and a colon, and lets stol skip the blanks and
// stop before the unit: "VmHWM:   51200 kB" gives 51200. Gives -1 when the field is absent, as
// when the process is gone and the file reads as empty.
long proc_status_kb(pid_t pid, const char* field)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

long threads_of(pid_t pid)
{
    // The Threads line carries no unit, so the number comes back as a plain count.
    return proc_status_kb(pid, "Threads");
}

// Counts the log lines that begin with the given message code. The closing quote is part of the
// match, so a longer code with the same beginning is not counted. A log that cannot be read counts
// as 0.
int count_lines(const fs::path& log, const std::string& what)
{
    std::istringstream in(read_file(log));
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.rfind("{\"what\":\"" + what + "\"", 0) == 0;
    return count;
}

// One run of the face process, from fork to reaping. The constructor blocks until the first frame
// or a failure, so callers test presented before they use the figures. The destructor ends the
// process, which makes the scope of a Face the lifetime of its run.
class Face
{
public:
    Face(const Setup& setup, const fs::path& work)
    {
        t0 = Clock::now();
        pid = spawn({kFace.string()}, setup.Env(kW, kH), work, setup.root / "face.err");
        std::string reply;
        // The socket appears only once the face is up, so connecting has its own 30 s limit. The
        // command's reply limit of 35 s is longer than the 30 s wait it asks for, so a timed-out
        // wait can still be answered.
        presented = control.Connect((setup.root / "control.sock").c_str(), 30000000) == B_OK &&
                    control.Command("wait-present 1 30000", &reply, 35000000) == B_OK &&
                    BPrivate::HeadlessControlClient::IsOk(reply);
        // Taken whether or not a frame came; it means time to first frame only when presented is
        // true.
        firstFrame = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ~Face()
    {
        control.Close();
        end(pid);
    }
    // The count follows a three-character prefix in the reply, which is skipped. A failed command
    // gives -1.
    long Presents()
    {
        std::string reply;
        if (control.Command("presents", &reply, 5000000) != B_OK)
            return -1;
        return std::strtol(reply.c_str() + 3, nullptr, 10);
    }
    // Frames a second over `seconds`, and the longest time between two.
    void Frames(double seconds, double* rate, double* longestGap, long* maxThreads = nullptr)
    {
        // Each wait asks for one more than the last count seen. If several frames arrive together,
        // the reply's count moves n past them, so the rate still includes them: from 100 to 340 in
        // 4 s is 60 a second.
        long first = Presents(), n = first;
        auto start = Clock::now(), last = start;
        double gap = 0;
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            std::string reply;
            if (control.Command("wait-present " + std::to_string(n + 1) + " 2000", &reply,
                                5000000) != B_OK)
                break;
            if (BPrivate::HeadlessControlClient::IsOk(reply)) {
                auto now = Clock::now();
                gap = std::max(gap, std::chrono::duration<double>(now - last).count());
                last = now;
                n = std::strtol(reply.c_str() + 3, nullptr, 10);
            } else {
                // No frame came within the wait. The gap is still measured from the last frame,
                // and last stays put, so two such waits in a row count as one stall of about 4 s.
                gap = std::max(gap, std::chrono::duration<double>(Clock::now() - last).count());
            }
            // Only raises the value, so the caller must set it beforehand.
            if (maxThreads != nullptr)
                *maxThreads = std::max(*maxThreads, threads_of(pid));
        }
        // The last wait may run past the requested time, so the rate is divided by the time really
        // spent.
        double span = std::chrono::duration<double>(Clock::now() - start).count();
        *rate = (n - first) / span;
        *longestGap = gap;
    }
    // Seconds from the signal (or key) to the end of the process.
    double QuitBy(bool signal)
    {
        auto t = Clock::now();
        if (signal) {
            kill(pid, SIGTERM);
        } else {
            std::string reply;
            control.Command("key q alt", &reply, 3000000);
        }
        // The successful waitpid also reaps the process. Polling is every half millisecond, which
        // bounds the precision of the result.
        bool gone = wait_for([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 30s);
        double seconds = std::chrono::duration<double>(Clock::now() - t).count();
        // The pid may be reused once reaped, so it is cleared here; the destructor's end() then
        // does nothing. After a timeout it is kept, and end() still stops the process.
        if (gone)
            pid = -1;
        return gone ? seconds : -1;
    }

    Clock::time_point t0;
    // The child to signal and reap, or -1 when there is none.
    pid_t pid = -1;
    bool presented = false;
    double firstFrame = 0;
    BPrivate::HeadlessControlClient control;
};

// Returns once the player's registration file exists, so a face started afterwards can find it. If
// the file does not appear within 10 s the child is ended and the result is -1, which end()
// accepts.
pid_t start_player(const Setup& setup, const std::vector<std::string>& args)
{
    fs::path registration = setup.root / "run" / "tembra" /
                            BPrivate::signature_file_name("application/x-vnd.Korvan-Tembra");
    std::vector<std::string> argv = {kPlayer.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn(argv, setup.Env(kW, kH), setup.root, setup.root / "player.err");
    if (!wait_for([&] { return fs::exists(registration); }, 10s)) {
        end(pid);
        return -1;
    }
    return pid;
}

void flood_figures(const Setup& setup)
{
    fs::path log = setup.root / "player.log";
    pid_t player = start_player(setup, {"--entries", "1000", "--log", log.string()});
    Face face(setup, setup.root / "work");
    if (player < 0 || !face.presented) {
        std::printf("flood: the face or the player did not start\n");
        gOk = false;
        end(player);
        return;
    }
    // Lets the start-up frames pass before the undisturbed rate is taken.
    std::this_thread::sleep_for(1s);
    constexpr double kSeconds = 4;
    double idleRate, idleGap;
    int status0 = count_lines(log, "TMBi");
    face.Frames(kSeconds, &idleRate, &idleGap);
    double idleStatus = (count_lines(log, "TMBi") - status0) / kSeconds;

    // Fresh starting counts, so that messages logged before the flood are left out of its figures.
    int plays0 = count_lines(log, "PEXE");
    status0 = count_lines(log, "TMBi");
    pid_t flood = spawn({kFlood.string(), std::to_string(kSeconds)}, setup.Env(kW, kH), setup.root,
                        setup.root / "flood.err");
    double floodRate, floodGap;
    // Gives Frames() its starting maximum.
    long threads = threads_of(face.pid);
    face.Frames(kSeconds, &floodRate, &floodGap, &threads);
    double floodStatus = (count_lines(log, "TMBi") - status0) / kSeconds;
    int status = 0;
    // The flood has to be over before plays are counted, so that those caused by its last messages
    // are more likely to be in the log.
    waitpid(flood, &status, 0);
    int plays = count_lines(log, "PEXE") - plays0;
    end(player);

    char peer[96];
    std::printf("flood of 'list' from another process, %g s\n", kSeconds);
    std::snprintf(peer, sizeof peer, " [%.2f/s without]", idleRate);
    // Prints the ratio but tests by multiplying: with 60 frames a second undisturbed, 55 gives a
    // ratio of 0.92 and passes, because the limit is 54.
    figure("  frames/s, ratio to without", floodRate / idleRate, "", ">=", 0.9,
           floodRate >= 0.9 * idleRate, peer);
    std::snprintf(peer, sizeof peer, " [%.2f/s without]", idleStatus);
    figure("  status requests/s, ratio to without", floodStatus / idleStatus, "", ">=", 0.9,
           floodStatus >= 0.9 * idleStatus, peer);
    std::snprintf(peer, sizeof peer, " [%.3f s without]", idleGap);
    figure("  longest time without a frame", floodGap, "s", "<=", 0.4, floodGap <= 0.4, peer);
    figure("  plays that reached the player", plays, "", "=", 0, plays == 0);
    std::printf("  %-42s %9ld\n", "threads of the face, most seen", threads);
}

// Writes a square colour gradient. The surface takes four bytes a pixel, 256 million bytes at side
// 8000, but in this process, so it adds nothing to the face's memory figures. It is released on
// each return path.
bool write_huge_png(const fs::path& path, int side)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < side; y++) {
        // Rows are stepped by cairo's stride, which may exceed the width in bytes. The offset is
        // computed as size_t so that it does not overflow int for larger sides.
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < side; x++)
            row[x] = uint32_t(x * 255 / side) << 16 | uint32_t(y * 255 / side) << 8 | 0x40;
    }
    // Cairo must be told that the pixels were written behind its back.
    cairo_surface_mark_dirty(surface.get());
    return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void skin_figures(const Setup& setup)
{
    fs::path huge = setup.root / "huge.png";
    fs::path interlaced = setup.root / "huge-interlaced.png";
    if (!write_huge_png(huge, 8000) || !write_interlaced_png(interlaced.string(), 8000)) {
        std::printf("huge skins: cannot write the image\n");
        gOk = false;
        return;
    }
    pid_t player = start_player(setup, {"--entries", "1000"});
    double shippedFirst = 0;
    long shippedPeak = 0;
    {
        // The inner scope ends this face before the next one starts on the same control socket.
        Face face(setup, setup.root / "work");
        shippedFirst = face.firstFrame;
        shippedPeak = proc_status_kb(face.pid, "VmHWM");
    }
    std::printf("8000 x 8000 skin images (PNG, RGB) [shipped skin: first frame %.3f s, peak "
                "%.1f MB]\n",
                shippedFirst, shippedPeak / 1024.0);
    const struct {
        const char* name;
        int images;
        bool interlaced;
        double firstGoal; // 0: none (interlaced images are read whole first)
        double peakGoal;
    } cases[] = {{"background", 1, false, 2, 300},
                 {"all six", 6, false, 2, 300},
                 {"background, interlaced", 1, true, 0, 300},
                 {"all six, interlaced", 6, true, 0, 300}};
    fs::path work = setup.root / "huge-work";
    fs::create_directories(work / "Skins");
    for (const auto& c : cases) {
        // Puts the shipped images back first. Without this, the single-image interlaced case would
        // still hold five huge images from the case before it.
        fs::copy(setup.root / "work" / "Skins" / "default", work / "Skins" / "default",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (int i = 0; i < c.images; i++)
            fs::copy_file(c.interlaced ? interlaced : huge,
                          work / "Skins" / "default" / kSkinFiles[i],
                          fs::copy_options::overwrite_existing);
        Face face(setup, work);
        if (!face.presented) {
            std::printf("  %s: no frame\n", c.name);
            gOk = false;
            continue;
        }
        // The peak is read after a second, so that memory used just after the first frame is
        // included.
        std::this_thread::sleep_for(1s);
        double peak = proc_status_kb(face.pid, "VmHWM") / 1024.0;
        double resident = proc_status_kb(face.pid, "VmRSS") / 1024.0;
        char peer[64];
        std::snprintf(peer, sizeof peer, " [x%.1f the shipped skin]",
                      face.firstFrame / shippedFirst);
        if (c.firstGoal > 0)
            figure(std::string("  ") + c.name + ": first frame", face.firstFrame, "s", "<",
                   c.firstGoal, face.firstFrame < c.firstGoal, peer);
        else
            std::printf("  %-42s %9.2f s   (no goal)%s\n",
                        (std::string(c.name) + ": first frame").c_str(), face.firstFrame, peer);
        figure(std::string("  ") + c.name + ": peak resident", peak, "MB", "<=", c.peakGoal,
               peak <= c.peakGoal);
        std::snprintf(peer, sizeof peer, " [%+.1f MB against the shipped skin's peak]",
                      resident - shippedPeak / 1024.0);
        std::printf("  %-42s %9.2f MB%s\n", (std::string(c.name) + ": resident once drawn").c_str(),
                    resident, peer);
    }
    end(player);
}

void quit_figures(const Setup& setup)
{
    std::printf("quit while the playlist is read (100 000 entries)\n");
    // The peer: a quit with no read in progress.
    double peers[2] = {0, 0};
    // Index 0 is SIGTERM and 1 is Alt+Q, in peers as in the loop below.
    for (int by = 0; by < 2; by++) {
        pid_t player = start_player(setup, {"--entries", "10"});
        Face face(setup, setup.root / "work");
        std::this_thread::sleep_for(500ms);
        peers[by] = face.QuitBy(by == 0);
        end(player);
    }
    const struct {
        const char* name;
        std::chrono::milliseconds after; // after the first frame
    } stages[] = {
        {"at the first frame", 0ms}, {"0.5 s into the read", 500ms}, {"2 s into the read", 2000ms}};
    for (int by = 0; by < 2; by++) {
        for (const auto& stage : stages) {
            pid_t player = start_player(setup, {"--entries", "100000"});
            Face face(setup, setup.root / "work");
            // The Face constructor has returned at the first frame, so the delay counts from
            // there.
            std::this_thread::sleep_for(stage.after);
            double seconds = face.QuitBy(by == 0);
            end(player);
            char peer[64];
            std::snprintf(peer, sizeof peer, " [%.3f s with no read]", peers[by]);
            // A quit that timed out is -1, which would pass the upper limit alone; hence the test
            // for at least 0.
            figure(std::string("  ") + (by == 0 ? "SIGTERM " : "Alt+Q ") + stage.name, seconds, "s",
                   "<", 0.3, seconds >= 0 && seconds < 0.3, peer);
        }
    }
}

} // namespace

int main()
{
    Setup setup = Setup::Make("tembra-bench-abuse");
    if (setup.root.empty())
        return 2;
    std::printf("face at %dx%d, headless\n", kW, kH);
    flood_figures(setup);
    skin_figures(setup);
    quit_figures(setup);
    // With an error code, a failed clean-up does not throw and cannot change the exit status.
    std::error_code ignored;
    fs::remove_all(setup.root, ignored);
    return gOk ? 0 : 1;
}
