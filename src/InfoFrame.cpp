/*
 * Turns the controller's values into text and paints them into boxes laid out in proportion to the
 * panel. Pulse refreshes the controller, formats its values into the string members and calls
 * DrawInfo for the ones it set; Draw repaints from those same strings, so an exposed panel shows
 * the last pulse's values without asking the player. Element names tie the tables, GetRectOf and
 * DrawInfo together, so a name must be spelled alike in all of them.
 */
#include "InfoFrame.h"

#include <Bitmap.h>
#include <Font.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "FrontEnd.h"
#include "MainWindow.h"

namespace
{

// Element rectangles in eighths of the width and sixteenths of the height.
struct Element {
    const char* name;
    double left, top, right, bottom;
};
constexpr Element kElements[] = {
    {"CurrPos", 1, 5, 3.5, 6},   {"TotTime", 4.5, 5, 7, 6}, {"State", 2, 8, 6, 9},
    {"BitRate", 1.5, 11, 3, 12}, {"KHz", 3.5, 11, 7, 12},   {"MonoStereo", 2, 13.5, 6, 14.5},
};

struct Caption {
    const char* element;
    const char* text;
};
constexpr Caption kCaptions[] = {
    {"CurrPos", "Current position:"}, {"TotTime", "Total Time:"}, {"State", "Status:"},
    {"BitRate", "Bitrate:"},          {"KHz", "Frequency:"},
};

constexpr const char* kDrawOrder[] = {"CurrPos", "TotTime", "KHz",
                                      "BitRate", "State",   "MonoStereo"};

// "mm:ss" from milliseconds; minutes are not carried into hours. The time
// comes from another program: one before the start is shown as the start.
void format_time(BString& text, int32 milliseconds)
{
    char Line[100];
    // Whole seconds, rounded down: 3725999 milliseconds become 3725 seconds, shown as 62:05.
    long seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    std::snprintf(Line, sizeof Line, "%02ld:%02ld", seconds / 60, seconds % 60);
    text = Line;
}

// Pads to at least two digits: 0 shows as 00, while 44100 is printed in full.
void format_number(BString& text, int32 value)
{
    char Line[100];
    std::snprintf(Line, sizeof Line, "%02ld", static_cast<long>(value));
    text = Line;
}

} // namespace

// Without B_PULSE_NEEDED the window would not call Pulse, and the values would stay empty.
SInfoFrame::SInfoFrame(BRect frame)
    : BView(frame, "InfoFrame", 0, B_WILL_DRAW | B_PULSE_NEEDED), notrunnedonce(true)
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    SetHighColor(200, 200, 200, 255);
}

SInfoFrame::~SInfoFrame() = default;

// Scales the element's fractions to the current bounds: if these run from 0 to 160 across and 0 to
// 320 down, CurrPos gets left 20, top 100, right 70, bottom 120. An unknown name yields the tiny
// rectangle at the origin.
BRect SInfoFrame::GetRectOf(const char* name)
{
    BRect frame = Bounds();
    float W = frame.right - frame.left;
    float H = frame.bottom - frame.top;
    for (const Element& e : kElements) {
        if (std::strcmp(name, e.name) == 0) {
            return BRect(static_cast<float>(frame.left + W / 8.0 * e.left),
                         static_cast<float>(frame.top + H / 16.0 * e.top),
                         static_cast<float>(frame.left + W / 8.0 * e.right),
                         static_cast<float>(frame.top + H / 16.0 * e.bottom));
        }
    }
    return BRect(0, 0, 1, 1);
}

