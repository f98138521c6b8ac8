/*
 * Keeps the tree of views, works out where each one lies in pixels, and carries its drawing to a
 * window or a bitmap. Frames are stored in the parent's coordinates, and ViewGeometry follows the
 * parent links to get origins and clip regions. Drawing methods ask BeginDrawing for a painter
 * with origin and clip set, then hand the touched pixels to EndDrawing; fills and text on a
 * recording bitmap may be stored as operations instead. AddChild and RemoveChild pass the owner
 * down the subtree through SetOwners, which also runs the attach and detach hooks.
 */
#include <View.h>

#include <Bitmap.h>
#include <Window.h>

#include "interface/BitmapSurface.h"
#include "interface/ViewGeometry.h"
#include "interface/WindowState.h"
#include "painter/Text.h"

#include <algorithm>
#include <cstring>

using BPrivate::PixelRect;
using BPrivate::RegionPtr;
using BPrivate::ViewGeometry;

namespace BPrivate
{

// Adds up the left top corners along the parent chain. With a root at (0, 0), a view at (20, 30)
// and its child at (5, 5), the child's origin is (25, 35). The root's own corner is negated, so a
// root whose frame starts at (10, 10) puts that point on device pixel (0, 0).
BPoint ViewGeometry::Origin(const BView* view)
{
    if (view->fIsRoot || view->fParent == nullptr)
        return BPoint(-view->fFrame.left, -view->fFrame.top);
    return Origin(view->fParent) + view->fFrame.LeftTop();
}

PixelRect ViewGeometry::DeviceRect(const BView* root)
{
    // A window's painter decides first, then the bitmap's size. A tree with neither gets a default
    // PixelRect.
    if (root->fWindow != nullptr && root->fWindow->fState->painter)
        return root->fWindow->fState->painter->DeviceRect();
    if (root->fBitmapOwner != nullptr)
        return {0, 0, root->fBitmapOwner->PixelWidth(), root->fBitmapOwner->PixelHeight()};
    return {};
}

PixelRect ViewGeometry::FramePixels(const BView* view)
{
    // The root covers the whole device, whatever its own frame says.
    if (view->fIsRoot)
        return DeviceRect(view);
    BPoint o = view->fParent != nullptr ? Origin(view->fParent) : BPoint(0, 0);
    return pixel_rect(view->fFrame, o.x, o.y);
}

// The pixels a view may own, children included: its parent's area, cut to its own frame, less the
// siblings on top. The recursion means that whatever covers or cuts off an ancestor does the same
// to the view.
RegionPtr ViewGeometry::Area(const BView* view)
{
    if (view->fIsRoot || view->fParent == nullptr) {
        cairo_rectangle_int_t r = FramePixels(view).ToCairo();
        return RegionPtr(cairo_region_create_rectangle(&r));
    }
    RegionPtr area = Area(view->fParent);
    cairo_rectangle_int_t own = FramePixels(view).ToCairo();
    cairo_region_intersect_rectangle(area.get(), &own);
    const std::vector<BView*>& siblings = view->fParent->fChildren;
    auto it = std::find(siblings.begin(), siblings.end(), view);
    // Steps past the view itself to the siblings after it, which lie above it. Of A, B and C in
    // that order, B loses the pixels of C but keeps those it shares with A.
    for (++it; it < siblings.end(); ++it) {
        cairo_rectangle_int_t r = FramePixels(*it).ToCairo();
        cairo_region_subtract_rectangle(area.get(), &r);
    }
    return area;
}

RegionPtr ViewGeometry::Clip(const BView* view)
{
    RegionPtr clip = Area(view);
    // Children are taken out as well, so a view that draws over its full bounds doesn't paint over
    // them.
    for (const BView* child : view->fChildren) {
        cairo_rectangle_int_t r = FramePixels(child).ToCairo();
        cairo_region_subtract_rectangle(clip.get(), &r);
    }
    return clip;
}

BView* ViewGeometry::HitTest(BView* root, int x, int y)
{
    auto inside = [x, y](const PixelRect& p) {
        // Left and top belong to the rectangle, x1 and y1 do not, so a point on the border between
        // two adjoining views hits just one of them.
        return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
    };
    if (!inside(FramePixels(root)))
        return nullptr;
    BView* view = root;
    // Later children lie on top, so they are asked first.
    for (bool descended = true; descended;) {
        // Goes down one level per pass. When no child holds the point this stays false, and view
        // is the deepest one hit, possibly the root itself.
        descended = false;
        for (auto it = view->fChildren.rbegin(); it != view->fChildren.rend(); ++it) {
            if (inside(FramePixels(*it))) {
                view = *it;
                descended = true;
                break;
            }
        }
    }
    return view;
}

} // namespace BPrivate

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags)
{
}

