// The face's application object: the one main window it opens.
#include "FaceTestSupport.h"

#include "App.h"

#include "app/LooperCore.h"
#include "app/LooperList.h"

namespace
{

std::vector<TMainWindow*> main_windows()
{
    std::vector<TMainWindow*> windows;
    for (const auto& core : BPrivate::LooperList::Default().Snapshot()) {
        if (auto* window = dynamic_cast<TMainWindow*>(core->Looper()))
            windows.push_back(window);
    }
    return windows;
}

TEST(App, ASecondReadyToRunOpensNoSecondWindow)
{
    FaceEnvironment::Get();
    TApp app;
    app.ReadyToRun();
    // Another program can send the application B_READY_TO_RUN: the face
    // still has one window and one controller.
    app.ReadyToRun();
    std::vector<TMainWindow*> windows = main_windows();
    EXPECT_EQ(windows.size(), 1u);
    for (TMainWindow* window : windows)
        quit_window(window);
}

} // namespace
