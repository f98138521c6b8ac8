// A small program on the kits: one borderless window over the whole main
// screen, three coloured views across the top half and a grey view below
// that prints "down X Y" (its own coordinates) on stdout for each click.
// It ends by the platform's standard quit (Alt+Q, Ctrl+Q, the window
// manager's close, SIGINT, SIGTERM) with exit code 0.
#include <Application.h>
#include <InterfaceDefs.h>
#include <Screen.h>
#include <View.h>
#include <Window.h>

#include <cstdio>

namespace {

class ClickView : public BView {
public:
    explicit ClickView(BRect frame) : BView(frame, "clicks", B_FOLLOW_NONE, B_WILL_DRAW) {}

    void MouseDown(BPoint where) override
    {
        std::printf("down %g %g\n", where.x, where.y);
        std::fflush(stdout);
    }
};

class ExampleApp : public BApplication {
public:
    ExampleApp() : BApplication("application/x-vnd.tembra-display-example") {}

    void ReadyToRun() override
    {
        BRect frame = BScreen(B_MAIN_SCREEN_ID).Frame();
        auto* window = new BWindow(frame, "Example", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL,
                                   0, B_CURRENT_WORKSPACE);
        float width = frame.Width() + 1, height = frame.Height() + 1;
        float third = width / 3, half = height / 2;
        const rgb_color colours[3] = {{200, 30, 40, 255}, {30, 160, 60, 255}, {40, 60, 190, 255}};
        for (int i = 0; i < 3; i++) {
            float right = i == 2 ? width - 1 : (i + 1) * third - 1;
            auto* view = new BView(BRect(i * third, 0, right, half - 1), "colour", B_FOLLOW_NONE,
                                   B_WILL_DRAW);
            view->SetViewColor(colours[i]);
            window->AddChild(view);
        }
        auto* clicks = new ClickView(BRect(0, half, width - 1, height - 1));
        clicks->SetViewColor(120, 120, 120);
        window->AddChild(clicks);
        window->Show();
    }
};

}  // namespace

int main()
{
    ExampleApp app;
    app.Run();
    return 0;
}