BView::~BView()
{
    // Leaves the parent first, so that it keeps no pointer to a deleted view. The subclass part is
    // already destroyed here, so its DetachedFromWindow override is not reached; a view that needs
    // that hook must be removed before it is deleted.
    if (fParent != nullptr)
        fParent->RemoveChild(this);
    // Children belong to their parent.
    while (!fChildren.empty()) {
        // Taken out before the delete, so the child's hook runs while the child is whole and its
        // destructor finds no parent to call back into.
        BView* child = fChildren.back();
        RemoveChild(child);
        delete child;
    }
}

void BView::AttachedToWindow() {}
void BView::DetachedFromWindow() {}
void BView::Draw(BRect) {}
void BView::Pulse() {}
void BView::MouseDown(BPoint) {}
void BView::MouseUp(BPoint) {}
void BView::MouseMoved(BPoint, uint32, const BMessage*) {}
void BView::KeyDown(const char*, int32) {}
void BView::FrameResized(float, float) {}

void BView::MakeFocus(bool focus)
{
    if (fWindow == nullptr)
        return;
    BPrivate::WindowState& state = *fWindow->fState;
    // Giving up the focus works only for the view that has it. Another view calling
    // MakeFocus(false) must not take it away from the holder.
    if (focus)
        state.SetFocus(this);
    else if (state.focus == this)
        state.SetFocus(nullptr);
}

void BView::MessageReceived(BMessage* message)
{
    // A wheel turned over a view that does not scroll may scroll the one
    // that holds it.
    if (message->what == B_MOUSE_WHEEL_CHANGED && fParent != nullptr && !fParent->fIsRoot) {
        // Climbs until an override such as BListView's handles the wheel. The climb stops below
        // the root, where the message goes to BHandler like any other.
        fParent->MessageReceived(message);
        return;
    }
    BHandler::MessageReceived(message);
}

BRect BView::Frame() const
{
    return fFrame;
}

