/*
 * Paints a black panel that takes its skin background on the first Draw and handles no input.
 */
#include "FunFrame.h"

#include <Font.h>

#include "MainWindow.h"

SFunFrame::SFunFrame(BRect frame)
    : BView(frame, "FunFrame", 0, B_WILL_DRAW | B_PULSE_NEEDED), notrunnedonce(true)
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    SetHighColor(100, 100, 100, 255);
}

SFunFrame::~SFunFrame() = default;

void SFunFrame::Draw(BRect rect)
{
    if (notrunnedonce) {
        set_panel_background(this, rect);
        notrunnedonce = false;
    }
    BFont font(be_bold_font);
    font.SetSize(20);
    SetFont(&font, B_FONT_ALL);
    // Two blanks leave no visible glyphs, so the font set above changes nothing on screen.
    DrawString("  ", BPoint(100, 150));
}
