// The face under abuse from outside, as processes on the headless display:
// a flood of 'list' messages from another process, huge skin images, and a
// quit while a long playlist is being read. What is asserted here are counts
// and memory figures; how fast it stays is for bench/face.
#include "E2eSupport.h"
#include "InterlacedPng.h"

#include <cairo.h>

namespace
{

constexpr int kW = 800, kH = 600;
const char* const kSkinFiles[] = {"TotalFrameBack", "PrevBack", "PlayBack",
                                  "PauseBack",      "StopBack", "NextBack"};

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"), or -1.
long status_kib(pid_t pid, const std::string& field)
{
    for (const auto& line : read_lines("/proc/" + std::to_string(pid) + "/status"))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

class Abuse : public ::testing::Test
{
protected:
    bool Command(const std::string& line) { return control_command(control, line); }
    long Presents() { return control_presents(control); }
    // Starts the face; true once it has presented `frames` frames.
    bool StartFace(long frames = 1)
    {
        control.Close();
        face = folder.StartFace(folder.HeadlessEnv(kW, kH));
        return control.Connect(folder.Control().c_str(), 10000000) == B_OK &&
               Command("wait-present " + std::to_string(frames) + " 60000");
    }

    E2eFolder folder;
    FaceGeometry geometry{kW, kH};
    std::unique_ptr<Process> player;
    std::unique_ptr<Process> face;
    BPrivate::HeadlessControlClient control;
};

TEST_F(Abuse, ListFloodFromAnotherProcessPlaysNothing)
{
    fs::path log = folder / "player.log";
    player = folder.StartPlayer({"--entries", "50", "--log", log.string()});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << player->Err();
    ASSERT_TRUE(StartFace()) << face->Err();

    // Two seconds of 'list' to every handler the face may have (longer in a
    // slower build, so that it sends as many).
    const auto floodTime = harness::Scaled(2s);
    Process flood({(fs::path(TEMBRA_BINARY_DIR) / "tests" / "e2e" / "e2e_list_flood").string(),
                   std::to_string(floodTime.count() / 1000.0)},
                  folder.PlayerEnv(), folder.Root(), folder / "flood.out", folder / "flood.err");
    long before = Presents();
    ASSERT_EQ(flood.Wait(floodTime + 20s), 0) << flood.Err();
    EXPECT_GT(std::atol(flood.Out().c_str()), 1000) << "the flood reached the face";
    EXPECT_EQ(logged_requests(log, "PEXE"), 0) << "a 'list' from elsewhere had the player play";
    // It went on pulsing throughout, with no more threads than it started with.
    EXPECT_GT(Presents(), before + 5);
    EXPECT_LE(
        std::distance(fs::directory_iterator("/proc/" + std::to_string(face->Pid()) + "/task"),
                      fs::directory_iterator{}),
        8);

    // A row invoked in the list itself still plays.
    const std::string row =
        std::to_string(int(geometry.listBox.CX())) + " " + std::to_string(geometry.listBox.T() + 5);
    ASSERT_TRUE(Command("click " + row + " 1"));
    ASSERT_TRUE(Command("click " + row + " 2"));
    EXPECT_TRUE(wait_until([&] { return logged_requests(log, "PEXE") == 1; }, 10s));
}

TEST_F(Abuse, QuitWhileThePlaylistIsReadEndsTheReadAndTheFace)
{
    const struct {
        const char* name;
        bool signal; // SIGTERM, else Alt+Q
    } cases[] = {{"SIGTERM", true}, {"Alt+Q", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 3 000 entries answered 2 ms late each: at least 6 s of reading.
        fs::path log = folder / (std::string("slow-") + (c.signal ? "term" : "altq") + ".log");
        Process slow(
            {FAKE_PLAYER, "--count", "3000", "--script-delay", "2000", "--log", log.string()},
            folder.PlayerEnv(), folder.Root(), folder / "slow.out", folder / "slow.err");
        ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << slow.Err();
        ASSERT_TRUE(StartFace()) << face->Err();
        ASSERT_TRUE(wait_until([&] { return logged_requests(log, "PGET") > 0; }, 10s));
        if (c.signal) {
            face->Signal(SIGTERM);
        } else {
            std::string reply;
            control.Command("key q alt", &reply, 3000000); // it may end before it answers
        }
        // It ends before the read could have ended by itself: with fewer
        // than half the entries asked for.
        EXPECT_EQ(face->Wait(harness::Scaled(3s)), 0) << face->Err();
        int asked = logged_requests(log, "PGET");
        EXPECT_LT(asked, 1500);
        EXPECT_FALSE(
            fs::exists(folder.Run() / "tembra" /
                       BPrivate::signature_file_name("application/x-vnd.PellowSupport-fs-tmb-fe")));
        slow.Kill();
        ASSERT_TRUE(wait_until([&] { return !player_registered(folder.Run()); }, 10s));
    }
}

TEST_F(Abuse, HugeSkinImagesCostTheirSizeOnlyWhileRead)
{
    if (harness::kSanitized)
        GTEST_SKIP() << "memory figures of a sanitized build say nothing";
    // The face with the shipped skin, for comparison.
    ASSERT_TRUE(StartFace(4)) << face->Err();
    const long peakShipped = status_kib(face->Pid(), "VmHWM");
    const long residentShipped = status_kib(face->Pid(), "VmRSS");
    ASSERT_GT(peakShipped, 0);
    face->Kill();

    // One 8000 x 8000 RGB image: 183 MiB decoded.
    constexpr int kSide = 8000;
    fs::path huge = folder / "huge.png";
    {
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSide, kSide), cairo_surface_destroy);
        unsigned char* data = cairo_image_surface_get_data(surface.get());
        int stride = cairo_image_surface_get_stride(surface.get());
        for (int y = 0; y < kSide; y++) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
            for (int x = 0; x < kSide; x++)
                row[x] = uint32_t(x * 255 / kSide) << 16 | uint32_t(y * 255 / kSide) << 8 | 0x40;
        }
        cairo_surface_mark_dirty(surface.get());
        ASSERT_EQ(cairo_surface_write_to_png(surface.get(), huge.c_str()), CAIRO_STATUS_SUCCESS);
    }
    // The same picture interlaced: read whole, then scaled.
    fs::path interlaced = folder / "huge-interlaced.png";
    ASSERT_TRUE(write_interlaced_png(interlaced.string(), kSide));
    const long decodedKib = long(kSide) * kSide * 3 / 1024;
    const long screenKib = long(kW) * kH * 4 / 1024;
    const long slackKib = 32 * 1024;

