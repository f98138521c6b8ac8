// Building binary image headers in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Appends to a byte string; every number is written with an explicit width
// and byte order, as the file formats define them.
class ByteWriter {
public:
    ByteWriter& Raw(const std::string& bytes)
    {
        fBytes += bytes;
        return *this;
    }
    ByteWriter& U8(std::initializer_list<int> values)
    {
        for (int v : values)
            fBytes.push_back(char(uint8_t(v)));
        return *this;
    }
    ByteWriter& Fill(size_t count, uint8_t value)
    {
        fBytes.append(count, char(value));
        return *this;
    }
    ByteWriter& Le16(uint32_t v) { return U8({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
    ByteWriter& Be16(uint32_t v) { return U8({int(v >> 8 & 0xFF), int(v & 0xFF)}); }
    ByteWriter& Le32(uint32_t v) { return Le16(v & 0xFFFF).Le16(v >> 16); }
    ByteWriter& Be32(uint32_t v) { return Be16(v >> 16).Be16(v & 0xFFFF); }

    const std::string& Bytes() const { return fBytes; }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(fBytes.data()); }
    size_t Size() const { return fBytes.size(); }

private:
    std::string fBytes;
};

inline uint32_t crc32_of(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG chunk: length, type, data, CRC over type and data.
inline std::string png_chunk(const std::string& type, const std::string& data)
{
    ByteWriter w;
    w.Be32(uint32_t(data.size())).Raw(type).Raw(data).Be32(crc32_of(type + data));
    return w.Bytes();
}

inline std::string png_header(uint32_t width, uint32_t height)
{
    ByteWriter ihdr;
    ihdr.Be32(width).Be32(height).U8({8, 6, 0, 0, 0});
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr.Bytes());
}

// A complete but tiny PNG file (data too short for the declared size).
inline std::string png_file(uint32_t width, uint32_t height)
{
    // A zlib stream of one stored block of 8 zero bytes.
    ByteWriter idat;
    idat.U8({0x78, 0x01, 0x01}).Le16(8).Le16(0xFFF7).Fill(8, 0).Be32(0x00080001);
    return png_header(width, height) + png_chunk("IDAT", idat.Bytes()) + png_chunk("IEND", "");
}

inline std::string gif_file(uint32_t screenW, uint32_t screenH, uint32_t imageW, uint32_t imageH)
{
    ByteWriter w;
    w.Raw("GIF89a").Le16(screenW).Le16(screenH).U8({0x80, 0, 0});
    w.U8({0, 0, 0, 255, 255, 255});                              // two-colour table
    w.U8({0x21, 0xF9, 4, 0, 0, 0, 0, 0});                        // graphic control
    w.U8({0x2C}).Le16(0).Le16(0).Le16(imageW).Le16(imageH).U8({0});  // image
    w.U8({2, 2, 0x4C, 0x01, 0, 0x3B});                           // LZW data, trailer
    return w.Bytes();
}

inline std::string bmp_file(int32_t width, int32_t height)
{
    ByteWriter w;
    w.Raw("BM").Le32(54 + 16).Le32(0).Le32(54);
    w.Le32(40).Le32(uint32_t(width)).Le32(uint32_t(height)).Le16(1).Le16(24);
    w.Le32(0).Le32(0).Le32(2835).Le32(2835).Le32(0).Le32(0);
    w.Fill(16, 0x80);
    return w.Bytes();
}

inline std::string jpeg_file(uint32_t width, uint32_t height)
{
    ByteWriter w;
    w.U8({0xFF, 0xD8});
    w.U8({0xFF, 0xE0}).Be16(16).Raw(std::string("JFIF\0", 5)).U8({1, 1, 0}).Be16(1).Be16(1).U8(
        {0, 0});
    w.U8({0xFF, 0xDB}).Be16(67).U8({0}).Fill(64, 1);
    w.U8({0xFF, 0xC0}).Be16(11).U8({8}).Be16(height).Be16(width).U8({1, 1, 0x11, 0});
    w.U8({0xFF, 0xDA}).Be16(8).U8({1, 1, 0, 0, 63, 0});
    w.Fill(32, 0x55);
    w.U8({0xFF, 0xD9});
    return w.Bytes();
}
