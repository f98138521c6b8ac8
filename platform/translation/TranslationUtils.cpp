#include <TranslationUtils.h>

#include <Bitmap.h>

#include "DecodeBudget.h"
#include "FileSource.h"
#include "ImageHeader.h"
#include "Premultiply.h"
#include "RowScaler.h"
#include "StreamDecoders.h"
#include "interface/BitmapSurface.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

using BPrivate::ImageFormat;
using BPrivate::ImageHeader;

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct RWDeleter {
    void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A full-size second copy of a large image is what must never exist: the
// decoded pixels are turned into premultiplied ARGB a band of rows at a
// time, each band at most this large (but at least the rows asked for).
constexpr size_t kMaxBandBytes = 8u * 1024 * 1024;

bool acceptable_size(const ImageHeader& header)
{
    return BPrivate::acceptable_image_size(header.width, header.height);
}

// The decoder of the format the header was read as, and no other: the size
// check above holds only for that decoder (SDL_image's own dispatch would try
// other formats first, some of which it can find anywhere in the file).
SDL_Surface* decode(ImageFormat format, SDL_RWops* rw)
{
    // SDL_image initialises its codecs lazily without a lock.
    static std::mutex decoderLock;
    std::lock_guard<std::mutex> lock(decoderLock);
    switch (format) {
    case ImageFormat::kPNG:
        return IMG_LoadPNG_RW(rw);
    case ImageFormat::kJPEG:
        return IMG_LoadJPG_RW(rw);
    case ImageFormat::kBMP:
        return IMG_LoadBMP_RW(rw);
    case ImageFormat::kGIF:
        return IMG_LoadGIF_RW(rw);
    case ImageFormat::kTGA:
        return IMG_LoadTGA_RW(rw);
    case ImageFormat::kTIFF:
        return IMG_LoadTIF_RW(rw);
    case ImageFormat::kWEBP:
        return IMG_LoadWEBP_RW(rw);
    case ImageFormat::kPNM:
        return IMG_LoadPNM_RW(rw);
    }
    return nullptr;
}

// The decoded pixels of a file that passed every check, as the decoder
// left them (any pixel format); the file's bytes are gone by then.
struct Decoded {
    SurfacePtr surface;
    bool premultiplied = false;
};

// The whole file decoded at once by SDL_image, after every check; the
// file's bytes are gone by the time it returns.
Decoded decode_file(BPrivate::FileSource& file)
{
    Decoded result;
    std::vector<uint8_t> bytes;
    if (!file.ReadAll(&bytes))
        return result;
    ImageHeader header;
    if (!BPrivate::read_image_header(bytes.data(), bytes.size(), &header)
        || !acceptable_size(header)
        || !BPrivate::image_data_complete(bytes.data(), bytes.size(), header))
        return result;
    {
        std::unique_ptr<SDL_RWops, RWDeleter> rw(
            SDL_RWFromConstMem(bytes.data(), int(bytes.size())));
        if (!rw)
            return result;
        result.surface.reset(decode(header.format, rw.get()));
    }
    SDL_Surface* s = result.surface.get();
    if (s == nullptr || s->w <= 0 || s->h <= 0 || s->w > BTranslationUtils::kMaxImageSide
        || s->h > BTranslationUtils::kMaxImageSide) {
        result.surface.reset();
        return result;
    }
    // TIFF goes through libtiff's RGBA reader, which hands out colour already
    // multiplied by alpha; every other decoder gives straight alpha.
    result.premultiplied = header.format == ImageFormat::kTIFF;
    return result;
}

// Turns rows of the decoded image into premultiplied ARGB, a band at a
// time, into one buffer of its own that every band reuses.
class BandConverter {
public:
    BandConverter(const Decoded& image, int maxRows) : fImage(image)
    {
        SDL_Surface* src = image.surface.get();
        fBand.reset(SDL_CreateRGBSurfaceWithFormat(0, src->w, maxRows, 32,
                                                   SDL_PIXELFORMAT_ARGB8888));
        Uint32 key;
        fKeyed = SDL_GetColorKey(src, &key) == 0;
        // Opaque pixels are their own premultiplied form.
        fOpaque = !fKeyed && src->format->Amask == 0 && src->format->palette == nullptr;
    }
    bool IsValid() const { return fBand != nullptr; }

    // Rows [first, first + count) of the image, count at most maxRows, at
    // Pixels(), Pitch() apart; false when the conversion failed.
    bool Convert(int first, int count)
    {
        SDL_Surface* src = fImage.surface.get();
        // A view of those rows, with the image's palette and colour key, so
        // that the copy treats them as a conversion of the whole image would.
        SurfacePtr rows(SDL_CreateRGBSurfaceWithFormatFrom(
            static_cast<uint8_t*>(src->pixels) + size_t(first) * src->pitch, src->w, count,
            src->format->BitsPerPixel, src->pitch, src->format->format));
        if (!rows)
            return false;
        if (src->format->palette != nullptr)
            SDL_SetSurfacePalette(rows.get(), src->format->palette);
        Uint32 key;
        if (fKeyed && SDL_GetColorKey(src, &key) == 0)
            SDL_SetColorKey(rows.get(), SDL_TRUE, key);
        SDL_SetSurfaceBlendMode(rows.get(), SDL_BLENDMODE_NONE);
        SDL_Rect area = {0, 0, src->w, count};
        // Keyed pixels are skipped by the copy: they stay transparent.
        if (fKeyed)
            SDL_FillRect(fBand.get(), &area, 0);
        if (SDL_BlitSurface(rows.get(), &area, fBand.get(), &area) != 0)
            return false;
        if (fOpaque)
            return true;
        auto* bytes = static_cast<uint8_t*>(fBand->pixels);
        for (int y = 0; y < count; y++) {
            auto* row = reinterpret_cast<uint32_t*>(bytes + size_t(y) * fBand->pitch);
            if (fImage.premultiplied) {
                for (int x = 0; x < src->w; x++)
                    row[x] = BPrivate::clamp_premultiplied(row[x]);
            } else {
                for (int x = 0; x < src->w; x++)
                    row[x] = BPrivate::premultiply(row[x]);
            }
        }
        return true;
    }
    uint8_t* Pixels() const { return static_cast<uint8_t*>(fBand->pixels); }
    int Pitch() const { return fBand->pitch; }

private:
    const Decoded& fImage;
    SurfacePtr fBand;
    bool fKeyed = false;
    bool fOpaque = false;
};

int band_rows(const SDL_Surface* image, int atLeast)
{
    size_t rowBytes = size_t(image->w) * 4;
    int rows = int(std::max<size_t>(1, kMaxBandBytes / rowBytes));
    return std::min(image->h, std::max(rows, atLeast));
}

// The whole image as a bitmap of its own size.
BBitmap* full_bitmap(const Decoded& image)
{
    const int width = image.surface->w;
    const int height = image.surface->h;
    std::unique_ptr<BBitmap> bitmap(new (std::nothrow)
                                        BBitmap(BRect(0, 0, width - 1, height - 1), B_RGBA32));
    if (!bitmap || !bitmap->IsValid() || bitmap->PixelWidth() != width
        || bitmap->PixelHeight() != height)
        return nullptr;
    auto* dst = static_cast<uint8_t*>(bitmap->Bits());
    const int step = band_rows(image.surface.get(), 1);
    BandConverter band(image, step);
    if (!band.IsValid())
        return nullptr;
    for (int first = 0; first < height; first += step) {
        int count = std::min(step, height - first);
        if (!band.Convert(first, count))
            return nullptr;
        for (int y = 0; y < count; y++)
            std::memcpy(dst + size_t(first + y) * bitmap->BytesPerRow(),
                        band.Pixels() + size_t(y) * band.Pitch(), size_t(width) * 4);
    }
    return bitmap.release();
}

// The image scaled to width x height: rows of three bytes as they are,
// any other kind through premultiplied ARGB a band at a time.
BBitmap* scaled_bitmap(const Decoded& image, int width, int height)
{
    const SDL_Surface* src = image.surface.get();
    const Uint32 format = src->format->format;
    Uint32 key;
    const bool keyed = SDL_GetColorKey(image.surface.get(), &key) == 0;
    const bool threeBytes =
        (format == SDL_PIXELFORMAT_RGB24 || format == SDL_PIXELFORMAT_BGR24) && !keyed;
    using Layout = BPrivate::RowScaler::Layout;
    BPrivate::RowScaler scaler(src->w, src->h,
                               !threeBytes                          ? Layout::kArgb
                               : format == SDL_PIXELFORMAT_RGB24 ? Layout::kRgb
                                                                    : Layout::kBgr,
                               width, height);
    if (!scaler.IsValid())
        return nullptr;
    const auto* pixels = static_cast<const uint8_t*>(src->pixels);
    if (threeBytes) {
        for (int y = 0; y < src->h; y++)
            if (!scaler.AddRow(pixels + size_t(y) * src->pitch))
                return nullptr;
        return scaler.Finish();
    }
    const int step = band_rows(src, 1);
    BandConverter band(image, step);
    if (!band.IsValid())
        return nullptr;
    for (int first = 0; first < src->h; first += step) {
        const int count = std::min(step, src->h - first);
        if (!band.Convert(first, count))
            return nullptr;
        for (int y = 0; y < count; y++)
            if (!scaler.AddRow(band.Pixels() + size_t(y) * band.Pitch()))
                return nullptr;
    }
    return scaler.Finish();
}

// Whether the C library's allocator is the one in use. Under a sanitizer
// the sanitizer's allocator holds the memory, and trimming the C library's
// arenas from several reading threads at once crashes in them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTrimsAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kTrimsAllocator = false;
#else
constexpr bool kTrimsAllocator = true;
#endif
#else
constexpr bool kTrimsAllocator = true;
#endif

// An image file opened for decoding, with its header where its first
// bytes tell it (else the whole file decides, once read).
class ImageFile {
public:
    explicit ImageFile(const char* path) : fFile(path)
    {
        fKnown = fFile.IsOpen()
                 && BPrivate::read_image_header(fFile.Prefix(), fFile.PrefixSize(), &fHeader);
    }
    // Once a large image has been freed, the allocator keeps what its bands
    // and the decoder's buffers used for later allocations of their size,
    // which a face never makes again: give those pages back.
    ~ImageFile()
    {
        if (kTrimsAllocator && fFile.IsOpen() && Pixels() * 4 > kMaxBandBytes)
            malloc_trim(0);
    }

    // False for a file that cannot be read, or whose header is over the caps.
    bool Usable() const { return fFile.IsOpen() && (!fKnown || acceptable_size(fHeader)); }
    bool Is(ImageFormat format) const { return fKnown && fHeader.format == format; }
    BPrivate::FileSource* File() { return &fFile; }

    // The whole-image decoders hold the file's bytes and then the decoded
    // pixels (at most four bytes each), and convert them a band at a time
    // into a result of resultBytes.
    size_t WholeImageBytes(size_t resultBytes) const
    {
        return fFile.Size() + Pixels() * 4 + kMaxBandBytes + resultBytes
               + BPrivate::RowScaler::kMaxWorkingBytes;
    }

    // At most four bytes a pixel.
    size_t DecodedBytes() const { return Pixels() * 4; }

private:
    size_t Pixels() const
    {
        return fKnown ? size_t(fHeader.width) * fHeader.height
                      : size_t(BTranslationUtils::kMaxImagePixels);
    }

    BPrivate::FileSource fFile;
    ImageHeader fHeader{};
    bool fKnown = false;
};

// The reader wrote the pixels through Bits() and lets go of them: drawn
// again and again at one place (a button each pulse), they are known not to
// have changed.
BBitmap* sealed(BBitmap* bitmap)
{
    BPrivate::BitmapSurface::Sealed(bitmap);
    return bitmap;
}

}  // namespace

