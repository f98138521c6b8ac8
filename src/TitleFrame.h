// STitleFrame: the title marquee across the top. A title narrower than its
// box is centred; one at least as wide slides back and forth, a step per
// redraw that grows with the font (3 pixels on a 640 x 480 screen), and
// reports each turn with a "left" or "right" line on standard output. While
// no player side is linked it reads "Waiting for the player…". A pulse
// leaves a centred title that has not changed as it is on the screen.
//
// Constructor: the thread that builds the window; everything else: the
// window's thread.
#pragma once

#include <View.h>

class STitleFrame : public BView
{
public:
    explicit STitleFrame(BRect frame);
    virtual ~STitleFrame();
    virtual void Draw(BRect rect);
    virtual void Pulse();

    BRect GetRectOf(const char* name);
    void DrawTitle(const char* name);

private:
    friend class FaceTestAccess;

    bool notrunnedonce;
    char PlayingTitle[256];
    bool ScrollingNeeded;
    // Pen position of the text relative to the box's left edge.
    int Position;
    // -1 moving left, +1 moving right.
    int Direction;
    // The box PlayingTitle was last drawn into; invalid until it is drawn,
    // and again once a Draw has painted over it.
    BRect DrawnFrame;
};
