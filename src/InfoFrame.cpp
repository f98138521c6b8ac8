#include "InfoFrame.h"

#include <Bitmap.h>
#include <Font.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "FrontEnd.h"
#include "MainWindow.h"
#include "TextFit.h"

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
    // Where a caption too long for a small panel is shortened to.
    const char* shortText;
    // The room it may take in the usual arrangement, in eighths of the
    // width: it is centred over its box and kept inside this.
    double roomLeft, roomRight;
    // Captions on one line share a size.
    int line;
};
constexpr Caption kCaptions[] = {
    {"CurrPos", "Current position:", "Position:", 0.25, 3.95, 0},
    {"TotTime", "Total Time:", "Total:", 4.05, 7.75, 0},
    {"State", "Status:", "Status:", 0.25, 7.75, 1},
    {"BitRate", "Bitrate:", "Bitrate:", 0.25, 3.2, 2},
    {"KHz", "Frequency:", "Freq.:", 3.3, 7.75, 2},
};
constexpr int kCaptionCount = 5;

// The usual arrangement: captions of 0.55 of a sixteenth of the height (12
// at 800 x 600), baseline 0.457 of it above the box (10 there), at most 1.1
// of it so that they stay within the two sixteenths between boxes.
constexpr double kCaptionPerV = 0.55;
constexpr double kCaptionMaxPerV = 1.1;
constexpr double kCaptionRisePerV = 0.457;
constexpr double kValuePerHeight = 0.8;

// The stacked arrangement: five caption lines and six box lines, a box line
// 1.25 times as tall, in 31/32 of the height from a 64th down; a 16th of the
// width at either side.
constexpr double kStackedBoxLine = 1.25;
constexpr double kStackedUnits = 5 + 6 * kStackedBoxLine;
constexpr double kStackedCaptionPerLine = 0.75;
constexpr double kStackedBaselinePerLine = 0.78;

// The height of a caption line, and where the line of caption i starts.
double stacked_unit(double height)
{
    return height / 32.0 * 31 / kStackedUnits;
}
double stacked_caption_top(double top, double height, int i)
{
    return top + height / 64.0 + stacked_unit(height) * (1 + kStackedBoxLine) * i;
}

// Where name is in kElements, or -1.
int element_index(const char* name)
{
    for (int i = 0; i < static_cast<int>(std::size(kElements)); i++) {
        if (std::strcmp(name, kElements[i].name) == 0)
            return i;
    }
    return -1;
}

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

SInfoFrame::SInfoFrame(BRect frame)
    : BView(frame, "InfoFrame", 0, B_WILL_DRAW | B_PULSE_NEEDED), notrunnedonce(true),
      LayoutWidth(-1), LayoutHeight(-1), Stacked(false), MinimumSize(0), CaptionSize{},
      CaptionText{}
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    SetHighColor(200, 200, 200, 255);
}

SInfoFrame::~SInfoFrame() = default;

BRect SInfoFrame::GetRectOf(const char* name)
{
    UpdateLayout();
    return Stacked ? StackedRectOf(name) : StandardRectOf(name);
}

BRect SInfoFrame::StandardRectOf(const char* name) const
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

BRect SInfoFrame::StackedRectOf(const char* name) const
{
    BRect frame = Bounds();
    double W = frame.right - frame.left;
    double H = frame.bottom - frame.top;
    double unit = stacked_unit(H);
    double box = unit * kStackedBoxLine;
    for (int i = 0; i < 6; i++) {
        if (std::strcmp(name, kElements[i].name) != 0)
            continue;
        // Each box in the line under its caption; the last has none.
        double top = i < kCaptionCount ? stacked_caption_top(frame.top, H, i) + unit
                                       : stacked_caption_top(frame.top, H, kCaptionCount);
        return BRect(static_cast<float>(frame.left + W / 16.0),
                     static_cast<float>(top + box * 0.05),
                     static_cast<float>(frame.left + W / 16.0 * 15),
                     static_cast<float>(top + box * 0.95));
    }
    return BRect(0, 0, 1, 1);
}

void SInfoFrame::UpdateLayout()
{
    BRect frame = Bounds();
    float W = frame.right - frame.left;
    float H = frame.bottom - frame.top;
    if (W == LayoutWidth && H == LayoutHeight)
        return;
    LayoutWidth = W;
    LayoutHeight = H;
    MinimumSize = legible_font_size();
    BFont font;
    GetFont(&font);

    // The usual arrangement, where every caption and the widest usual
    // value fit at a legible size.
    double u = W / 8.0, v = H / 16.0;
    float base = std::max(static_cast<float>(v * kCaptionPerV), MinimumSize);
    base = std::min(base, static_cast<float>(v * kCaptionMaxPerV));
    bool fits = base >= MinimumSize;
    float lineSize[3] = {base, base, base};
    for (int i = 0; i < kCaptionCount && fits; i++) {
        const Caption& c = kCaptions[i];
        float room = static_cast<float>(u * (c.roomRight - c.roomLeft));
        float size = fitting_font_size(font, c.text, base, room, 0);
        lineSize[c.line] = std::min(lineSize[c.line], size);
    }
    for (float size : lineSize)
        fits = fits && size >= MinimumSize;
    BRect time = StandardRectOf("CurrPos");
    float valueSize = static_cast<float>((time.bottom - time.top) * kValuePerHeight);
    fits = fits && valueSize >= MinimumSize
        && fitting_font_size(font, "00:00", valueSize, time.right - time.left - 2, 0)
            >= MinimumSize;
    if (fits) {
        Stacked = false;
        for (int i = 0; i < kCaptionCount; i++) {
            CaptionSize[i] = lineSize[kCaptions[i].line];
            CaptionText[i] = kCaptions[i].text;
        }
        return;
    }

    // Stacked: one size for all captions, the long one where it fits.
    Stacked = true;
    float line = static_cast<float>(stacked_unit(H));
    float room = static_cast<float>(W / 16.0 * 14);
    float size = std::max(static_cast<float>(line * kStackedCaptionPerLine), MinimumSize);
    for (int i = 0; i < kCaptionCount; i++) {
        const Caption& c = kCaptions[i];
        CaptionText[i] = fitting_font_size(font, c.text, size, room, 0) >= MinimumSize
            ? c.text
            : c.shortText;
        size = fitting_font_size(font, CaptionText[i], size, room, MinimumSize);
    }
    for (float& s : CaptionSize)
        s = size;
}

