/*
 * Lays out, draws and hit-tests five buttons from one table of proportions. The constructor loads
 * each image at its button's size, Draw and Pulse paint them, and MouseDown turns a click into a
 * call on the window's controller. Drawing and clicking both go through GetRectOf, so a button's
 * picture and its active area stay together.
 */
#include "ControlFrame.h"

#include <Bitmap.h>

#include <cstring>
#include <iterator>

#include "FrontEnd.h"
#include "MainWindow.h"
#include "Skin.h"

namespace
{

// The buttons in drawing and hit-test order, with their horizontal
// multipliers of width / 75 and their skin images.
struct Button {
    const char* name;
    double left;
    double right;
    const char* image;
};
constexpr Button kButtons[] = {
    {"Prev", 8, 16, "PrevBack"},  {"Play", 16, 24, "PlayBack"}, {"Pause", 24, 32, "PauseBack"},
    {"Stop", 32, 40, "StopBack"}, {"Next", 40, 48, "NextBack"},
};
// Each name here must also appear in kButtons and in the branches of DrawButton; one missing from
// kButtons gets the tiny fallback rectangle.
constexpr const char* kNames[] = {"Prev", "Play", "Pause", "Stop", "Next"};

// The rectangle of a button in a panel of these bounds.
BRect button_rect(BRect frame, const Button& button)
{
    // The panel is treated as a grid 75 units wide and 30 high, with buttons on rows 13 to 24. At
    // width 150 and height 60, Play (16 to 24) spans x 32 to 48 and y 26 to 48 from the panel's
    // corner.
    float width = frame.right - frame.left;
    float height = frame.bottom - frame.top;
    return BRect(static_cast<float>(frame.left + width / 75.0 * button.left),
                 static_cast<float>(frame.top + height / 30.0 * 13),
                 static_cast<float>(frame.left + width / 75.0 * button.right),
                 static_cast<float>(frame.top + height / 30.0 * 24));
}

// Where a panel at frame draws a button, in the window.
BRect drawn_rect(BRect frame, const Button& button)
{
    // Computes at the origin first and then shifts, so the size comes from the same arithmetic as
    // a rectangle taken from Bounds() starting at 0, 0.
    return button_rect(frame.OffsetToCopy(0, 0), button).OffsetByCopy(frame.LeftTop());
}

} // namespace

SControlFrame::SControlFrame(BRect frame)
    : BView(frame, "ControlFrame", 0, B_WILL_DRAW | B_PULSE_NEEDED), notrunnedonce(true),
      PrevBitmap(nullptr), PlayBitmap(nullptr), PauseBitmap(nullptr), StopBitmap(nullptr),
      NextBitmap(nullptr)
{
    SetViewColor(0, 0, 0, 255);
    // Each image is kept at the size of its button (in the window: the
    // panel is one of its views); the window may have them read ahead.
    BBitmap** bitmaps[] = {&PrevBitmap, &PlayBitmap, &PauseBitmap, &StopBitmap, &NextBitmap};
    // Pairs by index: bitmaps must list its members in the order of kButtons, or a button shows
    // another's image.
    for (size_t i = 0; i < std::size(kButtons); i++)
        *bitmaps[i] = read_skin_image(kButtons[i].image, drawn_rect(frame, kButtons[i]));
}

void SControlFrame::ListImages(BRect frame, std::vector<SkinImage>* images)
{
    for (const Button& button : kButtons)
        images->push_back({button.image, drawn_rect(frame, button)});
}

SControlFrame::~SControlFrame()
{
    delete PrevBitmap;
    delete PlayBitmap;
    delete PauseBitmap;
    delete StopBitmap;
    delete NextBitmap;
}

void SControlFrame::Draw(BRect rect)
{
    if (notrunnedonce) {
        set_panel_background(this, rect);
        notrunnedonce = false;
    }
    for (const char* name : kNames)
        DrawButton(name);
}

void SControlFrame::Pulse()
{
    for (const char* name : kNames)
        DrawButton(name);
}

BRect SControlFrame::GetRectOf(const char* name)
{
    for (const Button& button : kButtons) {
        if (std::strcmp(name, button.name) == 0)
            return button_rect(Bounds(), button);
    }
    return BRect(0, 0, 1, 1);
}

void SControlFrame::DrawButton(const char* name)
{
    BRect ButtonFrame = GetRectOf(name);
    BBitmap* image = nullptr;
    if (std::strcmp(name, "Prev") == 0)
        image = PrevBitmap;
    else if (std::strcmp(name, "Play") == 0)
        image = PlayBitmap;
    else if (std::strcmp(name, "Pause") == 0)
        image = PauseBitmap;
    else if (std::strcmp(name, "Stop") == 0)
        image = StopBitmap;
    else if (std::strcmp(name, "Next") == 0)
        image = NextBitmap;
    else
        return;
    // Without an image the background simply stays visible here.
    if (image != nullptr)
        DrawBitmap(image, ButtonFrame);
}

void SControlFrame::MouseDown(BPoint where)
{
    TMainWindow* MainWindow = main_window_of(this);
    Tembra_FrontEnd* Remote = MainWindow != nullptr ? MainWindow->remote : nullptr;
    if (Remote == nullptr)
        return;
    for (const char* name : kNames) {
        BRect r = GetRectOf(name);
        // All four edges are excluded, so a click exactly on the border shared by two buttons,
        // such as unit 16 between Prev and Play, triggers neither.
        if (!(r.left < where.x && where.x < r.right && r.top < where.y && where.y < r.bottom))
            continue;
        // Passing false asks for no fade. The final else stands for Next, so a name added to
        // kNames needs its own branch before it.
        if (std::strcmp(name, "Prev") == 0)
            Remote->PressPrevButton(false);
        else if (std::strcmp(name, "Play") == 0)
            Remote->PressPlayButton(false);
        else if (std::strcmp(name, "Pause") == 0)
            Remote->PressPauseButton(false);
        else if (std::strcmp(name, "Stop") == 0)
            Remote->PressStopButton(false);
        else
            Remote->PressNextButton(false);
        return;
    }
}
