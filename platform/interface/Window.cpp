/*
 * Turns messages and display input into calls on a window's tree of views, then paints and
 * presents what changed. Display events wait in a locked queue until one wake-up message drains
 * them; DispatchMessage routes each message and ends with Update. Invalidated areas gather in the
 * pending region, Update paints them into a framebuffer through DrawTree and adds them to the
 * present region, and Present hands those rectangles to the display. The window is registered with
 * the display by the first Show and removed again by Quit or the destructor.
 */
#include <Window.h>

#include <Application.h>
#include <Bitmap.h>
#include <View.h>

#include "interface/BitmapSurface.h"
#include "interface/ViewGeometry.h"
#include "interface/WindowState.h"
#include "app/Delivery.h"
#include "app/LooperCore.h"

#include <chrono>
#include <cstring>
#include <utility>

using BPrivate::LooperQueue;
using BPrivate::PixelRect;
using BPrivate::RegionPtr;
using BPrivate::ViewGeometry;
using BPrivate::WindowState;

namespace
{

RegionPtr empty_region()
{
    return RegionPtr(cairo_region_create());
}

// Posts without waiting: a full queue drops the message.
status_t post_now(const BMessenger& target, BMessage* message)
{
    return target.SendMessage(message, static_cast<BHandler*>(nullptr), 0);
}

} // namespace

namespace BPrivate
{

// A frame with no area, one over the cap or a failed surface leaves painter null. The window still
// works as a holder of views then: Invalidate, Update and Present return early when there is no
// painter.
WindowState::WindowState(BWindow* owner, BRect frame)
    : window(owner), pending(empty_region()), present(empty_region()), drawClip(empty_region()),
      updateClip(empty_region())
{
    int width = pixel_extent(frame.Width());
    int height = pixel_extent(frame.Height());
    // The same cap as for bitmaps: a frame this large is a mistake.
    if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
        framebuffer.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        if (cairo_surface_status(framebuffer.get()) == CAIRO_STATUS_SUCCESS)
            painter = std::make_unique<Painter>(framebuffer.get());
        if (painter && !painter->IsValid())
            painter.reset();
    }
    // The root is made even without a framebuffer, because the child functions of BWindow go
    // straight to it.
    root = new BView(BRect(0, 0, frame.Width(), frame.Height()), "window root", B_FOLLOW_ALL, 0);
    root->fIsRoot = true;
    root->fWindow = owner;
}

WindowState::~WindowState()
{
    StopPulses();
    // Null when the window's destructor has already deleted the views, which makes this delete do
    // nothing.
    delete root;
}

void WindowState::Invalidate(const PixelRect& rect)
{
    if (rect.IsEmpty() || !painter)
        return;
    cairo_rectangle_int_t r = (rect & painter->DeviceRect()).ToCairo();
    if (r.width <= 0 || r.height <= 0)
        return;
    cairo_region_union_rectangle(pending.get(), &r);
    // While a message is being dispatched no update needs posting, since DispatchMessage ends with
    // an Update that picks up the pending region.
    if (!inDispatch)
        PostUpdate();
}

void WindowState::AddPresent(const PixelRect& rect)
{
    if (rect.IsEmpty())
        return;
    cairo_rectangle_int_t r = rect.ToCairo();
    cairo_region_union_rectangle(present.get(), &r);
}

void WindowState::PostUpdate()
{
    // exchange returns the old value, so of several callers just the first posts; the rest rely on
    // that message until its dispatch clears the flag. A hidden window returns before touching the
    // flag, so Show can still post.
    if (!shown || updatePosted.exchange(true))
        return;
    BMessage update(kWindowUpdateMessage);
    // Without this reset a dropped message would leave the flag set, and later invalidations would
    // wait for an update that is not coming.
    if (post_now(messenger, &update) != B_OK)
        updatePosted = false;
}

void WindowState::Update()
{
    if (!painter)
        return;
    // A Draw that invalidates (a panel installing its background, say) is
    // painted in a second pass of the same update; more than that waits
    // for the next message, so a view that always invalidates cannot spin.
    for (int pass = 0; pass < 2 && !cairo_region_is_empty(pending.get()); pass++) {
        // The region is taken away before painting, so whatever a Draw invalidates lands in a
        // fresh region instead of the one being walked.
        RegionPtr update = std::move(pending);
        pending = empty_region();
        DrawTree(root, update.get());
        cairo_region_union(present.get(), update.get());
    }
    if (!cairo_region_is_empty(pending.get()))
        PostUpdate();
    Present();
}

