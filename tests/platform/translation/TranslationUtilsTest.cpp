// Image files to bitmaps: every format by content, and every way a file can be bad.
#include "Bytes.h"

#include <Bitmap.h>
#include <TranslationUtils.h>

#include <SDL.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The test image: 4 x 2 cells of 16 x 16 pixels (large enough for JPEG's
// blocks), given as premultiplied ARGB, the way a bitmap must hold them.
constexpr int kCell = 16;
constexpr int kColumns = 4;
constexpr int kRows = 2;
struct Pixel {
    int a, r, g, b;
};
constexpr Pixel kCells[kRows][kColumns] = {
    {{255, 255, 0, 0}, {255, 0, 255, 0}, {255, 0, 0, 255}, {255, 255, 255, 255}},
    {{255, 51, 102, 153}, {0, 0, 0, 0}, {128, 128, 0, 0}, {64, 64, 64, 0}},
};

using SurfaceHolder = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

bool Opaque(const Pixel& p)
{
    return p.a == 255;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "translation-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            fPath = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!fPath.empty())
            fs::remove_all(fPath, ignored);
    }
    const fs::path& Path() const { return fPath; }

private:
    fs::path fPath;
};

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs ImageMagick's convert without a shell and waits for it.
bool Convert(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = "convert";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "convert", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WriteSourcePng(const fs::path& path)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCell * kColumns, kCell * kRows),
        cairo_surface_destroy);
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < kCell * kRows; y++) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < kCell * kColumns; x++) {
            const Pixel& p = kCells[y / kCell][x / kCell];
            row[x] = uint32_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

Pixel PixelAt(const BBitmap& bitmap, int x, int y)
{
    const auto* row = static_cast<const uint8_t*>(bitmap.Bits()) + y * bitmap.BytesPerRow();
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    return {int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
}

std::string Describe(const Pixel& p)
{
    return "a" + std::to_string(p.a) + " r" + std::to_string(p.r) + " g" + std::to_string(p.g)
           + " b" + std::to_string(p.b);
}

class TranslationUtilsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = std::make_unique<TempDir>();
        ASSERT_FALSE(sDir->Path().empty());
        WriteSourcePng(sDir->Path() / "source.png");
    }
    static void TearDownTestSuite() { sDir.reset(); }

    static fs::path Dir() { return sDir->Path(); }
    static fs::path Source() { return sDir->Path() / "source.png"; }

    // The source converted to a format, in a file without an extension.
    static fs::path Make(const std::string& name, std::vector<std::string> args)
    {
        return MakeFrom(Source(), name, std::move(args));
    }
    static fs::path MakeFrom(const fs::path& source, const std::string& name,
                             std::vector<std::string> args)
    {
        fs::path out = Dir() / name;
        args.insert(args.begin(), source.string());
        args.back() += out.string();
        EXPECT_TRUE(Convert(args)) << "convert failed for " << name;
        return out;
    }

    // An uncompressed 32-bit TGA with the origin at the lower left, as the
    // format describes it: the bottom row first, straight alpha, BGRA.
    static fs::path WriteBottomUpTga(const std::string& name)
    {
        ByteWriter w;
        w.U8({0, 0, 2}).Fill(5, 0).Le16(0).Le16(0).Le16(kCell * kColumns).Le16(kCell * kRows);
        w.U8({32, 8});
        auto straight = [](int c, int a) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
        for (int y = kCell * kRows - 1; y >= 0; y--) {
            for (int x = 0; x < kCell * kColumns; x++) {
                const Pixel& p = kCells[y / kCell][x / kCell];
                w.U8({straight(p.b, p.a), straight(p.g, p.a), straight(p.r, p.a), p.a});
            }
        }
        fs::path out = Dir() / name;
        WriteFile(out, w.Bytes());
        return out;
    }

    static inline std::unique_ptr<TempDir> sDir;
};

