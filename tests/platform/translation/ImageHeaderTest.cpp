// Reading the format and size of an image from its first bytes.
#include "Bytes.h"

#include <ImageHeader.h>

#include <gtest/gtest.h>

using BPrivate::ImageFormat;
using BPrivate::ImageHeader;
using BPrivate::image_data_complete;
using BPrivate::read_image_header;

namespace {

// Builds a TIFF that is only a header and one directory, without pixel data. widthType chooses how
// the width is stored: 3 as a 16-bit value, 4 as a 32-bit one.
std::string tiff_file(bool little, uint16_t widthType, uint32_t width, uint32_t height,
                      bool repeatWidth = false)
{
    ByteWriter w;
    auto u16 = [&](uint32_t v) { little ? w.Le16(v) : w.Be16(v); };
    auto u32 = [&](uint32_t v) { little ? w.Le32(v) : w.Be32(v); };
    // The explicit length keeps the NUL byte, at which a plain conversion from the literal would
    // stop.
    w.Raw(little ? std::string("II*\0", 4) : std::string("MM\0*", 4));
    // The directory follows directly after these 8 bytes: 4 of signature and 4 for this offset.
    u32(8);
    // Must match the number of entry calls below.
    u16(repeatWidth ? 3 : 2);
    auto entry = [&](uint32_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        // A 16-bit value fills the first half of the 4-byte field in either byte order. Big-endian
        // 70 is 00 46 00 00 here, but 00 00 00 46 as a 32-bit value, so a reader that ignores the
        // type gets the wrong width.
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    entry(256, widthType, width);
    entry(257, 4, height);
    if (repeatWidth)
        entry(256, 4, 50000);
    u32(0);
    return w.Bytes();
}

// The RIFF size counts what follows it: "WEBP", the 8-byte chunk header and the payload. A payload
// of 10 bytes gives 22. The chunk name must have four characters.
std::string webp_file(const char* chunk, const std::string& payload)
{
    ByteWriter w;
    w.Raw("RIFF").Le32(uint32_t(4 + 8 + payload.size())).Raw("WEBP").Raw(chunk);
    w.Le32(uint32_t(payload.size())).Raw(payload);
    return w.Bytes();
}

// Writes just the 18-byte header, 3 + 5 + 8 + 2 bytes; tests that need pixels append them.
std::string tga_file(int type, int depth, uint32_t width, uint32_t height, int mapType = 0)
{
    ByteWriter w;
    w.U8({0, mapType, type}).Fill(5, 0).Le16(0).Le16(0).Le16(width).Le16(height).U8({depth, 0});
    return w.Bytes();
}

TEST(ImageHeaderTest, ReadsFormatAndDeclaredSize)
{
    ByteWriter vp8;
    // Each size field holds 14 bits of size below 2 bits of scaling. 0xC140 has both scaling bits
    // set and must still read as 0x140, 320; 0x00F0 is 240.
    vp8.U8({0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A}).Le16(0xC140).Le16(0x00F0);
    ByteWriter vp8l;
    // Width and height are stored less one in 14 bits each, so 99 and 199 stand for 100 x 200.
    vp8l.U8({0x2F}).Le32((99u) | (199u << 14));
    ByteWriter vp8x;
    // Sizes are 24-bit little-endian and stored less one: 3F 9C 00 is 39999, 02 00 00 is 2.
    vp8x.U8({0x10, 0, 0, 0, 0x3F, 0x9C, 0x00, 0x02, 0x00, 0x00});  // 40000 x 3
    ByteWriter fill;  // fill bytes and a Huffman table (0xC4) before the frame header
    fill.U8({0xFF, 0xD8, 0xFF, 0xFF, 0xC4}).Be16(4).U8({0, 0});
    // A JPEG frame stores the height first, so 300 and then 200 must be read as 200 x 300.
    fill.U8({0xFF, 0xC2}).Be16(11).U8({8}).Be16(300).Be16(200).U8({1, 1, 0x11, 0});

    struct Case {
        const char* name;
        std::string bytes;
        ImageFormat format;
        uint32_t width, height;
    };
    // Where a file gives more than one answer, the rows fix which one counts: a GIF image larger
    // than its screen wins over the screen, the later of two TIFF widths wins, and a negative BMP
    // height is read as its absolute value.
    const Case cases[] = {
        {"png", png_header(640, 480), ImageFormat::kPNG, 640, 480},
        {"jpeg", jpeg_file(320, 200), ImageFormat::kJPEG, 320, 200},
        {"jpeg progressive after fill", fill.Bytes(), ImageFormat::kJPEG, 200, 300},
        {"gif", gif_file(20, 10, 20, 10), ImageFormat::kGIF, 20, 10},
        {"gif image larger than screen", gif_file(10, 10, 50, 60), ImageFormat::kGIF, 50, 60},
        {"bmp", bmp_file(100, 50), ImageFormat::kBMP, 100, 50},
        {"bmp top-down", bmp_file(100, -50), ImageFormat::kBMP, 100, 50},
        {"tiff little-endian", tiff_file(true, 4, 70, 30), ImageFormat::kTIFF, 70, 30},
        {"tiff big-endian short", tiff_file(false, 3, 70, 30), ImageFormat::kTIFF, 70, 30},
        {"tiff repeated width", tiff_file(true, 3, 70, 30, true), ImageFormat::kTIFF, 50000, 30},
        {"webp lossy", webp_file("VP8 ", vp8.Bytes()), ImageFormat::kWEBP, 320, 240},
        {"webp lossless", webp_file("VP8L", vp8l.Bytes()), ImageFormat::kWEBP, 100, 200},
        {"webp extended", webp_file("VP8X", vp8x.Bytes()), ImageFormat::kWEBP, 40000, 3},
        {"pnm", "P6\n# made by hand\n 12\t34\n255\n", ImageFormat::kPNM, 12, 34},
        {"pnm ascii", "P1 3 2 0 1 0 1 0 1", ImageFormat::kPNM, 3, 2},
        {"tga", tga_file(2, 24, 7, 5), ImageFormat::kTGA, 7, 5},
        {"tga mapped rle", tga_file(9, 8, 9, 4, 1), ImageFormat::kTGA, 9, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHeader header{};
        // Ends the test at the first unreadable row, as the comparisons below would only see an
        // empty header.
        ASSERT_TRUE(read_image_header(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      c.bytes.size(), &header));
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
    }
}

TEST(ImageHeaderTest, RefusesMalformedOrCutHeaders)
{
    // A scan that comes before any frame header, so no size has been declared by then.
    ByteWriter scanFirst;
    scanFirst.U8({0xFF, 0xD8, 0xFF, 0xDA}).Be16(8).U8({1, 1, 0, 0, 63, 0});
    std::string png = png_header(640, 480);
    std::string wrongChunk = png;
    // Bytes 12 to 15 are the type of the first chunk, after the 8-byte signature and the 4-byte
    // length.
    wrongChunk.replace(12, 4, "IDAT");
    // The cuts are placed by byte count. PNG at 20 keeps the width but loses the height; JPEG at
    // 95 ends after the first of the two height bytes; GIF at 27 ends just before the image
    // descriptor; TGA at 17 lacks the last header byte.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, this is not an image\n"},
        {"png cut in IHDR", png.substr(0, 20)},
        {"png without IHDR first", wrongChunk},
        {"jpeg scan before frame", scanFirst.Bytes()},
        {"jpeg cut in frame header", jpeg_file(320, 200).substr(0, 95)},
        {"gif cut in screen", gif_file(20, 10, 20, 10).substr(0, 11)},
        {"gif without image", gif_file(20, 10, 20, 10).substr(0, 27)},
        {"bmp negative width", bmp_file(-100, 50)},
        {"bmp cut", bmp_file(100, 50).substr(0, 20)},
        {"tiff directory beyond end", tiff_file(true, 4, 70, 30).substr(0, 12)},
        {"bigtiff", std::string("II+\0\x08\0\0\0", 8)},
        {"webp unknown chunk", webp_file("ABCD", "1234567890")},
        {"webp lossy without start code", webp_file("VP8 ", std::string(10, '\0'))},
        {"pnm without height", "P6 12"},
        {"pnm number too large", "P6 99999999999 1 255\n"},
        {"pam", "P7\nWIDTH 2\n"},
        {"tga unknown type", tga_file(4, 24, 7, 5)},
        {"tga odd depth", tga_file(2, 13, 7, 5)},
        {"tga mapped without map", tga_file(1, 8, 7, 5, 0)},
        {"tga cut", tga_file(2, 24, 7, 5).substr(0, 17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHeader header{};
        EXPECT_FALSE(read_image_header(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                       c.bytes.size(), &header));
    }
    ImageHeader header{};
    // Null must be refused even though the length claims 10 bytes.
    EXPECT_FALSE(read_image_header(nullptr, 10, &header));
}

TEST(ImageHeaderTest, TellsCutDataFromComplete)
{
    // False can come from either step. The cuts below take bytes off the end and leave the header
    // whole, so there it is the data check that answers.
    auto complete = [](const std::string& bytes) {
        ImageHeader header{};
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        return read_image_header(data, bytes.size(), &header)
               && image_data_complete(data, bytes.size(), header);
    };
    std::string jpeg = jpeg_file(32, 16);
    EXPECT_TRUE(complete(jpeg));
    // The first cut removes only the end marker, the second also 18 of the 32 scan bytes.
    EXPECT_FALSE(complete(jpeg.substr(0, jpeg.size() - 2)));
    EXPECT_FALSE(complete(jpeg.substr(0, jpeg.size() - 20)));
    // An end marker inside a thumbnail segment before the scan is not the end.
    std::string thumb;
    {
        ByteWriter app1;
        // The segment length of 6 counts its own two bytes and the four that follow, which form a
        // start and an end marker.
        app1.U8({0xFF, 0xE1}).Be16(6).U8({0xFF, 0xD8, 0xFF, 0xD9});
        thumb = jpeg.substr(0, 2) + app1.Bytes() + jpeg.substr(2);
    }
    EXPECT_TRUE(complete(thumb));
    // The real end marker is gone here, and the one inside the segment must not be taken for it.
    EXPECT_FALSE(complete(thumb.substr(0, thumb.size() - 10)));

    std::string gif = gif_file(4, 4, 4, 4);
    EXPECT_TRUE(complete(gif));
    EXPECT_TRUE(complete(gif.substr(0, gif.size() - 1)));  // trailer missing: image whole
    // Drops the trailer, the block terminator and the last byte of image data, so the image itself
    // is cut.
    EXPECT_FALSE(complete(gif.substr(0, gif.size() - 3)));

    // Uncompressed, 3 x 2 pixels of 3 bytes need exactly 18 bytes; one fewer must be noticed.
    std::string tga = tga_file(2, 24, 3, 2) + std::string(3 * 2 * 3, '\x7f');
    EXPECT_TRUE(complete(tga));
    EXPECT_FALSE(complete(tga.substr(0, tga.size() - 1)));
    // Run-length: one run of 4 pixels and two raw pixels make 3 x 2.
    ByteWriter rle;
    // 0x83 has the high bit set for a run, and its low bits hold the count less one: 4 pixels from
    // a single 3-byte colour. 0x01 announces 2 raw pixels, 6 bytes. Together they make the 6
    // pixels needed, and the cut below takes one byte from the last.
    rle.Raw(tga_file(10, 24, 3, 2)).U8({0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
    EXPECT_TRUE(complete(rle.Bytes()));
    EXPECT_FALSE(complete(rle.Bytes().substr(0, rle.Size() - 1)));

    // Formats whose decoders notice cut data themselves pass through.
    EXPECT_TRUE(complete(png_file(4, 4)));
}

}  // namespace
