// BBitmap: an image in memory. Bounds (0, 0, w, h) hold w + 1 by h + 1
// pixels (fractional extents rounded up). Pixels are premultiplied ARGB in
// native byte order (cairo's ARGB32), BytesPerRow() apart.
//
// A bitmap that accepts views has a drawing surface of its own: views added
// to it draw there while the bitmap is locked. A bitmap belongs to one
// thread at a time.
#pragma once

#include <GraphicsDefs.h>
#include <Rect.h>

#include <memory>
#include <vector>

class BView;

namespace BPrivate {
class BitmapSurface;
}

enum {
    B_BITMAP_ACCEPTS_VIEWS = 0x00000002,
};

class BBitmap {
public:
    BBitmap(BRect bounds, uint32 flags, color_space colorSpace, int32 bytesPerRow = -1,
            screen_id screenID = B_MAIN_SCREEN_ID);
    BBitmap(BRect bounds, color_space colorSpace, bool acceptsViews = false,
            bool needsContiguous = false);
    BBitmap(const BBitmap&) = delete;
    BBitmap& operator=(const BBitmap&) = delete;
    virtual ~BBitmap();

    // B_OK, or B_NO_MEMORY / B_BAD_VALUE when the pixels could not be had.
    status_t InitCheck() const;
    bool IsValid() const { return InitCheck() == B_OK; }

    BRect Bounds() const { return fBounds; }
    color_space ColorSpace() const { return fColorSpace; }
    void* Bits() const;
    int32 BitsLength() const;
    int32 BytesPerRow() const;
    int32 PixelWidth() const;
    int32 PixelHeight() const;

    void AddChild(BView* view);
    bool RemoveChild(BView* view);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;

    bool Lock();
    void Unlock();
    bool IsLocked() const;

private:
    friend class BView;
    friend class BPrivate::BitmapSurface;

    BRect fBounds;
    color_space fColorSpace;
    std::unique_ptr<BPrivate::BitmapSurface> fSurface;
};
