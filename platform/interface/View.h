// BView: a rectangle of a window (or of an offscreen bitmap) that draws
// itself and takes input.
//
// Drawing happens with a context clipped to the view's visible area, in the
// view's own coordinates. Invalidate collects a region; the window's update
// paints the view's background (view colour, or view bitmap, tiled as asked)
// and then calls Draw with the update rectangle. Drawing outside Draw (from
// Pulse, say) goes straight into the framebuffer and is presented after the
// current message. Fills, bitmap draws and clips snap fractional edges to
// whole pixels; text positions stay fractional.
//
// All methods: on the owning window's thread with the window locked, or on
// the thread that holds the owning bitmap's lock.
#pragma once

#include <Font.h>
#include <GraphicsDefs.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Rect.h>

#include <vector>

class BBitmap;
class BMessage;
class BWindow;

// How a mouse move relates to the view that hears of it.
enum {
    B_ENTERED_VIEW = 0,
    B_INSIDE_VIEW,
    B_EXITED_VIEW,
    B_OUTSIDE_VIEW,
};

namespace BPrivate {
class Painter;
struct DrawOp;
class WindowUpdater;
class WindowState;
class ViewGeometry;
struct PixelRect;
}

class BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    virtual ~BView();

    // Hooks.
    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    virtual void Draw(BRect updateRect);
    virtual void Pulse();
    virtual void MouseDown(BPoint where);
    virtual void MouseUp(BPoint where);
    // Moves over the view, and anywhere while a button pressed on it is held.
    virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);
    virtual void KeyDown(const char* bytes, int32 numBytes);
    virtual void FrameResized(float newWidth, float newHeight);
    virtual void MakeFocus(bool focus = true);
    void MessageReceived(BMessage* message) override;

    // Geometry: Frame in the parent's coordinates, Bounds in the view's own.
    BRect Frame() const;
    BRect Bounds() const;
    uint32 Flags() const { return fFlags; }
    uint32 ResizingMode() const { return fResizingMode; }
    BPoint ConvertToParent(BPoint point) const;
    BPoint ConvertFromParent(BPoint point) const;
    BRect ConvertToParent(BRect rect) const;
    BPoint ConvertToScreen(BPoint point) const;
    BPoint ConvertFromScreen(BPoint point) const;

    // Hierarchy. A view added to a parent belongs to it.
    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    // Null for a view added straight to a window or bitmap.
    BView* Parent() const;
    BView* FindView(const char* name) const;
    BWindow* Window() const;
    bool IsFocus() const;

    // Colours and background.
    void SetViewColor(rgb_color color);
    void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255);
    rgb_color ViewColor() const { return fViewColor; }
    void SetLowColor(rgb_color color);
    void SetLowColor(uint8 r, uint8 g, uint8 b, uint8 a = 255);
    rgb_color LowColor() const { return fLowColor; }
    void SetHighColor(rgb_color color);
    void SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a = 255);
    rgb_color HighColor() const { return fHighColor; }
    // The view's background: source (in the bitmap) mapped onto destination
    // (in the view), scaled when sizes differ; with B_TILE_BITMAP repeated
    // over the whole view. The bitmap is not owned and must outlive its use.
    void SetViewBitmap(const BBitmap* bitmap, BRect srcRect, BRect dstRect,
                       uint32 followFlags = B_FOLLOW_TOP | B_FOLLOW_LEFT, uint32 options = 0);
    void SetViewBitmap(const BBitmap* bitmap, uint32 followFlags = B_FOLLOW_TOP | B_FOLLOW_LEFT,
                       uint32 options = 0);
    void ClearViewBitmap();

    void SetDrawingMode(drawing_mode mode) { fDrawingMode = mode; }
    drawing_mode DrawingMode() const { return fDrawingMode; }

    void GetFont(BFont* font) const;
    void SetFont(const BFont* font, uint32 mask = B_FONT_ALL);
    void SetFontSize(float size);
    float StringWidth(const char* string) const;
    float StringWidth(const char* string, int32 length) const;
    void GetFontHeight(font_height* height) const;

    // Drawing.
    void Invalidate();
    void Invalidate(BRect rect);
    void FillRect(BRect rect, pattern p = B_SOLID_HIGH);
    void StrokeRect(BRect rect, pattern p = B_SOLID_HIGH);
    void StrokeLine(BPoint start, BPoint end, pattern p = B_SOLID_HIGH);
    // The whole bitmap, scaled into dstRect (a plain copy when sizes match).
    void DrawBitmap(const BBitmap* bitmap, BRect dstRect);
    void DrawBitmap(const BBitmap* bitmap, BRect srcRect, BRect dstRect);
    void DrawBitmap(const BBitmap* bitmap, BPoint where);
    void DrawBitmap(const BBitmap* bitmap);
    // In the high colour, baseline starting at point (or the pen position).
    void DrawString(const char* string, BPoint point);
    void DrawString(const char* string, int32 length, BPoint point);
    void DrawString(const char* string);
    void MovePenTo(BPoint point) { fPenLocation = point; }
    BPoint PenLocation() const { return fPenLocation; }
    // Makes drawing done so far visible (outside Draw it is flushed after
    // each message anyway).
    void Flush() const;
    void Sync() const;

protected:
    // Inside Draw: whether any pixel of rect (view coordinates) is part of
    // the update, which may be less than the update rectangle's area.
    // Outside Draw, true.
    bool NeedsUpdate(BRect rect) const;

private:
    friend class BWindow;
    friend class BBitmap;
    friend class BPrivate::WindowUpdater;
    friend class BPrivate::WindowState;
    friend class BPrivate::ViewGeometry;
    // FIXME: further private members belong to the interface kit's
    // implementation and may change.

    // The painter for one drawing call, set up with this view's origin and
    // clip; null when the view has nowhere to draw. EndDrawing reports what
    // was touched.
    // recorded: the call is in the bitmap's record (see BitmapSurface);
    // any other drawing into a bitmap ends its record.
    BPrivate::Painter* BeginDrawing(bool recorded = false);
    // Records a fill or text when the view draws into a bitmap that keeps a
    // record; true when nothing is left to draw now.
    bool RecordsDrawing() const;
    bool RecordDrawing(BPrivate::DrawOp op);
    void EndDrawing(const BPrivate::PixelRect& touched);
    void SetOwners(BWindow* window, BBitmap* bitmap);
    BView* Root();
    const BView* Root() const;

    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    BView* fParent = nullptr;
    std::vector<BView*> fChildren;
    BWindow* fWindow = nullptr;
    BBitmap* fBitmapOwner = nullptr;
    bool fIsRoot = false;  // the hidden top of a window's or bitmap's views

    rgb_color fViewColor = {255, 255, 255, 255};
    rgb_color fLowColor = {255, 255, 255, 255};
    rgb_color fHighColor = {0, 0, 0, 255};
    drawing_mode fDrawingMode = B_OP_COPY;
    BFont fFont;
    BPoint fPenLocation;

    const BBitmap* fViewBitmap = nullptr;
    BRect fViewBitmapSource;
    BRect fViewBitmapDest;
    uint32 fViewBitmapFollow = 0;
    uint32 fViewBitmapOptions = 0;
};
