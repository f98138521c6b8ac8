// wm-close TITLE: asks the top-level X window of that title to close, as a
// window manager's close button does (WM_DELETE_WINDOW). Exit code 0 when
// the request was sent, 1 when no such window, 2 without an X display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wm-close TITLE\n");
        return 2;
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return 2;
    Window root = DefaultRootWindow(display.get()), parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), root, &root, &parent, &children, &count) == 0)
        return 1;
    Window target = 0;
    for (unsigned int i = 0; i < count && target == 0; i++) {
        char* name = nullptr;
        if (XFetchName(display.get(), children[i], &name) != 0 && name != nullptr) {
            if (std::strcmp(name, argv[1]) == 0)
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
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), target, False, NoEventMask, &event);
    XFlush(display.get());
    return 0;
}