// Paints a view before its children, so children cover their parent and later siblings cover
// earlier ones. An empty clip skips the view's own painting, but its children are still visited.
void WindowState::DrawTree(BView* view, const cairo_region_t* update)
{
    RegionPtr clip = ViewGeometry::Clip(view);
    cairo_region_intersect(clip.get(), update);
    if (!cairo_region_is_empty(clip.get())) {
        BPoint origin = ViewGeometry::Origin(view);
        BRect bounds = view->Bounds();
        painter->SetOrigin(origin.x, origin.y);
        painter->SetClip(clip.get());
        // A transparent view colour fills nothing, which leaves the parent's pixels showing
        // through.
        if (view->fViewColor != B_TRANSPARENT_COLOR)
            painter->FillRect(bounds, view->fViewColor, true);
        if (cairo_surface_t* source = BitmapSurface::SourceOf(view->fViewBitmap)) {
            const BBitmap* bitmap = view->fViewBitmap;
            BRect b = bitmap->Bounds();
            PixelRect whole{0, 0, bitmap->PixelWidth(), bitmap->PixelHeight()};
            // Moves the source rectangle from the bitmap's coordinates to pixel indexes, then
            // trims it to the bitmap. With bounds starting at 10, a source starting at 10 begins
            // at pixel 0.
            PixelRect src = pixel_rect(view->fViewBitmapSource, -b.left, -b.top) & whole;
            uint32 options = view->fViewBitmapOptions;
            if (!src.IsEmpty())
                painter->DrawTiled(source, src, view->fViewBitmapDest,
                                   (options & B_TILE_BITMAP_X) != 0,
                                   (options & B_TILE_BITMAP_Y) != 0, bounds);
        }
        if (view->fFlags & B_WILL_DRAW) {
            // The update in view coordinates; edges that reach the view's
            // own keep its exact (maybe fractional) bounds.
            PixelRect own = ViewGeometry::FramePixels(view);
            RegionPtr touched(cairo_region_copy(update));
            cairo_rectangle_int_t o = own.ToCairo();
            cairo_region_intersect_rectangle(touched.get(), &o);
            cairo_rectangle_int_t e;
            cairo_region_get_extents(touched.get(), &e);
            PixelRect p = PixelRect::FromCairo(e);
            // Pixel rectangles exclude their right and bottom edges while a BRect includes them,
            // hence the minus one. For a view covering pixels 10 to 60 and an update from 20 to
            // 30, left is 20 - 10 = 10 and right is 30 - 1 - 10 = 19: ten pixels.
            BRect rect(p.x0 == own.x0 ? bounds.left : float(p.x0 - origin.x),
                       p.y0 == own.y0 ? bounds.top : float(p.y0 - origin.y),
                       p.x1 == own.x1 ? bounds.right : float(p.x1 - 1 - origin.x),
                       p.y1 == own.y1 ? bounds.bottom : float(p.y1 - 1 - origin.y));
            // The clip and the view are published for the length of the Draw call, so code running
            // inside it can ask what is being updated.
            updateClip = std::move(clip);
            updating = view;
            view->Draw(rect);
            updating = nullptr;
        }
    }
    // By index: a Draw may add or remove views.
    for (size_t i = 0; i < view->fChildren.size(); i++)
        DrawTree(view->fChildren[i], update);
}

void WindowState::Present()
{
    // The flag is read and cleared in one step, so a pulse accounts for one frame at most. With it
    // set, even an empty region goes on to the display.
    bool frame = std::exchange(drawn, false);
    if (cairo_region_is_empty(present.get()) && !frame)
        return;
    if (!shown || display == nullptr || displayId <= 0 || !painter) {
        // A hidden window presents all of itself when shown.
        present = empty_region();
        return;
    }
    // The pixels are read straight from the surface's memory below, so drawing still held back has
    // to be written there first.
    painter->Flush();
    std::vector<BRect> dirty;
    int n = cairo_region_num_rectangles(present.get());
    dirty.reserve(n);
    for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(present.get(), i, &r);
        dirty.push_back(PixelRect::FromCairo(r).ToRect());
    }
    cairo_surface_t* fb = framebuffer.get();
    display->Present(displayId, reinterpret_cast<const uint32*>(cairo_image_surface_get_data(fb)),
                     cairo_image_surface_get_stride(fb), cairo_image_surface_get_width(fb),
                     cairo_image_surface_get_height(fb), dirty);
    present = empty_region();
}

