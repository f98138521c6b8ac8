#include "RowScaler.h"

#include <Bitmap.h>

#include "interface/BitmapSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace BPrivate {
namespace {

// A band of rows in flight is at most this large (but at least the rows
// the filter needs around one result row).
constexpr size_t kMaxBandBytes = 8u * 1024 * 1024;

// Where the channels of a pixel lie among its bytes; alpha < 0 for opaque
// pixels. Premultiplied ARGB in native order (little-endian: B, G, R, A).
struct PixelLayout {
    int bytes, alpha, red, green, blue;
};
constexpr PixelLayout kArgbLayout = {4, 3, 2, 1, 0};
constexpr PixelLayout kRgbLayout = {3, -1, 0, 1, 2};
constexpr PixelLayout kBgrLayout = {3, -1, 2, 1, 0};

PixelLayout layout_of(RowScaler::Layout layout)
{
    switch (layout) {
    case RowScaler::Layout::kRgb:
        return kRgbLayout;
    case RowScaler::Layout::kBgr:
        return kBgrLayout;
    case RowScaler::Layout::kArgb:
        break;
    }
    return kArgbLayout;
}

// sums[i] += bytes[i] for n bytes. The two never overlap: saying so lets
// the compiler add many at a time (GCC only does at -O2 when told to weigh
// the cost of the loop's tail, which here is nothing beside its length).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=dynamic")))
#endif
void add_bytes(const uint8_t* __restrict bytes, uint32_t* __restrict sums, size_t n)
{
    for (size_t i = 0; i < n; i++)
        sums[i] += bytes[i];
}

}  // namespace

RowScaler::RowScaler(int sourceWidth, int sourceHeight, Layout layout, int width, int height)
    : fSourceWidth(sourceWidth), fSourceHeight(sourceHeight), fWidth(width), fHeight(height),
      fLayout(layout)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0)
        return;
    std::unique_ptr<BBitmap> bitmap(new (std::nothrow)
                                        BBitmap(BRect(0, 0, width - 1, height - 1), B_RGBA32));
    if (!bitmap || !bitmap->IsValid() || bitmap->PixelWidth() != width
        || bitmap->PixelHeight() != height)
        return;
    fSameSize = sourceWidth == width && sourceHeight == height;
    if (!fSameSize) {
        fScaleX = double(sourceWidth) / width;
        fScaleY = double(sourceHeight) / height;
        fBlockX = fScaleX >= 4 ? int(fScaleX / 2) : 1;
        fBlockY = fScaleY >= 4 ? int(fScaleY / 2) : 1;
        // Each band carries enough rows beyond the ones it stands for that
        // the filter, which reaches about one scale step (plus a pixel)
        // around a point, never sees its edge. In source rows, whole blocks.
        fMargin = (int(std::ceil(fScaleY / fBlockY)) + 2) * fBlockY;
        // A band spans at most step * scale + 2 rows besides its margins,
        // and up to a block more at either end to start and end on whole
        // blocks.
        const int slack = 2 * fMargin + 2 * fBlockY + 3;
        const size_t rowBytes = size_t(sourceWidth) * 4;
        int rows = int(std::max<size_t>(1, kMaxBandBytes / rowBytes));
        rows = std::min(sourceHeight, std::max(rows, slack + int(std::ceil(fScaleY))));
        fStep = std::max(1, int((rows - slack) / fScaleY));
        fUnitWidth = (sourceWidth + fBlockX - 1) / fBlockX;
        // The most block rows any band needs at once.
        for (int d0 = 0; d0 < height; d0 += fStep) {
            int s0, s1;
            BandRows(d0, &s0, &s1);
            fUnitCapacity = std::max(fUnitCapacity, (s1 + fBlockY - 1) / fBlockY - s0 / fBlockY);
        }
        try {
            fUnits.resize(size_t(fUnitWidth) * size_t(fUnitCapacity));
            if (fBlockX > 1 || fBlockY > 1)
                fColumns.assign(size_t(sourceWidth) * layout_of(layout).bytes, 0u);
        } catch (const std::bad_alloc&) {
            return;
        }
        fCairo.reset(cairo_create(BitmapSurface::SourceOf(bitmap.get())));
        if (cairo_status(fCairo.get()) != CAIRO_STATUS_SUCCESS)
            return;
    }
    fBitmap = std::move(bitmap);
}

RowScaler::~RowScaler() = default;

// Source rows [s0, s1) that the band of result rows from d0 needs, on
// whole blocks (but for the image's last).
void RowScaler::BandRows(int d0, int* s0, int* s1) const
{
    const int d1 = std::min(fHeight, d0 + fStep);
    int first = std::max(0, int(std::floor(d0 * fScaleY)) - fMargin);
    first -= first % fBlockY;
    int end = std::min(fSourceHeight, int(std::ceil(d1 * fScaleY)) + fMargin);
    end = std::min(fSourceHeight, (end + fBlockY - 1) / fBlockY * fBlockY);
    *s0 = first;
    *s1 = end;
}

