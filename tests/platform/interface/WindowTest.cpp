// BWindow on the headless display: the first update, pulses, input routing,
// direct drawing and view bitmaps as the panels use them.
#include "WindowTestSupport.h"

#include "display/DisplayCore.h"

#include <Bitmap.h>
#include <Messenger.h>
#include <Screen.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <unistd.h>

using iface_test::Journal;
using iface_test::RecordingView;

namespace
{

// The tests compare screen pixels as 32-bit words with alpha in the top byte, then red, green and
// blue, so kRed reads as 0xffff0000, kGreen as 0xff00ff00 and kBlue as 0xff0000ff.
constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kGreen = {0, 255, 0, 255};
constexpr rgb_color kBlue = {0, 0, 255, 255};

class WindowTest : public iface_test::WindowFixture
{
protected:
    // The screen's damage from what one message to view draws.
    std::vector<BPrivate::ScreenRect> DamageOf(BWindow* window, uint32 what, BHandler* view)
    {
        // The cast is unchecked: it relies on the running display server being a DisplayCore,
        // which is where TakeDamage is found.
        auto* core = static_cast<BPrivate::DisplayCore*>(BPrivate::DisplayServer::Get());
        // Read before the message is posted. Read afterwards, the count could already include the
        // frame this message causes, and the wait below would then be for one frame too many.
        int64 presents = fDisplay->PresentCount();
        // Empties what earlier drawing left behind, so that the second TakeDamage returns only
        // what was added since.
        core->TakeDamage();
        EXPECT_EQ(window->PostMessage(what, view), B_OK);
        // The limit is in microseconds, so 10 seconds. These checks are EXPECT and not ASSERT
        // because a fatal assertion can only be used in a function that returns void.
        EXPECT_TRUE(fDisplay->WaitForPresents(presents + 1, 10000000));
        return core->TakeDamage();
    }
};

TEST_F(WindowTest, MainScreenFrameIsTheDisplaysBounds)
{
    // A BRect names its last pixel and not the one after it, so a display of 200 by 100 pixels has
    // the frame 0, 0, 199, 99.
    EXPECT_EQ(BScreen(B_MAIN_SCREEN_ID).Frame(), BRect(0, 0, 199, 99));
    EXPECT_FALSE(BScreen(screen_id{1}).IsValid());
}

TEST_F(WindowTest, ShowDrawsEveryViewWithItsWholeBounds)
{
    BWindow* window = OpenWindow();
    // left ends and right begins at the same fraction, 119.25, which falls inside pixel column
    // 119. The views keep the fraction in their Bounds, and the draw rectangles are compared with
    // it unrounded.
    auto* left = new RecordingView(fJournal, BRect(0, 0, 119.25f, 99), "left", B_WILL_DRAW, kRed);
    auto* right =
        new RecordingView(fJournal, BRect(119.25f, 0, 199, 99), "right", B_WILL_DRAW, kGreen);
    // The frame is in the coordinates of left, which itself starts at 0, 0, so inner covers the
    // screen from 10, 10 and the probe at 20, 20 lies within it.
    auto* inner =
        new RecordingView(fJournal, BRect(10, 10, 29.5f, 39), "inner", B_WILL_DRAW, kBlue);
    window->AddChild(left);
    window->AddChild(right);
    left->AddChild(inner);
    window->Show();

    ASSERT_TRUE(fJournal.WaitUntil([&] {
        return fJournal.Count("left", "draw") && fJournal.Count("right", "draw") &&
               fJournal.Count("inner", "draw");
    }));
    {
        // The window thread appends to the same journal, so the events are read under its lock.
        // The enclosing block gives the lock back before the waits for the screen, during which
        // the window thread may need to record again.
        std::lock_guard<std::mutex> guard(fJournal.lock);
        for (const Journal::Event& e : fJournal.events) {
            BRect bounds = e.view == "left"    ? left->Bounds()
                           : e.view == "right" ? right->Bounds()
                                               : inner->Bounds();
            // This runs over every event and not just the first of each view, so a later draw with
            // a partial rectangle would fail as well. It counts on the three views recording
            // nothing but draws here.
            EXPECT_EQ(e.rect, bounds) << e.view;
            EXPECT_EQ(e.thread, window->Thread()) << "drawn off the window thread";
        }
    }
    // The shared edge 119.25 belongs to the later sibling: no gap.
    EXPECT_TRUE(WaitForScreen(118, 50, kRed)) << SavedScreen("show");
    // Column 119 contains the shared edge and must be green, while column 118 beside it is still
    // red. A gap would show neither colour at one of the two.
    EXPECT_TRUE(WaitForScreen(119, 50, kGreen)) << SavedScreen("show");
    EXPECT_TRUE(WaitForScreen(20, 20, kBlue)) << SavedScreen("show");
    EXPECT_TRUE(WaitForScreen(199, 99, kGreen)) << SavedScreen("show");
}

TEST_F(WindowTest, PulsesReachEveryPulseViewOnTheWindowThread)
{
    BWindow* window = OpenWindow();
    // The rate is a period in microseconds: 10000 asks for a pulse every 10 ms.
    window->SetPulseRate(10000);
    auto* outer = new RecordingView(fJournal, BRect(0, 0, 99, 99), "outer", B_PULSE_NEEDED, kRed);
    // nested hangs below outer and not directly in the window, so its pulses show that the whole
    // tree of views is walked.
    auto* nested = new RecordingView(fJournal, BRect(5, 5, 20, 20), "nested", B_PULSE_NEEDED, kRed);
    auto* quiet = new RecordingView(fJournal, BRect(100, 0, 199, 99), "quiet", 0, kRed);
    window->AddChild(outer);
    window->AddChild(quiet);
    outer->AddChild(nested);
    window->Show();

    ASSERT_TRUE(fJournal.WaitUntil([&] {
        return fJournal.Count("outer", "pulse") >= 5 && fJournal.Count("nested", "pulse") >= 5;
    })) << "pulses did not come at the set rate";
    // Count is called below with this lock held. The lock is a plain std::mutex, which a thread
    // can't take twice, so Count has to leave the locking to its caller.
    std::lock_guard<std::mutex> guard(fJournal.lock);
    // An absence proves something only after time has passed: by now the two other views have had
    // at least five pulses each, and quiet, which lacks B_PULSE_NEEDED, had the same chances.
    EXPECT_EQ(fJournal.Count("quiet", "pulse"), 0);
    for (const Journal::Event& e : fJournal.events)
        EXPECT_EQ(e.thread, window->Thread());
}

// Tells which kernel thread draws it, so a test can see that thread asleep.
class ThreadNamingView : public BView
{
public:
    ThreadNamingView() : BView(BRect(10, 0, 19, 9), "namer", B_FOLLOW_NONE, B_WILL_DRAW) {}
    // gettid gives the kernel's number for the thread, the one that names its directory under
    // /proc/self/task, which is what kernel_thread_sleeps looks up.
    void Draw(BRect) override { tid = gettid(); }
    // Written by the window thread and read by the test, hence atomic. Zero means that the view
    // has not drawn yet, as no thread has that number.
    std::atomic<pid_t> tid{0};
};

// Polls cond for up to 10 s: for states no one signals.
bool wait_until_true(const std::function<bool()>& cond)
{
    // The condition is tried before the clock is looked at, so one that already holds returns at
    // once, and one that doesn't is tried again about every millisecond.
    bigtime_t deadline = system_time() + 10000000;
    while (!cond()) {
        if (system_time() > deadline)
            return false;
        snooze(1000);
    }
    return true;
}

// Reads the state letter from the kernel's stat line for one thread of this process. If the thread
// is gone or the file can't be read, the line stays empty, no parenthesis is found and the answer
// is false.
bool kernel_thread_sleeps(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The thread's name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last closing one. In "812 (a) b) S 1" that is the one before " S", and the
    // state letter stands two characters further on. 'S' is a sleep that can be interrupted.
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Handles each message slowly, so that a flood keeps the window's queue full.
class SlowHandler : public BHandler
{
public:
    void MessageReceived(BMessage*) override
    {
        // Spins for 200 microseconds and does not sleep, so the window thread stays busy
        // throughout. At a pulse period of 1000 microseconds, about five such messages fill one
        // period.
        bigtime_t until = system_time() + 200;
        while (system_time() < until) {
        }
    }
};

TEST_F(WindowTest, ANewPulseRateReachesAWindowWaitingForItsNextPulse)
{
    BWindow* window = OpenWindow();
    // 3600 million microseconds are one hour. No pulse can fall due by itself while the test runs,
    // so pulses seen later must come from the new rate.
    window->SetPulseRate(3600000000LL);
    window->AddChild(new RecordingView(fJournal, BRect(0, 0, 9, 9), "ticker", B_PULSE_NEEDED, kRed));
    auto* namer = new ThreadNamingView;
    window->AddChild(namer);
    window->Show();
    // The window's thread drew, then went to wait for a pulse an hour away.
    ASSERT_TRUE(wait_until_true([&] { return namer->tid != 0; }));
    // The rate may only change once the thread is really asleep. Changed earlier, it could be
    // picked up before the wait began, and the test would pass without any sleeper having been
    // woken.
    ASSERT_TRUE(wait_until_true([&] { return kernel_thread_sleeps(namer->tid); }));
    // Called from the test's own thread, without the window's lock, while the window sleeps
    // towards the old time. The call itself has to end that sleep.
    window->SetPulseRate(1000);
    // More than one pulse is asked for, so that a single wake-up isn't enough: the pulses have to
    // go on at the new period.
    EXPECT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count("ticker", "pulse") >= 3; }))
        << "the window slept on to the old pulse time";
}

