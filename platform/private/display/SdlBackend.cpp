// The SDL backend: one window that shows the screen frame. Only the main
// thread calls SDL here, apart from SDL_PushEvent (thread-safe), which wakes
// the main thread from SDL_WaitEventTimeout.
#include "DisplayCore.h"
#include "PointerIdle.h"
#include "VideoDriver.h"

#include <InterfaceDefs.h>

#include <shared/UniqueFd.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace BPrivate {

namespace {

struct KeyMapping {
    SDL_Keycode key;
    char byte;
};

constexpr KeyMapping kSpecialKeys[] = {
    {SDLK_RETURN, B_RETURN},       {SDLK_KP_ENTER, B_ENTER},     {SDLK_RETURN2, B_RETURN},
    {SDLK_UP, B_UP_ARROW},         {SDLK_DOWN, B_DOWN_ARROW},    {SDLK_LEFT, B_LEFT_ARROW},
    {SDLK_RIGHT, B_RIGHT_ARROW},   {SDLK_ESCAPE, B_ESCAPE},      {SDLK_TAB, B_TAB},
    {SDLK_BACKSPACE, B_BACKSPACE}, {SDLK_DELETE, B_DELETE},      {SDLK_HOME, B_HOME},
    {SDLK_END, B_END},             {SDLK_PAGEUP, B_PAGE_UP},     {SDLK_PAGEDOWN, B_PAGE_DOWN},
    {SDLK_INSERT, B_INSERT},
};

// Media keys travel as B_FUNCTION_KEY with our own key code. SDL 2 reports
// XF86AudioPlay and XF86AudioPause alike, as AudioPlay: the one play/pause
// key most keyboards have. On X11 the X event tells a Pause key apart.
struct MediaKeyMapping {
    SDL_Keycode key;
    int32 code;
};

constexpr MediaKeyMapping kMediaKeys[] = {
    {SDLK_AUDIOPLAY, B_PLAY_PAUSE_KEY},
    {SDLK_AUDIOSTOP, B_STOP_KEY},
    {SDLK_AUDIONEXT, B_NEXT_TRACK_KEY},
    {SDLK_AUDIOPREV, B_PREVIOUS_TRACK_KEY},
};

int32 media_key_of(SDL_Keycode key)
{
    for (const MediaKeyMapping& mapping : kMediaKeys) {
        if (mapping.key == key)
            return mapping.code;
    }
    return 0;
}

uint32 modifiers_of(Uint16 mod)
{
    uint32 modifiers = 0;
    if (mod & KMOD_SHIFT)
        modifiers |= B_SHIFT_KEY;
    if (mod & KMOD_ALT)
        modifiers |= B_COMMAND_KEY;
    if (mod & KMOD_CTRL)
        modifiers |= B_CONTROL_KEY;
    if (mod & KMOD_GUI)
        modifiers |= B_OPTION_KEY;
    return modifiers;
}

int32 button_of(Uint8 button)
{
    switch (button) {
        case SDL_BUTTON_LEFT: return B_PRIMARY_MOUSE_BUTTON;
        case SDL_BUTTON_RIGHT: return B_SECONDARY_MOUSE_BUTTON;
        case SDL_BUTTON_MIDDLE: return B_TERTIARY_MOUSE_BUTTON;
        default: return 0;
    }
}

int32 buttons_of(Uint32 state)
{
    int32 buttons = 0;
    if (state & SDL_BUTTON_LMASK)
        buttons |= B_PRIMARY_MOUSE_BUTTON;
    if (state & SDL_BUTTON_RMASK)
        buttons |= B_SECONDARY_MOUSE_BUTTON;
    if (state & SDL_BUTTON_MMASK)
        buttons |= B_TERTIARY_MOUSE_BUTTON;
    return buttons;
}

// UTF-8 of a code point into bytes (at least 5 long); false when none.
bool encode_utf8(uint32 c, char* bytes)
{
    if (c < 0x20 || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return false;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xc0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xe0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3f));
    } else {
        bytes[0] = static_cast<char>(0xf0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3f));
    }
    return true;
}

