#include "ControlFrame.h"

#include <Bitmap.h>

#include <algorithm>
#include <cmath>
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
constexpr const char* kNames[] = {"Prev", "Play", "Pause", "Stop", "Next"};

// The rectangle of a button in a panel of these bounds.
BRect button_rect(BRect frame, const Button& button)
{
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
    return button_rect(frame.OffsetToCopy(0, 0), button).OffsetByCopy(frame.LeftTop());
}

// The built-in look of a button whose image cannot be read, so that the face
// stays usable without a skin: a dark box with a light glyph, drawn with
// lines only so that it needs no font.
void draw_plain_button(BView* view, BRect box, const char* name)
{
    view->SetHighColor(40, 40, 44, 255);
    view->FillRect(box);
    view->SetHighColor(110, 110, 118, 255);
    view->StrokeRect(box);
    view->SetHighColor(225, 225, 225, 255);
    const float w = box.Width(), h = box.Height();
    const float side = std::floor(std::min(w, h) * 0.4f);
    if (side < 2)
        return;
    const float cx = std::floor(box.left + w / 2), cy = std::floor(box.top + h / 2);
    const float top = cy - std::floor(side / 2), bottom = top + side;
    // A triangle pointing right (+1) or left (-1), its flat side at x.
    auto triangle = [&](float x, float width, int direction) {
        for (float i = 0; i <= width; i++) {
            float half = std::floor(side / 2 * (1 - i / width));
            float at = x + i * direction;
            view->StrokeLine(BPoint(at, cy - half), BPoint(at, cy + half));
        }
    };
    const float bar = std::max(1.0f, std::floor(side / 5));
    if (std::strcmp(name, "Play") == 0) {
        triangle(cx - std::floor(side / 3), std::floor(side * 2 / 3), 1);
    } else if (std::strcmp(name, "Pause") == 0) {
        view->FillRect(BRect(cx - side / 3 - bar / 2, top, cx - side / 3 + bar / 2, bottom));
        view->FillRect(BRect(cx + side / 3 - bar / 2, top, cx + side / 3 + bar / 2, bottom));
    } else if (std::strcmp(name, "Stop") == 0) {
        view->FillRect(BRect(cx - side / 2, top, cx + side / 2, bottom));
    } else if (std::strcmp(name, "Prev") == 0) {
        view->FillRect(BRect(cx - side / 2, top, cx - side / 2 + bar, bottom));
        triangle(cx + side / 2, side - bar - 1, -1);
    } else if (std::strcmp(name, "Next") == 0) {
        view->FillRect(BRect(cx + side / 2 - bar, top, cx + side / 2, bottom));
        triangle(cx - side / 2, side - bar - 1, 1);
    }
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
    if (image != nullptr)
        DrawBitmap(image, ButtonFrame);
    else
        draw_plain_button(this, ButtonFrame, name);
}

void SControlFrame::MouseDown(BPoint where)
{
    TMainWindow* MainWindow = main_window_of(this);
    Tembra_FrontEnd* Remote = MainWindow != nullptr ? MainWindow->remote : nullptr;
    if (Remote == nullptr)
        return;
    for (const char* name : kNames) {
        BRect r = GetRectOf(name);
        if (!(r.left < where.x && where.x < r.right && r.top < where.y && where.y < r.bottom))
            continue;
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