TEST_F(WindowTest, PulsesKeepComingWhileTheQueueNeverEmpties)
{
    BWindow* window = OpenWindow();
    window->SetPulseRate(1000);
    window->AddChild(new RecordingView(fJournal, BRect(0, 0, 9, 9), "ticker", B_PULSE_NEEDED, kRed));
    // Lives on the test's stack, so it must be taken out of the window before the test returns,
    // and the flood that sends to it must have ended by then.
    SlowHandler slow;
    // A looper's handlers may only be changed while it is locked, hence the lock around both
    // AddHandler and RemoveHandler.
    ASSERT_TRUE(window->Lock());
    window->AddHandler(&slow);
    window->Unlock();
    window->Show();
    std::atomic<bool> stop{false};
    // Each send waits at most 100 ms for room in a full queue, so the loop comes back to look at
    // stop even if the window takes nothing more, and the join below can't hang on it.
    std::thread flood([&] {
        BMessenger target(&slow);
        BMessage busy('busy');
        while (!stop)
            target.SendMessage(&busy, static_cast<BHandler*>(nullptr), 100000);
    });
    // The result is kept and checked at the end. An ASSERT here would leave the function with the
    // thread still running, and destroying a std::thread that was not joined ends the whole
    // process.
    bool pulsed = fJournal.WaitUntil([&] { return fJournal.Count("ticker", "pulse") >= 5; });
    stop = true;
    flood.join();
    ASSERT_TRUE(window->Lock());
    window->RemoveHandler(&slow);
    window->Unlock();
    EXPECT_TRUE(pulsed) << "a full queue held the pulses back";
}

// Spends its first pulses busy, much longer than the pulse period, then
// goes idle so that the window can be locked again.
class SlowPulseView : public BView
{
public:
    SlowPulseView(Journal& journal)
        : BView(BRect(0, 0, 9, 9), "slow", B_FOLLOW_NONE, B_PULSE_NEEDED), fJournal(journal)
    {
    }
    void Pulse() override
    {
        // The first ten pulses are slow and journaled, the later ones return at once and leave no
        // event. The test waits for eight, so it must stay at ten or below.
        if (++fPulses > 10)
            return;
        // Busy for 20 ms against a period of 1 ms: about twenty pulses fall due during each call.
        // If each of them were queued as a message, the count taken below would climb far beyond
        // the two allowed.
        bigtime_t until = system_time() + 20000;
        while (system_time() < until) {
        }
        Journal::Event e{"slow", "pulse"};
        // The event has no field for a queue length, so clicks carries it. It is taken after the
        // busy time, when whatever piled up meanwhile is in the queue.
        e.clicks = Window()->CountQueuedMessages();
        fJournal.Add(e);
    }

private:
    Journal& fJournal;
    int fPulses = 0;
};