void RowScaler::Convert(const uint8_t* row, uint32_t* to) const
{
    if (fLayout == Layout::kArgb) {
        std::memcpy(to, row, size_t(fSourceWidth) * 4);
        return;
    }
    const PixelLayout l = layout_of(fLayout);
    for (int x = 0; x < fSourceWidth; x++, row += 3)
        to[x] = 0xFF000000u | uint32_t(row[l.red]) << 16 | uint32_t(row[l.green]) << 8
                | row[l.blue];
}

// Averages the summed rows of a block row, fBlockX pixels at a time
// (premultiplied, so a plain mean is right); the last block of a row or a
// column holds what is left.
void RowScaler::EmitBlockRow(uint32_t* to)
{
    const PixelLayout l = layout_of(fLayout);
    const uint32_t* column = fColumns.data();
    for (int bx = 0; bx < fUnitWidth; bx++) {
        const int x0 = bx * fBlockX, x1 = std::min(fSourceWidth, x0 + fBlockX);
        uint64_t a = 0, r = 0, g = 0, b = 0;
        for (int x = x0; x < x1; x++) {
            const uint32_t* pixel = column + size_t(x) * l.bytes;
            if (l.alpha >= 0)
                a += pixel[l.alpha];
            r += pixel[l.red];
            g += pixel[l.green];
            b += pixel[l.blue];
        }
        const uint64_t count = uint64_t(x1 - x0) * fRowsSummed;
        auto mean = [count](uint64_t v) { return uint32_t((v + count / 2) / count); };
        uint32_t alpha = l.alpha >= 0 ? mean(a) : 255;
        to[bx] = alpha << 24 | mean(r) << 16 | mean(g) << 8 | mean(b);
    }
    std::fill(fColumns.begin(), fColumns.end(), 0u);
    fRowsSummed = 0;
}

bool RowScaler::AddRow(const uint8_t* row)
{
    if (!IsValid() || fNextRow >= fSourceHeight)
        return false;
    if (fSameSize) {
        auto* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(fBitmap->Bits())
                                               + size_t(fNextRow) * fBitmap->BytesPerRow());
        Convert(row, to);
        fNextRow++;
        return true;
    }
    // Bands are drawn as soon as their rows are in, so this never fills;
    // should it, a row past its end must not be written.
    if (fUnitCount >= fUnitCapacity) {
        fFailed = true;
        return false;
    }
    uint32_t* slot = fUnits.data() + size_t(fUnitCount) * fUnitWidth;
    if (fColumns.empty()) {
        Convert(row, slot);
        fUnitCount++;
    } else {
        add_bytes(row, fColumns.data(), fColumns.size());
        fRowsSummed++;
        if (fRowsSummed == fBlockY || fNextRow + 1 == fSourceHeight) {
            EmitBlockRow(slot);
            fUnitCount++;
        }
    }
    fNextRow++;
    return RenderReadyBands();
}

// Draws every band whose rows have all come, and lets go of the rows no
// later band needs.
bool RowScaler::RenderReadyBands()
{
    while (fBandStart < fHeight) {
        int s0, s1;
        BandRows(fBandStart, &s0, &s1);
        const int u0 = s0 / fBlockY, u1 = (s1 + fBlockY - 1) / fBlockY;
        if (fFirstUnit + fUnitCount < u1)
            return true;
        const int d1 = std::min(fHeight, fBandStart + fStep);
        SurfacePtr source(cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(fUnits.data()
                                             + size_t(u0 - fFirstUnit) * fUnitWidth),
            CAIRO_FORMAT_ARGB32, fUnitWidth, u1 - u0, fUnitWidth * 4));
        PatternPtr pattern(cairo_pattern_create_for_surface(source.get()));
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, 0, -double(s0) / fBlockY);
        cairo_matrix_scale(&m, fScaleX / fBlockX, fScaleY / fBlockY);
        cairo_pattern_set_matrix(pattern.get(), &m);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_set_operator(fCairo.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source(fCairo.get(), pattern.get());
        cairo_rectangle(fCairo.get(), 0, fBandStart, fWidth, d1 - fBandStart);
        cairo_fill(fCairo.get());
        // The rows go on changing: nothing may still point at them.
        cairo_set_source_rgba(fCairo.get(), 0, 0, 0, 0);
        if (cairo_status(fCairo.get()) != CAIRO_STATUS_SUCCESS) {
            fFailed = true;
            return false;
        }
        fBandStart = d1;
        if (fBandStart >= fHeight)
            return true;
        BandRows(fBandStart, &s0, &s1);
        const int drop = std::min(fUnitCount, s0 / fBlockY - fFirstUnit);
        if (drop > 0) {
            std::memmove(fUnits.data(), fUnits.data() + size_t(drop) * fUnitWidth,
                         size_t(fUnitCount - drop) * fUnitWidth * 4);
            fFirstUnit += drop;
            fUnitCount -= drop;
        }
    }
    return true;
}

BBitmap* RowScaler::Finish()
{
    if (!IsValid() || fNextRow != fSourceHeight || (!fSameSize && fBandStart < fHeight))
        return nullptr;
    if (!fSameSize)
        cairo_surface_flush(BitmapSurface::SourceOf(fBitmap.get()));
    return fBitmap.release();
}

}  // namespace BPrivate
