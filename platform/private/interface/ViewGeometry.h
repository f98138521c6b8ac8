// Where views sit in device pixels and what of them is visible: the shared
// geometry of window updates, direct drawing and hit testing.
//
// A view covers the pixels of its frame (Pixels.h) within its parent's
// area, minus the siblings added after it (they lie on top). It draws in
// that area minus its children. Same thread rules as BView.
#pragma once

#include "painter/CairoPtr.h"
#include "painter/Pixels.h"

#include <Point.h>

class BView;

namespace BPrivate
{

class ViewGeometry
{
public:
    // Device position of the view's coordinate (0, 0).
    static BPoint Origin(const BView* view);
    // Pixels of the view's frame (of the whole device for a root).
    static PixelRect FramePixels(const BView* view);
    // Pixels the view and its children own on screen.
    static RegionPtr Area(const BView* view);
    // Pixels the view itself draws: its area without its children.
    static RegionPtr Clip(const BView* view);
    // The deepest view under a device pixel, starting at root; root itself
    // when no child is there, null when outside it.
    static BView* HitTest(BView* root, int x, int y);
    // The device size of the root's surface.
    static PixelRect DeviceRect(const BView* root);
};

} // namespace BPrivate
