// BScreen: the bounds of a display. Opening the display happens on first
// use; it must be on the main thread the first time.
#pragma once

#include <GraphicsDefs.h>
#include <Rect.h>

class BScreen {
public:
    explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);

    bool IsValid() const { return fValid; }
    // Display 0's bounds: (0, 0, width - 1, height - 1).
    BRect Frame();
    color_space ColorSpace() { return B_RGB32; }

private:
    bool fValid;
    BRect fFrame;
};