    const struct {
        const char* name;
        std::vector<const char*> files;
        bool rows; // a plain PNG, read row by row into its scaled size
    } cases[] = {
        {"background", {"TotalFrameBack"}, true},
        {"five buttons", {"PrevBack", "PlayBack", "PauseBack", "StopBack", "NextBack"}, true},
        {"all six", {std::begin(kSkinFiles), std::end(kSkinFiles)}, true},
        // Read whole, several at once: the decode budget keeps them to
        // about one decoded image at a time.
        {"all six interlaced", {std::begin(kSkinFiles), std::end(kSkinFiles)}, false},
    };
    fs::path skin = folder.Work() / "Skins" / "default";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : kSkinFiles)
            fs::copy_file(kSkin / name, skin / name, fs::copy_options::overwrite_existing);
        for (const char* name : c.files)
            fs::copy_file(c.rows ? huge : interlaced, skin / name,
                          fs::copy_options::overwrite_existing);
        ASSERT_TRUE(StartFace(4)) << face->Err();
        long peak = status_kib(face->Pid(), "VmHWM");
        long resident = status_kib(face->Pid(), "VmRSS");
        // The decoded image once (not once per image), the screen-sized result
        // and a little more at the peak; nothing of it once drawn.
        EXPECT_LE(peak - peakShipped, decodedKib + screenKib + slackKib)
            << "peak " << peak << " KiB, with the shipped skin " << peakShipped << " KiB";
        // Read row by row, not even that: the results and rows in flight.
        if (c.rows) {
            EXPECT_LE(peak - peakShipped, screenKib + slackKib)
                << "peak " << peak << " KiB, with the shipped skin " << peakShipped << " KiB";
        }
        EXPECT_LE(resident - residentShipped, 16 * 1024)
            << "resident " << resident << " KiB, with the shipped skin " << residentShipped
            << " KiB";
        face->Kill();
    }
}

} // namespace
