#include "MainWindow.h"

#include <Bitmap.h>
#include <Message.h>
#include <View.h>

#include <memory>
#include <random>

#include "ControlFrame.h"
#include "FrontEnd.h"
#include "FunFrame.h"
#include "InfoFrame.h"
#include "PlaylistFrame.h"
#include "Skin.h"
#include "TitleFrame.h"

namespace
{

constexpr bigtime_t kPulseRate = 175000;
constexpr bigtime_t kControllerInterval = 100000;
constexpr int32 kStartupAttempts = 19;
constexpr bigtime_t kStartupPause = 20000;

// Fraction of a coordinate: divide, then multiply, in double; kept as float.
float frac(float coordinate, double divisor, double multiplier)
{
    return static_cast<float>(static_cast<double>(coordinate) / divisor * multiplier);
}

} // namespace

TMainWindow* main_window_of(const BView* view)
{
    return view != nullptr ? dynamic_cast<TMainWindow*>(view->Window()) : nullptr;
}

int64 list_origin_key()
{
    static const int64 key = [] {
        std::random_device random;
        return static_cast<int64>((static_cast<uint64>(random()) << 32) ^ random());
    }();
    return key;
}

void set_panel_background(BView* panel, BRect rect)
{
    TMainWindow* MainWindow = main_window_of(panel);
    if (MainWindow != nullptr && MainWindow->TotalBitmap != nullptr) {
        BRect BgBitmapSrcFrame = panel->Frame();
        BRect BgBitmapDestFrame = rect;
        panel->SetViewBitmap(MainWindow->TotalBitmap, BgBitmapSrcFrame, BgBitmapDestFrame,
                             B_FOLLOW_TOP | B_FOLLOW_LEFT, B_TILE_BITMAP);
    }
    panel->Invalidate();
}

TMainWindow::TMainWindow(BRect frame)
    : BWindow(frame, "TembraControl", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0, 0),
      TotalBitmap(nullptr), remote(nullptr), TitleFrame(nullptr), PlaylistFrame(nullptr),
      InfoFrame(nullptr), ControlFrame(nullptr), FunFrame(nullptr)
{
    SetPulseRate(kPulseRate);

    const float L = frame.left, T = frame.top, R = frame.right, B = frame.bottom;
    BRect TitleFrameRect(L, T, R, frac(B, 24, 4));
    BRect PlaylistFrameRect(L, frac(B, 24, 4), frac(R, 32, 24), frac(B, 24, 18));
    BRect InfoFrameRect(frac(R, 32, 24), frac(B, 24, 4), R, frac(B, 24, 18));
    BRect ControlFrameRect(L, frac(B, 24, 18), frac(R, 32, 24), B);
    BRect FunFrameRect(frac(R, 32, 24), frac(B, 24, 18), R, B);
    // Where each panel's background comes from: its slice of the skin as
    // the landscape division places it.
    const BRect skinSlices[5] = {TitleFrameRect, PlaylistFrameRect, InfoFrameRect,
                                 ControlFrameRect, FunFrameRect};
    bool portrait = frame.Height() > frame.Width();
    if (portrait) {
        // In fractions of the width, the title and the buttons as tall as
        // on a 4:3 screen of that width: the title across the top, the list
        // under it over the whole width, then the status with the
        // decorative panel at its right, and the buttons across the bottom.
        // Between title and buttons the list takes three fifths, the status
        // two.
        float titleBottom = frac(R, 32, 4);
        float buttonsTop = B - frac(R, 32, 8);
        float statusTop = static_cast<float>(
            titleBottom + (static_cast<double>(buttonsTop) - titleBottom) / 5 * 3);
        TitleFrameRect = BRect(L, T, R, titleBottom);
        PlaylistFrameRect = BRect(L, titleBottom, R, statusTop);
        InfoFrameRect = BRect(L, statusTop, frac(R, 32, 24), buttonsTop);
        FunFrameRect = BRect(frac(R, 32, 24), statusTop, R, buttonsTop);
        ControlFrameRect = BRect(L, buttonsTop, R, B);
    }
    const BRect panelRects[5] = {TitleFrameRect, PlaylistFrameRect, InfoFrameRect,
                                 ControlFrameRect, FunFrameRect};

    // The six skin images are decoded at once, while the background is
    // composed and the controller starts; each is taken where it is used.
    std::vector<SkinImage> images = {{"TotalFrameBack", frame}};
    SControlFrame::ListImages(ControlFrameRect, &images);
    SkinReadAhead skins(images);

    if (portrait)
        ComposeBackground(frame, skinSlices, panelRects);
    else
        ComposeBackground(frame, nullptr, nullptr);
    StartController();

    TitleFrame = new STitleFrame(TitleFrameRect);
    PlaylistFrame = new SPlaylistFrame(PlaylistFrameRect);
    InfoFrame = new SInfoFrame(InfoFrameRect);
    ControlFrame = new SControlFrame(ControlFrameRect);
    FunFrame = new SFunFrame(FunFrameRect);

    AddChild(TitleFrame);
    AddChild(PlaylistFrame);
    AddChild(InfoFrame);
    AddChild(ControlFrame);
    AddChild(FunFrame);
    report_unreadable_skin();
}

TMainWindow::~TMainWindow()
{
    // The panels go with the base class's view tree; they no longer draw
    // once the window's loop has ended, so the background and the
    // controller can go first. Stopping the controller ends its threads
    // before the process tears down what they use.
    delete remote;
    remote = nullptr;
    delete TotalBitmap;
    TotalBitmap = nullptr;
}