void WindowState::DispatchMouse(BMessage* message)
{
    BPoint where;
    if (message->FindPoint("where", &where) != B_OK)
        return;
    // A press or a wheel turn goes by position alone; a move or release falls back to the position
    // when no view holds the mouse.
    BView* view = nullptr;
    // While a button is held the view that got the mouse-down follows the
    // pointer wherever it goes (a drag), and gets the mouse-up.
    if (message->what != B_MOUSE_DOWN && message->what != B_MOUSE_WHEEL_CHANGED)
        view = mouseView;
    if (view == nullptr)
        view = ViewGeometry::HitTest(root, snap(where.x), snap(where.y));
    // Cleared before the hook runs; the local pointer still delivers this release, and the next
    // move is looked up by position again.
    if (message->what == B_MOUSE_UP)
        mouseView = nullptr;
    // The hidden root takes no input, so a click beside all the children ends here.
    if (view == nullptr || view == root)
        return;
    // The hooks and CurrentMessage() see the point in the view's coordinates.
    BPoint local = where - ViewGeometry::Origin(view);
    // The old point has to go first: adding to an existing name appends a second value, and
    // FindPoint would still return the window coordinates.
    message->RemoveName("where");
    message->AddPoint("where", local);
    switch (message->what) {
    case B_MOUSE_DOWN:
        mouseView = view;
        // Focus is requested before the hook, so MouseDown can already act as the focused view.
        if (view->Flags() & B_NAVIGABLE)
            view->MakeFocus(true);
        view->MouseDown(local);
        break;
    case B_MOUSE_UP:
        view->MouseUp(local);
        break;
    case B_MOUSE_MOVED:
        // FIXME: entering and leaving views is not tracked; a view hears of
        // moves over it and, during a drag, of moves anywhere.
        view->MouseMoved(local, view->Bounds().Contains(local) ? B_INSIDE_VIEW : B_OUTSIDE_VIEW,
                         nullptr);
        break;
    case B_MOUSE_WHEEL_CHANGED:
        view->MessageReceived(message);
        break;
    default:
        break;
    }
}

// Keys go to the focus view alone and are dropped when there is none. The length passed on
// excludes the terminating zero.
void WindowState::DispatchKey(BMessage* message)
{
    const char* bytes = nullptr;
    if (focus == nullptr || message->FindString("bytes", &bytes) != B_OK || bytes == nullptr)
        return;
    focus->KeyDown(bytes, static_cast<int32>(strlen(bytes)));
}

void WindowState::DispatchPulse()
{
    // A pulse is a frame, whether it drew or not: those who wait for frames
    // count pulses by them. One that drew nothing presents an empty frame,
    // which copies nothing.
    if (PulseTree(root))
        drawn = true;
}

bool WindowState::PulseTree(BView* view)
{
    bool pulsed = (view->fFlags & B_PULSE_NEEDED) != 0;
    if (pulsed)
        view->Pulse();
    // The recursive call stands left of the || on purpose: the other way round, one pulsed view
    // would short-circuit the rest and their Pulse hooks would be skipped.
    for (size_t i = 0; i < view->fChildren.size(); i++)
        pulsed = PulseTree(view->fChildren[i]) || pulsed;
    return pulsed;
}

// The pointer changes before the old view is told, so its MakeFocus(false) hook sees the new focus
// in place. The new view is not called from here.
void WindowState::SetFocus(BView* view)
{
    if (focus == view)
        return;
    BView* old = focus;
    focus = view;
    if (old != nullptr)
        old->MakeFocus(false);
}

// Drops the pointers that name this view, so no later key, move or release is sent to it. Children
// are not compared; each needs its own call.
void WindowState::ForgetSubtree(BView* view)
{
    if (focus == view)
        focus = nullptr;
    if (mouseView == view)
        mouseView = nullptr;
    if (updating == view)
        updating = nullptr;
}

void WindowState::StartPulses()
{
    std::lock_guard<std::mutex> lock(fPulseMutex);
    // A window shown again after Hide is still pulsing, and its running timer is left as it is.
    if (fPulsing)
        return;
    fPulsing = true;
    LooperQueue::SetTimer(window, fPulseRate, B_PULSE);
}

void WindowState::StopPulses()
{
    std::lock_guard<std::mutex> lock(fPulseMutex);
    if (!fPulsing)
        return;
    fPulsing = false;
    LooperQueue::SetTimer(window, 0, B_PULSE);
}

