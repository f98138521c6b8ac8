// TApp: the face's application object. It opens the one main window over the
// main screen once the application loop is ready.
//
// All methods: the application's (main) thread.
#pragma once

#include <Application.h>

class TMainWindow;

// The face's own signature.
inline constexpr char kFaceSignature[] = "application/x-vnd.PellowSupport-fs-tmb-fe";

class TApp : public BApplication
{
public:
    TApp();
    virtual ~TApp();
    virtual void ReadyToRun();

private:
    // Disposed of by the platform when the window quits.
    TMainWindow* m_Window;
};
