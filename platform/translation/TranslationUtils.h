// Image files to bitmaps.
#pragma once

#include <SupportDefs.h>

class BBitmap;
class BTranslatorRoster;

class BTranslationUtils {
public:
    // Reads an image file by its content, whatever its name (PNG, JPEG, BMP,
    // GIF, TGA, TIFF, WEBP, PNM). Returns a new B_RGBA32 bitmap owned by the
    // caller, or null for a missing, empty, truncated or unreadable file, or
    // one whose header declares more than kMaxImageSide pixels a side or
    // kMaxImagePixels in all (checked before any large allocation). Any
    // thread; reads running at once share a decode budget, so that together
    // they hold about as much as the largest of them alone.
    static BBitmap* GetBitmapFile(const char* path, BTranslatorRoster* roster = nullptr);
    // As GetBitmapFile, scaled on the way to width x height pixels (a good
    // filter, edges padded, as a bitmap draw scales), for images that are
    // only ever drawn at one size. A PNG that is not interlaced and a JPEG
    // are decoded row by row straight into that size (a far smaller JPEG at
    // 1/2 to 1/8 by its codec): they cost the result and a few MiB of rows
    // in transit, never their own size. Other images are decoded whole
    // first and then cost their decoded pixels as well. Nothing of the
    // image stays afterwards.
    static BBitmap* GetScaledBitmapFile(const char* path, int32 width, int32 height);

    static const int kMaxImageSide = 16384;
    static const int kMaxImagePixels = 64 * 1024 * 1024;
};
