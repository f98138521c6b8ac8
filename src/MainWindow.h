// TMainWindow: the one borderless window over the whole main screen. It
// holds the composed background (the skin scaled once to the screen), the
// long-lived front-end controller every panel reaches the player through,
// and the five panels that divide its area (placed for portrait where the
// screen is taller than wide).
//
// Keys: Space plays or pauses (plays unless the player plays), Left goes to
// the previous song and Right to the next; the media keys play or pause,
// pause, stop, and go to the next or previous song.
//
// The constructor runs on the thread that creates the window (the
// application's); everything else on the window's own thread.
#pragma once

#include <Window.h>

class BBitmap;
class BMessage;
class Tembra_FrontEnd;
class STitleFrame;
class SPlaylistFrame;
class SInfoFrame;
class SControlFrame;
class SFunFrame;

class TMainWindow : public BWindow
{
public:
    explicit TMainWindow(BRect frame);
    virtual ~TMainWindow();
    virtual void MessageReceived(BMessage* msg);
    // Takes the transport keys before the focus view (the list) does.
    virtual void DispatchMessage(BMessage* message, BHandler* handler);

    // The composed background, exactly as large as the window frame.
    BBitmap* TotalBitmap;
    // The controller, or null when it failed its initialisation check.
    Tembra_FrontEnd* remote;

private:
    friend class FaceTestAccess;

    // The skin over the frame; with slices, each of the five slices of it
    // (frame coordinates) scaled into the panel rectangle beside it.
    void ComposeBackground(BRect frame, const BRect* slices, const BRect* panels);
    void StartController();
    // Sends the command of a transport key; false for any other key.
    bool TransportKey(const BMessage* message);

    STitleFrame* TitleFrame;
    SPlaylistFrame* PlaylistFrame;
    SInfoFrame* InfoFrame;
    SControlFrame* ControlFrame;
    SFunFrame* FunFrame;
};

// What every panel shares: the window it belongs to (null when it is not in
// a TMainWindow), and the first-Draw step that takes the slice of the
// composed background under the panel as its view background, mapped onto
// rect and tiled over the rest, then asks for a full redraw.
class BView;
TMainWindow* main_window_of(const BView* view);
void set_panel_background(BView* panel, BRect rect);

// The 'list' messages the window honours carry this value as "origin":
// drawn at random once per process, so that only the window's own list
// view, not another process, has the player play an entry.
int64 list_origin_key();
