// Opens the display as a program would and reports the screen size on
// stdout ("W H"). With "window" it also shows a window over the whole
// screen in four coloured quarters and prints each mouse-down it gets as
// "down X Y CLICKS" and each key-down as "key HEX-BYTES MODIFIERS", until
// killed; it runs the main loop itself. Each mouse-down also presents a box
// of the six colours of probe_box_colour at the point, after its line
// ("painted X Y"): 24 x 12 pixels for the primary button, 400 x 200 for the
// secondary one.
#include <display/DisplayServer.h>
#include <app/MainLoopHook.h>
#include <InterfaceDefs.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {


// Colours that every visual shows exactly, in a pattern that tells rows and
// columns apart.
uint32 probe_box_colour(int32 x, int32 y)
{
    const uint32 colours[6] = {0xffff0000, 0xff00ff00, 0xff0000ff,
                               0xffffffff, 0xff000000, 0xffffff00};
    return colours[(x + 2 * y) % 6];
}

class PrintingClient : public BPrivate::DisplayClient {
public:
    void Attach(BPrivate::DisplayServer* display, int32 id, std::vector<uint32>* pixels,
                int32 width, int32 height)
    {
        fDisplay = display;
        fId = id;
        fPixels = pixels;
        fWidth = width;
        fHeight = height;
    }

    void DisplayInput(const BPrivate::InputEvent& event) override
    {
        if (event.type == BPrivate::InputEvent::MouseDown) {
            std::printf("down %g %g %d\n", event.x, event.y, static_cast<int>(event.clicks));
            std::fflush(stdout);
            bool large = (event.buttons & B_SECONDARY_MOUSE_BUTTON) != 0;
            Paint(static_cast<int32>(event.x), static_cast<int32>(event.y), large ? 400 : 24,
                  large ? 200 : 12);
        } else if (event.type == BPrivate::InputEvent::KeyDown) {
            std::printf("key");
            for (size_t i = 0; i < sizeof(event.bytes) && event.bytes[i] != 0; i++)
                std::printf(" %02x", static_cast<unsigned char>(event.bytes[i]));
            std::printf(" mods %u\n", static_cast<unsigned>(event.modifiers));
            std::fflush(stdout);
        }
    }
    void DisplayCloseRequested() override {}

private:
    void Paint(int32 x0, int32 y0, int32 width, int32 height)
    {
        if (fDisplay == nullptr || x0 + width > fWidth || y0 + height > fHeight)
            return;
        for (int32 y = 0; y < height; y++) {
            for (int32 x = 0; x < width; x++)
                (*fPixels)[static_cast<size_t>(y0 + y) * fWidth + x0 + x] = probe_box_colour(x, y);
        }
        BRect box(x0, y0, x0 + width - 1, y0 + height - 1);
        fDisplay->Present(fId, fPixels->data(), fWidth * 4, fWidth, fHeight, {box});
        std::printf("painted %d %d\n", static_cast<int>(x0), static_cast<int>(y0));
        std::fflush(stdout);
    }

    BPrivate::DisplayServer* fDisplay = nullptr;
    int32 fId = 0;
    std::vector<uint32>* fPixels = nullptr;
    int32 fWidth = 0, fHeight = 0;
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
    client.Attach(&display, id, &pixels, width, height);
    BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook();
    for (;;)
        hook->WaitForEvents(B_INFINITE_TIMEOUT);
}