TEST_F(TranslationUtilsTest, ReadsEveryFormatByContent)
{
    enum Alpha { kFull, kBinary, kNone };
    struct Format {
        const char* name;
        std::vector<std::string> args;  // the last one is the output prefix
        Alpha alpha;
        int tolerance;
    };
    const std::vector<std::string> flatten = {"-background", "black", "-alpha", "remove"};
    auto flat = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = flatten;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Format formats[] = {
        {"png", {"PNG32:"}, kFull, 0},
        {"png-palette", {"PNG8:"}, kBinary, 0},  // transparency in the palette
        {"jpeg", flat({"-quality", "98", "-sampling-factor", "1x1", "JPEG:"}), kNone, 10},
        {"bmp", flat({"BMP3:"}), kNone, 0},
        {"gif", {"GIF:"}, kBinary, 0},
        // convert marks its default TGA rows as bottom-up but writes them top
        // first; a top-left origin it writes correctly. Bottom-up is made by hand.
        {"tga", {"-orient", "TopLeft", "TGA:"}, kFull, 0},
        {"tga-rle", {"-orient", "TopLeft", "-compress", "RLE", "TGA:"}, kFull, 0},
        {"tga-bottom-up", {}, kFull, 0},
        {"tiff", {"TIFF:"}, kFull, 1},
        {"webp", {"-define", "webp:lossless=true", "WEBP:"}, kFull, 1},
        {"pnm", flat({"PPM:"}), kNone, 0},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        fs::path file = f.args.empty() ? WriteBottomUpTga(f.name) : Make(f.name, f.args);
        std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmapFile(file.c_str()));
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->ColorSpace(), B_RGBA32);
        EXPECT_EQ(bitmap->Bounds(), BRect(0, 0, kCell * kColumns - 1, kCell * kRows - 1));
        ASSERT_EQ(bitmap->PixelWidth(), kCell * kColumns);
        ASSERT_EQ(bitmap->PixelHeight(), kCell * kRows);
        for (int row = 0; row < kRows; row++) {
            for (int column = 0; column < kColumns; column++) {
                Pixel want = kCells[row][column];
                if (f.alpha == kNone)
                    want.a = 255;  // flattened over black: premultiplied colour, opaque
                if (f.alpha == kBinary && want.a != 0 && !Opaque(want))
                    continue;  // partial alpha has no exact binary form
                // Sample away from cell edges, where JPEG blurs.
                for (int dy : {4, 11}) {
                    for (int dx : {4, 11}) {
                        int x = column * kCell + dx, y = row * kCell + dy;
                        Pixel got = PixelAt(*bitmap, x, y);
                        SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y)
                                     + " got " + Describe(got) + " want " + Describe(want));
                        EXPECT_EQ(got.a, want.a);
                        EXPECT_NEAR(got.r, want.r, f.tolerance);
                        EXPECT_NEAR(got.g, want.g, f.tolerance);
                        EXPECT_NEAR(got.b, want.b, f.tolerance);
                        EXPECT_LE(std::max({got.r, got.g, got.b}), got.a) << "not premultiplied";
                    }
                }
            }
        }
    }
}

TEST_F(TranslationUtilsTest, BadFilesGiveNull)
{
    std::string png = ReadFile(Make("good-png", {"PNG32:"}));
    std::string jpeg = ReadFile(Make("good-jpeg", {"JPEG:"}));
    std::string gif = ReadFile(Make("good-gif", {"GIF:"}));
    std::string tga = ReadFile(Make("good-tga", {"TGA:"}));
    std::string bmp = ReadFile(Make("good-bmp", {"BMP3:"}));
    ASSERT_GT(png.size(), 100u);
    ASSERT_GT(jpeg.size(), 100u);

    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty", ""},
        {"text", "Track 01 - Wavy Tale\nTrack 02 - Long Road\n"},
        {"png cut in header", png.substr(0, 16)},
        {"png cut in data", png.substr(0, png.size() / 2)},
        {"jpeg cut in header", jpeg.substr(0, 30)},
        {"jpeg cut in data", jpeg.substr(0, jpeg.size() * 2 / 3)},
        {"gif cut in data", gif.substr(0, gif.size() / 2)},
        {"tga cut in data", tga.substr(0, tga.size() / 2)},
        {"bmp cut in data", bmp.substr(0, bmp.size() / 2)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        fs::path path = Dir() / (std::string("bad-") + f.name);
        WriteFile(path, f.bytes);
        EXPECT_EQ(std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(path.c_str())),
                  nullptr);
    }
    EXPECT_EQ(BTranslationUtils::GetBitmapFile((Dir() / "missing").c_str()), nullptr);
    EXPECT_EQ(BTranslationUtils::GetBitmapFile(Dir().c_str()), nullptr);
    // A named pipe with no writer must not block the reader.
    fs::path fifo = Dir() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(BTranslationUtils::GetBitmapFile(fifo.c_str()), nullptr);
    EXPECT_EQ(BTranslationUtils::GetBitmapFile(""), nullptr);
    EXPECT_EQ(BTranslationUtils::GetBitmapFile(nullptr), nullptr);
}

