// SInfoFrame: the status block at the right: position, total time, state,
// bit rate, frequency and mono or stereo, each a black box with centred grey
// text, redrawn from the controller's snapshot on every pulse.
//
// Constructor: the thread that builds the window; everything else: the
// window's thread.
#pragma once

#include <String.h>
#include <View.h>

class SInfoFrame : public BView
{
public:
    explicit SInfoFrame(BRect frame);
    virtual ~SInfoFrame();
    virtual void Draw(BRect rect);
    virtual void Pulse();

private:
    friend class FaceTestAccess;

    BRect GetRectOf(const char* name);
    void DrawInfo(const char* name);

    bool notrunnedonce;
    BString mText; // "CurrPos"
    BString nText; // "State"
    BString oText; // "TotTime"
    BString pText; // "MonoStereo"
    BString qText; // "KHz"
    BString rText; // "BitRate"
    // The text DrawInfo draws; between calls the one drawn last.
    BString TheTextToBeDrawn;
};
