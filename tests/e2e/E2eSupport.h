// What the end-to-end tests share: a private folder per test, processes
// that are always reaped, bounded waits, the player's message log, screen
// captures and the geometry of the face at a given screen size.
//
// Everything runs on the test's thread.
#pragma once

#include "../support/Sanitizers.h"

#include <display/HeadlessControlClient.h>
#include <transport/RosterFiles.h>

#include <Font.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kFace = fs::path(TEMBRA_BINARY_DIR) / "src" / "tembra-control";
inline const fs::path kPlayer = fs::path(TEMBRA_BINARY_DIR) / "player" / "tembra-player";
inline const fs::path kSkin = fs::path(TEMBRA_SOURCE_DIR) / "Skins" / "default";

// Polls cond every few milliseconds until it holds or timeout passes.
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> read_lines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A child process with its own environment and working folder, stdout and
// stderr in files. Ended and reaped by its destructor whatever happened.
class Process
{
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& out, const fs::path& err)
        : fOut(out), fErr(err)
    {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; e++) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (env.count(key) == 0)
                envStrings.push_back(entry);
        }
        for (const auto& [k, v] : env)
            if (!v.empty())
                envStrings.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envStrings)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        fPid = fork();
        if (fPid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0)
                _exit(126);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Kill(); }

    pid_t Pid() const { return fPid; }
    bool Running()
    {
        Reap(false);
        return fPid > 0 && !fExited;
    }
    void Signal(int sig)
    {
        if (Running())
            kill(fPid, sig);
    }
    // Waits up to timeout for the process to end; its exit status, or -1.
    int Wait(std::chrono::milliseconds timeout)
    {
        wait_until([&] { return !Running(); }, timeout);
        return fExited ? fStatus : -1;
    }
    void Kill()
    {
        if (fPid <= 0 || fExited)
            return;
        kill(fPid, SIGCONT);
        kill(fPid, SIGTERM);
        if (Wait(3s) == -1 && !fExited) {
            kill(fPid, SIGKILL);
            Reap(true);
        }
    }
    std::string Out() const { return read_file(fOut); }
    std::string Err() const { return read_file(fErr); }
    bool ErrContains(const std::string& text) const
    {
        return Err().find(text) != std::string::npos;
    }

private:
    void Reap(bool block)
    {
        if (fPid <= 0 || fExited)
            return;
        int status = 0;
        if (waitpid(fPid, &status, block ? 0 : WNOHANG) == fPid) {
            fExited = true;
            fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }

    pid_t fPid = -1;
    bool fExited = false;
    int fStatus = -1;
    fs::path fOut, fErr;
};

// A screen capture read back from PNG (as cairo writes and reads it).
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB

    static Image Load(const fs::path& path)
    {
        Image image;
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(s);
            image.width = cairo_image_surface_get_width(s);
            image.height = cairo_image_surface_get_height(s);
            int stride = cairo_image_surface_get_stride(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            for (int y = 0; y < image.height; y++) {
                const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
                for (int x = 0; x < image.width; x++)
                    image.pixels.push_back(row[x] & 0xffffff);
            }
        }
        cairo_surface_destroy(s);
        return image;
    }
    // The skin's background scaled to w x h, as the face composes it.
    static Image ScaledSkin(const fs::path& path, int w, int h)
    {
        Image image;
        cairo_surface_t* src = cairo_image_surface_create_from_png(path.c_str());
        cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(dst);
        cairo_scale(cr, double(w) / cairo_image_surface_get_width(src),
                    double(h) / cairo_image_surface_get_height(src));
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(dst);
        image.width = w;
        image.height = h;
        int stride = cairo_image_surface_get_stride(dst);
        const unsigned char* data = cairo_image_surface_get_data(dst);
        for (int y = 0; y < h; y++) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
            for (int x = 0; x < w; x++)
                image.pixels.push_back(row[x] & 0xffffff);
        }
        cairo_surface_destroy(dst);
        cairo_surface_destroy(src);
        return image;
    }
    bool Valid() const { return width > 0 && height > 0; }
    // A pixel; outside the image (or of a capture that failed) a value no
    // pixel has, so that the check fails instead of the test crashing.
    static constexpr uint32_t kNoPixel = 0xff000000u;
    uint32_t At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return kNoPixel;
        return pixels[static_cast<size_t>(y) * width + x];
    }
    static int R(uint32_t p) { return (p >> 16) & 0xff; }
    static int G(uint32_t p) { return (p >> 8) & 0xff; }
    static int B(uint32_t p) { return p & 0xff; }
    static int MaxChannel(uint32_t p) { return std::max(R(p), std::max(G(p), B(p))); }
    static int Distance(uint32_t a, uint32_t b)
    {
        return std::max(std::abs(R(a) - R(b)),
                        std::max(std::abs(G(a) - G(b)), std::abs(B(a) - B(b))));
    }
};

