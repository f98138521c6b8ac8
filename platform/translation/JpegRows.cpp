// JPEG scanlines through libjpeg(-turbo), read from the file a piece at a
// time. libjpeg reports errors by longjmp: every libjpeg call is made from
// jpeg_run, whose frame holds no object with a destructor, and everything
// that needs one lives in the JpegReader its caller owns.
#include "StreamDecoders.h"

#include <Bitmap.h>

#include "DecodeBudget.h"
#include "FileSource.h"
#include "ImageHeader.h"
#include "RowScaler.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace BPrivate {
namespace {

constexpr size_t kInputBytes = 64 * 1024;

struct JpegReader {
    JpegReader(FileSource* file, int width, int height)
        : file(file), width(width), height(height)
    {
    }
    ~JpegReader()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }

    FileSource* file;
    const int width, height;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    jpeg_source_mgr source{};
    std::jmp_buf jump;
    bool created = false;
    bool cut = false;
    StreamResult result = StreamResult::kUnreadable;
    uint8_t input[kInputBytes];
    std::optional<DecodeBudget::Hold> hold;
    std::unique_ptr<RowScaler> scaler;
    std::vector<uint8_t> row;
};

JpegReader* reader_of(j_common_ptr cinfo)
{
    return static_cast<JpegReader*>(cinfo->client_data);
}

void jpeg_error_exit(j_common_ptr cinfo)
{
    std::longjmp(reader_of(cinfo)->jump, 1);
}
// Warnings are dropped; the one that matters (data cut short) is seen by
// the source itself.
void jpeg_quiet_message(j_common_ptr, int) {}
void jpeg_quiet_output(j_common_ptr) {}

void jpeg_init_source(j_decompress_ptr) {}
void jpeg_term_source(j_decompress_ptr) {}

// A file that ends early gets an end marker, as libjpeg's own sources do,
// so that the decoder stops; the image is then refused, as a cut image
// is: the decoder would fill the rest with grey.
boolean jpeg_fill_input(j_decompress_ptr cinfo)
{
    JpegReader* r = reader_of(reinterpret_cast<j_common_ptr>(cinfo));
    size_t n = r->file->Read(r->input, sizeof r->input);
    if (n == 0) {
        r->cut = true;
        r->input[0] = 0xFF;
        r->input[1] = JPEG_EOI;
        n = 2;
    }
    r->source.next_input_byte = r->input;
    r->source.bytes_in_buffer = n;
    return TRUE;
}

void jpeg_skip_input(j_decompress_ptr cinfo, long count)
{
    JpegReader* r = reader_of(reinterpret_cast<j_common_ptr>(cinfo));
    while (count > long(r->source.bytes_in_buffer)) {
        count -= long(r->source.bytes_in_buffer);
        jpeg_fill_input(cinfo);
        if (r->cut)
            return;
    }
    if (count > 0) {
        r->source.next_input_byte += count;
        r->source.bytes_in_buffer -= size_t(count);
    }
}

// The smallest decode (1/1 to 1/8) that still leaves the scaler the
// blocks it would average anyway.
unsigned dct_scale(const jpeg_decompress_struct& cinfo, int width, int height)
{
    const double sx = double(cinfo.image_width) / width;
    const double sy = double(cinfo.image_height) / height;
    const int blockX = sx >= 4 ? int(sx / 2) : 1;
    const int blockY = sy >= 4 ? int(sy / 2) : 1;
    unsigned scale = 8;
    while (scale > 1 && (int(scale) > blockX || int(scale) > blockY))
        scale /= 2;
    return scale;
}

bool jpeg_run(JpegReader* r)
{
    if (setjmp(r->jump))
        return false;
    // Both survive the creation, which clears the rest.
    r->cinfo.client_data = r;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    r->cinfo.src = &r->source;
    jpeg_read_header(&r->cinfo, TRUE);
    if (r->cut || !acceptable_image_size(r->cinfo.image_width, r->cinfo.image_height))
        return false;
    const J_COLOR_SPACE space = r->cinfo.jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
        r->result = StreamResult::kNotStreamable;
        return false;
    }
    r->cinfo.out_color_space = JCS_RGB;
    r->cinfo.scale_num = 1;
    r->cinfo.scale_denom = dct_scale(r->cinfo, r->width, r->height);
    jpeg_calc_output_dimensions(&r->cinfo);
    const int w = int(r->cinfo.output_width), h = int(r->cinfo.output_height);
    if (w <= 0 || h <= 0 || r->cinfo.output_components != 3)
        return false;
    // A progressive (or otherwise many-scan) image is held whole by the
    // decoder as coefficients, two bytes each, before any row comes out.
    size_t coefficients = 0;
    if (jpeg_has_multiple_scans(&r->cinfo))
        coefficients = size_t(r->cinfo.image_width) * r->cinfo.image_height * 2
                       * size_t(r->cinfo.num_components);
    r->hold.emplace(size_t(r->width) * r->height * 4 + RowScaler::kMaxWorkingBytes
                    + coefficients + size_t(w) * 3);
    r->row.resize(size_t(w) * 3);
    r->scaler.reset(
        new (std::nothrow) RowScaler(w, h, RowScaler::Layout::kRgb, r->width, r->height));
    if (!r->scaler || !r->scaler->IsValid())
        return false;
    jpeg_start_decompress(&r->cinfo);
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        JSAMPROW rows[1] = {r->row.data()};
        if (jpeg_read_scanlines(&r->cinfo, rows, 1) != 1 || r->cut)
            return false;
        if (!r->scaler->AddRow(r->row.data()))
            return false;
    }
    jpeg_finish_decompress(&r->cinfo);
    return !r->cut;
}

}  // namespace

StreamResult read_jpeg_scaled(FileSource* file, int width, int height, BBitmap** bitmap)
{
    auto r = std::make_unique<JpegReader>(file, width, height);
    r->cinfo.err = jpeg_std_error(&r->error);
    r->error.error_exit = jpeg_error_exit;
    r->error.emit_message = jpeg_quiet_message;
    r->error.output_message = jpeg_quiet_output;
    r->source.init_source = jpeg_init_source;
    r->source.fill_input_buffer = jpeg_fill_input;
    r->source.skip_input_data = jpeg_skip_input;
    r->source.resync_to_restart = jpeg_resync_to_restart;
    r->source.term_source = jpeg_term_source;
    bool done;
    try {
        done = jpeg_run(r.get());
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (!done)
        return r->result;
    *bitmap = r->scaler->Finish();
    return *bitmap != nullptr ? StreamResult::kRead : StreamResult::kUnreadable;
}

}  // namespace BPrivate
