// Image files to bitmaps.
#pragma once

class BBitmap;
class BTranslatorRoster;

class BTranslationUtils {
public:
    // Reads an image file by its content, whatever its name (PNG, JPEG, BMP,
    // GIF, TGA, TIFF, WEBP, PNM). Returns a new B_RGBA32 bitmap owned by the
    // caller, or null for a missing, empty, truncated or unreadable file, or
    // one whose header declares more than kMaxImageSide pixels a side or
    // kMaxImagePixels in all (checked before any large allocation). Any
    // thread; decoding itself is serialised.
    static BBitmap* GetBitmapFile(const char* path, BTranslatorRoster* roster = nullptr);

    static const int kMaxImageSide = 16384;
    static const int kMaxImagePixels = 64 * 1024 * 1024;
};