// Before pulses start the rate is just stored, and StartPulses uses it; afterwards the running
// timer is set again at once.
void WindowState::SetPulseRate(bigtime_t rate)
{
    std::lock_guard<std::mutex> lock(fPulseMutex);
    fPulseRate = rate;
    if (fPulsing)
        LooperQueue::SetTimer(window, rate, B_PULSE);
}

bigtime_t WindowState::PulseRate()
{
    std::lock_guard<std::mutex> lock(fPulseMutex);
    return fPulseRate;
}

// Builds the message for one display event, or returns null for a type that has none. The point is
// in window coordinates here; DispatchMouse converts it for the view.
std::unique_ptr<BMessage> WindowState::InputMessage(const InputEvent& event)
{
    uint32 what;
    switch (event.type) {
    case InputEvent::MouseDown:
        what = B_MOUSE_DOWN;
        break;
    case InputEvent::MouseUp:
        what = B_MOUSE_UP;
        break;
    case InputEvent::MouseMoved:
        what = B_MOUSE_MOVED;
        break;
    case InputEvent::MouseWheel:
        what = B_MOUSE_WHEEL_CHANGED;
        break;
    case InputEvent::KeyDown:
        what = B_KEY_DOWN;
        break;
    default:
        return nullptr;
    }
    auto message = std::make_unique<BMessage>(what);
    message->AddInt64("when", system_time());
    message->AddInt32("modifiers", static_cast<int32>(event.modifiers));
    if (what == B_KEY_DOWN) {
        // One byte longer than the event's array and zeroed, so the string is terminated even when
        // the event fills every byte.
        char bytes[sizeof event.bytes + 1] = {};
        memcpy(bytes, event.bytes, sizeof event.bytes);
        message->AddString("bytes", bytes);
        message->AddInt32("key", event.key);
        return message;
    }
    message->AddPoint("where", BPoint(event.x, event.y));
    message->AddInt32("buttons", event.buttons);
    if (what == B_MOUSE_DOWN)
        message->AddInt32("clicks", event.clicks);
    if (what == B_MOUSE_WHEEL_CHANGED) {
        message->AddFloat("be:wheel_delta_x", 0.0f);
        message->AddFloat("be:wheel_delta_y", event.wheelY);
    }
    return message;
}

void WindowState::DisplayInput(const InputEvent& event)
{
    if (event.type == InputEvent::KeyUp)
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(fInputLock);
        // A move replaces the one queued just before it, but not across another event, so presses
        // and releases keep their places. Move A, move B, press, move C is delivered as B, press,
        // C.
        if (event.type == InputEvent::MouseMoved && !fInput.empty()
            && fInput.back().type == InputEvent::MouseMoved)
            fInput.back() = event;
        else
            fInput.push_back(event);
        // Decided under the lock but posted after it is released, so delivery does not run with
        // the input lock held.
        post = !fInputPosted;
        fInputPosted = true;
    }
    if (post) {
        // Past the queue's capacity: a window busy with other messages
        // still learns of its input, and only one wake-up is ever queued.
        if (deliver_local_control(window->Token(), std::make_unique<BMessage>(kWindowInputMessage))
            != B_OK) {
            // The events stay queued; clearing the flag lets the next one try another wake-up.
            std::lock_guard<std::mutex> lock(fInputLock);
            fInputPosted = false;
        }
    }
}

void WindowState::DispatchInput()
{
    std::deque<InputEvent> events;
    {
        std::lock_guard<std::mutex> lock(fInputLock);
        // Taking the whole queue and clearing the flag under one lock means an event arriving
        // during the loop starts a new queue and posts its own wake-up.
        events.swap(fInput);
        fInputPosted = false;
    }
    for (const InputEvent& event : events) {
        std::unique_ptr<BMessage> message = InputMessage(event);
        if (message)
            LooperQueue::DispatchNested(window, std::move(message), window);
    }
}

void WindowState::DisplayCloseRequested()
{
    BMessage quit(B_QUIT_REQUESTED);
    post_now(be_app_messenger, &quit);
}

} // namespace BPrivate

BWindow::BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
                 uint32 workspaces)
    : BLooper(title, B_DISPLAY_PRIORITY), fFrame(frame), fTitle(title != nullptr ? title : ""),
      fLook(look), fFeel(feel), fFlags(flags), fWorkspaces(workspaces),
      fState(std::make_unique<WindowState>(this, frame))
{
}

BWindow::~BWindow()
{
    fState->StopPulses();
    if (fState->display != nullptr && fState->displayId > 0)
        fState->display->RemoveWindow(fState->displayId);
    // With the id at zero, a Present triggered by a view's detach hook finds no display window and
    // gives up.
    fState->displayId = 0;
    // The views go while the window is still whole: their detach hooks may
    // ask for it.
    delete fState->root;
    fState->root = nullptr;
}