TEST_F(WindowTest, PulsesDoNotPileUpBehindASlowView)
{
    BWindow* window = OpenWindow();
    window->SetPulseRate(1000);
    window->AddChild(new SlowPulseView(fJournal));
    window->Show();
    ASSERT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count("slow", "pulse") >= 8; }));
    std::lock_guard<std::mutex> guard(fJournal.lock);
    for (const Journal::Event& e : fJournal.events)
        EXPECT_LE(e.clicks, 2) << "queued messages while pulsing";
}

TEST_F(WindowTest, MouseDownReachesTheDeepestViewInItsCoordinates)
{
    BWindow* window = OpenWindow();
    // On the screen parent covers columns 50 to 149 and cover begins at 140, so they overlap in
    // columns 140 to 149. cover is added after parent and therefore lies on top there. child sits
    // inside parent, from 60, 30 to 89, 59 on the screen.
    auto* parent = new RecordingView(fJournal, BRect(50, 20, 149, 79), "parent", 0, kRed);
    auto* child = new RecordingView(fJournal, BRect(10, 10, 39, 39), "child", B_NAVIGABLE, kGreen);
    auto* cover = new RecordingView(fJournal, BRect(140, 0, 199, 99), "cover", 0, kBlue);
    window->AddChild(parent);
    window->AddChild(cover);
    parent->AddChild(child);
    window->Show();

    struct Case {
        float x, y;
        int32 clicks;
        const char* view;
        BPoint where;
    };
    // Each expected point is the click less the origins of the views above it. For the first, 70,
    // 45 less parent's 50, 20 and child's 10, 10 leaves 10, 15; for the last, 145, 50 less cover's
    // 140, 0 leaves 5, 50.
    const Case cases[] = {
        {70, 45, 1, "child", BPoint(10, 15)},
        {55, 25, 2, "parent", BPoint(5, 5)},
        // A later sibling lies on top of the parent's right edge.
        {145, 50, 1, "cover", BPoint(5, 50)},
    };
    for (const Case& c : cases) {
        // Cleared before each click, so that a count of one and a journal of exactly one event
        // speak of this click alone.
        fJournal.Clear();
        Click(c.x, c.y, c.clicks);
        ASSERT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count(c.view, "mouse") == 1; }))
            << c.view;
        std::lock_guard<std::mutex> guard(fJournal.lock);
        ASSERT_EQ(fJournal.events.size(), 1u) << "only the deepest view hears the click";
        const Journal::Event& e = fJournal.events[0];
        EXPECT_EQ(e.where, c.where) << c.view;
        EXPECT_EQ(e.messageWhere, c.where) << c.view;
        EXPECT_EQ(e.clicks, c.clicks) << c.view;
    }

    // The navigable child took the focus with its click; keys go there.
    ASSERT_TRUE(window->Lock());
    // The later clicks went to parent and cover, neither of them navigable, and so did not take
    // the focus away from child.
    EXPECT_EQ(window->CurrentFocus(), child);
    window->Unlock();
    fJournal.Clear();
    Key("x");
    ASSERT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count("child", "key") == 1; }));
    std::lock_guard<std::mutex> guard(fJournal.lock);
    EXPECT_EQ(fJournal.events[0].bytes, "x");
}

TEST_F(WindowTest, InputBeyondTheQueuesCapacityIsDeliveredWholeAndInOrder)
{
    BWindow* window = OpenWindow();
    auto* view = new RecordingView(fJournal, BRect(0, 0, 199, 99), "view", B_NAVIGABLE, kRed);
    window->AddChild(view);
    window->Show();
    // This click gives the navigable view the focus, so that the keys injected later go to it. Its
    // event is waited for and cleared, to leave the journal empty for the counting.
    Click(10, 10);
    ASSERT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count("view", "mouse") == 1; }));
    fJournal.Clear();

    // The window is busy (locked) while far more input arrives than its
    // queue holds: moves in a row merge, nothing else is lost.
    const int kKeys = 3 * B_LOOPER_PORT_DEFAULT_CAPACITY;
    ASSERT_TRUE(window->Lock());
    // Three moves in a row, with nothing between them, should arrive as one that carries the last
    // place, 5, 40.
    for (float y : {20.0f, 30.0f, 40.0f})
        fDisplay->InjectMouse(BPrivate::InputEvent::MouseMoved, 5, y, 1, 0);
    for (int i = 0; i < kKeys; i++) {
        char bytes[2] = {static_cast<char>('a' + i % 26), 0};
        fDisplay->InjectKey(bytes);
    }
    fDisplay->Click(50, 50);
    fDisplay->InjectMouse(BPrivate::InputEvent::MouseMoved, 5, 60, 1, 0);
    fDisplay->InjectMouse(BPrivate::InputEvent::MouseMoved, 5, 70, 1, 0);
    // The injected input is handed on while the window is still locked and can't take anything
    // out, so it has to pile up beyond the queue's capacity. After an unlock the window could keep
    // pace and the limit would never be reached.
    fDisplay->DispatchPending();
    window->Unlock();

    // One event for each key and three more: the merged move before the keys, the click, and the
    // merged move after it. The moves at either end must not merge with each other, since keys and
    // a click lie between them.
    const size_t kAll = kKeys + 3;
    ASSERT_TRUE(fJournal.WaitUntil([&] { return fJournal.events.size() >= kAll; }))
        << fJournal.events.size() << " of " << kAll;
    std::lock_guard<std::mutex> guard(fJournal.lock);
    // The wait above ends at kAll or more, so the exact size is checked separately: a move that
    // failed to merge would show up here as an extra event.
    ASSERT_EQ(fJournal.events.size(), kAll);
    EXPECT_EQ(fJournal.events.front().what, "move");
    EXPECT_EQ(fJournal.events.front().where, BPoint(5, 40));
    for (int i = 0; i < kKeys; i++) {
        // The letters run through the alphabet again and again, so a lost, doubled or swapped key
        // shows as a wrong letter at its index. The offset of one skips the merged move in front.
        const Journal::Event& e = fJournal.events[1 + i];
        ASSERT_EQ(e.what, "key") << i;
        EXPECT_EQ(e.bytes, std::string(1, static_cast<char>('a' + i % 26))) << i;
    }
    EXPECT_EQ(fJournal.events[kAll - 2].what, "mouse");
    EXPECT_EQ(fJournal.events.back().what, "move");
    EXPECT_EQ(fJournal.events.back().where, BPoint(5, 70));
}