// The bytes of a key that has no text of its own (special keys), or of a
// printable key pressed with Alt or Ctrl (no text input arrives then, or it
// must not count as typing). False when the key has no bytes.
bool key_bytes(SDL_Keycode key, bool printable, char* bytes)
{
    for (const KeyMapping& mapping : kSpecialKeys) {
        if (mapping.key == key) {
            bytes[0] = mapping.byte;
            return true;
        }
    }
    if (!printable || (key & SDLK_SCANCODE_MASK) != 0)
        return false;
    return encode_utf8(static_cast<uint32>(key), bytes);
}

bool is_special(SDL_Keycode key)
{
    for (const KeyMapping& mapping : kSpecialKeys) {
        if (mapping.key == key)
            return true;
    }
    return false;
}

// SDL wakes a main thread waiting for events by an XSendEvent to its window
// over a second X connection. A wake from another thread can still be on its
// way when the window is destroyed; the server then answers BadWindow, and
// Xlib's default handler would end the process with exit code 1. Such a wake
// is harmless: ignore exactly that error, pass on all others. SDL_Quit puts
// Xlib's default handler back before it reads what is left on that
// connection, so SDL video stays initialised for the life of the process
// (see open_sdl_backend).
using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
XErrorHandlerFunction sPreviousXErrorHandler = nullptr;

int ignore_stale_wakeups(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow && error->request_code == X_SendEvent)
        return 0;
    return sPreviousXErrorHandler != nullptr ? sPreviousXErrorHandler(display, error) : 0;
}

// Main thread, after SDL_Init. SDL loads libX11 itself; we only look it up.
void install_x_error_filter()
{
    static bool installed = false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (installed || driver == nullptr || std::strcmp(driver, "x11") != 0)
        return;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;
    using Setter = XErrorHandlerFunction (*)(XErrorHandlerFunction);
    auto set = reinterpret_cast<Setter>(dlsym(x11, "XSetErrorHandler"));
    if (set != nullptr) {
        sPreviousXErrorHandler = set(ignore_stale_wakeups);
        installed = true;
    }
    dlclose(x11);
}

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};

// Puts rectangles of the screen frame into SDL's X window on SDL's own
// connection (main thread only, as every SDL call), without SDL's window
// surface, which costs a copy of every rectangle into its shared image and
// an XSync, a round trip, per present. Small rectangles go with XPutImage,
// which reads the frame while it writes the request, so nothing waits for
// the server. Large ones go from the frame itself where it is shared memory
// the server reads (SharedFrame), without waiting for it. Where neither serves,
// SDL's surface does; the ways mix freely, since each rectangle is copied
// into SDL's surface when it goes that way. Only for a visual whose pixels
// are the frame's bytes (24 bits in 32, 0xRRGGBB, least significant byte
// first).
class XPresenter {
public:
    static std::unique_ptr<XPresenter> Make(const SDL_SysWMinfo& info)
    {
        if (info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr)
            return nullptr;
        Display* display = info.info.x11.display;
        ::Window window = info.info.x11.window;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0)
            return nullptr;
        const Visual* visual = attributes.visual;
        // SDL picks a DirectColor visual where there is one, with a colormap
        // that maps each value to itself: the pixels SDL's surface would put.
        bool direct = visual != nullptr && (visual->c_class == TrueColor
                                            || visual->c_class == DirectColor);
        if (!direct || attributes.depth != 24
            || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00
            || visual->blue_mask != 0xff || ImageByteOrder(display) != LSBFirst
            || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
            return nullptr;
        int count = 0;
        XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
        bool packed = false;
        for (int i = 0; formats != nullptr && i < count; i++)
            packed = packed || (formats[i].depth == 24 && formats[i].bits_per_pixel == 32);
        if (formats != nullptr)
            XFree(formats);
        if (!packed)
            return nullptr;
        GC gc = XCreateGC(display, window, 0, nullptr);
        if (gc == nullptr)
            return nullptr;
        return std::unique_ptr<XPresenter>(
            new XPresenter(display, window, attributes.visual, gc));
    }