// Rectangles of the face in screen pixels (edges as the face computes them).
struct Box {
    double l, t, r, b;
    // Whole pixels surely inside, away from the edges by `margin`.
    int L(int margin = 2) const { return static_cast<int>(std::ceil(l)) + margin; }
    int T(int margin = 2) const { return static_cast<int>(std::ceil(t)) + margin; }
    int R(int margin = 2) const { return static_cast<int>(std::floor(r)) - margin; }
    int B(int margin = 2) const { return static_cast<int>(std::floor(b)) - margin; }
    double CX() const { return (l + r) / 2; }
    double CY() const { return (t + b) / 2; }
};

struct FaceGeometry {
    Box title, list, info, control, fun;
    Box titleBox, listBox;
    Box infoBox[6]; // CurrPos, TotTime, State, BitRate, KHz, MonoStereo
    Box button[5];  // Prev, Play, Pause, Stop, Next
    bool portrait = false;
    // The info boxes stacked in one column, each under its caption (a panel
    // too small for the two columns at the legible size).
    bool stacked = false;
    // The legible minimum font size on this screen.
    float minimumFont = 9;

    explicit FaceGeometry(int w, int h)
    {
        auto f = [](double c, double d, double m) { return double(float(c / d * m)); };
        double R = w - 1, B = h - 1;
        portrait = h > w;
        minimumFont = std::max(9.0f, float(std::min(w, h)) / 72);
        if (!portrait) {
            title = {0, 0, R, f(B, 24, 4)};
            list = {0, f(B, 24, 4), f(R, 32, 24), f(B, 24, 18)};
            info = {f(R, 32, 24), f(B, 24, 4), R, f(B, 24, 18)};
            control = {0, f(B, 24, 18), f(R, 32, 24), B};
            fun = {f(R, 32, 24), f(B, 24, 18), R, B};
        } else {
            // Title and buttons as tall as on a 4:3 screen of that width;
            // list three fifths of what is between, the status two.
            double titleBottom = f(R, 32, 4);
            double buttonsTop = double(float(B - f(R, 32, 8)));
            double statusTop = double(float(titleBottom + (buttonsTop - titleBottom) / 5 * 3));
            title = {0, 0, R, titleBottom};
            list = {0, titleBottom, R, statusTop};
            info = {0, statusTop, f(R, 32, 24), buttonsTop};
            fun = {f(R, 32, 24), statusTop, R, buttonsTop};
            control = {0, buttonsTop, R, B};
        }
        auto within = [](const Box& p, double l, double t, double r, double b) {
            double W = p.r - p.l, H = p.b - p.t;
            return Box{p.l + W * l, p.t + H * t, p.l + W * r, p.t + H * b};
        };
        titleBox = within(title, 0.6 / 32, 1.0 / 4, 31.4 / 32, 3.5 / 4);
        listBox = within(list, 1.0 / 24, 1.75 / 8, 22.5 / 24, 1);
        const double u = 1.0 / 8, v = 1.0 / 16;
        const double boxes[6][4] = {{1, 5, 3.5, 6},   {4.5, 5, 7, 6},   {2, 8, 6, 9},
                                    {1.5, 11, 3, 12}, {3.5, 11, 7, 12}, {2, 13.5, 6, 14.5}};
        stacked = !TwoColumnsFit();
        for (int i = 0; i < 6; i++) {
            if (!stacked) {
                infoBox[i] = within(info, boxes[i][0] * u, boxes[i][1] * v, boxes[i][2] * u,
                                    boxes[i][3] * v);
                continue;
            }
            // Five caption lines and six box lines 1.25 times as tall, in
            // 31/32 of the height from a 64th down; a box under each of
            // the five captions, the last one alone.
            double unit = 31.0 / 32 / 12.5;
            double top = 1.0 / 64 + unit * 2.25 * i + (i < 5 ? unit : 0);
            infoBox[i] = within(info, 1.0 / 16, top + unit * 1.25 * 0.05, 15.0 / 16,
                                top + unit * 1.25 * 0.95);
        }
        for (int i = 0; i < 5; i++)
            button[i] =
                within(control, (8.0 + 8 * i) / 75, 13.0 / 30, (16.0 + 8 * i) / 75, 24.0 / 30);
    }

private:
    // Whether every caption fits its room over its box at the legible size
    // (0.55 of a sixteenth of the panel's height, at most 1.1 of it) and
    // the values fit their boxes at it.
    bool TwoColumnsFit() const
    {
        double W = float(info.r) - float(info.l), H = float(info.b) - float(info.t);
        double u = W / 8, v = H / 16;
        double size = std::min(std::max(v * 0.55, double(minimumFont)), v * 1.1);
        if (size < minimumFont || v * 0.8 < minimumFont)
            return false;
        struct {
            const char* text;
            double room;
        } captions[] = {{"Current position:", 3.7}, {"Total Time:", 3.7}, {"Status:", 7.5},
                        {"Bitrate:", 2.95},          {"Frequency:", 4.45}};
        BFont font;
        for (const auto& c : captions) {
            font.SetSize(float(minimumFont));
            if (font.StringWidth(c.text) > u * c.room)
                return false;
        }
        font.SetSize(float(minimumFont));
        return font.StringWidth("00:00") <= u * 2.5 - 2;
    }
};

