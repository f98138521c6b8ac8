/*
 * Answers for the main display alone; any other id yields an invalid frame.
 */
#include <Screen.h>

#include "display/DisplayServer.h"

BScreen::BScreen(screen_id id) : fValid(id.id == B_MAIN_SCREEN_ID.id) {}

BRect BScreen::Frame()
{
    if (!fValid)
        return BRect();
    fFrame = BPrivate::DisplayServer::GetOrExit().ScreenFrame();
    return fFrame;
}