    ~XPresenter()
    {
        if (fShared != nullptr) {
            XShmDetach(fDisplay, &fSegment);
            XSync(fDisplay, False);
            fShared->data = nullptr;
            XDestroyImage(fShared);
            shmdt(fSegment.shmaddr);
        }
        XFreeGC(fDisplay, fGC);
    }

    // Memory of width x height pixels that the server reads itself (MIT-SHM),
    // for the screen frame; null where the server cannot (another host, no
    // extension). The segment is ours alone (0600) and goes once detached.
    uint32* SharedFrame(int32 width, int32 height)
    {
        if (fShared != nullptr || XShmQueryExtension(fDisplay) == False)
            return nullptr;
        XImage* image = XShmCreateImage(fDisplay, fVisual, 24, ZPixmap, nullptr, &fSegment,
                                        static_cast<unsigned>(width),
                                        static_cast<unsigned>(height));
        if (image == nullptr)
            return nullptr;
        if (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
            XDestroyImage(image);
            return nullptr;
        }
        size_t bytes = static_cast<size_t>(width) * height * 4;
        fSegment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (fSegment.shmid < 0) {
            XDestroyImage(image);
            return nullptr;
        }
        fSegment.shmaddr = static_cast<char*>(shmat(fSegment.shmid, nullptr, 0));
        fSegment.readOnly = True;
        bool attached = false;
        if (fSegment.shmaddr != reinterpret_cast<char*>(-1)) {
            // A server that cannot reach the segment answers with an error;
            // it must not end the process.
            sAttachFailed = false;
            XErrorHandlerFunction previous = XSetErrorHandler(note_attach_error);
            attached = XShmAttach(fDisplay, &fSegment) != False;
            XSync(fDisplay, False);
            XSetErrorHandler(previous);
            attached = attached && !sAttachFailed;
        }
        // Marked for removal now: it goes when both sides have let go.
        shmctl(fSegment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (fSegment.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(fSegment.shmaddr);
            XDestroyImage(image);
            return nullptr;
        }
        image->data = fSegment.shmaddr;
        fShared = image;
        return reinterpret_cast<uint32*>(fSegment.shmaddr);
    }

    // Sends the rectangles (within width x height) of an ARGB32 frame.
    // shared: from the shared frame, when pixels are it; else through the
    // socket. Either way it waits until the server has them when sync.
    void Put(const uint32* pixels, int32 stride, int32 width, int32 height,
             const std::vector<SDL_Rect>& rects, bool shared, bool sync)
    {
        if (shared && fShared != nullptr
            && reinterpret_cast<const char*>(pixels) == fSegment.shmaddr
            && fShared->width == width && fShared->height == height) {
            for (const SDL_Rect& r : rects)
                XShmPutImage(fDisplay, fWindow, fGC, fShared, r.x, r.y, r.x, r.y,
                             static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), False);
            // Not waited for: a window that writes the frame again before the
            // server has read it only makes the server show newer pixels,
            // which the next present puts again anyway; a round trip would
            // wake this thread a second time on every present.
            if (sync)
                XSync(fDisplay, False);
            else
                XFlush(fDisplay);
            return;
        }
        XImage* image = XCreateImage(fDisplay, fVisual, 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(const_cast<uint32*>(pixels)),
                                     static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     32, stride);
        if (image == nullptr)
            return;
        if (image->bits_per_pixel == 32) {
            for (const SDL_Rect& r : rects)
                XPutImage(fDisplay, fWindow, fGC, image, r.x, r.y, r.x, r.y,
                          static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        }
        // The pixels are the frame's, not the image's to free.
        image->data = nullptr;
        XDestroyImage(image);
        if (sync)
            XSync(fDisplay, False);
        else
            XFlush(fDisplay);
    }

    bool Shared() const { return fShared != nullptr; }

private:
    XPresenter(Display* display, ::Window window, Visual* visual, GC gc)
        : fDisplay(display), fWindow(window), fVisual(visual), fGC(gc)
    {
    }

    static int note_attach_error(Display*, XErrorEvent*)
    {
        sAttachFailed = true;
        return 0;
    }
    static inline bool sAttachFailed = false;

    Display* const fDisplay;
    const ::Window fWindow;
    Visual* const fVisual;
    const GC fGC;
    XShmSegmentInfo fSegment{};
    XImage* fShared = nullptr;
};

class SdlBackend final : public DisplayBackend {
public:
    // With wakeFd the main thread waits itself, woken by it: on the X
    // display's socket when xConnection >= 0, else polling SDL now and then.
    SdlBackend(DisplayCore& core, std::unique_ptr<SDL_Window, WindowDeleter> window,
               Uint32 wakeEvent, bool fullScreen, int xConnection, UniqueFd wakeFd,
               std::unique_ptr<XPresenter> x)
        : fCore(core), fWindow(std::move(window)), fWakeEvent(wakeEvent),
          fXConnection(xConnection), fWakeFd(std::move(wakeFd)), fX(std::move(x)),
          fHidesPointer(fullScreen)
    {
        if (fHidesPointer)
            SDL_ShowCursor(SDL_DISABLE);
    }

