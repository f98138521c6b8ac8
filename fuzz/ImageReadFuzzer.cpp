// PNG and JPEG files from anyone, through the scaled read that decodes
// them row by row: any bytes must give a bitmap or null, never a crash or a
// read past what is there. Other formats are left out: their decoders are
// SDL_image's and the libraries behind it, not ours.
#include <Bitmap.h>
#include <TranslationUtils.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool png = size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
    const bool jpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    if (!png && !jpeg)
        return 0;
    // The reader takes a path to a regular file: a memory file, reopened.
    static const int fd = memfd_create("image", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // A button, and a size that is no fraction of most images.
    std::unique_ptr<BBitmap>(BTranslationUtils::GetScaledBitmapFile(path, 40, 30));
    std::unique_ptr<BBitmap>(BTranslationUtils::GetScaledBitmapFile(path, 300, 7));
    return 0;
}