TEST_F(WindowTest, QuitRequestClosesTheWindowAndLeavesTheScreen)
{
    BWindow* window = OpenWindow();
    window->AddChild(new RecordingView(fJournal, BRect(0, 0, 199, 99), "all", 0, kRed));
    window->Show();
    ASSERT_TRUE(WaitForScreen(100, 50, kRed)) << SavedScreen("before-quit");
    // Made while the window still exists. Afterwards it is the means to ask whether the window is
    // there, since the pointer must not be used once the window has deleted itself.
    BMessenger target(window);
    ASSERT_TRUE(target.IsValid());
    fWindow = nullptr; // it deletes itself
    BMessage quit(B_QUIT_REQUESTED);
    ASSERT_EQ(target.SendMessage(&quit, static_cast<BHandler*>(nullptr), 1000000), B_OK);
    bigtime_t deadline = system_time() + 10000000;
    while (target.IsValid() && system_time() < deadline)
        fJournal.WaitUntil([] { return false; }, std::chrono::milliseconds(5));
    EXPECT_FALSE(target.IsValid());
    // Removed from the display: its pixels are no longer shown.
    EXPECT_TRUE(WaitForScreen(100, 50, rgb_color{0, 0, 0, 255})) << SavedScreen("after-quit");
}

// Paints itself red from Pulse, outside any Draw.
class PulsePainter : public BView
{
public:
    PulsePainter() : BView(BRect(20, 20, 59, 59), "painter", B_FOLLOW_NONE, B_PULSE_NEEDED)
    {
        // The blue background makes the edge of the red square visible: what Pulse doesn't fill
        // stays blue.
        SetViewColor(0, 0, 255);
    }
    void Pulse() override
    {
        SetHighColor(255, 0, 0);
        // Ten by ten pixels, both ends included. With the view at 20, 20 they cover 25 to 34 on
        // the screen, so the test finds red at 25 and 34 and blue at 35.
        FillRect(BRect(5, 5, 14, 14));
    }
};

TEST_F(WindowTest, DrawingInPulseIsPresented)
{
    BWindow* window = OpenWindow();
    window->SetPulseRate(20000);
    window->AddChild(new PulsePainter);
    window->Show();
    EXPECT_TRUE(WaitForScreen(25, 25, kRed)) << SavedScreen("pulse");
    EXPECT_TRUE(WaitForScreen(34, 34, kRed)) << SavedScreen("pulse");
    EXPECT_TRUE(WaitForScreen(35, 35, kBlue)) << SavedScreen("pulse");
}

// Copies its box image to (10, 10) outside Draw on each 'copy', as the
// panels copy their composed boxes every pulse.
class BoxCopier : public BView
{
public:
    explicit BoxCopier(const BBitmap* box)
        : BView(BRect(0, 0, 199, 99), "copier", B_FOLLOW_NONE, 0), fBox(box)
    {
        SetViewColor(0, 0, 255);
    }
    void MessageReceived(BMessage* message) override
    {
        if (message->what == 'copy') {
            // The target is 10 by 5 pixels, just like the boxes the tests hand in, so the copy is
            // one to one and box pixel x, y lands at 10 + x, 10 + y.
            DrawBitmap(fBox, BRect(10, 10, 19, 14));
        } else if (message->what == 'over') {
            SetHighColor(255, 0, 0);
            // Covers columns 12 to 30 of rows 11 and 12: partly on the box, which ends at column
            // 19, and partly beyond it. Pixel 13, 11 can thus show the box restored and 25, 11 the
            // fill left alone.
            FillRect(BRect(12, 11, 30, 12));
        } else
            BView::MessageReceived(message);
    }

private:
    // Not owned. It is read only while a 'copy' message is handled, so the box has to live until
    // the last of those is done.
    const BBitmap* fBox;
};

// A box copied again as it is presents a frame that shows nothing new; a
// changed pixel presents that pixel only. The screen holds the box's pixels,
// alpha included, as a plain copy leaves them.
TEST_F(WindowTest, ABoxCopiedAgainPresentsOnlyThePixelsThatChanged)
{
    BBitmap box(BRect(0, 0, 9, 4), B_RGBA32);
    auto* bits = static_cast<uint32*>(box.Bits());
    // Rows are stepped by BytesPerRow, which may exceed the width in use, divided by four because
    // the pixels are addressed as 32-bit words.
    const int stride = box.BytesPerRow() / 4;
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 10; x++)
            bits[y * stride + x] = x == 3 && y == 2 ? 0x80402010u : 0xff000000u | (x * 20 << 8) | y;
    BWindow* window = OpenWindow();
    auto* copier = new BoxCopier(&box);
    window->AddChild(copier);
    window->Show();
    ASSERT_TRUE(WaitForScreen(5, 5, kBlue)) << SavedScreen("first");
    auto copy = [&] { return DamageOf(window, 'copy', copier); };
    // Joins the damage into one rectangle given as x, y, width and height, so the test doesn't
    // depend on how the damage is cut up. Without any damage it gives four zeros.
    auto covers = [](const std::vector<BPrivate::ScreenRect>& damage) {
        BPrivate::ScreenRect all{};
        if (!damage.empty())
            all = damage[0];
        for (const auto& r : damage) {
            // The far edges are worked out before x and y move, because the old width counts from
            // the old x. From 0, 0, 2, 2 and 5, 1, 3, 1 come the far edges 8 and 2, so the result
            // is 0, 0, 8, 2.
            int x1 = std::max(all.x + all.width, r.x + r.width);
            int y1 = std::max(all.y + all.height, r.y + r.height);
            all.x = std::min(all.x, r.x);
            all.y = std::min(all.y, r.y);
            all.width = x1 - all.x;
            all.height = y1 - all.y;
        }
        return std::vector<int>{all.x, all.y, all.width, all.height};
    };

    EXPECT_EQ(covers(copy()), (std::vector<int>{10, 10, 10, 5}));
    BPrivate::HeadlessCapture screen = fDisplay->Capture();
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(screen.Pixel(10 + x, 10 + y), bits[y * stride + x]) << x << "," << y;
    EXPECT_EQ(screen.Pixel(20, 10), 0xff0000ffu) << "nothing beyond the box";

    EXPECT_TRUE(copy().empty()) << "the same box again changes nothing";

    bits = static_cast<uint32*>(box.Bits());
    bits[4 * stride + 7] = 0xffffffffu;
    // Box pixel 7, 4 lies at 17, 14 on the screen, and a single changed pixel must give a
    // rectangle of one by one.
    EXPECT_EQ(covers(copy()), (std::vector<int>{17, 14, 1, 1}));
    EXPECT_EQ(fDisplay->Capture().Pixel(17, 14), 0xffffffffu);
}