BRect BView::Bounds() const
{
    // Left top is (0, 0) wherever the view lies; only the size comes from the frame.
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

BPoint BView::ConvertToParent(BPoint point) const
{
    return point + fFrame.LeftTop();
}

BPoint BView::ConvertFromParent(BPoint point) const
{
    return point - fFrame.LeftTop();
}

BRect BView::ConvertToParent(BRect rect) const
{
    return rect.OffsetByCopy(fFrame.LeftTop());
}

BPoint BView::ConvertToScreen(BPoint point) const
{
    // Origin leads to the root and the window's corner from there to the screen. For a view
    // without a window the result stays relative to its root.
    BPoint p = point + ViewGeometry::Origin(this);
    if (fWindow != nullptr)
        p += fWindow->Frame().LeftTop();
    return p;
}

BPoint BView::ConvertFromScreen(BPoint point) const
{
    BPoint p = point - ViewGeometry::Origin(this);
    if (fWindow != nullptr)
        p -= fWindow->Frame().LeftTop();
    return p;
}

BView* BView::Root()
{
    BView* v = this;
    while (v->fParent != nullptr)
        v = v->fParent;
    return v;
}

const BView* BView::Root() const
{
    return const_cast<BView*>(this)->Root();
}

void BView::SetOwners(BWindow* window, BBitmap* bitmap)
{
    // Both flags compare with the old fWindow, so they have to be worked out before it is
    // overwritten. A call that changes nothing about being attached sets neither, and no hook
    // runs.
    bool attaching = window != nullptr && fWindow == nullptr;
    bool detaching = window == nullptr && fWindow != nullptr;
    if (detaching) {
        // fWindow is still set during all of this, so DetachedFromWindow can use Window(). A
        // parent's hook runs before those of its children.
        fWindow->fState->ForgetSubtree(this);
        DetachedFromWindow();
        if (Looper() != nullptr)
            Looper()->RemoveHandler(this);
    }
    // Set before the handler is added and the hook is called, so that AttachedToWindow finds its
    // window.
    fWindow = window;
    fBitmapOwner = bitmap;
    if (attaching && !fIsRoot)
        window->AddHandler(this);
    if (attaching && !fIsRoot)
        AttachedToWindow();
    // Children follow their parent. One that the parent added in its AttachedToWindow already has
    // the window by now, so this pass doesn't attach it twice.
    for (BView* child : fChildren)
        child->SetOwners(window, bitmap);
}

void BView::AddChild(BView* child, BView* before)
{
    // A child that has a parent is refused, so moving a view takes a RemoveChild first.
    if (child == nullptr || child->fParent != nullptr || child == this)
        return;
    // With before null or not a child of this view, the search ends at end() and the new child
    // goes last, on top of the others.
    auto it = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(it, child);
    // The parent link comes before SetOwners, because the attach hook may ask for the parent or
    // for positions that depend on it.
    child->fParent = this;
    child->SetOwners(fWindow, fBitmapOwner);
    if (fWindow != nullptr)
        fWindow->fState->Invalidate(ViewGeometry::FramePixels(child));
}

bool BView::RemoveChild(BView* child)
{
    auto it = std::find(fChildren.begin(), fChildren.end(), child);
    if (child == nullptr || it == fChildren.end())
        return false;
    // The uncovered area is marked while the child still has its parent, from which its pixel
    // position is computed.
    if (fWindow != nullptr)
        fWindow->fState->Invalidate(ViewGeometry::FramePixels(child));
    child->SetOwners(nullptr, nullptr);
    // Searched for again because DetachedFromWindow may have added or removed children, which
    // would make the earlier iterator invalid.
    fChildren.erase(std::find(fChildren.begin(), fChildren.end(), child));
    child->fParent = nullptr;
    // The child is not deleted; from here on it belongs to the caller.
    return true;
}

int32 BView::CountChildren() const
{
    return static_cast<int32>(fChildren.size());
}

BView* BView::ChildAt(int32 index) const
{
    if (index < 0 || index >= CountChildren())
        return nullptr;
    return fChildren[index];
}

BView* BView::Parent() const
{
    // The root is kept hidden: a view directly below it reports no parent.
    return fParent != nullptr && fParent->fIsRoot ? nullptr : fParent;
}

BView* BView::FindView(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // Depth first: a child is compared, then everything below it, then the next child. With
    // duplicate names the first in that order wins. The view itself is not compared.
    for (BView* child : fChildren) {
        if (child->Name() != nullptr && strcmp(child->Name(), name) == 0)
            return child;
        if (BView* found = child->FindView(name))
            return found;
    }
    return nullptr;
}

BWindow* BView::Window() const
{
    return fWindow;
}

bool BView::IsFocus() const
{
    return fWindow != nullptr && fWindow->fState->focus == this;
}

void BView::SetViewColor(rgb_color color)
{
    fViewColor = color;
}

void BView::SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a)
{
    SetViewColor(rgb_color{r, g, b, a});
}

void BView::SetLowColor(rgb_color color)
{
    fLowColor = color;
}

void BView::SetLowColor(uint8 r, uint8 g, uint8 b, uint8 a)
{
    SetLowColor(rgb_color{r, g, b, a});
}

void BView::SetHighColor(rgb_color color)
{
    fHighColor = color;
}

void BView::SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a)
{
    SetHighColor(rgb_color{r, g, b, a});
}

void BView::SetViewBitmap(const BBitmap* bitmap, BRect srcRect, BRect dstRect, uint32 followFlags,
                          uint32 options)
{
    fViewBitmap = bitmap;
    fViewBitmapSource = srcRect;
    fViewBitmapDest = dstRect;
    fViewBitmapFollow = followFlags;
    fViewBitmapOptions = options;
}

