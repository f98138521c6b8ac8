// SInfoFrame: the status block at the right: position, total time, state,
// bit rate, frequency and mono or stereo, each a black box with centred grey
// text, taken from the controller's snapshot on every pulse; a box is drawn
// again only when what it would show differs from what it shows.
//
// Texts are sized from their boxes and shrunk to fit them, never below the
// legible minimum (TextFit.h). Where the panel is too small for that in the
// usual arrangement (captions over boxes in two columns), the six boxes are
// stacked in one column, each under its caption, a short caption where the
// long one would not fit.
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
    // Chooses the arrangement and the captions' sizes for the current
    // bounds, once per size.
    void UpdateLayout();
    BRect StandardRectOf(const char* name) const;
    BRect StackedRectOf(const char* name) const;

    bool notrunnedonce;
    BString mText; // "CurrPos"
    BString nText; // "State"
    BString oText; // "TotTime"
    BString pText; // "MonoStereo"
    BString qText; // "KHz"
    BString rText; // "BitRate"
    // The text DrawInfo draws; between calls the one drawn last.
    BString TheTextToBeDrawn;
    // What each box shows, in the order of the elements' table: the text
    // and the rectangle it was drawn into, invalid until it is drawn and
    // again once a Draw has painted over it. The font follows from both.
    BString DrawnText[6];
    BRect DrawnRect[6];

    // The arrangement chosen for bounds of this size.
    float LayoutWidth;
    float LayoutHeight;
    bool Stacked;
    float MinimumSize;
    float CaptionSize[5];
    const char* CaptionText[5];
};