// A box copied once is known to be in place until something else draws
// there: drawn over, the same box copied again must show again.
TEST_F(WindowTest, ABoxDrawnOverShowsAgainWhenCopiedAgain)
{
    BBitmap box(BRect(0, 0, 9, 4), B_RGBA32, true);
    auto* painter = new BView(BRect(0, 0, 9, 4), "box", B_FOLLOW_NONE, B_WILL_DRAW);
    box.AddChild(painter);
    ASSERT_TRUE(box.Lock());
    painter->SetLowColor(0, 255, 0);
    painter->FillRect(painter->Bounds(), B_SOLID_LOW);
    box.Unlock();
    BWindow* window = OpenWindow();
    auto* copier = new BoxCopier(&box);
    window->AddChild(copier);
    window->Show();
    ASSERT_TRUE(WaitForScreen(5, 5, kBlue)) << SavedScreen("first");
    // Counts presents before posting, for the same reason as DamageOf, and captures only after the
    // frame is out, so each capture shows the state after its own message.
    auto send = [&](uint32 what) {
        int64 presents = fDisplay->PresentCount();
        EXPECT_EQ(window->PostMessage(what, copier), B_OK);
        EXPECT_TRUE(fDisplay->WaitForPresents(presents + 1, 10000000));
        return fDisplay->Capture();
    };
    EXPECT_EQ(send('copy').Pixel(13, 11), 0xff00ff00u);
    // The repeat matters: by now the same pixels are already on the screen, and the fill that
    // follows must undo whatever is remembered about that.
    EXPECT_EQ(send('copy').Pixel(13, 11), 0xff00ff00u);
    BPrivate::HeadlessCapture over = send('over');
    EXPECT_EQ(over.Pixel(13, 11), 0xffff0000u);
    EXPECT_EQ(over.Pixel(25, 11), 0xffff0000u);
    BPrivate::HeadlessCapture again = send('copy');
    EXPECT_EQ(again.Pixel(13, 11), 0xff00ff00u) << SavedScreen("again");
    EXPECT_EQ(again.Pixel(25, 11), 0xffff0000u) << "beyond the box the fill stays";
    // The view is taken out and deleted here, while the box it belongs to still exists.
    box.RemoveChild(painter);
    delete painter;
}

// Composes two boxes anew and copies them to their places on every pulse,
// as the panels do; the second box's colour is the test's to change.
class PulsedBoxes : public BView
{
public:
    // Both ends count, so kFirst is 40 by 20 pixels and kSecond 60 by 30. Each bitmap is its
    // rectangle moved to the origin, which makes the copies in Pulse one to one.
    static constexpr BRect kFirst{10, 10, 49, 29};
    static constexpr BRect kSecond{100, 50, 159, 79};

    PulsedBoxes()
        : BView(BRect(0, 0, 199, 99), "boxes", B_FOLLOW_NONE, B_PULSE_NEEDED),
          fFirst(kFirst.OffsetToCopy(0, 0), B_RGBA32, true),
          fSecond(kSecond.OffsetToCopy(0, 0), B_RGBA32, true)
    {
        SetViewColor(0, 0, 255);
        fFirst.AddChild(new BView(fFirst.Bounds(), "first", B_FOLLOW_NONE, 0));
        fSecond.AddChild(new BView(fSecond.Bounds(), "second", B_FOLLOW_NONE, 0));
    }
    void Pulse() override
    {
        // Both boxes are drawn from scratch on each pulse, even if nothing about them differs. The
        // savings the test looks for must therefore come from comparing the result, not from
        // skipping the work.
        Compose(fFirst, {0, 160, 0, 255});
        Compose(fSecond, fSecondRed.load() ? kRed : rgb_color{200, 200, 0, 255});
        DrawBitmap(&fFirst, kFirst);
        DrawBitmap(&fSecond, kSecond);
    }
    // Set by the test's thread and read by the window thread in Pulse, so it is atomic and no lock
    // is needed.
    std::atomic<bool> fSecondRed{false};

private:
    // Relies on the box having the one view added in the constructor. The drawing is done under
    // the box's lock, and Sync comes before the unlock so that the drawing is finished when Pulse
    // copies the box.
    static void Compose(BBitmap& box, rgb_color color)
    {
        box.Lock();
        BView* view = box.ChildAt(0);
        view->SetLowColor(color);
        view->FillRect(view->Bounds(), B_SOLID_LOW);
        view->SetHighColor(255, 255, 255);
        view->DrawString("box", BPoint(4, 14));
        view->Sync();
        box.Unlock();
    }

    BBitmap fFirst;
    BBitmap fSecond;
};