// Every allocation SDL and its image decoders make goes through these, so the
// largest request shows whether a decoder was let loose on an absurd size.
std::atomic<size_t> gLargestRequest{0};

void Note(size_t size)
{
    size_t seen = gLargestRequest.load();
    while (size > seen && !gLargestRequest.compare_exchange_weak(seen, size)) {
    }
}
void* CountingMalloc(size_t size)
{
    Note(size);
    return malloc(size);
}
void* CountingCalloc(size_t count, size_t size)
{
    Note(count * size);
    return calloc(count, size);
}
void* CountingRealloc(void* p, size_t size)
{
    Note(size);
    return realloc(p, size);
}
void CountingFree(void* p)
{
    free(p);
}

class LargestSdlAllocation {
public:
    LargestSdlAllocation()
    {
        SDL_GetMemoryFunctions(&fMalloc, &fCalloc, &fRealloc, &fFree);
        SDL_SetMemoryFunctions(CountingMalloc, CountingCalloc, CountingRealloc, CountingFree);
        gLargestRequest = 0;
    }
    ~LargestSdlAllocation() { SDL_SetMemoryFunctions(fMalloc, fCalloc, fRealloc, fFree); }
    size_t Bytes() const { return gLargestRequest.load(); }

private:
    SDL_malloc_func fMalloc;
    SDL_calloc_func fCalloc;
    SDL_realloc_func fRealloc;
    SDL_free_func fFree;
};

TEST_F(TranslationUtilsTest, AbsurdDeclaredSizesAreRefusedBeforeDecoding)
{
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"png 40000 x 40000", png_file(40000, 40000)},
        {"png one side over the limit", png_file(BTranslationUtils::kMaxImageSide + 1, 1)},
        {"png too many pixels", png_file(BTranslationUtils::kMaxImageSide, 8192)},
        {"gif 40000 x 40000", gif_file(40000, 40000, 40000, 40000)},
        {"gif image larger than its screen", gif_file(16, 16, 40000, 40000)},
        {"bmp 40000 x 40000", bmp_file(40000, 40000)},
        {"bmp top-down 40000 x 40000", bmp_file(40000, -40000)},
        {"jpeg 40000 x 40000", jpeg_file(40000, 40000)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        fs::path path = Dir() / "absurd";
        WriteFile(path, f.bytes);
        LargestSdlAllocation largest;
        EXPECT_EQ(std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(path.c_str())),
                  nullptr);
        EXPECT_LT(largest.Bytes(), size_t(1) << 20);
    }
    // The same way of counting does see a real decode.
    LargestSdlAllocation largest;
    std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmapFile(Source().c_str()));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_GE(largest.Bytes(), size_t(kCell * kColumns * 4));
}

}  // namespace

