// SFunFrame: the decorative panel at the bottom right; it shows its slice of
// the skin background and nothing of its own.
//
// Constructor: the thread that builds the window; Draw: the window's thread.
#pragma once

#include <View.h>

class SFunFrame : public BView
{
public:
    explicit SFunFrame(BRect frame);
    virtual ~SFunFrame();
    virtual void Draw(BRect rect);

private:
    friend class FaceTestAccess;

    bool notrunnedonce;
};
