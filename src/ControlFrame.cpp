#include "ControlFrame.h"

#include <Bitmap.h>
#include <Message.h>
#include <Window.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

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

// The built-in look of a button whose image cannot be read, so that the face
// stays usable without a skin: a dark box with a light glyph, drawn with
// lines only so that it needs no font.
// held: darker; lit: a lighter box and a glyph in the accent.
void draw_plain_button(BView* view, BRect box, const char* name, bool held, bool lit)
{
    if (held)
        view->SetHighColor(24, 24, 27, 255);
    else if (lit)
        view->SetHighColor(58, 58, 66, 255);
    else
        view->SetHighColor(40, 40, 44, 255);
    view->FillRect(box);
    view->SetHighColor(110, 110, 118, 255);
    view->StrokeRect(box);
    if (held)
        view->SetHighColor(160, 160, 160, 255);
    else if (lit)
        view->SetHighColor(57, 194, 180, 255);
    else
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

// A copy of image moved toward black (pressed) or white by share, where
// the image has pixels: how a held button darkens and a lit one lightens,
// whatever the skin, its transparent corners kept. The copy's pixels are
// written directly; the image itself is only drawn from.
BBitmap* tinted(const BBitmap* image, bool darker, float share)
{
    auto copy = std::make_unique<BBitmap>(image->Bounds(), B_RGBA32, true, false);
    if (!copy->IsValid())
        return nullptr;
    BView* view = new BView(copy->Bounds(), "tint", 0, B_WILL_DRAW);
    copy->AddChild(view);
    if (copy->Lock()) {
        view->DrawBitmap(image, copy->Bounds());
        view->Sync();
        copy->Unlock();
    }
    copy->RemoveChild(view);
    delete view;
    // Premultiplied: a channel lies between 0 and the pixel's alpha.
    auto* bits = static_cast<uint8*>(copy->Bits());
    for (int32 y = 0; y < copy->PixelHeight(); y++) {
        uint8* row = bits + static_cast<size_t>(y) * copy->BytesPerRow();
        for (int32 x = 0; x < copy->PixelWidth(); x++) {
            uint8* pixel = row + x * 4;
            float alpha = pixel[3];
            if (alpha == 0)
                continue;
            // Lightening follows the pixel's own light, so that the dark
            // ground around a button's face stays dark and the face shines.
            float light = std::max({pixel[0], pixel[1], pixel[2]}) / alpha;
            float amount = darker ? share : share * std::sqrt(light);
            for (int c = 0; c < 3; c++) {
                float value = pixel[c];
                float target = darker ? 0 : alpha;
                pixel[c] = static_cast<uint8>(std::lround(value + (target - value) * amount));
            }
        }
    }
    // Pixels written through Bits() are unknown to the window, which then
    // compares the whole button on every pulse; drawn once more through a
    // view they are known, and a lit button drawn again is seen in place.
    auto known = std::make_unique<BBitmap>(image->Bounds(), B_RGBA32, true, false);
    if (!known->IsValid())
        return copy.release();
    BView* again = new BView(known->Bounds(), "tint", 0, B_WILL_DRAW);
    known->AddChild(again);
    if (known->Lock()) {
        again->DrawBitmap(copy.get(), known->Bounds());
        again->Sync();
        known->Unlock();
    }
    known->RemoveChild(again);
    delete again;
    return known.release();
}

constexpr int32 kPlay = 1;
constexpr int32 kPause = 2;

} // namespace