void BView::SetViewBitmap(const BBitmap* bitmap, uint32 followFlags, uint32 options)
{
    if (bitmap == nullptr) {
        ClearViewBitmap();
        return;
    }
    BRect b = bitmap->Bounds();
    // The source keeps the bitmap's own coordinates, while the destination has the same size but
    // starts at (0, 0) of the view.
    SetViewBitmap(bitmap, b, b.OffsetToCopy(0, 0), followFlags, options);
}

void BView::ClearViewBitmap()
{
    fViewBitmap = nullptr;
}

void BView::GetFont(BFont* font) const
{
    if (font != nullptr)
        *font = fFont;
}

void BView::SetFont(const BFont* font, uint32 mask)
{
    if (font == nullptr)
        return;
    if ((mask & B_FONT_ALL) == B_FONT_ALL) {
        fFont = *font;
        return;
    }
    // Built in a copy, so that fFont still supplies the old size below.
    BFont next = fFont;
    // Family and style travel together, and the style names the face.
    if (mask & B_FONT_FAMILY_AND_STYLE) {
        // Takes over the whole font and puts the old size back. With size 12 now and a font of
        // size 20 passed in, a mask of family and style alone keeps 12.
        next = *font;
        next.SetSize(fFont.Size());
    }
    if (mask & B_FONT_SIZE)
        next.SetSize(font->Size());
    // Applied after family and style, which would otherwise overwrite the face.
    if (mask & B_FONT_FACE)
        next.SetFace(font->Face());
    fFont = next;
}

void BView::SetFontSize(float size)
{
    fFont.SetSize(size);
}

float BView::StringWidth(const char* string) const
{
    return StringWidth(string, -1);
}

float BView::StringWidth(const char* string, int32 length) const
{
    if (string == nullptr)
        return 0;
    return BPrivate::text_width(fFont, string, length);
}

void BView::GetFontHeight(font_height* height) const
{
    if (height != nullptr)
        BPrivate::text_height(fFont, height);
}

bool BView::RecordsDrawing() const
{
    // A window takes precedence: recording applies to views that belong to a bitmap alone.
    return fWindow == nullptr && fBitmapOwner != nullptr && fBitmapOwner->fSurface->recording;
}

bool BView::RecordDrawing(BPrivate::DrawOp op)
{
    if (!RecordsDrawing())
        return false;
    BPrivate::BitmapSurface& surface = *fBitmapOwner->fSurface;
    BPoint origin = ViewGeometry::Origin(this);
    // Origin and clip are stored with the operation as they are now, since the view may move or
    // gain children before it is carried out.
    op.originX = origin.x;
    op.originY = origin.y;
    op.clip = ViewGeometry::Clip(this);
    // On false the caller has to draw directly, as FillRect and DrawString do.
    return surface.Record(std::move(op));
}

BPrivate::Painter* BView::BeginDrawing(bool recorded)
{
    BPoint origin = ViewGeometry::Origin(this);
    if (fWindow != nullptr) {
        BPrivate::WindowState& state = *fWindow->fState;
        // No painter means nothing to draw on; callers treat null as a reason to skip the drawing.
        if (!state.painter)
            return nullptr;
        state.painter->SetOrigin(origin.x, origin.y);
        // Inside its own Draw a view draws within the update.
        if (state.updating == this) {
            state.painter->SetClip(state.updateClip.get());
        } else {
            // The region is kept in the window's state, not in a local, because the painter gets
            // just a pointer to it and uses it after this method returns.
            state.drawClip = ViewGeometry::Clip(this);
            state.painter->SetClip(state.drawClip.get());
        }
        return state.painter.get();
    }
    if (fBitmapOwner != nullptr) {
        BPrivate::BitmapSurface& surface = *fBitmapOwner->fSurface;
        // Recording ends before a painter is used for something that was not offered to the
        // recorder. FillRect and DrawString pass true, as they have tried recording first.
        if (!recorded)
            surface.StopRecording();
        BPrivate::Painter* painter = surface.GetPainter();
        if (painter == nullptr)
            return nullptr;
        surface.Touch();
        // Memory handed out through Bits() may have been written since.
        if (surface.exposed)
            painter->ForgetCopies();
        painter->SetOrigin(origin.x, origin.y);
        surface.drawClip = ViewGeometry::Clip(this);
        painter->SetClip(surface.drawClip.get());
        return painter;
    }
    return nullptr;
}

