// Opens the display as a program would and reports the screen size on
// stdout ("W H"). With "window" it also shows a window over the whole
// screen in four coloured quarters and prints each mouse-down it gets as
// "down X Y CLICKS" and each key-down as "key HEX-BYTES MODIFIERS", until
// killed; it runs the main loop itself.
#include <display/DisplayServer.h>
#include <app/MainLoopHook.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class PrintingClient : public BPrivate::DisplayClient {
public:
    void DisplayInput(const BPrivate::InputEvent& event) override
    {
        if (event.type == BPrivate::InputEvent::MouseDown) {
            std::printf("down %g %g %d\n", event.x, event.y, static_cast<int>(event.clicks));
            std::fflush(stdout);
        } else if (event.type == BPrivate::InputEvent::KeyDown) {
            std::printf("key");
            for (size_t i = 0; i < sizeof(event.bytes) && event.bytes[i] != 0; i++)
                std::printf(" %02x", static_cast<unsigned char>(event.bytes[i]));
            std::printf(" mods %u\n", static_cast<unsigned>(event.modifiers));
            std::fflush(stdout);
        }
    }
    void DisplayCloseRequested() override {}
};

}  // namespace

int main(int argc, char** argv)
{
    BPrivate::DisplayServer& display = BPrivate::DisplayServer::GetOrExit();
    BRect frame = display.ScreenFrame();
    int32 width = static_cast<int32>(frame.Width()) + 1;
    int32 height = static_cast<int32>(frame.Height()) + 1;
    std::printf("%d %d\n", static_cast<int>(width), static_cast<int>(height));
    std::fflush(stdout);
    if (argc < 2 || std::strcmp(argv[1], "window") != 0)
        return 0;

    PrintingClient client;
    int32 id = display.AddWindow(&client, frame, "probe");
    display.ShowWindow(id, true);
    const uint32 colours[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    std::vector<uint32> pixels(static_cast<size_t>(width) * height);
    for (int32 y = 0; y < height; y++) {
        for (int32 x = 0; x < width; x++)
            pixels[static_cast<size_t>(y) * width + x] = colours[(y >= height / 2) * 2 + (x >= width / 2)];
    }
    display.Present(id, pixels.data(), width * 4, width, height, {frame});
    BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook();
    for (;;)
        hook->WaitForEvents(B_INFINITE_TIMEOUT);
}
