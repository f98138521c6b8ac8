/*
 * Recognises image formats by their leading bytes, extracts the declared dimensions, and checks
 * whether the data of some formats runs to its end. The format probes run one after another over a
 * bounds-checked view, and the first match fills the header. The completeness check then picks its
 * walk by that header's format, so it needs the same bytes the header was read from. A match does
 * not mean a usable size: zero or huge dimensions can come through, and acceptable_image_size() is
 * what rejects them.
 */
#include "ImageHeader.h"

#include <TranslationUtils.h>

#include <cstring>

namespace BPrivate {
namespace {

// Bounds-checked little- and big-endian reads over the file's bytes.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    size_t Size() const { return fSize; }
    bool Has(size_t offset, size_t count) const
    {
        // Subtracting after the first test avoids the wrap that offset + count could suffer. With
        // 10 bytes, offset 8 and count 3, it compares 3 with 2 and fails.
        return offset <= fSize && count <= fSize - offset;
    }
    bool Equals(size_t offset, const char* magic, size_t count) const
    {
        return Has(offset, count) && memcmp(fData + offset, magic, count) == 0;
    }
    // The accessors from here on do no checking; callers must establish the range with Has()
    // first.
    uint8_t U8(size_t o) const { return fData[o]; }
    uint32_t Le16(size_t o) const { return fData[o] | uint32_t(fData[o + 1]) << 8; }
    uint32_t Be16(size_t o) const { return uint32_t(fData[o]) << 8 | fData[o + 1]; }
    uint32_t Le24(size_t o) const { return Le16(o) | uint32_t(fData[o + 2]) << 16; }
    uint32_t Le32(size_t o) const { return Le16(o) | Le16(o + 2) << 16; }
    uint32_t Be32(size_t o) const { return Be16(o) << 16 | Be16(o + 2); }

private:
    const uint8_t* fData;
    size_t fSize;
};

bool png(const Bytes& b, ImageHeader* h)
{
    if (!b.Equals(0, "\x89PNG\r\n\x1a\n", 8))
        return false;
    // The first chunk must be IHDR: length at 8, type at 12, width at 16, height at 20, so the 16
    // bytes from 8 reach the end of the height.
    if (!b.Has(8, 16) || !b.Equals(12, "IHDR", 4))
        return false;
    *h = {ImageFormat::kPNG, b.Be32(16), b.Be32(20)};
    return true;
}

bool jpeg(const Bytes& b, ImageHeader* h)
{
    if (!b.Has(0, 3) || b.U8(0) != 0xFF || b.U8(1) != 0xD8 || b.U8(2) != 0xFF)
        return false;
    // Starts on the third signature byte, which is already the 0xFF of the first marker after the
    // start of image.
    size_t pos = 2;
    while (b.Has(pos, 1)) {
        // Markers may be padded with any number of 0xFF fill bytes.
        if (b.U8(pos) != 0xFF)
            return false;
        while (b.Has(pos, 1) && b.U8(pos) == 0xFF)
            pos++;
        if (!b.Has(pos, 1))
            return false;
        uint8_t marker = b.U8(pos++);
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no length field
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return false;  // image data or end before any frame header
        if (!b.Has(pos, 2))
            return false;
        uint32_t length = b.Be16(pos);
        // The length includes its own two bytes, so a smaller value is malformed.
        if (length < 2)
            return false;
        // The frame headers lie in 0xC0 to 0xCF, but 0xC4 and 0xCC there define tables and 0xC8 is
        // reserved.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                     && marker != 0xCC;
        if (frame) {
            // Length (2), precision (1), height (2) and width (2) make 7 bytes; height comes
            // before width.
            if (length < 7 || !b.Has(pos, 7))
                return false;
            *h = {ImageFormat::kJPEG, b.Be16(pos + 5), b.Be16(pos + 3)};
            return true;
        }
        pos += length;
    }
    return false;
}

bool gif(const Bytes& b, ImageHeader* h)
{
    if (!b.Equals(0, "GIF87a", 6) && !b.Equals(0, "GIF89a", 6))
        return false;
    if (!b.Has(0, 13))
        return false;
    uint32_t width = b.Le16(6);
    uint32_t height = b.Le16(8);
    size_t pos = 13;
    uint8_t flags = b.U8(10);
    // Skips the global colour table: low flag bits of 7 mean 256 entries of 3 bytes, so blocks
    // start at 13 + 768 = 781.
    if (flags & 0x80)
        pos += 3 * (size_t(1) << ((flags & 7) + 1));
    // The decoder sizes its surface by the first image, which may be larger
    // than the logical screen: find it and take the larger of the two.
    while (b.Has(pos, 1)) {
        uint8_t block = b.U8(pos);
        if (block == 0x2C) {
            if (!b.Has(pos, 10))
                return false;
            // A 10x10 screen with a first image of 300x200 is reported as 300x200.
            uint32_t w = b.Le16(pos + 5), hh = b.Le16(pos + 7);
            *h = {ImageFormat::kGIF, w > width ? w : width, hh > height ? hh : height};
            return true;
        }
        if (block != 0x21)
            return false;
        pos += 2;  // introducer and label, then data sub-blocks up to an empty one
        for (;;) {
            if (!b.Has(pos, 1))
                return false;
            uint8_t length = b.U8(pos++);
            if (length == 0)
                break;
            // This may step past the end; the next Has() catches it.
            pos += length;
        }
    }
    return false;
}

bool bmp(const Bytes& b, ImageHeader* h)
{
    if (!b.Equals(0, "BM", 2) || !b.Has(14, 4))
        return false;
    uint32_t infoSize = b.Le32(14);
    // The old 12-byte info header stores its dimensions as unsigned 16-bit values, the later ones
    // as signed 32-bit values.
    if (infoSize == 12) {
        if (!b.Has(18, 4))
            return false;
        *h = {ImageFormat::kBMP, b.Le16(18), b.Le16(20)};
        return true;
    }
    if (infoSize < 40 || !b.Has(18, 8))
        return false;
    int32_t width = int32_t(b.Le32(18));
    int32_t height = int32_t(b.Le32(22));  // negative: rows stored top-down
    // INT32_MIN has no positive counterpart, so it must be refused before the negation below.
    if (width <= 0 || height == INT32_MIN)
        return false;
    *h = {ImageFormat::kBMP, uint32_t(width), uint32_t(height < 0 ? -height : height)};
    return true;
}

bool tiff(const Bytes& b, ImageHeader* h)
{
    bool little = b.Equals(0, "II*\0", 4);
    if (!little && !b.Equals(0, "MM\0*", 4))
        return false;  // also BigTIFF, which is not read
    // The byte order mark decides how every later field is read.
    auto u16 = [&](size_t o) { return little ? b.Le16(o) : b.Be16(o); };
    auto u32 = [&](size_t o) { return little ? b.Le32(o) : b.Be32(o); };
    if (!b.Has(4, 4))
        return false;
    size_t ifd = u32(4);
    if (!b.Has(ifd, 2))
        return false;
    uint32_t entries = u16(ifd);
    uint32_t width = 0, height = 0;
    for (uint32_t i = 0; i < entries; i++) {
        // A directory is a 2-byte count followed by 12-byte entries: with ifd at 8, entry 1 starts
        // at 8 + 2 + 12 = 22.
        size_t entry = ifd + 2 + size_t(i) * 12;
        if (!b.Has(entry, 12))
            return false;
        uint32_t tag = u16(entry), type = u16(entry + 2);
        // Tags 256 and 257 are width and height. If either is absent its value stays 0, which the
        // size check refuses.
        if (tag != 256 && tag != 257)
            continue;
        uint32_t value;
        // Type 3 is a 16-bit value and type 4 a 32-bit one, both stored in the entry itself at
        // offset 8.
        if (type == 3)
            value = u16(entry + 8);
        else if (type == 4)
            value = u32(entry + 8);
        else
            return false;
        // A repeated tag must not hide a larger value from the check.
        uint32_t& field = tag == 256 ? width : height;
        if (value > field)
            field = value;
    }
    *h = {ImageFormat::kTIFF, width, height};
    return true;
}

bool webp(const Bytes& b, ImageHeader* h)
{
    if (!b.Equals(0, "RIFF", 4) || !b.Equals(8, "WEBP", 4) || !b.Has(12, 8))
        return false;
    // The 12-byte RIFF header plus the chunk's own 8-byte header.
    const size_t data = 20;
    // Lossy data: a 3-byte frame tag, a 3-byte start code, then two 16-bit fields whose top two
    // bits are scaling hints, masked off here.
    if (b.Equals(12, "VP8 ", 4)) {
        if (!b.Has(data, 10) || b.U8(data + 3) != 0x9D || b.U8(data + 4) != 0x01
            || b.U8(data + 5) != 0x2A)
            return false;
        *h = {ImageFormat::kWEBP, b.Le16(data + 6) & 0x3FFF, b.Le16(data + 8) & 0x3FFF};
        return true;
    }
    if (b.Equals(12, "VP8L", 4)) {
        if (!b.Has(data, 5) || b.U8(data) != 0x2F)
            return false;
        // Lossless data packs both sides as 14-bit values less one: a width of 300 is stored as
        // 299 in the low bits, with the height just above it.
        uint32_t bits = b.Le32(data + 1);
        *h = {ImageFormat::kWEBP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
        return true;
    }
    // The extended header gives the canvas as two 24-bit values, also less one.
    if (b.Equals(12, "VP8X", 4)) {
        if (!b.Has(data, 10))
            return false;
        *h = {ImageFormat::kWEBP, b.Le24(data + 4) + 1, b.Le24(data + 7) + 1};
        return true;
    }
    return false;
}

bool pnm_space(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal header field after white space and '#' comments.
bool pnm_number(const Bytes& b, size_t* pos, uint32_t* value)
{
    while (b.Has(*pos, 1)) {
        uint8_t c = b.U8(*pos);
        if (pnm_space(c)) {
            (*pos)++;
        } else if (c == '#') {
            while (b.Has(*pos, 1) && b.U8(*pos) != '\n' && b.U8(*pos) != '\r')
                (*pos)++;
        } else {
            break;
        }
    }
    // Wider than the result, so that the range test after each digit sees the excess before it can
    // wrap.
    uint64_t n = 0;
    size_t digits = 0;
    while (b.Has(*pos, 1) && b.U8(*pos) >= '0' && b.U8(*pos) <= '9') {
        n = n * 10 + (b.U8(*pos) - '0');
        if (n > UINT32_MAX)
            return false;
        (*pos)++;
        digits++;
    }
    *value = uint32_t(n);
    return digits > 0;
}

bool pnm(const Bytes& b, ImageHeader* h)
{
    if (!b.Has(0, 3) || b.U8(0) != 'P' || b.U8(1) < '1' || b.U8(1) > '6' || !pnm_space(b.U8(2)))
        return false;
    // Starts on the white space after the type digit, so "P6\n# note\n640 480" gives 640 and 480.
    size_t pos = 2;
    uint32_t width, height;
    if (!pnm_number(b, &pos, &width) || !pnm_number(b, &pos, &height))
        return false;
    *h = {ImageFormat::kPNM, width, height};
    return true;
}

bool tga(const Bytes& b, ImageHeader* h)
{
    if (!b.Has(0, 18))
        return false;
    uint8_t mapType = b.U8(1), type = b.U8(2), depth = b.U8(16);
    bool mapped = type == 1 || type == 9;
    bool known = mapped || type == 2 || type == 3 || type == 10 || type == 11;
    // Colour-mapped types need a map; for the others one may be present but is not required.
    if (!known || mapType > 1 || (mapped && mapType != 1))
        return false;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return false;
    *h = {ImageFormat::kTGA, b.Le16(12), b.Le16(14)};
    return true;
}

// Skips GIF data sub-blocks from pos up to and past the empty one.
bool gif_skip_blocks(const Bytes& b, size_t* pos)
{
    for (;;) {
        if (!b.Has(*pos, 1))
            return false;
        uint8_t length = b.U8((*pos)++);
        if (length == 0)
            return true;
        *pos += length;
    }
}

bool jpeg_complete(const Bytes& b)
{
    // Segments are skipped by their length (an embedded thumbnail with its
    // own end marker stays inside one); between them lies entropy-coded data,
    // in which every 0xFF is followed by a zero or a restart marker.
    size_t pos = 2;
    // An end marker counts only after a scan has started; a file with headers alone is incomplete.
    bool scanned = false;
    while (b.Has(pos, 2)) {
        if (b.U8(pos) != 0xFF) {
            pos++;
            continue;
        }
        uint8_t marker = b.U8(pos + 1);
        // Moves one byte only, as the second 0xFF may itself begin a marker.
        if (marker == 0xFF) {
            pos++;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8
            || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9)
            return scanned;
        if (!b.Has(pos + 2, 2))
            return false;
        if (marker == 0xDA)
            scanned = true;
        // The length leaves out the two marker bytes: a length of 16 advances 18. For a scan this
        // skips just its header, and the loop then goes through the coded data.
        pos += 2 + b.Be16(pos + 2);
    }
    return false;
}

bool gif_complete(const Bytes& b)
{
    // The caller has checked that the 13 bytes of header and screen descriptor are there.
    size_t pos = 13;
    uint8_t flags = b.U8(10);
    if (flags & 0x80)
        pos += 3 * (size_t(1) << ((flags & 7) + 1));
    while (b.Has(pos, 1) && b.U8(pos) == 0x21) {
        pos += 2;
        if (!gif_skip_blocks(b, &pos))
            return false;
    }
    if (!b.Has(pos, 10) || b.U8(pos) != 0x2C)
        return false;
    uint8_t imageFlags = b.U8(pos + 9);
    pos += 10;
    // The image may bring its own colour table, sized as the global one is.
    if (imageFlags & 0x80)
        pos += 3 * (size_t(1) << ((imageFlags & 7) + 1));
    pos += 1;  // LZW minimum code size
    return gif_skip_blocks(b, &pos);
}

bool tga_complete(const Bytes& b, const ImageHeader& h)
{
    uint8_t type = b.U8(2);
    // Rounds up to whole bytes, so 15 bits take 2. It cannot be 0 for a header from tga(), which
    // refuses depths under 8; the division below relies on that.
    size_t pixelBytes = (size_t(b.U8(16)) + 7) / 8;
    size_t mapBytes = 0;
    if (b.U8(1) == 1)
        mapBytes = size_t(b.Le16(5)) * ((size_t(b.U8(7)) + 7) / 8);
    // The pixels follow the 18-byte header, an optional identification field and the colour map.
    size_t pos = 18 + b.U8(0) + mapBytes;
    uint64_t pixels = uint64_t(h.width) * h.height;
    // Types under 9 are uncompressed. Has() also keeps the subtraction from wrapping, and dividing
    // the bytes left avoids a large product.
    if (type < 9)
        return b.Has(pos, 1) && (b.Size() - pos) / pixelBytes >= pixels;
    // Run-length packets: a count byte, then one pixel repeated or that many raw.
    uint64_t seen = 0;
    while (seen < pixels) {
        if (!b.Has(pos, 1))
            return false;
        uint8_t packet = b.U8(pos++);
        // With 2-byte pixels, 0x83 repeats one pixel 4 times and takes 2 bytes, while 0x03 holds 4
        // raw pixels in 8 bytes.
        size_t count = (packet & 0x7F) + 1;
        size_t bytes = (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (!b.Has(pos, bytes))
            return false;
        pos += bytes;
        seen += count;
    }
    return true;
}

}  // namespace

bool image_data_complete(const uint8_t* data, size_t size, const ImageHeader& header)
{
    if (data == nullptr)
        return false;
    Bytes b(data, size);
    switch (header.format) {
    case ImageFormat::kJPEG:
        return jpeg_complete(b);
    case ImageFormat::kGIF:
        return b.Has(0, 13) && gif_complete(b);
    case ImageFormat::kTGA:
        return b.Has(0, 18) && tga_complete(b, header);
    default:
        return true;
    }
}

bool acceptable_image_size(uint64_t width, uint64_t height)
{
    // The sides are tested first, so the product is only formed from values already within the
    // cap.
    return width > 0 && height > 0 && width <= uint64_t(BTranslationUtils::kMaxImageSide)
           && height <= uint64_t(BTranslationUtils::kMaxImageSide)
           && width * height <= uint64_t(BTranslationUtils::kMaxImagePixels);
}

bool read_image_header(const uint8_t* data, size_t size, ImageHeader* header)
{
    // Each probe writes the header only as it succeeds, so a false result leaves it untouched.
    if (data == nullptr || header == nullptr)
        return false;
    Bytes b(data, size);
    // No file of a format with a magic number passes the TGA checks (its
    // second byte would have to be 0 or 1), so a cut PNG is never read as TGA.
    return png(b, header) || jpeg(b, header) || gif(b, header) || bmp(b, header)
           || tiff(b, header) || webp(b, header) || pnm(b, header) || tga(b, header);
}

}  // namespace BPrivate
