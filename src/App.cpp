#include "App.h"

#include <Screen.h>

#include "MainWindow.h"

TApp::TApp() : BApplication(kFaceSignature), m_Window(nullptr) {}

TApp::~TApp() = default;

void TApp::ReadyToRun()
{
    // Any program can send the application B_READY_TO_RUN; there is one
    // window for the whole run.
    if (m_Window != nullptr)
        return;
    BRect frame = BScreen(B_MAIN_SCREEN_ID).Frame();
    m_Window = new TMainWindow(frame);
    m_Window->Show();
}