namespace {

// A tall image that changes from row to row, so that a band of a scaled
// read placed a row off would show: steep, colour and alpha rise and fall
// steeply but smoothly (at a sharp step, the filter's sub-pixel rounding,
// which depends on the area drawn, alone makes large differences); even,
// they change evenly across the whole image, so that any fair average of a
// footprint is its mean; opaque, as even but without alpha (a file of
// three bytes a pixel).
constexpr int kTallWidth = 2048;
constexpr int kTallHeight = 6000;
enum class Tall { kSteep, kEven, kOpaque };

SurfaceHolder TallImage(Tall kind)
{
    const bool steep = kind == Tall::kSteep;
    SurfaceHolder surface(cairo_image_surface_create(kind == Tall::kOpaque ? CAIRO_FORMAT_RGB24
                                                                           : CAIRO_FORMAT_ARGB32,
                                                     kTallWidth, kTallHeight),
                          cairo_surface_destroy);
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    auto wave = [](int v) { return uint32_t(std::abs(v % 510 - 255)); };
    for (int y = 0; y < kTallHeight; y++) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        uint32_t a = steep ? 128 + wave(y * 7) / 2 : 128 + 127 * y / kTallHeight;
        if (kind == Tall::kOpaque)
            a = 255;
        for (int x = 0; x < kTallWidth; x++) {
            uint32_t r = steep ? wave(x * 7 + y * 13) : 255 * x / kTallWidth;
            uint32_t g = steep ? wave(y * 5) : 255 * y / kTallHeight;
            uint32_t b = steep ? wave(x * 3) : 255 - 255 * (x + y) / (kTallWidth + kTallHeight);
            row[x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The whole image scaled at once, as a bitmap draw would scale it.
SurfaceHolder ScaledAtOnce(cairo_surface_t* source, int width, int height)
{
    SurfaceHolder result(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                         cairo_surface_destroy);
    cairo_t* cr = cairo_create(result.get());
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, double(cairo_image_surface_get_width(source)) / width,
                            double(cairo_image_surface_get_height(source)) / height);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_flush(result.get());
    return result;
}

// Each pixel the mean of the source pixels whose centres fall in its
// footprint: what a far smaller image should show (a good filter at such
// scales is far from it).
SurfaceHolder AreaMean(cairo_surface_t* source, int width, int height)
{
    SurfaceHolder result(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                         cairo_surface_destroy);
    const auto* data = cairo_image_surface_get_data(source);
    int stride = cairo_image_surface_get_stride(source);
    double sx = double(cairo_image_surface_get_width(source)) / width;
    double sy = double(cairo_image_surface_get_height(source)) / height;
    auto* out = cairo_image_surface_get_data(result.get());
    int outStride = cairo_image_surface_get_stride(result.get());
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
            for (int v = int(std::ceil(y * sy - 0.5)); v < int(std::ceil((y + 1) * sy - 0.5)); v++) {
                const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(v) * stride);
                for (int u = int(std::ceil(x * sx - 0.5)); u < int(std::ceil((x + 1) * sx - 0.5));
                     u++, n++)
                    for (int c = 0; c < 4; c++)
                        sum[c] += row[u] >> (24 - 8 * c) & 0xFF;
            }
            uint32_t pixel = 0;
            for (int c = 0; c < 4; c++)
                pixel |= uint32_t((sum[c] + n / 2) / n) << (24 - 8 * c);
            reinterpret_cast<uint32_t*>(out + size_t(y) * outStride)[x] = pixel;
        }
    }
    cairo_surface_mark_dirty(result.get());
    return result;
}

// The largest difference of a channel between a bitmap and a surface of
// its size.
int WorstDifference(const BBitmap& bitmap, cairo_surface_t* want)
{
    const auto* data = cairo_image_surface_get_data(want);
    int stride = cairo_image_surface_get_stride(want);
    int worst = 0;
    for (int y = 0; y < bitmap.PixelHeight(); y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < bitmap.PixelWidth(); x++) {
            Pixel got = PixelAt(bitmap, x, y);
            uint32_t w = row[x];
            worst = std::max({worst, std::abs(got.a - int(w >> 24)),
                              std::abs(got.r - int(w >> 16 & 255)),
                              std::abs(got.g - int(w >> 8 & 255)), std::abs(got.b - int(w & 255))});
        }
    }
    return worst;
}

// The scaled read of a file against the mean of each footprint of source
// (the file's pixels), or against one scale of all of it.
void ExpectScaledRead(const fs::path& path, cairo_surface_t* source, int width, int height,
                      bool mean, int tolerance)
{
    std::unique_ptr<BBitmap> bitmap(
        BTranslationUtils::GetScaledBitmapFile(path.c_str(), width, height));
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->PixelWidth(), width);
    ASSERT_EQ(bitmap->PixelHeight(), height);
    SurfaceHolder want =
        mean ? AreaMean(source, width, height) : ScaledAtOnce(source, width, height);
    EXPECT_LE(WorstDifference(*bitmap, want.get()), tolerance);
}

}  // namespace

