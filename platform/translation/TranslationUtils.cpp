#include <TranslationUtils.h>

#include <Bitmap.h>

#include "ImageHeader.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using BPrivate::ImageFormat;
using BPrivate::ImageHeader;

namespace {

// Skin images are screen-sized; anything near the limits is a mistake or an
// attack, and the decoders themselves have no limit at all.
constexpr off_t kMaxFileSize = 256ll * 1024 * 1024;

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct RWDeleter {
    void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The whole file, or false for anything that is not a readable regular file
// of a sane size. O_NONBLOCK keeps a FIFO from blocking the open.
bool read_file(const char* path, std::vector<uint8_t>* bytes)
{
    FdCloser file{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0)
        return false;
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
        || st.st_size > kMaxFileSize)
        return false;
    try {
        bytes->resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = read(file.fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the file shrank: decode what there is
        done += size_t(n);
    }
    bytes->resize(done);
    return done > 0;
}

bool acceptable_size(const ImageHeader& header)
{
    return header.width > 0 && header.height > 0
           && header.width <= uint32_t(BTranslationUtils::kMaxImageSide)
           && header.height <= uint32_t(BTranslationUtils::kMaxImageSide)
           && uint64_t(header.width) * header.height
                  <= uint64_t(BTranslationUtils::kMaxImagePixels);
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

inline uint32_t premultiply(uint32_t argb)
{
    uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale((argb >> 16) & 0xFF) << 16 | scale((argb >> 8) & 0xFF) << 8
           | scale(argb & 0xFF);
}

// For pixels that already carry premultiplied colour: keep them valid, no
// channel above alpha.
inline uint32_t clamp_premultiplied(uint32_t argb)
{
    uint32_t a = argb >> 24;
    auto clamp = [a](uint32_t c) { return c > a ? a : c; };
    return a << 24 | clamp((argb >> 16) & 0xFF) << 16 | clamp((argb >> 8) & 0xFF) << 8
           | clamp(argb & 0xFF);
}

}  // namespace

BBitmap* BTranslationUtils::GetBitmapFile(const char* path, BTranslatorRoster* /*roster*/)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes))
        return nullptr;
    ImageHeader header;
    if (!BPrivate::read_image_header(bytes.data(), bytes.size(), &header)
        || !acceptable_size(header)
        || !BPrivate::image_data_complete(bytes.data(), bytes.size(), header))
        return nullptr;

    std::unique_ptr<SDL_RWops, RWDeleter> rw(SDL_RWFromConstMem(bytes.data(), int(bytes.size())));
    if (!rw)
        return nullptr;
    SurfacePtr decoded(decode(header.format, rw.get()));
    if (!decoded || decoded->w <= 0 || decoded->h <= 0 || decoded->w > kMaxImageSide
        || decoded->h > kMaxImageSide)
        return nullptr;
    SurfacePtr argb(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    decoded.reset();
    if (!argb || SDL_LockSurface(argb.get()) != 0)
        return nullptr;

    const int width = argb->w;
    const int height = argb->h;
    std::unique_ptr<BBitmap> bitmap(new (std::nothrow)
                                        BBitmap(BRect(0, 0, width - 1, height - 1), B_RGBA32));
    if (!bitmap || !bitmap->IsValid() || bitmap->PixelWidth() != width
        || bitmap->PixelHeight() != height) {
        SDL_UnlockSurface(argb.get());
        return nullptr;
    }
    // TIFF goes through libtiff's RGBA reader, which hands out colour already
    // multiplied by alpha; every other decoder gives straight alpha.
    const bool premultiplied = header.format == ImageFormat::kTIFF;
    const auto* src = static_cast<const uint8_t*>(argb->pixels);
    auto* dst = static_cast<uint8_t*>(bitmap->Bits());
    for (int y = 0; y < height; y++) {
        const auto* in = reinterpret_cast<const uint32_t*>(src + size_t(y) * argb->pitch);
        auto* out = reinterpret_cast<uint32_t*>(dst + size_t(y) * bitmap->BytesPerRow());
        for (int x = 0; x < width; x++)
            out[x] = premultiplied ? clamp_premultiplied(in[x]) : premultiply(in[x]);
    }
    SDL_UnlockSurface(argb.get());
    return bitmap.release();
}