BBitmap* BTranslationUtils::GetBitmapFile(const char* path, BTranslatorRoster* /*roster*/)
{
    ImageFile file(path);
    if (!file.Usable())
        return nullptr;
    BPrivate::DecodeBudget::Hold hold(file.WholeImageBytes(file.DecodedBytes()));
    Decoded image = decode_file(*file.File());
    return image.surface ? sealed(full_bitmap(image)) : nullptr;
}

BBitmap* BTranslationUtils::GetScaledBitmapFile(const char* path, int32 width, int32 height)
{
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return nullptr;
    ImageFile file(path);
    if (!file.Usable())
        return nullptr;
    BBitmap* bitmap = nullptr;
    auto result = BPrivate::StreamResult::kNotStreamable;
    if (file.Is(ImageFormat::kPNG))
        result = BPrivate::read_png_scaled(file.File(), width, height, &bitmap);
    else if (file.Is(ImageFormat::kJPEG))
        result = BPrivate::read_jpeg_scaled(file.File(), width, height, &bitmap);
    if (result != BPrivate::StreamResult::kNotStreamable)
        return sealed(bitmap);
    BPrivate::DecodeBudget::Hold hold(file.WholeImageBytes(size_t(width) * height * 4));
    Decoded image = decode_file(*file.File());
    if (!image.surface)
        return nullptr;
    if (image.surface->w == width && image.surface->h == height)
        return sealed(full_bitmap(image));
    return sealed(scaled_bitmap(image, width, height));
}