TEST_F(TranslationUtilsTest, ScaledReadIsOneScaleOfTheWholeImage)
{
    // Far smaller results are compared with the mean of each footprint,
    // the others with one scale of the whole image as a bitmap draw does it.
    const struct {
        int width, height;
        bool mean;
        int tolerance;
    } sizes[] = {
        {150, 110, true, 1},    // a button: far smaller, many rows per output row
        {1920, 1080, true, 1},  // a screen
        {2048, 2999, false, 2}, // rows only, just over a half
        {3000, 7000, false, 2}, // larger
    };
    for (Tall kind : {Tall::kEven, Tall::kOpaque, Tall::kSteep}) {
        SCOPED_TRACE(int(kind));
        const bool steep = kind == Tall::kSteep;
        SurfaceHolder tall = TallImage(kind);
        fs::path path = Dir() / "tall";
        ASSERT_EQ(cairo_surface_write_to_png(tall.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
        // What cairo reads back is what the file holds, premultiplied.
        SurfaceHolder source(cairo_image_surface_create_from_png(path.c_str()),
                             cairo_surface_destroy);
        ASSERT_EQ(cairo_surface_status(source.get()), CAIRO_STATUS_SUCCESS);
        for (const auto& size : sizes) {
            if (size.mean == steep)
                continue;
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
            ExpectScaledRead(path, source.get(), size.width, size.height, size.mean,
                             size.tolerance);
        }
    }
    // At its own size it is the plain read.
    std::unique_ptr<BBitmap> same(
        BTranslationUtils::GetScaledBitmapFile(Source().c_str(), kCell * kColumns, kCell * kRows));
    std::unique_ptr<BBitmap> plain(BTranslationUtils::GetBitmapFile(Source().c_str()));
    ASSERT_NE(same, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::memcmp(same->Bits(), plain->Bits(), size_t(plain->BitsLength())), 0);
    // No size to scale to, or an absurd one.
    for (int side : {0, -1, BTranslationUtils::kMaxImageSide + 1})
        EXPECT_EQ(BTranslationUtils::GetScaledBitmapFile(Source().c_str(), side, 10), nullptr);
    EXPECT_EQ(BTranslationUtils::GetScaledBitmapFile((Dir() / "missing").c_str(), 10, 10), nullptr);
}

namespace {

// A small image with smooth and steep parts, partial alpha and full
// transparency, for the decoders that read rows as they come.
void WritePatternPng(const fs::path& path, int width, int height)
{
    SurfaceHolder surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                          cairo_surface_destroy);
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; y++) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; x++) {
            uint32_t a = x < width / 8 ? 0 : 64 + 191 * y / height;
            uint32_t r = 255 * x / width, g = (x * 7 + y * 13) % 256, b = 255 - 255 * y / height;
            row[x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

// Writes a surface of a bitmap's pixels, for references computed by cairo.
SurfaceHolder SurfaceOf(const BBitmap& bitmap)
{
    SurfaceHolder surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.PixelWidth(),
                                                     bitmap.PixelHeight()),
                          cairo_surface_destroy);
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < bitmap.PixelHeight(); y++)
        std::memcpy(data + y * stride,
                    static_cast<const uint8_t*>(bitmap.Bits()) + y * bitmap.BytesPerRow(),
                    size_t(bitmap.PixelWidth()) * 4);
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

bool SamePixels(const BBitmap& a, const BBitmap& b)
{
    if (a.PixelWidth() != b.PixelWidth() || a.PixelHeight() != b.PixelHeight())
        return false;
    for (int y = 0; y < a.PixelHeight(); y++)
        if (std::memcmp(static_cast<const uint8_t*>(a.Bits()) + y * a.BytesPerRow(),
                        static_cast<const uint8_t*>(b.Bits()) + y * b.BytesPerRow(),
                        size_t(a.PixelWidth()) * 4)
            != 0)
            return false;
    return true;
}

}  // namespace

