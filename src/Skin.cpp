#include "Skin.h"

#include <TranslationUtils.h>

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

} // namespace

BBitmap* read_skin_image(const char* name)
{
    std::string path = std::string(TEMBRA_SKIN_DIR) + name;
    BBitmap* image = BTranslationUtils::GetBitmapFile(path.c_str());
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