void BView::EndDrawing(const PixelRect& touched)
{
    if (fWindow == nullptr)
        return;
    BPrivate::WindowState& state = *fWindow->fState;
    // Drawing from within the view's own Draw needs no bookkeeping here, as it belongs to the
    // update under way.
    if (state.updating != this) {
        // Drawn outside Draw: straight into the framebuffer, presented
        // after the current message.
        state.AddPresent(touched);
        state.drawn = true;
        // Outside a dispatch there is no current message whose end would present the pixels, so an
        // update is posted for them.
        if (!state.inDispatch)
            state.PostUpdate();
    }
}

bool BView::NeedsUpdate(BRect rect) const
{
    // Outside the view's own Draw there is no update region to compare with, so the answer is yes
    // and the caller draws.
    if (fWindow == nullptr || fWindow->fState->updating != this)
        return true;
    BPoint o = ViewGeometry::Origin(this);
    cairo_rectangle_int_t r = BPrivate::pixel_rect(rect, o.x, o.y).ToCairo();
    if (r.width <= 0 || r.height <= 0)
        return false;
    // A partial overlap counts as needing the update; only a rectangle wholly outside is skipped.
    return cairo_region_contains_rectangle(fWindow->fState->updateClip.get(), &r) !=
           CAIRO_REGION_OVERLAP_OUT;
}

void BView::Invalidate()
{
    Invalidate(Bounds());
}

void BView::Invalidate(BRect rect)
{
    if (fWindow == nullptr)
        return;
    BPoint o = ViewGeometry::Origin(this);
    // Cut to the view's own frame, so an oversized rectangle doesn't cause redraws beyond the
    // view.
    PixelRect p = BPrivate::pixel_rect(rect, o.x, o.y) & ViewGeometry::FramePixels(this);
    fWindow->fState->Invalidate(p);
}

void BView::FillRect(BRect rect, pattern p)
{
    // Only the two solid patterns are drawn as such; others mix to high.
    rgb_color color = memcmp(&p, &B_SOLID_LOW, sizeof p) == 0 ? fLowColor : fHighColor;
    bool copy = fDrawingMode == B_OP_COPY;
    if (RecordsDrawing()) {
        BPrivate::DrawOp op;
        op.kind = BPrivate::DrawOp::Fill;
        op.color = color;
        op.rect = rect;
        op.copy = copy;
        // If the recorder refuses the operation, control falls through and the fill is drawn at
        // once.
        if (RecordDrawing(std::move(op)))
            return;
    }
    BPrivate::Painter* painter = BeginDrawing(true);
    if (painter == nullptr)
        return;
    EndDrawing(painter->FillRect(rect, color, copy));
}

void BView::StrokeRect(BRect rect, pattern p)
{
    BPrivate::Painter* painter = BeginDrawing();
    if (painter == nullptr)
        return;
    rgb_color color = memcmp(&p, &B_SOLID_LOW, sizeof p) == 0 ? fLowColor : fHighColor;
    EndDrawing(painter->StrokeRect(rect, color));
}

void BView::StrokeLine(BPoint start, BPoint end, pattern p)
{
    BPrivate::Painter* painter = BeginDrawing();
    if (painter == nullptr)
        return;
    rgb_color color = memcmp(&p, &B_SOLID_LOW, sizeof p) == 0 ? fLowColor : fHighColor;
    EndDrawing(painter->StrokeLine(start, end, color));
    // The pen moves to the end only when the line was drawn; the early return leaves it where it
    // was.
    fPenLocation = end;
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect dstRect)
{
    if (bitmap == nullptr)
        return;
    DrawBitmap(bitmap, bitmap->Bounds(), dstRect);
}