// The screen is told of exactly what changed: a pulse that draws the same
// boxes again presents nothing, and one that changes a box presents that
// box alone.
TEST_F(WindowTest, APulseChangingNothingPresentsNothingAndOneChangingABoxPresentsThatBox)
{
    BWindow* window = OpenWindow();
    window->SetPulseRate(10000);
    auto* boxes = new PulsedBoxes;
    window->AddChild(boxes);
    window->Show();
    // Both boxes must be on the screen before any damage is measured, or their first appearance
    // would count as a change.
    ASSERT_TRUE(WaitForScreen(12, 12, {0, 160, 0, 255})) << SavedScreen("first");
    ASSERT_TRUE(WaitForScreen(102, 52, {200, 200, 0, 255})) << SavedScreen("first");
    auto* core = static_cast<BPrivate::DisplayCore*>(BPrivate::DisplayServer::Get());
    // Every pulse draws, so each one counts as a present, changed or not.
    auto damageOfPulses = [&](int pulses) {
        core->TakeDamage();
        EXPECT_TRUE(fDisplay->WaitForPresents(fDisplay->PresentCount() + pulses, 10000000));
        return core->TakeDamage();
    };
    std::vector<BPrivate::ScreenRect> still = damageOfPulses(5);
    // The text after the check is only put together when the check fails. The list then has at
    // least one entry, so still[0] is valid.
    EXPECT_TRUE(still.empty()) << still.size() << " rectangles, the first at " << still[0].x
                               << "," << still[0].y;

    core->TakeDamage();
    boxes->fSecondRed = true;
    ASSERT_TRUE(WaitForScreen(102, 52, kRed)) << SavedScreen("changed");
    // Three more frames after the red has been seen, so that any further damage, wrongly reported
    // by later pulses, would also land in the list taken next.
    EXPECT_TRUE(fDisplay->WaitForPresents(fDisplay->PresentCount() + 3, 10000000));
    std::vector<BPrivate::ScreenRect> changed = core->TakeDamage();
    ASSERT_FALSE(changed.empty());
    // The bounds start inside out, so the first rectangle sets all four. This needs at least one
    // rectangle, which the ASSERT above makes sure of.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const BPrivate::ScreenRect& r : changed) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    EXPECT_EQ((std::vector<int>{x0, y0, x1 - x0, y1 - y0}), (std::vector<int>{100, 50, 60, 30}))
        << "the second box and nothing else";
    EXPECT_TRUE(damageOfPulses(3).empty()) << "changed once, presented once";
    // Green 160 is 0xa0 in the pixel word.
    EXPECT_EQ(fDisplay->Capture().Pixel(12, 12), 0xff00a000u) << "the first box stays";
}

// A pulse is a frame even when no view draws in it: those who wait for
// frames count pulses by them. It shows nothing.
TEST_F(WindowTest, APulseThatDrawsNothingIsAnEmptyFrame)
{
    BWindow* window = OpenWindow();
    window->SetPulseRate(10000);
    window->AddChild(new RecordingView(fJournal, BRect(0, 0, 199, 99), "quiet",
                                       B_WILL_DRAW | B_PULSE_NEEDED, kGreen));
    window->Show();
    ASSERT_TRUE(WaitForScreen(100, 50, kGreen)) << SavedScreen("first");
    auto* core = static_cast<BPrivate::DisplayCore*>(BPrivate::DisplayServer::Get());
    // The view's first appearance is dropped here, so the five frames that follow have to add no
    // damage at all.
    core->TakeDamage();
    EXPECT_TRUE(fDisplay->WaitForPresents(fDisplay->PresentCount() + 5, 10000000));
    EXPECT_TRUE(core->TakeDamage().empty());
    std::lock_guard<std::mutex> guard(fJournal.lock);
    EXPECT_GE(fJournal.Count("quiet", "pulse"), 5);
}

// Two boxes side by side sharing their edge column, as the buttons do, the
// left one's edge red and the right one's green: whichever is copied last
// shows there, however often the two were copied before.
TEST_F(WindowTest, NeighbouringBoxesSharingAColumnShowTheOneCopiedLast)
{
    // Composed through a view, as the panels compose their boxes: such
    // pixels have a name, and a copy of them is known to be in place.
    auto make = [](rgb_color edge, float edgeColumn) {
        auto box = std::make_unique<BBitmap>(BRect(0, 0, 9, 4), B_RGBA32, true);
        auto* view = new BView(box->Bounds(), "box", B_FOLLOW_NONE, 0);
        box->AddChild(view);
        box->Lock();
        view->SetHighColor(32, 32, 32);
        view->FillRect(view->Bounds());
        view->SetHighColor(edge);
        // The left and right ends are the same column and both ends count, so this fills exactly
        // one column over all five rows.
        view->FillRect(BRect(edgeColumn, 0, edgeColumn, 4));
        view->Sync();
        box->Unlock();
        return box;
    };
    // The red edge is the last column of the left box and the green one the first column of the
    // right box. Copied to columns 10 to 19 and 19 to 28, both land on column 19.
    std::unique_ptr<BBitmap> left = make(kRed, 9), right = make(kGreen, 0);

    class Pair : public BView
    {
    public:
        Pair(const BBitmap* left, const BBitmap* right)
            : BView(BRect(0, 0, 199, 99), "pair", B_FOLLOW_NONE, 0), fLeft(left), fRight(right)
        {
            SetViewColor(0, 0, 255);
        }
        void MessageReceived(BMessage* message) override
        {
            // For 'both' the left box is copied first and the right one over it, so column 19 ends
            // green. 'left' or 'rght' alone leaves that box's own edge there.
            if (message->what == 'both' || message->what == 'left')
                DrawBitmap(fLeft, BRect(10, 10, 19, 14));
            if (message->what == 'both' || message->what == 'rght')
                DrawBitmap(fRight, BRect(19, 10, 28, 14));
            if (message->what != 'both' && message->what != 'left' && message->what != 'rght')
                BView::MessageReceived(message);
        }

    private:
        const BBitmap* fLeft;
        const BBitmap* fRight;
    };
    BWindow* window = OpenWindow();
    auto* pair = new Pair(left.get(), right.get());
    window->AddChild(pair);
    window->Show();
    ASSERT_TRUE(WaitForScreen(5, 5, kBlue)) << SavedScreen("first");
    auto send = [&](uint32 what) {
        int64 presents = fDisplay->PresentCount();
        EXPECT_EQ(window->PostMessage(what, pair), B_OK);
        EXPECT_TRUE(fDisplay->WaitForPresents(presents + 1, 10000000));
        return fDisplay->Capture();
    };
    // Repeats are mixed with changes of turn on purpose. In the third step the left box was copied
    // just before, yet its edge lies under the right one's, so taking it as still in place would
    // leave green where red is due.
    const struct {
        uint32 what;
        uint32 edge;
    } steps[] = {{'both', 0xff00ff00u}, {'both', 0xff00ff00u}, {'left', 0xffff0000u},
                 {'left', 0xffff0000u}, {'both', 0xff00ff00u}, {'left', 0xffff0000u},
                 {'rght', 0xff00ff00u}, {'both', 0xff00ff00u}};
    for (size_t i = 0; i < std::size(steps); i++) {
        BPrivate::HeadlessCapture screen = send(steps[i].what);
        EXPECT_EQ(screen.Pixel(19, 12), steps[i].edge) << "step " << i << " " << SavedScreen("pair");
        // Columns 18 and 20 belong to one box each and must stay grey, 0x20 in each colour,
        // whichever box came last.
        EXPECT_EQ(screen.Pixel(18, 12), 0xff202020u) << "step " << i;
        EXPECT_EQ(screen.Pixel(20, 12), 0xff202020u) << "step " << i;
    }
}