void SInfoFrame::DrawInfo(const char* name)
{
    BRect r = GetRectOf(name);
    float width = r.right - r.left;
    float height = r.bottom - r.top;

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

    // A box that shows this text in this rectangle already is left alone.
    int box = element_index(name);
    if (box >= 0) {
        if (DrawnRect[box] == r && DrawnText[box] == TheTextToBeDrawn)
            return;
        DrawnRect[box] = BRect();
    }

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
    font.SetSize(height - 0.2f * height);

    // Sized from the box, shrunk where the text would pass its sides.
    UpdateLayout();
    font.SetSize(fitting_font_size(font, TheTextToBeDrawn.String(), font.Size(), width - 2,
                                   std::min(MinimumSize, font.Size())));
    OffscreenView->SetFont(&font, B_FONT_ALL);
    float TitleWidth = font.StringWidth(TheTextToBeDrawn.String());
    int Position = static_cast<int>(width / 2 - TitleWidth / 2);
    // A font held at the legible minimum, larger than the box's rule, is
    // centred in the box instead (the rule's baseline does so for its size);
    // in a small box descenders are lifted off its bottom edge.
    float baseline = std::max(0.75f * height, height / 2 + 0.26f * font.Size());
    baseline = std::min(baseline, height - 1.5f - 0.24f * font.Size());
    OffscreenView->DrawString(TheTextToBeDrawn.String(),
                              BPoint(static_cast<float>(Position), baseline));
    OffscreenView->Sync();
    OffscreenBmp->Unlock();
    OffscreenBmp->RemoveChild(OffscreenView.get());
    DrawBitmap(OffscreenBmp.get(), r);
    if (box >= 0) {
        DrawnText[box] = TheTextToBeDrawn;
        DrawnRect[box] = r;
    }
}

void SInfoFrame::Draw(BRect rect)
{
    if (notrunnedonce) {
        set_panel_background(this, rect);
        notrunnedonce = false;
    }

    UpdateLayout();
    BFont font;
    GetFont(&font);
    float W = Bounds().Width();
    float line = static_cast<float>(stacked_unit(Bounds().Height()));
    for (int i = 0; i < kCaptionCount; i++) {
        const Caption& c = kCaptions[i];
        BRect r = GetRectOf(c.element);
        font.SetSize(CaptionSize[i]);
        SetFont(&font, B_FONT_ALL);
        float w = font.StringWidth(CaptionText[i]);
        // Centred over its box, kept inside its room.
        float left = Stacked ? r.left : static_cast<float>(Bounds().left + W / 8.0 * c.roomLeft);
        float right =
            Stacked ? r.right : static_cast<float>(Bounds().left + W / 8.0 * c.roomRight);
        float x = r.left + (r.right - r.left) / 2 - w / 2;
        x = std::max(left, std::min(x, right - w));
        float y = Stacked ? static_cast<float>(stacked_caption_top(Bounds().top, Bounds().Height(), i)
                                               + line * kStackedBaselinePerLine)
                          : static_cast<float>(r.top - Bounds().Height() / 16.0 * kCaptionRisePerV);
        DrawString(CaptionText[i], BPoint(static_cast<float>(static_cast<int>(x)), y));
    }

    // The update has painted the background over the boxes.
    for (BRect& r : DrawnRect)
        r = BRect();
    for (const char* name : kDrawOrder)
        DrawInfo(name);
}

void SInfoFrame::Pulse()
{
    TMainWindow* MainWindow = main_window_of(this);
    Tembra_FrontEnd* Remote = MainWindow != nullptr ? MainWindow->remote : nullptr;
    if (Remote == nullptr)
        return;
    Remote->Refresh();
    bool playing = Remote->Playing();
    bool paused = Remote->Paused();
    bool fading = Remote->Fading();

    // A frequency of 0 is a player that does not know the format (a stream,
    // a server that does not say): frequency, bit rate and channels are
    // shown empty rather than as "00" and "Mono".
    bool formatKnown = Remote->Frequency() != 0;
    if (playing) {
        format_time(mText, Remote->CurrTime());
        DrawInfo("CurrPos");
        format_time(oText, Remote->TotTime());
        DrawInfo("TotTime");
        format_number(qText, Remote->Frequency());
        if (!formatKnown)
            qText = "";
        DrawInfo("KHz");
        format_number(rText, Remote->BitRate());
        if (!formatKnown)
            rText = "";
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
            if (v.text->Length() == 0)
                continue;
            *v.text = "";
            DrawInfo(v.element);
        }
    }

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
        pText = !formatKnown ? "" : Remote->Stereo() ? "Stereo" : "Mono";
        DrawInfo("MonoStereo");
    }
}
