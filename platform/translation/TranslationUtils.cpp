#include <TranslationUtils.h>

#include <Bitmap.h>

#include "ImageHeader.h"
#include "interface/BitmapSurface.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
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

// The decoded pixels of a file that passed every check, as the decoder
// left them (any pixel format); the file's bytes are gone by then.
struct Decoded {
    SurfacePtr surface;
    bool premultiplied = false;
};

Decoded decode_file(const char* path)
{
    Decoded result;
    if (path == nullptr || path[0] == '\0')
        return result;
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes))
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

// A full-size second copy of a large image is what must never exist: the
// decoded pixels are turned into premultiplied ARGB a band of rows at a
// time, each band at most this large (but at least the rows asked for).
constexpr size_t kMaxBandBytes = 8u * 1024 * 1024;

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
    bool Keyed() const { return fKeyed; }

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
                    row[x] = clamp_premultiplied(row[x]);
            } else {
                for (int x = 0; x < src->w; x++)
                    row[x] = premultiply(row[x]);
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

// Where the channels of a pixel lie among its bytes; alpha < 0 for opaque
// pixels. Premultiplied ARGB in native order (little-endian: B, G, R, A),
// and the decoders' opaque three-byte rows.
struct PixelLayout {
    int bytes, alpha, red, green, blue;
};
constexpr PixelLayout kArgbLayout = {4, 3, 2, 1, 0};
constexpr PixelLayout kRgbLayout = {3, -1, 0, 1, 2};
constexpr PixelLayout kBgrLayout = {3, -1, 2, 1, 0};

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

// Averages blocks of fx x fy pixels of h rows (premultiplied, so a plain
// mean is right) into out as premultiplied ARGB, rw = ceil(w / fx) pixels
// a row; the last block of a row or a column holds what is left. The rows
// of a block are summed byte by byte first, which is what takes the time
// and what the compiler turns into vector code.
void box_reduce(const uint8_t* src, int pitch, int w, int h, int fx, int fy, PixelLayout layout,
                std::vector<uint32_t>* out, std::vector<uint32_t>* columns)
{
    const int rw = (w + fx - 1) / fx;
    const int rh = (h + fy - 1) / fy;
    const size_t n = size_t(w) * layout.bytes;
    columns->resize(n);
    for (int by = 0; by < rh; by++) {
        const int y0 = by * fy, y1 = std::min(h, y0 + fy);
        uint32_t* column = columns->data();
        std::fill(column, column + n, 0u);
        for (int y = y0; y < y1; y++)
            add_bytes(src + size_t(y) * pitch, column, n);
        uint32_t* line = out->data() + size_t(by) * rw;
        for (int bx = 0; bx < rw; bx++) {
            const int x0 = bx * fx, x1 = std::min(w, x0 + fx);
            uint64_t a = 0, r = 0, g = 0, b = 0;
            for (int x = x0; x < x1; x++) {
                const uint32_t* pixel = column + size_t(x) * layout.bytes;
                if (layout.alpha >= 0)
                    a += pixel[layout.alpha];
                r += pixel[layout.red];
                g += pixel[layout.green];
                b += pixel[layout.blue];
            }
            const uint64_t count = uint64_t(x1 - x0) * (y1 - y0);
            auto mean = [count](uint64_t v) { return uint32_t((v + count / 2) / count); };
            uint32_t alpha = layout.alpha >= 0 ? mean(a) : 255;
            line[bx] = alpha << 24 | mean(r) << 16 | mean(g) << 8 | mean(b);
        }
    }
}

// The image scaled to width x height, a band at a time. Each band carries
// enough rows beyond the ones it stands for that the filter, which reaches
// about one scale step (plus a pixel) around a point, never sees its edge.
// Far smaller results (a screen from a huge image, a button) are first
// reduced by whole blocks, so that the filter, whose cost grows with the
// square of the scale, only ever works at a scale of 2 to 4.
BBitmap* scaled_bitmap(const Decoded& image, int width, int height)
{
    const int sw = image.surface->w;
    const int sh = image.surface->h;
    std::unique_ptr<BBitmap> bitmap(new (std::nothrow)
                                        BBitmap(BRect(0, 0, width - 1, height - 1), B_RGBA32));
    if (!bitmap || !bitmap->IsValid() || bitmap->PixelWidth() != width
        || bitmap->PixelHeight() != height)
        return nullptr;
    cairo_surface_t* target = BPrivate::BitmapSurface::SourceOf(bitmap.get());
    const double sx = double(sw) / width;
    const double sy = double(sh) / height;
    const int fx = sx >= 4 ? int(sx / 2) : 1;
    const int fy = sy >= 4 ? int(sy / 2) : 1;
    // In source rows, whole blocks.
    const int margin = (int(std::ceil(sy / fy)) + 2) * fy;
    // A band spans at most step * sy + 2 rows besides its margins, and up
    // to a block more at either end to start and end on whole blocks.
    const int slack = 2 * margin + 2 * fy + 3;
    const int rows = band_rows(image.surface.get(), slack + int(std::ceil(sy)));
    const int step = std::max(1, int((rows - slack) / sy));
    BandConverter band(image, rows);
    if (!band.IsValid())
        return nullptr;
    const bool reduce = fx > 1 || fy > 1;
    const Uint32 format = image.surface->format->format;
    const bool threeBytes = (format == SDL_PIXELFORMAT_RGB24 || format == SDL_PIXELFORMAT_BGR24)
                            && !band.Keyed();
    const PixelLayout threeByteLayout = format == SDL_PIXELFORMAT_RGB24 ? kRgbLayout : kBgrLayout;
    const int rw = (sw + fx - 1) / fx;
    std::vector<uint32_t> reduced;
    std::vector<uint32_t> columns;
    if (reduce)
        reduced.resize(size_t(rw) * size_t((rows + fy - 1) / fy));
    BPrivate::CairoPtr cr(cairo_create(target));
    for (int d0 = 0; d0 < height; d0 += step) {
        int d1 = std::min(height, d0 + step);
        int s0 = std::max(0, int(std::floor(d0 * sy)) - margin);
        s0 -= s0 % fy;
        int s1 = std::min(sh, int(std::ceil(d1 * sy)) + margin);
        s1 = std::min(sh, (s1 + fy - 1) / fy * fy);
        BPrivate::SurfacePtr source;
        if (reduce && threeBytes) {
            // Opaque three-byte pixels (most photos and PNGs) are averaged
            // as they are, without a copy in ARGB first.
            const SDL_Surface* src = image.surface.get();
            box_reduce(static_cast<const uint8_t*>(src->pixels) + size_t(s0) * src->pitch,
                       src->pitch, sw, s1 - s0, fx, fy, threeByteLayout, &reduced, &columns);
        } else if (!band.Convert(s0, s1 - s0)) {
            return nullptr;
        } else if (reduce) {
            box_reduce(band.Pixels(), band.Pitch(), sw, s1 - s0, fx, fy, kArgbLayout, &reduced,
                       &columns);
        }
        if (reduce) {
            source.reset(cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(reduced.data()), CAIRO_FORMAT_ARGB32, rw,
                (s1 - s0 + fy - 1) / fy, rw * 4));
        } else {
            source.reset(cairo_image_surface_create_for_data(band.Pixels(), CAIRO_FORMAT_ARGB32, sw,
                                                             s1 - s0, band.Pitch()));
        }
        BPrivate::PatternPtr pattern(cairo_pattern_create_for_surface(source.get()));
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, 0, -double(s0) / fy);
        cairo_matrix_scale(&m, sx / fx, sy / fy);
        cairo_pattern_set_matrix(pattern.get(), &m);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source(cr.get(), pattern.get());
        cairo_rectangle(cr.get(), 0, d0, width, d1 - d0);
        cairo_fill(cr.get());
        // The band's pixels go with it: nothing may still point at them.
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return nullptr;
    }
    cairo_surface_flush(target);
    return bitmap.release();
}

// Once a large image has been freed, the allocator keeps what its bands and
// the decoder's buffers used for later allocations of their size, which a
// face never makes again: give those pages back.
struct LargeImageTrim {
    Decoded& image;
    ~LargeImageTrim()
    {
        const SDL_Surface* s = image.surface.get();
        if (s != nullptr && size_t(s->h) * size_t(s->pitch) > kMaxBandBytes) {
            image.surface.reset();
            malloc_trim(0);
        }
    }
};

}  // namespace

BBitmap* BTranslationUtils::GetBitmapFile(const char* path, BTranslatorRoster* /*roster*/)
{
    Decoded image = decode_file(path);
    LargeImageTrim trim{image};
    return image.surface ? full_bitmap(image) : nullptr;
}

BBitmap* BTranslationUtils::GetScaledBitmapFile(const char* path, int32 width, int32 height)
{
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return nullptr;
    Decoded image = decode_file(path);
    if (!image.surface)
        return nullptr;
    LargeImageTrim trim{image};
    if (image.surface->w == width && image.surface->h == height)
        return full_bitmap(image);
    return scaled_bitmap(image, width, height);
}