// Composes the box off screen and copies it in one step, so the cleared box never shows without
// its text. If the bitmap cannot be made or locked, the screen keeps what it had.
void SInfoFrame::DrawInfo(const char* name)
{
    BRect r = GetRectOf(name);
    float width = r.right - r.left;
    float height = r.bottom - r.top;

    BRect bounds(0, 0, width, height);
    auto OffscreenBmp = std::make_unique<BBitmap>(bounds, B_RGBA32, true, false);
    if (!OffscreenBmp->IsValid())
        return;
    auto OffscreenView = std::make_unique<BView>(bounds, "offscreen_info", 0, B_WILL_DRAW);
    OffscreenBmp->AddChild(OffscreenView.get());
    if (!OffscreenBmp->Lock()) {
        OffscreenBmp->RemoveChild(OffscreenView.get());
        return;
    }
    OffscreenView->SetLowColor(0, 0, 0, 255);
    OffscreenView->SetHighColor(200, 200, 200, 255);
    OffscreenView->FillRect(OffscreenView->Bounds(), B_SOLID_LOW);

    BFont font;
    // A box 20 high gets font size 16 and, below, a baseline at 15, which leaves room for
    // descenders.
    font.SetSize(height - 0.2f * height);
    OffscreenView->SetFont(&font, B_FONT_ALL);

    if (std::strcmp(name, "CurrPos") == 0)
        TheTextToBeDrawn = mText;
    else if (std::strcmp(name, "TotTime") == 0)
        TheTextToBeDrawn = oText;
    else if (std::strcmp(name, "State") == 0)
        TheTextToBeDrawn = nText;
    else if (std::strcmp(name, "BitRate") == 0)
        TheTextToBeDrawn = rText;
    else if (std::strcmp(name, "KHz") == 0)
        TheTextToBeDrawn = qText;
    else if (std::strcmp(name, "MonoStereo") == 0)
        TheTextToBeDrawn = pText;

    float TitleWidth = font.StringWidth(TheTextToBeDrawn.String());
    // In a box 50 wide, a text 30 wide starts at 10; one wider than the box starts left of it and
    // is clipped at both ends.
    int Position = static_cast<int>(width / 2 - TitleWidth / 2);
    OffscreenView->DrawString(TheTextToBeDrawn.String(),
                              BPoint(static_cast<float>(Position), 0.75f * height));
    // Drawing calls are queued, so wait until they have reached the bitmap before it is copied.
    OffscreenView->Sync();
    OffscreenBmp->Unlock();
    // The view belongs to its unique_ptr: it must leave the bitmap, which would otherwise delete
    // its child as well.
    OffscreenBmp->RemoveChild(OffscreenView.get());
    DrawBitmap(OffscreenBmp.get(), r);
}

void SInfoFrame::Draw(BRect rect)
{
    // Done here because the window is only reachable once the view is attached. Only once, because
    // set_panel_background invalidates the view: repeating it would make every Draw cause another.
    if (notrunnedonce) {
        set_panel_background(this, rect);
        notrunnedonce = false;
    }

    BFont font;
    GetFont(&font);
    font.SetSize(12);
    SetFont(&font, B_FONT_ALL);
    for (const Caption& c : kCaptions) {
        BRect r = GetRectOf(c.element);
        float w = font.StringWidth(c.text);
        int x = static_cast<int>(r.left + (r.right - r.left) / 2 - w / 2);
        DrawString(c.text, BPoint(static_cast<float>(x), r.top - 10));
    }

    for (const char* name : kDrawOrder)
        DrawInfo(name);
}

void SInfoFrame::Pulse()
{
    // The controller is null when it failed to start; the panel then keeps its present texts.
    TMainWindow* MainWindow = main_window_of(this);
    Tembra_FrontEnd* Remote = MainWindow != nullptr ? MainWindow->remote : nullptr;
    if (Remote == nullptr)
        return;
    Remote->Refresh();
    bool playing = Remote->Playing();
    bool paused = Remote->Paused();
    bool fading = Remote->Fading();

    if (playing) {
        format_time(mText, Remote->CurrTime());
        DrawInfo("CurrPos");
        format_time(oText, Remote->TotTime());
        DrawInfo("TotTime");
        format_number(qText, Remote->Frequency());
        DrawInfo("KHz");
        format_number(rText, Remote->BitRate());
        DrawInfo("BitRate");
    }

    // No player (any more): the five values are empty, as before the first
    // player was seen; a player that stopped keeps them.
    if (!Remote->PlayerPresent()) {
        struct Value {
            BString* text;
            const char* element;
        };
        const Value values[] = {{&mText, "CurrPos"}, {&oText, "TotTime"}, {&qText, "KHz"},
                                {&rText, "BitRate"}, {&pText, "MonoStereo"}};
        for (const Value& v : values) {
            // A value already empty is not redrawn, so without a player each box is cleared once,
            // not on every pulse.
            if (v.text->Length() == 0)
                continue;
            *v.text = "";
            DrawInfo(v.element);
        }
    }

    // The order decides when several flags are set: a player both playing and fading shows
    // "Fading", and paused outranks both.
    if (paused)
        nText = "Paused";
    else if (fading)
        nText = "Fading";
    else if (playing)
        nText = "Playing";
    else
        nText = "Stopped";
    DrawInfo("State");

    if (playing) {
        pText = Remote->Stereo() ? "Stereo" : "Mono";
        DrawInfo("MonoStereo");
    }
}
