// PNG rows through libpng's progressive-row API. libpng reports errors by
// longjmp: every libpng call is made from png_run, whose frame holds no
// object with a destructor, and everything that needs one lives in the
// PngReader its caller owns.
#include "StreamDecoders.h"

#include <Bitmap.h>
#include <TranslationUtils.h>

#include "DecodeBudget.h"
#include "FileSource.h"
#include "ImageHeader.h"
#include "Premultiply.h"
#include "RowScaler.h"

#include <png.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace BPrivate {
namespace {

struct PngReader {
    PngReader(FileSource* file, int width, int height)
        : file(file), width(width), height(height)
    {
    }
    ~PngReader()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }

    FileSource* file;
    const int width, height;
    png_structp png = nullptr;
    png_infop info = nullptr;
    StreamResult result = StreamResult::kUnreadable;
    std::optional<DecodeBudget::Hold> hold;
    std::unique_ptr<RowScaler> scaler;
    std::vector<uint8_t> row;
    std::vector<uint32_t> argb;
};

// libpng prints to stderr by default; a broken skin file is told once,
// by the face, with its name.
void png_quiet_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void png_quiet_warning(png_structp, png_const_charp) {}

void png_read_file(png_structp png, png_bytep data, size_t count)
{
    auto* file = static_cast<FileSource*>(png_get_io_ptr(png));
    if (file->Read(data, count) != count)
        png_error(png, "cut short");
}

bool png_run(PngReader* r)
{
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    png_set_read_fn(r->png, r->file, png_read_file);
    // libpng's own limits, besides ours on the header: the decoder never
    // trusts a size it has not checked itself.
    png_set_user_limits(r->png, BTranslationUtils::kMaxImageSide, BTranslationUtils::kMaxImageSide);
    png_read_info(r->png, r->info);
    const png_uint_32 w = png_get_image_width(r->png, r->info);
    const png_uint_32 h = png_get_image_height(r->png, r->info);
    if (!acceptable_image_size(w, h))
        return false;
    if (png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE) {
        r->result = StreamResult::kNotStreamable;
        return false;
    }
    // Eight bits per channel, grey as RGB, palettes and transparency keys
    // as alpha, sixteen bits cut to their high byte: as the whole-image
    // decoder reads them.
    const int type = png_get_color_type(r->png, r->info);
    png_set_expand(r->png);
    png_set_strip_16(r->png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(r->png);
    png_read_update_info(r->png, r->info);
    const int channels = png_get_channels(r->png, r->info);
    if (channels != 3 && channels != 4)
        return false;
    r->hold.emplace(size_t(r->width) * r->height * 4 + RowScaler::kMaxWorkingBytes
                    + size_t(w) * 8);
    r->row.resize(png_get_rowbytes(r->png, r->info));
    if (channels == 4)
        r->argb.resize(w);
    r->scaler.reset(new (std::nothrow) RowScaler(
        int(w), int(h), channels == 4 ? RowScaler::Layout::kArgb : RowScaler::Layout::kRgb,
        r->width, r->height));
    if (!r->scaler || !r->scaler->IsValid())
        return false;
    for (png_uint_32 y = 0; y < h; y++) {
        png_read_row(r->png, r->row.data(), nullptr);
        const uint8_t* pixels = r->row.data();
        if (channels == 4) {
            const uint8_t* p = pixels;
            for (png_uint_32 x = 0; x < w; x++, p += 4)
                r->argb[x] = premultiply(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16
                                         | uint32_t(p[1]) << 8 | p[2]);
            pixels = reinterpret_cast<const uint8_t*>(r->argb.data());
        }
        if (!r->scaler->AddRow(pixels))
            return false;
    }
    // What follows the pixels (IEND, text after them) is not read, as the
    // whole-image decoder does not read it.
    return true;
}

}  // namespace

StreamResult read_png_scaled(FileSource* file, int width, int height, BBitmap** bitmap)
{
    PngReader r(file, width, height);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error,
                                   png_quiet_warning);
    if (r.png == nullptr)
        return StreamResult::kUnreadable;
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr)
        return StreamResult::kUnreadable;
    bool done;
    try {
        done = png_run(&r);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (!done)
        return r.result;
    *bitmap = r.scaler->Finish();
    return *bitmap != nullptr ? StreamResult::kRead : StreamResult::kUnreadable;
}

}  // namespace BPrivate
