// SControlFrame: the five transport buttons at the bottom left. Each is a
// skin image scaled into its rectangle (or, without one, a plain glyph on a
// dark box) and a hit rectangle that sends the
// matching command through the window's controller.
//
// Constructor: the thread that builds the window; everything else: the
// window's thread.
#pragma once

#include <View.h>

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
    virtual void Pulse();

    // The button images a panel at frame reads, with where it draws them
    // (window coordinates), appended to images: for reading them ahead.
    static void ListImages(BRect frame, std::vector<SkinImage>* images);

private:
    friend class FaceTestAccess;

    BRect GetRectOf(const char* name);
    void DrawButton(const char* name);

    bool notrunnedonce;
    // Null when the image could not be read: the button is then drawn in the
    // built-in look, and answers clicks as ever.
    BBitmap* PrevBitmap;
    BBitmap* PlayBitmap;
    BBitmap* PauseBitmap;
    BBitmap* StopBitmap;
    BBitmap* NextBitmap;
};