    uint32* FrameMemory(int32 width, int32 height) override
    {
        return fX ? fX->SharedFrame(width, height) : nullptr;
    }
    void WaitForEvents(bigtime_t timeout) override;
    void Wake() override;
    void Presented() override { Wake(); }
    void WindowsChanged() override { Wake(); }
    void Close() override;

private:
    void Handle(const SDL_Event& event);
    void HandleKey(const SDL_KeyboardEvent& key);
    void HandleText(const char* text);
    void Flush();
    // The damage within the window into it, through fX or SDL's surface;
    // false when nothing was shown.
    bool PutDamage(std::vector<ScreenRect>& damage);
    // Handles every event SDL has; false when there was none.
    bool HandlePending();
    void WaitOnConnection(int ms);

    DisplayCore& fCore;
    std::unique_ptr<SDL_Window, WindowDeleter> fWindow;
    const Uint32 fWakeEvent;
    // SDL wakes a waiting main thread through the X server (a client
    // message sent over a second connection): each present would cost the
    // server a round. With the X socket in hand the main thread polls it
    // and an eventfd of ours instead. Where SDL has no wait of its own
    // (KMS/DRM) it polls every millisecond; waiting on the eventfd between
    // rarer polls lets a present through at once and input within one.
    const int fXConnection;
    const UniqueFd fWakeFd;
    // Null where SDL's window surface presents (not X11, or another visual).
    std::unique_ptr<XPresenter> fX;

    // Guards pushing wake events against Close.
    std::mutex fWakeLock;
    bool fClosed = false;              // guarded by fWakeLock
    std::atomic<bool> fWakePending{false};

    // Main thread only.
    bool fShown = false;
    bool fRepaintAll = false;
    bool fTextExpected = false;   // the last key-down is typing: its text input follows
    // X11: the key event SDL translates next is of XF86AudioPause, which SDL
    // reports as AudioPlay (the X event comes first, as SDL_SYSWMEVENT).
    bool fPauseKey = false;
    uint32 fTextModifiers = 0;
    bool fSurfaceErrorShown = false;
    // Over the full screen the pointer hides when the mouse rests; in a
    // development window it always shows.
    const bool fHidesPointer;
    PointerIdle fPointer;
};

void SdlBackend::WaitForEvents(bigtime_t timeout)
{
    Flush();
    if (fHidesPointer)
        timeout = fPointer.Wait(system_time(), timeout);
    int ms;
    if (timeout >= static_cast<bigtime_t>(INT_MAX) * 1000)
        ms = -1;
    else if (timeout <= 0)
        ms = 0;
    else
        ms = static_cast<int>((timeout + 999) / 1000);
    if (fWakeFd) {
        WaitOnConnection(ms);
    } else {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, ms) != 0) {
            Handle(event);
            HandlePending();
        }
    }
    if (fHidesPointer && fPointer.Update(system_time()))
        SDL_ShowCursor(SDL_DISABLE);
    Flush();
}

