// A headless display and a window under test, and views that record what
// the window does to them. The test thread is the main thread: it injects
// input and hands it to the window with DispatchPending.
#pragma once

#include "InterfaceTestSupport.h"

#include <OS.h>
#include <View.h>
#include <Window.h>

#include "display/HeadlessDisplay.h"

#include <atomic>
#include <vector>

namespace iface_test
{

// Set before anything opens the display: one screen size per test program.
inline const bool kHeadlessEnvironment = [] {
    ::setenv("TEMBRA_DISPLAY", "headless", 1);
    ::setenv("TEMBRA_SCREEN_SIZE", "200x100", 1);
    return true;
}();

// What the window did to the recording views; any thread.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;

    struct Event {
        Event(std::string v, std::string w) : view(std::move(v)), what(std::move(w)) {}
        std::string view;
        std::string what; // "draw", "pulse", "mouse", "move", "key"
        BRect rect;       // draw: the update rectangle
        BPoint where;     // mouse: the hook's point
        BPoint messageWhere;
        int32 clicks = 0;
        std::string bytes;
        thread_id thread = -1;
    };
    std::vector<Event> events;

    void Add(Event e)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(std::move(e));
        }
        changed.notify_all();
    }
    int Count(const std::string& view, const std::string& what)
    {
        int n = 0;
        for (const Event& e : events)
            n += e.view == view && e.what == what;
        return n;
    }
    // Waits, bounded, until pred holds on the events.
    bool WaitUntil(std::function<bool()> pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, pred);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
    }
};

class RecordingView : public BView
{
public:
    RecordingView(Journal& journal, BRect frame, const char* name, uint32 flags, rgb_color color)
        : BView(frame, name, B_FOLLOW_NONE, flags), fJournal(journal)
    {
        SetViewColor(color);
    }

    void Draw(BRect update) override
    {
        Journal::Event e{Name(), "draw"};
        e.rect = update;
        e.thread = find_thread(nullptr);
        fJournal.Add(e);
    }
    void Pulse() override
    {
        Journal::Event e{Name(), "pulse"};
        e.thread = find_thread(nullptr);
        fJournal.Add(e);
    }
    void MouseDown(BPoint where) override
    {
        Journal::Event e{Name(), "mouse"};
        e.where = where;
        BMessage* m = Window()->CurrentMessage();
        if (m != nullptr) {
            m->FindPoint("where", &e.messageWhere);
            m->FindInt32("clicks", &e.clicks);
        }
        fJournal.Add(e);
    }
    void MouseMoved(BPoint where, uint32, const BMessage*) override
    {
        Journal::Event e{Name(), "move"};
        e.where = where;
        fJournal.Add(e);
    }
    void KeyDown(const char* bytes, int32 numBytes) override
    {
        Journal::Event e{Name(), "key"};
        e.bytes.assign(bytes, numBytes);
        fJournal.Add(e);
    }

private:
    Journal& fJournal;
};

class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDisplay = BPrivate::HeadlessDisplay::Get();
        ASSERT_NE(fDisplay, nullptr);
    }
    void TearDown() override { CloseWindow(); }

    // A window over the whole 200 x 100 screen, not shown yet.
    BWindow* OpenWindow()
    {
        fWindow = new BWindow(BRect(0, 0, 199, 99), "test", B_NO_BORDER_WINDOW_LOOK,
                              B_NORMAL_WINDOW_FEEL, 0);
        return fWindow;
    }
    void CloseWindow()
    {
        if (fWindow != nullptr && fWindow->Lock())
            fWindow->Quit();
        fWindow = nullptr;
    }

    void Click(float x, float y, int32 clicks = 1)
    {
        fDisplay->InjectMouse(BPrivate::InputEvent::MouseDown, x, y, clicks);
        fDisplay->InjectMouse(BPrivate::InputEvent::MouseUp, x, y, clicks);
        fDisplay->DispatchPending();
    }
    void Key(const char* bytes)
    {
        fDisplay->InjectKey(bytes);
        fDisplay->DispatchPending();
    }

    // Waits until the screen pixel shows the colour (premultiplied ARGB).
    bool WaitForScreen(int x, int y, rgb_color c)
    {
        uint32_t want = 0xff000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
        bigtime_t deadline = system_time() + 10000000;
        while (system_time() < deadline) {
            int64 presents = fDisplay->PresentCount();
            if (fDisplay->Capture().Pixel(x, y) == want)
                return true;
            fDisplay->WaitForPresents(presents + 1, 200000);
        }
        return false;
    }
    std::string SavedScreen(const char* name)
    {
        std::string path = (fTemp.Path() / (std::string(name) + ".png")).string();
        fDisplay->SavePNG(path.c_str());
        return "screen: " + path;
    }

    TempDir fTemp;
    BPrivate::HeadlessDisplay* fDisplay = nullptr;
    BWindow* fWindow = nullptr;
    Journal fJournal;
};

} // namespace iface_test
