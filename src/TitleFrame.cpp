#include "TitleFrame.h"

#include <Bitmap.h>
#include <Font.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FrontEnd.h"
#include "MainWindow.h"
#include "TraceOutput.h"

namespace
{

// The step is 3 pixels for the font of a 640 x 480 screen's title box
// (0.75 of its 49.9 pixels) and grows with the font, so that a title slides
// the same number of its own glyphs a second on every screen.
constexpr float kStep = 3;
constexpr float kStepFontSize = 479.0f / 24 * 4 * (3.5f / 4 - 1.0f / 4) * 0.75f;
constexpr int kRightLimit = 20;

// The title travels in a fixed-size record; never read past it, even when
// the player left it unterminated.
constexpr size_t kRecordTitleSize = sizeof(FrontEndInfo::SongTitle);

// While no player side is linked the title says so, rather than leave a
// black box that gives no hint of what is missing.
constexpr char kWaitingTitle[] = "Waiting for the player\u2026";
static_assert(sizeof(kWaitingTitle) <= kRecordTitleSize);

} // namespace

STitleFrame::STitleFrame(BRect frame)
    : BView(frame, "TitleFrame", B_FOLLOW_NONE, B_WILL_DRAW | B_PULSE_NEEDED),
      notrunnedonce(true), PlayingTitle{}, ScrollingNeeded(false), Position(10), Direction(-1),
      DrawnFrame()
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    SetHighColor(200, 200, 200, 255);
}

STitleFrame::~STitleFrame() = default;

void STitleFrame::Draw(BRect rect)
{
    if (notrunnedonce) {
        set_panel_background(this, rect);
        notrunnedonce = false;
    }
    // The update has painted the background over the box.
    DrawnFrame = BRect();
    DrawTitle("Title");
}

void STitleFrame::Pulse()
{
    // Without a controller the pulse draws nothing.
    TMainWindow* MainWindow = main_window_of(this);
    if (MainWindow == nullptr || MainWindow->remote == nullptr)
        return;
    MainWindow->remote->Refresh();
    DrawTitle("Title");
}

BRect STitleFrame::GetRectOf(const char* name)
{
    if (std::strcmp(name, "Title") != 0)
        return BRect(0, 0, 1, 1);
    BRect frame = Bounds();
    float width = frame.right - frame.left;
    float height = frame.bottom - frame.top;
    // A panel 640 wide and 80 high gives left 12, top 20, right 628 and bottom 70.
    return BRect(static_cast<float>(frame.left + width / 32.0 * 0.6),
                 static_cast<float>(frame.top + height / 4.0),
                 static_cast<float>(frame.left + width / 32.0 * 31.4),
                 static_cast<float>(frame.top + height / 4.0 * 3.5));
}

void STitleFrame::DrawTitle(const char* name)
{
    BRect TitleFrame = GetRectOf(name);
    float width = TitleFrame.right - TitleFrame.left;
    float height = TitleFrame.bottom - TitleFrame.top;

    TMainWindow* MainWindow = main_window_of(this);
    // Without a controller (it failed to start) there is nothing to wait for.
    const char* title = nullptr;
    if (MainWindow != nullptr && MainWindow->remote != nullptr)
        title = MainWindow->remote->PlayerPresent() ? MainWindow->remote->Title() : kWaitingTitle;
    size_t length = title != nullptr ? strnlen(title, kRecordTitleSize) : 0;
    if (length > sizeof(PlayingTitle) - 1)
        length = sizeof(PlayingTitle) - 1;
    // A centred title, the same in the same box, would be drawn where it
    // is, as it is: the box is left alone.
    bool sameTitle = std::strlen(PlayingTitle) == length
        && std::memcmp(PlayingTitle, title != nullptr ? title : "", length) == 0;
    if (sameTitle && !ScrollingNeeded && TitleFrame == DrawnFrame)
        return;
    if (length > 0)
        std::memcpy(PlayingTitle, title, length);
    PlayingTitle[length] = '\0';

    BFont font;
    GetFont(&font);
    font.SetSize(height - height * 0.25f);

    float TitleWidth = font.StringWidth(PlayingTitle);
    if (TitleWidth < width) {
        ScrollingNeeded = false;
        Position = static_cast<int>(width / 2 - TitleWidth / 2);
    } else {
        ScrollingNeeded = true;
    }

    if (ScrollingNeeded) {
        int step = std::max(1, static_cast<int>(std::lround(kStep * font.Size() / kStepFontSize)));
        Position = Position + step * Direction;
        if (Direction == -1) {
            if (static_cast<float>(Position) + TitleWidth < width) {
                Direction = 1;
                TraceOutput::Default().Write("left\n");
            }
        } else if (Position > kRightLimit) {
            Direction = -1;
            TraceOutput::Default().Write("right\n");
        }
    }

    // Until it is drawn, the box shows something else.
    DrawnFrame = BRect();
    BRect bounds(0, 0, width, height);
    auto OffscreenBmp = std::make_unique<BBitmap>(bounds, B_RGBA32, true, false);
    if (!OffscreenBmp->IsValid())
        return;
    auto OffscreenView = std::make_unique<BView>(bounds, "offscreen", B_FOLLOW_NONE, B_WILL_DRAW);
    OffscreenBmp->AddChild(OffscreenView.get());
    if (!OffscreenBmp->Lock()) {
        OffscreenBmp->RemoveChild(OffscreenView.get());
        return;
    }
    OffscreenView->SetLowColor(0, 0, 0, 255);
    OffscreenView->SetHighColor(200, 200, 200, 255);
    OffscreenView->FillRect(Bounds(), B_SOLID_LOW);
    OffscreenView->SetFont(&font, B_FONT_ALL);
    OffscreenView->DrawString(PlayingTitle, BPoint(static_cast<float>(Position), height * 0.75f));
    OffscreenView->Sync();
    OffscreenBmp->Unlock();
    OffscreenBmp->RemoveChild(OffscreenView.get());
    DrawBitmap(OffscreenBmp.get(), TitleFrame);
    DrawnFrame = TitleFrame;
}
