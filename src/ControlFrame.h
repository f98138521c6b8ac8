// SControlFrame: the five transport buttons at the bottom left. Each is a
// skin image scaled into its rectangle (or, without one, a plain glyph on a
// dark box) and a hit rectangle that sends the
// matching command through the window's controller. A button is drawn
// darker while it is held, and Play or Pause lighter while the player is in
// its state; both looks are made from the button's own image, so that every
// skin has them. A pulse draws the buttons again only when a look changed.
//
// Constructor: the thread that builds the window; everything else: the
// window's thread.
#pragma once

#include <View.h>

#include <memory>
#include <vector>

#include "Skin.h"

class BBitmap;

class SControlFrame : public BView
{
public:
    explicit SControlFrame(BRect frame);
    virtual ~SControlFrame();
    virtual void Draw(BRect rect);
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);
    virtual void Pulse();

    // The button images a panel at frame reads, with where it draws them
    // (window coordinates), appended to images: for reading them ahead.
    static void ListImages(BRect frame, std::vector<SkinImage>* images);

private:
    friend class FaceTestAccess;

    enum class Look { Normal, Pressed, Lit };

    // How a button is drawn now: its image (null: the built-in look), look
    // and rectangle.
    struct Shown {
        const BBitmap* image = nullptr;
        Look look = Look::Normal;
        BRect rect;
        bool operator==(const Shown&) const = default;
    };

    BRect GetRectOf(const char* name);
    void DrawButton(const char* name);
    Shown ShownOf(int32 button);
    // The button's image in a look (made on first use), or null without one.
    BBitmap* ImageOf(int32 button, Look look);
    // Redraws the buttons whose look changed.
    void SetLooks(int32 pressed, int32 lit);

    bool notrunnedonce;
    // Null when the image could not be read: the button is then drawn in the
    // built-in look, and answers clicks as ever.
    BBitmap* PrevBitmap;
    BBitmap* PlayBitmap;
    BBitmap* PauseBitmap;
    BBitmap* StopBitmap;
    BBitmap* NextBitmap;
    // The held button and the lit one, -1 for none; the images of their looks.
    int32 PressedButton;
    int32 LitButton;
    std::unique_ptr<BBitmap> PressedImages[5];
    std::unique_ptr<BBitmap> LitImages[5];
    // What the last pulse drew; its rectangles are invalid until a pulse
    // draws, and again once a button is drawn otherwise (a Draw, a press).
    Shown Drawn[5];
};
