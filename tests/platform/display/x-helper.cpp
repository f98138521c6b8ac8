// x-helper: what a window manager or another program would do to our X
// window, for the tests under Xvfb (which runs without a window manager).
//   x-helper close TITLE       asks the top-level window of that title to
//                              close (WM_DELETE_WINDOW), as a close button
//   x-helper cover X Y W H     maps a window over that area and takes it
//                              away again, so that what was below must be
//                              painted anew
// Exit code 0 when done, 1 when there is no such window, 2 without an X
// display or with bad arguments.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

int close_window(Display* display, const char* title)
{
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
        return 1;
    Window target = 0;
    for (unsigned int i = 0; i < count && target == 0; i++) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (std::strcmp(name, title) == 0)
                target = children[i];
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    if (target == 0)
        return 1;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

int cover(Display* display, int x, int y, int width, int height)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    // Mapped and painted once the server sends the first Expose.
    XEvent event;
    do
        XNextEvent(display, &event);
    while (event.type != Expose);
    XUnmapWindow(display, window);
    XDestroyWindow(display, window);
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return 2;
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return close_window(display.get(), argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "cover") == 0) {
        int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
        if (w <= 0 || h <= 0)
            return 2;
        return cover(display.get(), std::atoi(argv[2]), std::atoi(argv[3]), w, h);
    }
    std::fprintf(stderr, "usage: x-helper close TITLE | x-helper cover X Y W H\n");
    return 2;
}