// A title that overflows the face's title box by more than minOver and less
// than maxOver pixels, so that it turns within seconds: start, grown by
// step, measured with the face's font at the box's size. Empty if none is.
inline std::string overflowing_title(const FaceGeometry& geometry, std::string start,
                                     const std::string& step, double minOver, double maxOver)
{
    double boxWidth = float(geometry.titleBox.r) - float(geometry.titleBox.l);
    float boxHeight = float(geometry.titleBox.b) - float(geometry.titleBox.t);
    BFont font;
    font.SetSize(boxHeight - boxHeight * 0.25f);
    for (std::string candidate = std::move(start); candidate.size() < 79; candidate += step) {
        double over = font.StringWidth(candidate.c_str()) - boxWidth;
        if (over > minOver && over < maxOver)
            return candidate;
    }
    return "";
}

// The number of pixels in a box whose brightest channel is at least `level`.
inline int ink(const Image& image, const Box& box, int level = 120, int margin = 2)
{
    int count = 0;
    for (int y = box.T(margin); y <= box.B(margin); y++)
        for (int x = box.L(margin); x <= box.R(margin); x++)
            count += Image::MaxChannel(image.At(x, y)) >= level;
    return count;
}

// Whether the box's top, left and right bands (inside, `band` wide) are all
// black; the bottom is left out, where descenders may reach.
inline bool black_rim(const Image& image, const Box& box, int band = 1)
{
    for (int y = box.T(1); y <= box.B(1); y++)
        for (int x = box.L(1); x <= box.R(1); x++) {
            bool rim = y < box.T(1) + band || x < box.L(1) + band || x > box.R(1) - band;
            if (rim && image.At(x, y) != 0)
                return false;
        }
    return true;
}

// A per-test folder: runtime folder, working folder with a skin, logs.
class E2eFolder
{
public:
    E2eFolder()
    {
        char pattern[] = "/tmp/tembra-e2e-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        fRoot = made;
        fs::create_directories(fRoot / "run");
        fs::permissions(fRoot / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(Work() / "Skins");
        fs::copy(kSkin, Work() / "Skins" / "default", fs::copy_options::recursive);
    }
    ~E2eFolder()
    {
        if (getenv("TEMBRA_E2E_KEEP") == nullptr) {
            std::error_code ignored;
            fs::remove_all(fRoot, ignored);
        }
    }
    fs::path Root() const { return fRoot; }
    fs::path Work() const { return fRoot / "work"; }
    fs::path Run() const { return fRoot / "run"; }
    fs::path Control() const { return fRoot / "control.sock"; }
    fs::path operator/(const std::string& name) const { return fRoot / name; }

    // A playlist file with the given titles, each 3:20 long.
    fs::path Playlist(const std::vector<std::string>& titles)
    {
        fs::path path = fRoot / "list.m3u";
        std::ofstream out(path);
        out << "#EXTM3U\n";
        for (size_t i = 0; i < titles.size(); i++) {
            // The player skips missing files, and a file it cannot read has
            // an unknown format (empty boxes): a WAV header of 44.1 kHz
            // stereo, without samples.
            std::string song = "song" + std::to_string(i) + ".wav";
            std::ofstream(fRoot / song, std::ios::binary) << WavHeader();
            out << "#EXTINF:200," << titles[i] << "\n" << song << "\n";
        }
        return path;
    }

    static std::string WavHeader()
    {
        std::string header;
        auto add = [&header](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; i++)
                header.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        };
        header += "RIFF";
        add(36 + 4, 4);
        header += "WAVEfmt ";
        add(16, 4);
        add(1, 2);                  // PCM
        add(2, 2);                  // channels
        add(44100, 4);              // sample rate
        add(44100 * 4, 4);          // byte rate
        add(4, 2);                  // block align
        add(16, 2);                 // bits per sample
        header += "data";
        add(4, 4);
        add(0, 4);                  // one silent frame
        return header;
    }

