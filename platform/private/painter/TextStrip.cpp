/*
 * Keeps ready-drawn strips of text for the whole process, bounded by count and by bytes, with one
 * lock over both of its lists. A first miss in Find only records the key; a second one asks the
 * caller to draw the strip and pass it to Keep, so text seen once costs no strip. Callers hold
 * their own surface reference, so eviction never frees pixels in use.
 */
#include "TextStrip.h"

#include "Painter.h"

#include <algorithm>
#include <cstring>

namespace BPrivate
{

namespace
{

bool same_color(const rgb_color& a, const rgb_color& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

size_t bytes_of(int width, int height)
{
    // 100 x 20 pixels at 4 bytes each take 8000 bytes. Cairo gives -1 for a width too large, which
    // the cast would make huge, so Fits tests the sides first.
    return size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) * size_t(height);
}

} // namespace

bool TextStripKey::operator==(const TextStripKey& o) const
{
    return font == o.font && text == o.text && same_color(color, o.color) &&
           same_color(ground, o.ground) && phaseX == o.phaseX && y == o.y && top == o.top &&
           bottom == o.bottom && width == o.width;
}

TextStrips& TextStrips::Get()
{
    // Never destroyed: a window thread may still draw while the process exits.
    static TextStrips* strips = new TextStrips;
    return *strips;
}

bool TextStrips::Fits(int width, int height)
{
    // Cairo's image surfaces end at 32767 pixels a side.
    return width > 0 && height > 0 && width <= 32767 && height <= 32767 &&
           bytes_of(width, height) <= kMaxBytes;
}

bool TextStrips::Find(const TextStripKey& key, TextStrip* strip, bool* make)
{
    if (make != nullptr)
        *make = false;
    std::lock_guard<std::mutex> lock(fLock);
    auto kept = std::find_if(fKept.begin(), fKept.end(), [&](const Kept& k) { return k.key == key; });
    if (kept != fKept.end()) {
        strip->pixels.reset(cairo_surface_reference(kept->strip.pixels.get()));
        strip->name = kept->strip.name;
        strip->ground = kept->strip.ground;
        strip->ink = kept->strip.ink;
        // Most recently used last.
        Kept k = std::move(*kept);
        fKept.erase(kept);
        fKept.push_back(std::move(k));
        return true;
    }
    // Without make this is a pure lookup: the miss is not recorded.
    if (make == nullptr)
        return false;
    auto seen = std::find(fSeen.begin(), fSeen.end(), key);
    if (seen != fSeen.end()) {
        // Forgotten once reported, so if no strip is then kept, the next miss counts as a first
        // one again.
        fSeen.erase(seen);
        *make = Fits(key.width, key.bottom - key.top);
        return false;
    }
    fSeen.push_back(key);
    if (fSeen.size() > kMaxSeen)
        fSeen.pop_front();
    return false;
}

bool TextStrips::Holds(std::string_view text)
{
    std::lock_guard<std::mutex> lock(fLock);
    return std::any_of(fKept.begin(), fKept.end(),
                       [&](const Kept& k) { return k.key.text == text; });
}

void TextStrips::Keep(const TextStripKey& key, TextStrip* strip)
{
    cairo_surface_t* pixels = strip->pixels.get();
    if (pixels == nullptr || cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS)
        return;
    int width = cairo_image_surface_get_width(pixels);
    int height = cairo_image_surface_get_height(pixels);
    if (!Fits(width, height))
        return;
    // Named before the duplicate test, so the caller's strip has a name even when it is not the
    // one kept.
    strip->name = new_content_name();
    std::lock_guard<std::mutex> lock(fLock);
    // Another thread may have kept the same one meanwhile; this one serves
    // its caller all the same.
    if (std::any_of(fKept.begin(), fKept.end(), [&](const Kept& k) { return k.key == key; }))
        return;
    Kept k{key,
           {SurfacePtr(cairo_surface_reference(pixels)), strip->name, strip->ground, strip->ink},
           bytes_of(width, height)};
    fBytes += k.bytes;
    fKept.push_back(std::move(k));
    // Fits held this strip to kMaxBytes, so the byte limit alone never evicts the one just added.
    while (fKept.size() > kMaxStrips || fBytes > kMaxBytes) {
        fBytes -= fKept.front().bytes;
        fKept.pop_front();
    }
}

} // namespace BPrivate
