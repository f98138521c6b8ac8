#include "Skin.h"

#include <TranslationUtils.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "MainWindow.h"

namespace
{

std::mutex gLock;
std::vector<std::string> gUnreadable; // "name (why)"

// The pixels from the one whose centre is nearest to `from` to the one
// nearest to `to`, as bitmap draws snap (halves round up).
int32 drawn_pixels(float from, float to)
{
    double count = std::floor(double(to) + 0.5) - std::floor(double(from) + 0.5) + 1;
    return count >= 1 && count <= 1 << 20 ? static_cast<int32>(count) : 0;
}

} // namespace

BBitmap* read_skin_image(const char* name, BRect drawnAs)
{
    std::string path = std::string(TEMBRA_SKIN_DIR) + name;
    BBitmap* image = BTranslationUtils::GetScaledBitmapFile(
        path.c_str(), drawn_pixels(drawnAs.left, drawnAs.right),
        drawn_pixels(drawnAs.top, drawnAs.bottom));
    if (image != nullptr)
        return image;
    std::error_code error;
    bool there = std::filesystem::exists(path, error);
    std::lock_guard<std::mutex> guard(gLock);
    gUnreadable.push_back(std::string(name) + (there ? " (not a readable image)" : " (missing)"));
    return nullptr;
}

void report_unreadable_skin()
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(gLock);
        names.swap(gUnreadable);
    }
    if (names.empty())
        return;
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(TEMBRA_SKIN_DIR, error);
    std::string line = "tembra-control: cannot read skin images in "
                     + (error ? std::string(TEMBRA_SKIN_DIR) : folder.lexically_normal().string())
                     + ":";
    for (size_t i = 0; i < names.size(); i++)
        line += (i == 0 ? " " : ", ") + names[i];
    std::fprintf(stderr, "%s\n", line.c_str());
}