// Neighbours that share an edge column and whose pixels have no name (a
// button lit by writing its pixels through Bits()) take turns at that
// column on every redraw; the screen holds the same pixels after each one,
// so a redraw of both presents nothing, and a change still shows.
TEST_F(WindowTest, NeighboursRedrawnAsTheyWereChangeNothingOnTheScreen)
{
    // Pixels are written straight into the bitmap's memory, with no view and no drawing calls,
    // which is what sets these boxes apart from those in the test before.
    auto make = [](uint32 edge, int edgeColumn) {
        auto box = std::make_unique<BBitmap>(BRect(0, 0, 9, 4), B_RGBA32);
        auto* bits = static_cast<uint32*>(box->Bits());
        const int stride = box->BytesPerRow() / 4;
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 10; x++)
                bits[y * stride + x] = x == edgeColumn ? edge : 0xff202020u;
        return box;
    };
    std::unique_ptr<BBitmap> left = make(0xffff0000u, 9), right = make(0xff00ff00u, 0);

    class Pair : public BView
    {
    public:
        Pair(const BBitmap* left, const BBitmap* right)
            : BView(BRect(0, 0, 199, 99), "pair", B_FOLLOW_NONE, 0), fLeft(left), fRight(right)
        {
            SetViewColor(0, 0, 255);
        }
        void MessageReceived(BMessage* message) override
        {
            if (message->what != 'both') {
                BView::MessageReceived(message);
                return;
            }
            // Within one message column 19 turns red and then green again. Only the state at the
            // end of the frame may be compared with the screen, or each redraw would report that
            // column.
            DrawBitmap(fLeft, BRect(10, 10, 19, 14));
            DrawBitmap(fRight, BRect(19, 10, 28, 14));
        }

    private:
        const BBitmap* fLeft;
        const BBitmap* fRight;
    };
    BWindow* window = OpenWindow();
    auto* pair = new Pair(left.get(), right.get());
    window->AddChild(pair);
    window->Show();
    ASSERT_TRUE(WaitForScreen(5, 5, kBlue)) << SavedScreen("first");
    auto both = [&] { return DamageOf(window, 'both', pair); };
    EXPECT_FALSE(both().empty()) << "the first copy shows";
    for (int round = 0; round < 3; round++) {
        std::vector<BPrivate::ScreenRect> damage = both();
        EXPECT_TRUE(damage.empty()) << "round " << round << ": " << damage.size()
                                    << " rectangles, the first " << damage[0].width << " wide";
    }
    EXPECT_EQ(fDisplay->Capture().Pixel(19, 12), 0xff00ff00u) << "the one copied last";

    auto* bits = static_cast<uint32*>(left->Bits());
    // Row 2, column 4 of the left box, away from the shared column. On the screen that is 14, 12.
    bits[2 * (left->BytesPerRow() / 4) + 4] = 0xffffffffu;
    std::vector<BPrivate::ScreenRect> changed = both();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ((std::vector<int>{changed[0].x, changed[0].y, changed[0].width, changed[0].height}),
              (std::vector<int>{14, 12, 1, 1}))
        << "the changed pixel alone";
    EXPECT_EQ(fDisplay->Capture().Pixel(14, 12), 0xffffffffu);
}

// Installs its slice of a shared background on its first Draw, as the
// panels do.
class Panel : public BView
{
public:
    Panel(BRect frame, const BBitmap* background, uint32 options, BRect dst = BRect())
        : BView(frame, "panel", B_FOLLOW_NONE, B_WILL_DRAW), fBackground(background),
          fOptions(options), fDst(dst)
    {
        SetViewColor(0, 0, 0);
    }
    void Draw(BRect update) override
    {
        // Done once only: the Invalidate below brings another Draw, and without the flag each Draw
        // would ask for the next without end.
        if (fFirst) {
            fFirst = false;
            // Frame is in the window's coordinates, and the background is as large as the window,
            // so it picks the part lying right beneath the panel. Without a valid fDst, the first
            // update rectangle becomes the place the slice is mapped to.
            SetViewBitmap(fBackground, Frame(), fDst.IsValid() ? fDst : update,
                          B_FOLLOW_TOP | B_FOLLOW_LEFT, fOptions);
            // The view bitmap was set during a Draw whose background was already laid down in the
            // view colour, so another pass is needed to show it.
            Invalidate();
        }
    }

private:
    const BBitmap* fBackground;
    uint32 fOptions;
    BRect fDst;
    bool fFirst = true;
};

// A window-sized background whose every pixel differs from its neighbours.
std::unique_ptr<BBitmap> make_background()
{
    auto bitmap = std::make_unique<BBitmap>(BRect(0, 0, 199, 99), B_RGBA32);
    auto* row = static_cast<uint8*>(bitmap->Bits());
    for (int y = 0; y < 100; y++) {
        auto* p = reinterpret_cast<uint32_t*>(row + y * bitmap->BytesPerRow());
        // Red holds x, green twice y and blue seven times x, cut to a byte. Pixel 30, 40 has 30,
        // 80 and 210, which makes 0xff1e50d2. With x up to 199 and y up to 99, red and green fit
        // their bytes.
        for (int x = 0; x < 200; x++)
            p[x] =
                0xff000000u | uint32_t(x) << 16 | uint32_t(y * 2) << 8 | uint32_t((x * 7) & 0xff);
    }
    return bitmap;
}