void BView::DrawBitmap(const BBitmap* bitmap, BRect srcRect, BRect dstRect)
{
    // Drawing a bitmap into itself is refused, as source and target would be the same pixels.
    if (bitmap == nullptr || bitmap == this->fBitmapOwner)
        return;
    BRect b = bitmap->Bounds();
    PixelRect whole{0, 0, bitmap->PixelWidth(), bitmap->PixelHeight()};
    // Shifts the source to pixel indices and cuts it to the bitmap: with bounds starting at (10,
    // 10), a source left of 12 becomes pixel 2.
    PixelRect src = BPrivate::pixel_rect(srcRect, -b.left, -b.top) & whole;
    bool copy = fDrawingMode == B_OP_COPY;
    BPoint o = ViewGeometry::Origin(this);
    PixelRect dst = BPrivate::pixel_rect(dstRect, o.x, o.y);
    // A box that is text on a plain ground, its text moved since it was
    // last drawn (a title sliding across): its pixels come from the text's
    // strip, and the box itself is never drawn.
    BPrivate::PlacedStrip stripped;
    // Requires copy mode and equal sizes, because the strip replaces the box pixel for pixel
    // without blending or scaling.
    if (copy && !src.IsEmpty() && dst.Width() == src.Width() && dst.Height() == src.Height() &&
        bitmap->fSurface->Stripped(&stripped)) {
        BPrivate::Painter* painter = BeginDrawing();
        if (painter == nullptr)
            return;
        // An empty result means the strip did not serve, and the ordinary path below takes over.
        if (auto touched = painter->DrawStripped(stripped, src, dstRect)) {
            EndDrawing(*touched);
            return;
        }
    }
    cairo_surface_t* source = BPrivate::BitmapSurface::SourceOf(bitmap);
    if (source == nullptr || src.IsEmpty())
        return;
    BPrivate::Painter* painter = BeginDrawing();
    if (painter == nullptr)
        return;
    // Sizes differ, so a scaled copy is asked for first. It already holds just the source part,
    // hence the source rectangle from 0, 0. Without one, DrawImage below gets the original and
    // both rectangles.
    if (dst.Width() != src.Width() || dst.Height() != src.Height()) {
        uint64 named = 0;
        BPrivate::SurfacePtr scaled =
            bitmap->fSurface->Scaled(src, dst.Width(), dst.Height(), &named);
        if (scaled) {
            EndDrawing(painter->DrawImage(scaled.get(), {0, 0, dst.Width(), dst.Height()}, dstRect,
                                          copy, named));
            return;
        }
    }
    EndDrawing(painter->DrawImage(source, src, dstRect, copy, bitmap->fSurface->Content()));
}

void BView::DrawBitmap(const BBitmap* bitmap, BPoint where)
{
    if (bitmap == nullptr)
        return;
    BRect b = bitmap->Bounds();
    DrawBitmap(bitmap, b, b.OffsetToCopy(where.x, where.y));
}

void BView::DrawBitmap(const BBitmap* bitmap)
{
    DrawBitmap(bitmap, fPenLocation);
}

void BView::DrawString(const char* string, BPoint point)
{
    DrawString(string, -1, point);
}

void BView::DrawString(const char* string, int32 length, BPoint point)
{
    if (string == nullptr)
        return;
    fPenLocation = point;
    bool recorded = false;
    if (RecordsDrawing()) {
        BPrivate::DrawOp op;
        op.kind = BPrivate::DrawOp::Text;
        op.color = fHighColor;
        op.font = fFont;
        // Copies the text, since the caller's string may be gone when the operation is carried
        // out. A length beyond the terminator stops at the terminator.
        op.text.assign(string, length < 0 ? strlen(string) : strnlen(string, size_t(length)));
        op.point = point;
        recorded = RecordDrawing(std::move(op));
    }
    // Reached with recorded false both when the view doesn't record and when the recorder refused.
    if (!recorded) {
        BPrivate::Painter* painter = BeginDrawing(true);
        if (painter != nullptr)
            EndDrawing(painter->DrawText(fFont, string, length, point, fHighColor));
    }
    // The pen advances by the text's width even if nothing could be drawn, so strings drawn
    // without a point follow one another.
    fPenLocation.x += StringWidth(string, length);
}

void BView::DrawString(const char* string)
{
    DrawString(string, -1, fPenLocation);
}

void BView::Flush() const
{
    // A bitmap's painter is flushed directly. A window is presented only between updates, so a
    // half-finished one doesn't reach the screen.
    if (fBitmapOwner != nullptr && fBitmapOwner->fSurface->painter)
        fBitmapOwner->fSurface->painter->Flush();
    else if (fWindow != nullptr && fWindow->fState->updating == nullptr)
        fWindow->fState->Present();
}

void BView::Sync() const
{
    Flush();
}
