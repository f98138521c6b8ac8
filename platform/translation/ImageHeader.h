// Reads the format and the declared size of an image file from its first
// bytes, without decoding it, so that an absurd size is refused before any
// decoder allocates for it. Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BPrivate {

enum class ImageFormat { kPNG, kJPEG, kBMP, kGIF, kTGA, kTIFF, kWEBP, kPNM };

struct ImageHeader {
    ImageFormat format;
    uint32_t width;
    uint32_t height;
};

// False when the bytes are none of the formats above, or their header is
// cut short or malformed. TGA has no magic number: it is tried last, on a
// header whose fields are all in range.
bool read_image_header(const uint8_t* data, size_t size, ImageHeader* header);

// False when the image data ends early. The JPEG, GIF and TGA decoders fill
// a cut image up with grey or nothing rather than fail, so for them this
// walks the data: JPEG must reach its end marker after the first scan, GIF
// its first image's last data block, TGA all its pixels. The other decoders
// fail on cut data themselves.
bool image_data_complete(const uint8_t* data, size_t size, const ImageHeader& header);

// Within BTranslationUtils' caps of pixels a side and in all.
bool acceptable_image_size(uint64_t width, uint64_t height);

}  // namespace BPrivate
