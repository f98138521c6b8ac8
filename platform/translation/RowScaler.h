// Scales an image to the size it is drawn at while its rows arrive, top to
// bottom, so that a huge image costs a band of rows and the result, never
// its own size. The result is what a bitmap draw of the whole image would
// show (a good filter, edges padded); far smaller ones are first reduced by
// whole blocks, so that the filter, whose cost grows with the square of the
// scale, only ever works at a scale of 2 to 4.
//
// Not thread-safe: one decoder feeds one scaler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "painter/CairoPtr.h"

class BBitmap;

namespace BPrivate {

class RowScaler {
public:
    // How the rows come: opaque three-byte pixels in either order, or
    // premultiplied ARGB32 words in native order.
    enum class Layout { kRgb, kBgr, kArgb };

    // At most this much besides the result, whatever the sizes: for
    // budgets taken before anything is allocated.
    static constexpr size_t kMaxWorkingBytes = 12u * 1024 * 1024;

    RowScaler(int sourceWidth, int sourceHeight, Layout layout, int width, int height);
    ~RowScaler();
    RowScaler(const RowScaler&) = delete;
    RowScaler& operator=(const RowScaler&) = delete;

    bool IsValid() const { return fBitmap != nullptr && !fFailed; }
    // The next row of the source, sourceWidth pixels; false once anything
    // failed or every row has come.
    bool AddRow(const uint8_t* row);
    // The result (a new B_RGBA32 bitmap for the caller) once every row has
    // come, else null.
    BBitmap* Finish();

private:
    void Convert(const uint8_t* row, uint32_t* to) const;
    void EmitBlockRow(uint32_t* to);
    void BandRows(int d0, int* s0, int* s1) const;
    bool RenderReadyBands();

    const int fSourceWidth, fSourceHeight, fWidth, fHeight;
    const Layout fLayout;
    std::unique_ptr<BBitmap> fBitmap;
    bool fFailed = false;
    bool fSameSize = false;
    int fNextRow = 0;  // source rows that have come

    // Scaling: the scale, the blocks, and the bands of result rows drawn
    // at a time with the source rows they need.
    double fScaleX = 1, fScaleY = 1;
    int fBlockX = 1, fBlockY = 1;
    int fMargin = 0, fStep = 1;
    int fUnitWidth = 0;            // pixels of a block row
    std::vector<uint32_t> fUnits;  // block rows (source rows without blocks) in reach
    int fFirstUnit = 0, fUnitCount = 0, fUnitCapacity = 0;
    std::vector<uint32_t> fColumns;  // sums of the block row in progress
    int fRowsSummed = 0;
    int fBandStart = 0;  // first result row not yet drawn
    CairoPtr fCairo;
};

}  // namespace BPrivate