    std::map<std::string, std::string> HeadlessEnv(int w = 800, int h = 600) const
    {
        return {{"XDG_RUNTIME_DIR", Run().string()},
                {"TEMBRA_DISPLAY", "headless"},
                {"TEMBRA_SCREEN_SIZE", std::to_string(w) + "x" + std::to_string(h)},
                {"TEMBRA_HEADLESS_CONTROL", Control().string()},
                {"TEMBRA_PRESENT_NOTICE", "1"},
                {"DISPLAY", ""}};
    }
    std::map<std::string, std::string> PlayerEnv() const
    {
        return {{"XDG_RUNTIME_DIR", Run().string()}, {"TEMBRA_DISPLAY", "headless"}};
    }

    std::unique_ptr<Process> StartPlayer(const std::vector<std::string>& args,
                                         const std::string& tag = "player")
    {
        std::vector<std::string> argv = {kPlayer.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Process>(argv, PlayerEnv(), fRoot, fRoot / (tag + ".out"),
                                         fRoot / (tag + ".err"));
    }
    std::unique_ptr<Process> StartFace(const std::map<std::string, std::string>& env,
                                       const std::string& tag = "face")
    {
        return std::make_unique<Process>(std::vector<std::string>{kFace.string()}, env, Work(),
                                         fRoot / (tag + ".out"), fRoot / (tag + ".err"));
    }

private:
    fs::path fRoot;
};

// The player's log lines whose "what" is one of the transport commands or a
// scripting execute, in order.
inline std::vector<std::string> player_commands(const fs::path& log)
{
    std::vector<std::string> out;
    for (const auto& line : read_lines(log)) {
        for (const char* code : {"801", "802", "803", "804", "805"})
            if (line.rfind(std::string("{\"what\":") + code + ",", 0) == 0)
                out.push_back(line);
        if (line.rfind("{\"what\":\"PEXE\"", 0) == 0)
            out.push_back(line);
    }
    return out;
}

// How many messages of a code ("PGET", "PEXE") a log holds: the player's
// JSON lines or the fake player's lines that start with the code.
inline int logged_requests(const fs::path& log, const std::string& code)
{
    int count = 0;
    for (const auto& line : read_lines(log))
        count += line.rfind(code, 0) == 0 || line.rfind("{\"what\":\"" + code + "\"", 0) == 0;
    return count;
}

// One command to a face's headless control, answered within 15 s; true for
// an "ok" answer.
inline bool control_command(BPrivate::HeadlessControlClient& control, const std::string& line,
                            std::string* reply = nullptr)
{
    std::string answer;
    status_t status = control.Command(line, &answer, 15000000);
    if (reply != nullptr)
        *reply = answer;
    return status == B_OK && BPrivate::HeadlessControlClient::IsOk(answer);
}

// The frames the face has presented so far, or -1.
inline long control_presents(BPrivate::HeadlessControlClient& control)
{
    std::string reply;
    return control_command(control, "presents", &reply)
               ? std::strtol(reply.c_str() + 3, nullptr, 10)
               : -1;
}

// Whether the registration of the player is in the runtime folder.
inline bool player_registered(const fs::path& run)
{
    return fs::exists(run / "tembra" /
                      BPrivate::signature_file_name("application/x-vnd.Korvan-Tembra"));
}

// Whether the roster's folder lock is free now. A registration is visible
// a moment before its writer lets go of the lock: a process stopped then
// would keep everyone else from registering.
inline bool roster_lock_free(const fs::path& run)
{
    int fd = ::open((run / "tembra" / ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}