// A PNG that is not interlaced is decoded row by row straight into the
// scaler; an interlaced one is decoded whole first. Both must give the same
// pixels, for every kind of PNG and at every kind of scale.
TEST_F(TranslationUtilsTest, PngReadRowByRowIsTheWholeImageRead)
{
    constexpr int kW = 320, kH = 200;
    fs::path pattern = Dir() / "pattern.png";
    WritePatternPng(pattern, kW, kH);
    const struct {
        const char* name;
        std::vector<std::string> args;  // the last one is the output prefix
    } kinds[] = {
        {"rgba", {"PNG32:"}},
        {"rgb", {"-background", "black", "-alpha", "remove", "PNG24:"}},
        {"palette with transparency", {"PNG8:"}},
        {"grey", {"-alpha", "remove", "-colorspace", "Gray", "-define", "png:color-type=0",
                  "-depth", "8", "PNG:"}},
        {"grey with alpha", {"-colorspace", "Gray", "-define", "png:color-type=4", "PNG:"}},
        {"rgba, 16 bits", {"-depth", "16", "PNG64:"}},
        {"rgb, 16 bits", {"-background", "black", "-alpha", "remove", "-depth", "16", "PNG48:"}},
    };
    const struct {
        int width, height;
    } sizes[] = {{kW, kH}, {200, 130}, {kW, 61}, {60, 40}, {17, 5}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::path rows = MakeFrom(pattern, "rows", kind.args);
        std::vector<std::string> interlaced = kind.args;
        interlaced.insert(interlaced.end() - 1, {"-interlace", "PNG"});
        fs::path whole = MakeFrom(pattern, "whole", interlaced);
        // Byte 28 is the IHDR's interlace method.
        ASSERT_EQ(ReadFile(rows).at(28), 0);
        ASSERT_EQ(ReadFile(whole).at(28), 1);
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
            std::unique_ptr<BBitmap> a(
                BTranslationUtils::GetScaledBitmapFile(rows.c_str(), size.width, size.height));
            std::unique_ptr<BBitmap> b(
                BTranslationUtils::GetScaledBitmapFile(whole.c_str(), size.width, size.height));
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(SamePixels(*a, *b));
        }
        // At its own size, the plain read.
        std::unique_ptr<BBitmap> plain(BTranslationUtils::GetBitmapFile(rows.c_str()));
        std::unique_ptr<BBitmap> same(BTranslationUtils::GetScaledBitmapFile(rows.c_str(), kW, kH));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(same, nullptr);
        EXPECT_TRUE(SamePixels(*plain, *same));
    }
}

// A far smaller JPEG is decoded at 1/2 to 1/8 by the codec, which averages
// 8 x 8 blocks in its own way: the result stays within a level or two of
// the mean of each footprint of the full decode (1 seen here), for baseline, progressive and
// grey files alike, and is the full decode scaled where no fraction helps.
TEST_F(TranslationUtilsTest, FarSmallerJpegIsDecodedAtAFraction)
{
    constexpr int kW = 2048, kH = 1536;
    fs::path smooth = Dir() / "smooth.png";
    {
        SurfaceHolder surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH),
                              cairo_surface_destroy);
        cairo_surface_flush(surface.get());
        auto* data = cairo_image_surface_get_data(surface.get());
        int stride = cairo_image_surface_get_stride(surface.get());
        for (int y = 0; y < kH; y++) {
            auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
            for (int x = 0; x < kW; x++)
                row[x] = uint32_t(255 * x / kW) << 16 | uint32_t(255 * y / kH) << 8
                         | uint32_t(255 - 255 * (x + y) / (kW + kH));
        }
        cairo_surface_mark_dirty(surface.get());
        ASSERT_EQ(cairo_surface_write_to_png(surface.get(), smooth.c_str()), CAIRO_STATUS_SUCCESS);
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
    } kinds[] = {
        {"baseline", {"-quality", "95", "JPEG:"}},
        {"progressive", {"-quality", "95", "-interlace", "JPEG", "JPEG:"}},
        {"grey", {"-quality", "95", "-colorspace", "Gray", "JPEG:"}},
    };
    const struct {
        int width, height;
        bool mean;  // against the mean of each footprint, else one scale of the whole
        int tolerance;
    } sizes[] = {
        {150, 110, true, 2},    // a button: decoded at 1/8
        {480, 360, true, 2},    // 1/2
        {1000, 700, false, 2},  // no fraction: the full decode, scaled
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::path file = MakeFrom(smooth, "jpeg", kind.args);
        std::unique_ptr<BBitmap> full(BTranslationUtils::GetBitmapFile(file.c_str()));
        ASSERT_NE(full, nullptr);
        SurfaceHolder source = SurfaceOf(*full);
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
            ExpectScaledRead(file, source.get(), size.width, size.height, size.mean,
                             size.tolerance);
        }
    }
}