SControlFrame::SControlFrame(BRect frame)
    : BView(frame, "ControlFrame", 0, B_WILL_DRAW | B_PULSE_NEEDED), notrunnedonce(true),
      PrevBitmap(nullptr), PlayBitmap(nullptr), PauseBitmap(nullptr), StopBitmap(nullptr),
      NextBitmap(nullptr), PressedButton(-1), LitButton(-1)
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
    // Play is lit while the player plays, Pause while it is paused.
    TMainWindow* MainWindow = main_window_of(this);
    Tembra_FrontEnd* Remote = MainWindow != nullptr ? MainWindow->remote : nullptr;
    int32 lit = -1;
    if (Remote != nullptr && Remote->PlayerPresent() && Remote->Playing())
        lit = Remote->Paused() ? kPause : kPlay;
    LitButton = lit;
    // Neighbours share an edge column, which the one drawn later keeps: all
    // five are drawn in order, as ever, unless each would show what the
    // last pulse drew.
    bool same = true;
    for (int32 button = 0; button < static_cast<int32>(std::size(kNames)); button++)
        same = same && ShownOf(button) == Drawn[button];
    if (same)
        return;
    for (const char* name : kNames)
        DrawButton(name);
    for (int32 button = 0; button < static_cast<int32>(std::size(kNames)); button++)
        Drawn[button] = ShownOf(button);
}

void SControlFrame::SetLooks(int32 pressed, int32 lit)
{
    int32 before[] = {PressedButton, LitButton};
    PressedButton = pressed;
    LitButton = lit;
    for (int32 button : {before[0], before[1], pressed, lit}) {
        if (button >= 0)
            DrawButton(kNames[button]);
    }
}

BBitmap* SControlFrame::ImageOf(int32 button, Look look)
{
    BBitmap* images[] = {PrevBitmap, PlayBitmap, PauseBitmap, StopBitmap, NextBitmap};
    BBitmap* image = images[button];
    if (image == nullptr || look == Look::Normal)
        return image;
    std::unique_ptr<BBitmap>& kept = look == Look::Pressed ? PressedImages[button] : LitImages[button];
    if (kept == nullptr) {
        kept.reset(look == Look::Pressed ? tinted(image, true, 0.3f) : tinted(image, false, 0.3f));
    }
    return kept != nullptr ? kept.get() : image;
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
    int32 button = -1;
    for (int32 i = 0; i < static_cast<int32>(std::size(kNames)); i++) {
        if (std::strcmp(name, kNames[i]) == 0)
            button = i;
    }
    if (button < 0)
        return;
    Shown now = ShownOf(button);
    if (now.image != nullptr)
        DrawBitmap(now.image, now.rect);
    else
        draw_plain_button(this, now.rect, name, now.look == Look::Pressed, now.look == Look::Lit);
    // The next pulse draws all five again.
    for (Shown& drawn : Drawn)
        drawn.rect = BRect();
}

SControlFrame::Shown SControlFrame::ShownOf(int32 button)
{
    Look look = button == PressedButton ? Look::Pressed
        : button == LitButton           ? Look::Lit
                                        : Look::Normal;
    return {ImageOf(button, look), look, GetRectOf(kNames[button])};
}

void SControlFrame::MouseUp(BPoint)
{
    if (PressedButton >= 0)
        SetLooks(-1, LitButton);
}

void SControlFrame::MouseMoved(BPoint where, uint32, const BMessage*)
{
    // A release that went elsewhere ends the hold too.
    int32 buttons = 0;
    if (Window() != nullptr && Window()->CurrentMessage() != nullptr)
        Window()->CurrentMessage()->FindInt32("buttons", &buttons);
    if (buttons == 0 && PressedButton >= 0)
        MouseUp(where);
}

void SControlFrame::MouseDown(BPoint where)
{
    TMainWindow* MainWindow = main_window_of(this);
    Tembra_FrontEnd* Remote = MainWindow != nullptr ? MainWindow->remote : nullptr;
    if (Remote == nullptr)
        return;
    for (int32 button = 0; button < static_cast<int32>(std::size(kNames)); button++) {
        BRect r = GetRectOf(kNames[button]);
        if (!(r.left < where.x && where.x < r.right && r.top < where.y && where.y < r.bottom))
            continue;
        SetLooks(button, LitButton);
        switch (button) {
        case 0:
            Remote->PressPrevButton(false);
            break;
        case kPlay:
            Remote->PressPlayButton(false);
            break;
        case kPause:
            Remote->PressPauseButton(false);
            break;
        case 3:
            Remote->PressStopButton(false);
            break;
        default:
            Remote->PressNextButton(false);
            break;
        }
        return;
    }
}