TEST_F(WindowTest, PanelsSharingFractionalEdgesShowTheBackgroundSeamlessly)
{
    std::unique_ptr<BBitmap> background = make_background();
    BWindow* window = OpenWindow();
    // The screen division of the face, at 200 x 100.
    const float b = 99, r = 199;
    // These come to 16.5 for top, 74.25 for mid and 149.25 for split, so each inner edge runs
    // through the middle of a pixel. Neighbours use the very same value, and that pixel must come
    // from the background whichever of them draws it.
    const float top = b / 24 * 4, mid = b / 24 * 18, split = r / 32 * 24;
    const BRect frames[] = {BRect(0, 0, r, top), BRect(0, top, split, mid),
                            BRect(split, top, r, mid), BRect(0, mid, split, b),
                            BRect(split, mid, r, b)};
    for (const BRect& f : frames)
        window->AddChild(new Panel(f, background.get(), B_TILE_BITMAP));
    int64 before = fDisplay->PresentCount();
    window->Show();
    ASSERT_TRUE(fDisplay->WaitForPresents(before + 1, 10000000));

    // Every screen pixel is the background's pixel beneath it.
    bool same = false;
    // The first frame may still show the view colour, because each panel installs its bitmap only
    // in its first Draw. Up to 50 captures are compared, with a wait of at most 200 ms between
    // them, about 10 seconds in all.
    for (int attempt = 0; attempt < 50 && !same; attempt++) {
        BPrivate::HeadlessCapture screen = fDisplay->Capture();
        same = true;
        for (int y = 0; y < 100 && same; y++) {
            for (int x = 0; x < 200 && same; x++)
                same = screen.Pixel(x, y) == iface_test::pixel_of(*background, x, y);
        }
        if (!same)
            fDisplay->WaitForPresents(fDisplay->PresentCount() + 1, 200000);
    }
    EXPECT_TRUE(same) << SavedScreen("panels");
}

TEST_F(WindowTest, ViewBitmapTilesOrLeavesTheViewColour)
{
    std::unique_ptr<BBitmap> background = make_background();
    struct Case {
        uint32 options;
        bool tileX, tileY;
    };
    const Case cases[] = {
        {B_TILE_BITMAP, true, true}, {B_TILE_BITMAP_X, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        // A fresh window for each case, closed at the end of the loop, so no tile of one case can
        // be left on the screen for the next.
        BWindow* window = OpenWindow();
        // A 10 x 10 slice at (30, 40) of the background, mapped 1:1 onto the
        // view's top left corner and repeated as asked.
        auto* view = new BView(BRect(30, 40, 69, 59), "tiled", B_FOLLOW_NONE, B_WILL_DRAW);
        view->SetViewColor(0, 0, 0);
        window->AddChild(view);
        view->SetViewBitmap(background.get(), BRect(30, 40, 39, 49), BRect(0, 0, 9, 9),
                            B_FOLLOW_TOP | B_FOLLOW_LEFT, c.options);
        int64 before = fDisplay->PresentCount();
        window->Show();
        ASSERT_TRUE(fDisplay->WaitForPresents(before + 1, 10000000));
        // The view's top left pixel belongs to the first tile, which is painted under all three
        // options, so waiting for it works in each case.
        ASSERT_TRUE(WaitForScreen(30, 40, iface_test::color_at(*background, 30, 40)));
        BPrivate::HeadlessCapture screen = fDisplay->Capture();
        for (int y = 0; y < 20; y++) {
            for (int x = 0; x < 40; x++) {
                // The first tile is always painted, and others only along the repeated axes. With
                // B_TILE_BITMAP_X, 25, 5 is painted and takes background pixel 35, 45, whereas 25,
                // 15 keeps the black view colour.
                bool painted = (x < 10 || c.tileX) && (y < 10 || c.tileY);
                uint32_t want = painted
                                    ? iface_test::pixel_of(*background, 30 + x % 10, 40 + y % 10)
                                    : 0xff000000u;
                ASSERT_EQ(screen.Pixel(30 + x, 40 + y), want)
                    << "options " << c.options << " at " << x << "," << y << " "
                    << SavedScreen("tile");
            }
        }
        CloseWindow();
    }
}

TEST_F(WindowTest, ViewBitmapScalesItsSourceOntoASmallerDestinationAndTiles)
{
    // A 20 x 10 slice, red on the left and blue on the right, mapped onto a
    // 10 x 5 destination and repeated over a 40 x 20 view: what a panel
    // shows when its first Draw covers only part of it.
    auto source = std::make_unique<BBitmap>(BRect(0, 0, 19, 9), B_RGBA32);
    auto* bits = static_cast<uint8*>(source->Bits());
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 20; x++)
            reinterpret_cast<uint32_t*>(bits + y * source->BytesPerRow())[x] =
                x < 10 ? 0xffff0000u : 0xff0000ffu;
    }
    BWindow* window = OpenWindow();
    auto* view = new BView(BRect(30, 40, 69, 59), "scaled", B_FOLLOW_NONE, B_WILL_DRAW);
    // Green occurs nowhere in the source, so any spot the tiles fail to cover can't pass for red
    // or blue.
    view->SetViewColor(0, 255, 0);
    // Twenty columns shrink to ten, so each tile is red in its columns 0 to 4 and blue in 5 to 9,
    // and four tiles fit across and down the view.
    view->SetViewBitmap(source.get(), source->Bounds(), BRect(0, 0, 9, 4),
                        B_FOLLOW_TOP | B_FOLLOW_LEFT, B_TILE_BITMAP);
    window->AddChild(view);
    window->Show();
    // What counts is x modulo 10: 17 gives 7, which is blue, and 31 gives 1, which is red. No
    // probe falls on columns 4 or 5 of a tile, where scaling might blend the two colours.
    const struct {
        int x, y;
        rgb_color color;
    } probes[] = {{0, 0, kRed},  {3, 4, kRed},   {7, 0, kBlue},  {9, 4, kBlue},
                  {10, 5, kRed}, {17, 6, kBlue}, {31, 19, kRed}, {39, 19, kBlue}};
    for (const auto& p : probes) {
        EXPECT_TRUE(WaitForScreen(30 + p.x, 40 + p.y, p.color))
            << p.x << "," << p.y << " " << SavedScreen("scaled-tile");
    }
}

} // namespace