void BWindow::Show()
{
    WindowState& state = *fState;
    if (state.shown)
        return;
    // Registration happens once; a Show after Hide reuses the same display window.
    if (state.display == nullptr) {
        state.messenger = BMessenger(this);
        state.display = &BPrivate::DisplayServer::GetOrExit();
        state.displayId = state.display->AddWindow(&state, fFrame, fTitle.c_str());
    }
    // Has to be set before the invalidation below, because PostUpdate does nothing for a window
    // that is not shown.
    state.shown = true;
    state.display->ShowWindow(state.displayId, true);
    // The first update draws every view with its whole bounds.
    state.Invalidate(ViewGeometry::FramePixels(state.root));
    if (Thread() < 0)
        Run();
    state.StartPulses();
    // Covers a Show made during a dispatch, when Invalidate does not post; otherwise the posted
    // flag keeps this from sending a second update.
    state.PostUpdate();
}

// Pulses go on while the window is hidden and drawing still reaches the framebuffer; Present
// discards the collected rectangles instead of sending them.
void BWindow::Hide()
{
    WindowState& state = *fState;
    if (!state.shown)
        return;
    state.shown = false;
    state.display->ShowWindow(state.displayId, false);
}

bool BWindow::IsHidden() const
{
    return !fState->shown;
}

void BWindow::Quit()
{
    fState->StopPulses();
    if (fState->display != nullptr && fState->displayId > 0)
        fState->display->RemoveWindow(fState->displayId);
    fState->displayId = 0;
    fState->shown = false;
    // Comes last because quitting a looper deletes it, so no member may be used afterwards. The
    // zeroed id keeps the destructor from removing the display window twice.
    BLooper::Quit();
}

bool BWindow::QuitRequested()
{
    // The standard close: a window that is asked to quit asks the
    // application too, which then quits every window.
    if (be_app != nullptr && be_app != static_cast<BLooper*>(this)) {
        BMessage quit(B_QUIT_REQUESTED);
        post_now(be_app_messenger, &quit);
    }
    return true;
}

void BWindow::AddChild(BView* child, BView* before)
{
    fState->root->AddChild(child, before);
}

bool BWindow::RemoveChild(BView* child)
{
    return fState->root->RemoveChild(child);
}

int32 BWindow::CountChildren() const
{
    return fState->root->CountChildren();
}

BView* BWindow::ChildAt(int32 index) const
{
    return fState->root->ChildAt(index);
}

BView* BWindow::FindView(const char* name) const
{
    return fState->root->FindView(name);
}

BView* BWindow::CurrentFocus() const
{
    return fState->focus;
}

BRect BWindow::Bounds() const
{
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BWindow::SetTitle(const char* title)
{
    fTitle = title != nullptr ? title : "";
}

void BWindow::SetPulseRate(bigtime_t rate)
{
    fState->SetPulseRate(rate);
}

bigtime_t BWindow::PulseRate() const
{
    return fState->PulseRate();
}

void BWindow::UpdateIfNeeded()
{
    fState->Update();
}

void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
    WindowState& state = *fState;
    state.inDispatch = true;
    bool forWindow = handler == this || handler == nullptr;
    // A message addressed to another handler is switched on as 0 and takes the default branch, so
    // a key or mouse code sent to a view is not mistaken for window input.
    switch (forWindow ? message->what : 0) {
    case B_PULSE:
        state.DispatchPulse();
        break;
    case B_MOUSE_DOWN:
    case B_MOUSE_UP:
    case B_MOUSE_MOVED:
    case B_MOUSE_WHEEL_CHANGED:
        state.DispatchMouse(message);
        break;
    case BPrivate::kWindowInputMessage:
        state.DispatchInput();
        break;
    case B_KEY_DOWN:
        state.DispatchKey(message);
        break;
    case BPrivate::kWindowUpdateMessage:
        // Cleared before the Update below, which may need to post again for areas left over after
        // its two passes.
        state.updatePosted = false;
        break;
    default:
        BLooper::DispatchMessage(message, handler);
        break;
    }
    // Everything the message changed is painted and presented now; what
    // the painting itself invalidates is taken care of by Update.
    state.Update();
    state.inDispatch = false;
}

void BWindow::MessageReceived(BMessage* message)
{
    BLooper::MessageReceived(message);
}