void TMainWindow::ComposeBackground(BRect frame, const BRect* slices, const BRect* panels)
{
    auto OffscreenBitmap = std::make_unique<BBitmap>(frame, B_RGBA32, true, false);
    auto OffscreenView = std::make_unique<BView>(frame, "offscreen-preview", 0, B_WILL_DRAW);
    OffscreenBitmap->AddChild(OffscreenView.get());
    if (OffscreenBitmap->Lock()) {
        // What shows where no skin could be read: an even dark ground, so
        // the panels' black boxes and the buttons still stand out.
        OffscreenView->SetLowColor(48, 48, 52, 255);
        OffscreenView->FillRect(OffscreenView->Bounds(), B_SOLID_LOW);
        std::unique_ptr<BBitmap> image(read_skin_image("TotalFrameBack", frame));
        // Each panel shows its own part of the skin, scaled to where the
        // panel is; in landscape that is the whole skin over the screen.
        if (image && slices == nullptr)
            OffscreenView->DrawBitmap(image.get(), frame);
        for (int i = 0; image && slices != nullptr && i < 5; i++)
            OffscreenView->DrawBitmap(image.get(), slices[i], panels[i]);
        OffscreenView->Sync();
        OffscreenBitmap->Unlock();
    }
    OffscreenBitmap->RemoveChild(OffscreenView.get());
    TotalBitmap = OffscreenBitmap.release();
}

void TMainWindow::StartController()
{
    remote = new Tembra_FrontEnd(false, kControllerInterval);
    if (!remote->InitCheck()) {
        delete remote;
        remote = nullptr;
        return;
    }
    remote->StartRunning(false, B_NORMAL_PRIORITY);
    for (int32 attempt = 1; attempt <= kStartupAttempts; attempt++) {
        if (remote->Refresh())
            break;
        snooze(kStartupPause);
    }
}

void TMainWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (message->what == B_KEY_DOWN && (handler == this || handler == nullptr)
        && TransportKey(message))
        return;
    // The title and the info panel both refresh each pulse: one request
    // brings the record both show.
    if (message->what == B_PULSE && remote != nullptr)
        remote->BeginPulse();
    BWindow::DispatchMessage(message, handler);
}

bool TMainWindow::TransportKey(const BMessage* message)
{
    const char* bytes = nullptr;
    if (message->FindString("bytes", &bytes) != B_OK || bytes == nullptr || bytes[0] == '\0'
        || bytes[1] != '\0')
        return false;
    int32 modifiers = 0;
    message->FindInt32("modifiers", &modifiers);
    bool plain = (modifiers & (B_COMMAND_KEY | B_CONTROL_KEY | B_OPTION_KEY)) == 0;
    enum { kNone, kToggle, kPause, kStop, kNext, kPrevious } command = kNone;
    if (bytes[0] == B_FUNCTION_KEY) {
        int32 key = 0;
        message->FindInt32("key", &key);
        switch (key) {
        case B_PLAY_PAUSE_KEY: command = kToggle; break;
        case B_PAUSE_KEY: command = kPause; break;
        case B_STOP_KEY: command = kStop; break;
        case B_NEXT_TRACK_KEY: command = kNext; break;
        case B_PREVIOUS_TRACK_KEY: command = kPrevious; break;
        default: break;
        }
    } else if (plain) {
        switch (bytes[0]) {
        case B_SPACE: command = kToggle; break;
        case B_RIGHT_ARROW: command = kNext; break;
        case B_LEFT_ARROW: command = kPrevious; break;
        default: break;
        }
    }
    if (command == kNone)
        return false;
    // Without a controller the keys do nothing, as the buttons do.
    if (remote == nullptr)
        return true;
    switch (command) {
    case kToggle:
        // A paused song counts as playing in the record: it is resumed.
        if (remote->Playing() && !remote->Paused())
            remote->PressPauseButton(false);
        else
            remote->PressPlayButton(false);
        break;
    case kPause: remote->PressPauseButton(false); break;
    case kStop: remote->PressStopButton(false); break;
    case kNext: remote->PressNextButton(false); break;
    case kPrevious: remote->PressPrevButton(false); break;
    case kNone: break;
    }
    return true;
}

void TMainWindow::MessageReceived(BMessage* msg)
{
    if (msg->what == 'list') {
        // Each play costs a controller with its own thread: a flood of
        // 'list' from elsewhere must cost nothing but this check.
        int64 origin;
        if (msg->FindInt64("origin", &origin) != B_OK || origin != list_origin_key())
            return;
        int32 index;
        if (msg->FindInt32("index", &index) != B_OK)
            return;
        Tembra_FrontEnd Remote(false, kControllerInterval);
        // The rows name the player they came from: a row read from a player
        // that has since gone must not play another's entry of that index.
        BMessenger player;
        int64 id = -1;
        if (msg->FindInt64("id", &id) == B_OK) {
            // A row of a live list that has no entry yet plays nothing.
            if (id >= 0 && msg->FindMessenger("player", &player) == B_OK)
                Remote.PlayThis(index, false, player, id);
        } else if (msg->FindMessenger("player", &player) == B_OK) {
            Remote.PlayThis(index, false, player);
        } else {
            Remote.PlayThis(index, false);
        }
        return;
    }
    BWindow::MessageReceived(msg);
}