// Files cut anywhere in their image data give null through every path, and
// never a crash or a read past what is there (the sanitizer builds run this).
TEST_F(TranslationUtilsTest, ImagesCutAnywhereInTheirDataGiveNull)
{
    fs::path pattern = Dir() / "cut-source.png";
    WritePatternPng(pattern, 256, 96);
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool png;
    } kinds[] = {
        {"png", {"PNG32:"}, true},
        {"png, interlaced", {"-interlace", "PNG", "PNG32:"}, true},
        {"jpeg", {"-background", "black", "-alpha", "remove", "JPEG:"}, false},
        {"jpeg, progressive",
         {"-background", "black", "-alpha", "remove", "-interlace", "JPEG", "JPEG:"},
         false},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        fs::path good = MakeFrom(pattern, "cut-good", kind.args);
        std::string bytes = ReadFile(good);
        // A PNG's pixels end before its last IDAT's CRC and the IEND chunk
        // (length, type, CRC); a JPEG's with its end marker.
        size_t end = bytes.size() - 2;
        if (kind.png) {
            size_t iend = bytes.rfind("IEND");
            ASSERT_NE(iend, std::string::npos);
            end = iend - 4 - 4;
        }
        ASSERT_NE(std::unique_ptr<BBitmap>(
                      BTranslationUtils::GetScaledBitmapFile(good.c_str(), 100, 40)),
                  nullptr);
        fs::path cut = Dir() / "cut";
        for (int i = 1; i <= 40; i++) {
            size_t at = end * i / 41;
            SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(bytes.size()));
            WriteFile(cut, bytes.substr(0, at));
            for (auto [w, h] : {std::pair{256, 96}, std::pair{100, 40}, std::pair{20, 7}})
                EXPECT_EQ(std::unique_ptr<BBitmap>(
                              BTranslationUtils::GetScaledBitmapFile(cut.c_str(), w, h)),
                          nullptr)
                    << w << " x " << h;
            EXPECT_EQ(std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(cut.c_str())),
                      nullptr);
        }
    }
}

// Headers that lie, and chunks that are broken, in files that pass the
// size caps: null, through both readers.
TEST_F(TranslationUtilsTest, LyingAndBrokenPngsGiveNull)
{
    std::string good = ReadFile(Make("lying-good", {"PNG32:"}));
    std::string badCrc = good;
    size_t idat = badCrc.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    badCrc[idat + 8] ^= 0x20;
    // Colour type 3 (a palette) without any PLTE chunk.
    ByteWriter ihdr;
    ihdr.Be32(16).Be32(16).U8({8, 3, 0, 0, 0});
    std::string noPalette = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr.Bytes())
                            + good.substr(good.find("IDAT") - 4);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"4000 x 4000 declared, 8 bytes of data", png_file(4000, 4000)},
        {"16384 x 4096 declared, 8 bytes of data", png_file(16384, 4096)},
        {"a corrupt IDAT", badCrc},
        {"a palette image without a palette", noPalette},
        {"0 x 0", png_file(0, 0)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        fs::path path = Dir() / "lying";
        WriteFile(path, f.bytes);
        EXPECT_EQ(std::unique_ptr<BBitmap>(BTranslationUtils::GetScaledBitmapFile(path.c_str(), 64, 32)),
                  nullptr);
        EXPECT_EQ(std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmapFile(path.c_str())),
                  nullptr);
    }
}