bool SdlBackend::HandlePending()
{
    bool any = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        Handle(event);
        any = true;
    }
    return any;
}

void SdlBackend::WaitOnConnection(int ms)
{
    // Polling SDL reads everything the X connection holds and flushes what
    // we sent, so until the next Xlib call the socket alone tells of new
    // events.
    constexpr int kInputPollMs = 10;
    if (HandlePending() || fWakePending.load())
        ms = 0;
    else if (fXConnection < 0 && (ms < 0 || ms > kInputPollMs))
        ms = kInputPollMs;
    if (ms != 0) {
        pollfd fds[2] = {{fWakeFd.Get(), POLLIN, 0}, {fXConnection, POLLIN, 0}};
        while (::poll(fds, fXConnection >= 0 ? 2 : 1, ms) < 0 && errno == EINTR) {
        }
    }
    // A Wake may write after this read: the next poll then returns at once,
    // once.
    fWakePending.store(false);
    uint64_t count;
    while (::read(fWakeFd.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    HandlePending();
}

void SdlBackend::Wake()
{
    // One wake event in the queue is enough: the main thread flushes
    // everything pending when it handles it.
    if (fWakePending.exchange(true))
        return;
    std::lock_guard<std::mutex> lock(fWakeLock);
    if (fClosed)
        return;
    if (fWakeFd) {
        const uint64_t one = 1;
        // Only a full counter fails, and that is readable anyway.
        while (::write(fWakeFd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        return;
    }
    SDL_Event event{};
    event.type = fWakeEvent;
    // Not queued (a full queue): the next Wake must try again, or every
    // later one would be swallowed until the main loop's safety net.
    if (SDL_PushEvent(&event) != 1)
        fWakePending.store(false);
}

void SdlBackend::Close()
{
    {
        std::lock_guard<std::mutex> lock(fWakeLock);
        fClosed = true;
    }
    fX.reset();
    fWindow.reset();
    SDL_StopTextInput();
    // Wake events still queued are for a window that is gone.
    SDL_FlushEvent(fWakeEvent);
}

void SdlBackend::Handle(const SDL_Event& event)
{
    if (event.type == fWakeEvent) {
        fWakePending.store(false);
        return;
    }
    InputEvent input{};
    switch (event.type) {
        case SDL_QUIT:
            fCore.RequestQuit();
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    fCore.RequestQuit();
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    fRepaintAll = true;
                    break;
                default:
                    break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            input.type = event.type == SDL_MOUSEBUTTONDOWN ? InputEvent::MouseDown
                                                           : InputEvent::MouseUp;
            input.x = static_cast<float>(event.button.x);
            input.y = static_cast<float>(event.button.y);
            input.clicks = event.button.clicks > 0 ? event.button.clicks : 1;
            input.buttons = buttons_of(SDL_GetMouseState(nullptr, nullptr));
            if (event.type == SDL_MOUSEBUTTONDOWN)
                input.buttons |= button_of(event.button.button);
            input.modifiers = modifiers_of(SDL_GetModState());
            fCore.DispatchInput(input);
            break;
        case SDL_MOUSEMOTION:
            // Taps on a touch screen arrive as mouse events too; they never
            // show the pointer.
            if (fHidesPointer && event.motion.which != SDL_TOUCH_MOUSEID &&
                fPointer.Moved(system_time()))
                SDL_ShowCursor(SDL_ENABLE);
            input.type = InputEvent::MouseMoved;
            input.x = static_cast<float>(event.motion.x);
            input.y = static_cast<float>(event.motion.y);
            input.buttons = buttons_of(event.motion.state);
            input.modifiers = modifiers_of(SDL_GetModState());
            fCore.DispatchInput(input);
            break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.y == 0)
                break;
            int x = 0, y = 0;
            input.type = InputEvent::MouseWheel;
            input.buttons = buttons_of(SDL_GetMouseState(&x, &y));
            input.x = static_cast<float>(x);
            input.y = static_cast<float>(y);
            // SDL counts away from the user as positive; we count scrolling
            // down (towards the user) as positive.
            int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? event.wheel.y
                                                                           : -event.wheel.y;
            input.wheelY = static_cast<float>(notches);
            input.modifiers = modifiers_of(SDL_GetModState());
            fCore.DispatchInput(input);
            break;
        }
        case SDL_SYSWMEVENT:
            if (event.syswm.msg != nullptr && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
                XEvent& x = event.syswm.msg->msg.x11.event;
                if (x.type == KeyPress || x.type == KeyRelease) {
                    // With its modifiers: many keymaps put the Pause
                    // symbol on the Play key's shifted level.
                    KeySym symbol = NoSymbol;
                    char text[8];
                    XLookupString(&x.xkey, text, sizeof text, &symbol, nullptr);
                    fPauseKey = symbol == XF86XK_AudioPause;
                }
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            HandleKey(event.key);
            fPauseKey = false;
            break;
        case SDL_TEXTINPUT:
            HandleText(event.text.text);
            break;
        default:
            break;
    }
}

void SdlBackend::HandleKey(const SDL_KeyboardEvent& key)
{
    uint32 modifiers = modifiers_of(key.keysym.mod);
    bool combination = (modifiers & (B_COMMAND_KEY | B_CONTROL_KEY)) != 0;
    SDL_Keycode code = key.keysym.sym;
    InputEvent input{};
    input.type = key.type == SDL_KEYDOWN ? InputEvent::KeyDown : InputEvent::KeyUp;
    input.modifiers = modifiers;
    input.key = key.keysym.scancode;

    if (int32 media = media_key_of(code)) {
        if (key.type == SDL_KEYDOWN)
            fTextExpected = false;
        if (media == B_PLAY_PAUSE_KEY && fPauseKey)
            media = B_PAUSE_KEY;
        input.bytes[0] = B_FUNCTION_KEY;
        input.key = media;
        fCore.DispatchInput(input);
        return;
    }

    if (key.type == SDL_KEYDOWN) {
        // Plain typing arrives as text input right after its key-down and is
        // delivered from there (it knows the layout and shift).
        fTextExpected = !combination && !is_special(code);
        fTextModifiers = modifiers;
        if (fTextExpected)
            return;
    } else if (!combination && !is_special(code)) {
        // The key-up of typing: its bytes, as far as the key code tells.
        if (!key_bytes(code, true, input.bytes))
            return;
        fCore.DispatchInput(input);
        return;
    }
    if (!key_bytes(code, combination, input.bytes))
        return;
    fCore.DispatchInput(input);
}

void SdlBackend::HandleText(const char* text)
{
    if (!fTextExpected)
        return;
    // One key-down per character.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        size_t length = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xe ? 3 : 4;
        InputEvent input{};
        input.type = InputEvent::KeyDown;
        input.modifiers = fTextModifiers;
        for (size_t i = 0; i < length && p[i] != 0; i++)
            input.bytes[i] = static_cast<char>(p[i]);
        p += std::strlen(input.bytes);
        fCore.DispatchInput(input);
    }
}

void SdlBackend::Flush()
{
    SDL_Window* window = fWindow.get();
    bool wanted = fCore.AnyWindowShown();
    if (wanted != fShown) {
        fShown = wanted;
        if (wanted) {
            SDL_SetWindowTitle(window, fCore.TopTitle().c_str());
            SDL_ShowWindow(window);
            SDL_RaiseWindow(window);
            // Without a window manager nobody else gives the window the
            // keyboard.
            SDL_SetWindowInputFocus(window);
            fRepaintAll = true;
        } else {
            SDL_HideWindow(window);
        }
    }
    std::vector<ScreenRect> damage = fCore.TakeDamage();
    if (!fShown)
        return;
    if (PutDamage(damage))
        fCore.NoteOnScreen();
}

bool SdlBackend::PutDamage(std::vector<ScreenRect>& damage)
{
    SDL_Window* window = fWindow.get();
    // Through the socket a few boxes cost less than a round trip; a title
    // sliding across the screen would fill the socket, and the shared frame
    // (or SDL's surface, a copy more) serves it better.
    constexpr int64 kMaxPutPixels = 16384;
    int64 area = 0;
    for (const ScreenRect& r : damage)
        area += int64(r.width) * r.height;
    const bool small = !fRepaintAll && area <= kMaxPutPixels;
    if (fX && (small || fX->Shared())) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (fRepaintAll) {
            damage.assign(1, ScreenRect{0, 0, w, h});
            fRepaintAll = false;
        }
        if (damage.empty())
            return false;
        std::vector<SDL_Rect> rects;
        rects.reserve(damage.size());
        // The frame stays locked while Xlib reads it into the request.
        fCore.ReadFrame([&](const uint32* pixels, int32 stride, int32 width, int32 height) {
            int32 fw = std::min(width, w), fh = std::min(height, h);
            for (const ScreenRect& r : damage) {
                int32 x0 = std::max(0, r.x), y0 = std::max(0, r.y);
                int32 x1 = std::min(fw, r.x + r.width), y1 = std::min(fh, r.y + r.height);
                if (x1 > x0 && y1 > y0)
                    rects.push_back(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
            }
            if (!rects.empty())
                fX->Put(pixels, stride, width, height, rects, !small, fCore.NoticeOwed());
        });
        return !rects.empty();
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) {
        if (!fSurfaceErrorShown) {
            std::fprintf(stderr, "%s: no window surface: %s\n", program_invocation_short_name,
                         SDL_GetError());
            fSurfaceErrorShown = true;
        }
        return false;
    }
    if (fRepaintAll) {
        damage.assign(1, ScreenRect{0, 0, surface->w, surface->h});
        fRepaintAll = false;
    }
    if (damage.empty())
        return false;
    std::vector<SDL_Rect> rects;
    rects.reserve(damage.size());
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    fCore.ReadFrame([&](const uint32* pixels, int32 stride, int32 width, int32 height) {
        int32 w = std::min(width, surface->w), h = std::min(height, surface->h);
        auto* to = static_cast<uint8*>(surface->pixels);
        const auto* from = reinterpret_cast<const uint8*>(pixels);
        int bpp = surface->format->BytesPerPixel;
        // With framebuffer acceleration off the surface is XRGB8888, the
        // frame's layout (the padding byte is not shown).
        const Uint32 format = surface->format->format;
        const bool sameLayout =
            format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_XRGB8888;
        for (const ScreenRect& r : damage) {
            int32 x0 = std::max(0, r.x), y0 = std::max(0, r.y);
            int32 x1 = std::min(w, r.x + r.width), y1 = std::min(h, r.y + r.height);
            if (x1 <= x0 || y1 <= y0)
                continue;
            const uint8* source = from + static_cast<size_t>(y0) * stride + x0 * 4;
            uint8* target = to + static_cast<size_t>(y0) * surface->pitch + x0 * bpp;
            if (sameLayout) {
                // SDL_ConvertPixels goes through a pixel-by-pixel blit even
                // between these two formats.
                for (int32 row = 0; row < y1 - y0; row++)
                    std::memcpy(target + static_cast<size_t>(row) * surface->pitch,
                                source + static_cast<size_t>(row) * stride,
                                static_cast<size_t>(x1 - x0) * 4);
            } else {
                SDL_ConvertPixels(x1 - x0, y1 - y0, SDL_PIXELFORMAT_ARGB8888, source, stride,
                                  surface->format->format, target, surface->pitch);
            }
            rects.push_back(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
        }
    });
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    if (rects.empty())
        return false;
    SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
    return true;
}

}  // namespace

std::unique_ptr<DisplayBackend> open_sdl_backend(DisplayCore& core, DisplaySize* size,
                                                 std::string* error)
{
    // Left alone, SDL falls back to its offscreen driver when there is no
    // display, and the program would run without a picture.
    const VideoEnvironment env = current_video_environment();
    const VideoDriverChoice choice = choose_video_driver(env);
    if (!choice.hint.empty())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, choice.hint.c_str());
    // Presenting through OpenGL (Mesa's software renderer here) is ten times
    // slower than the plain surface, which is XRGB8888 in memory. KMS/DRM has
    // no plain surface: SDL presents through its renderer there.
    if (!choice.kmsdrm)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SIGINT and SIGTERM belong to the application kit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window manager's close is the standard quit, handled once.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");

    // Initialised once for the process, never quit (see ignore_stale_wakeups);
    // a display opened again after the application loop reuses it.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (choice.hint.empty())
            *error = SDL_GetError();
        else if (choice.kmsdrm)
            *error = std::string("cannot show on the console through KMS/DRM (") + SDL_GetError() + ")";
        else if (env.x11Display.empty())
            *error = std::string("DISPLAY is not set and there is no DRM device (") + SDL_GetError() + ")";
        else
            *error = "cannot reach the X display \"" + env.x11Display + "\" (" + SDL_GetError() + ")";
        SDL_Quit();
        return nullptr;
    }
    install_x_error_filter();

    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(0, &bounds) != 0) {
        *error = SDL_GetError();
        return nullptr;
    }
    Uint32 flags = SDL_WINDOW_HIDDEN;
    int x, y;
    if (choice.kmsdrm) {
        // On the console the face takes the screen in its current mode.
        size->width = bounds.w;
        size->height = bounds.h;
        x = bounds.x;
        y = bounds.y;
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    } else if (size->given) {
        // Development: a plain window of the asked size.
        x = SDL_WINDOWPOS_CENTERED;
        y = SDL_WINDOWPOS_CENTERED;
    } else {
        // The whole main screen, no border. Placed at the bounds rather than
        // in SDL's desktop fullscreen mode, which needs a window manager.
        size->width = bounds.w;
        size->height = bounds.h;
        x = bounds.x;
        y = bounds.y;
        flags |= SDL_WINDOW_BORDERLESS;
    }
    std::unique_ptr<SDL_Window, WindowDeleter> window(
        SDL_CreateWindow("", x, y, size->width, size->height, flags));
    if (!window) {
        *error = SDL_GetError();
        return nullptr;
    }
    static const Uint32 wakeEvent = SDL_RegisterEvents(1);
    if (wakeEvent == static_cast<Uint32>(-1)) {
        *error = "no user event left";
        return nullptr;
    }
    SDL_StartTextInput();
    int xConnection = -1;
    UniqueFd wakeFd;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    bool got = SDL_GetWindowWMInfo(window.get(), &info) == SDL_TRUE;
    bool x11 = got && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr;
    if (x11 || choice.kmsdrm) {
        wakeFd.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (wakeFd && x11)
            xConnection = ConnectionNumber(info.info.x11.display);
    }
    std::unique_ptr<XPresenter> presenter;
    if (x11) {
        presenter = XPresenter::Make(info);
        // For the keysym behind a key event (the Pause key).
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    return std::make_unique<SdlBackend>(core, std::move(window), wakeEvent, !size->given,
                                        xConnection, std::move(wakeFd), std::move(presenter));
}

}  // namespace BPrivate
