#include "Skin.h"

#include <Bitmap.h>
#include <TranslationUtils.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "MainWindow.h"

namespace
{

std::mutex gLock;
std::vector<std::string> gUnreadable; // "name (why)"

// The reads ahead in progress, if any; the lock is held while one is
// taken, so that they cannot go meanwhile.
std::mutex gAheadLock;
SkinReadAhead::Reads* gAhead = nullptr;

// More at once gains nothing but memory traffic: each image is decoded by
// one thread, and there are six.
constexpr unsigned kMaxReaders = 6;

// The pixels from the one whose centre is nearest to `from` to the one
// nearest to `to`, as bitmap draws snap (halves round up).
int32 drawn_pixels(float from, float to)
{
    double count = std::floor(double(to) + 0.5) - std::floor(double(from) + 0.5) + 1;
    return count >= 1 && count <= 1 << 20 ? static_cast<int32>(count) : 0;
}

BBitmap* read_scaled(const std::string& name, int32 width, int32 height)
{
    std::string path = skin_folder() + name;
    return BTranslationUtils::GetScaledBitmapFile(path.c_str(), width, height);
}

std::string with_slash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The folder that holds this program, or "" when it cannot be told.
std::string program_folder()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

} // namespace

std::vector<std::string> skin_candidates(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return {with_slash(name)};
    // "." and ".." would climb out of the skins' folders.
    if (name.empty() || name == "." || name == "..")
        return skin_candidates("default");
    std::vector<std::string> candidates = {"./Skins/" + name + "/"};
    auto add = [&](const std::string& base) {
        // Relative entries are to be ignored, as the base directory rules say.
        if (!base.empty() && base[0] == '/')
            candidates.push_back(with_slash(base) + "tembra-control/Skins/" + name + "/");
    };
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        add(dataHome);
    else if (home != nullptr && home[0] == '/')
        add(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        add(dirs.substr(start, colon - start));
        start = colon + 1;
    }
    std::string here = program_folder();
    if (!here.empty())
        candidates.push_back(
            (std::filesystem::path(here) / TEMBRA_FACE_TO_SKINS / name).lexically_normal().string() + "/");
    return candidates;
}

const std::string& skin_folder()
{
    static const std::string folder = [] {
        const char* chosen = std::getenv("TEMBRA_SKIN");
        std::vector<std::string> candidates =
            skin_candidates(chosen != nullptr && chosen[0] != '\0' ? chosen : "default");
        for (const std::string& candidate : candidates) {
            std::error_code error;
            if (std::filesystem::is_directory(candidate, error))
                return candidate;
        }
        return candidates.front();
    }();
    return folder;
}

// The images and their readers. Readers take the next image not begun,
// in the order given; a caller that wants an image not begun reads it
// itself rather than wait behind the others.
class SkinReadAhead::Reads
{
public:
    explicit Reads(const std::vector<SkinImage>& images)
    {
        for (const SkinImage& image : images)
            fImages.push_back({image.name, drawn_pixels(image.drawnAs.left, image.drawnAs.right),
                               drawn_pixels(image.drawnAs.top, image.drawnAs.bottom)});
        unsigned readers =
            std::min<unsigned>({kMaxReaders, std::max(1u, std::thread::hardware_concurrency()),
                                static_cast<unsigned>(fImages.size())});
        for (unsigned i = 0; i < readers; i++)
            fReaders.emplace_back([this] { Read(); });
    }

    ~Reads()
    {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fStopping = true;
        }
        for (std::thread& reader : fReaders)
            reader.join();
        for (Image& image : fImages)
            delete image.result;
    }

    // True when the image of that name and size is one of these; then
    // *result is it (or null when it could not be read).
    bool Take(const char* name, int32 width, int32 height, BBitmap** result)
    {
        std::unique_lock<std::mutex> lock(fLock);
        auto image = std::find_if(fImages.begin(), fImages.end(), [&](const Image& i) {
            return i.state != kTaken && i.name == name && i.width == width && i.height == height;
        });
        if (image == fImages.end())
            return false;
        if (image->state == kWaiting) {
            image->state = kReading;
            lock.unlock();
            BBitmap* bitmap = read_scaled(image->name, width, height);
            lock.lock();
            image->result = bitmap;
            image->state = kDone;
            fChanged.notify_all();
        } else {
            // A reader has it; its read ends with the file.
            fChanged.wait(lock, [&] { return image->state != kReading; });
            if (image->state != kDone)
                return false;
        }
        image->state = kTaken;
        *result = image->result;
        image->result = nullptr;
        return true;
    }

private:
    enum State { kWaiting, kReading, kDone, kTaken };
    struct Image {
        std::string name;
        int32 width, height;
        State state = kWaiting;
        BBitmap* result = nullptr;
    };

    void Read()
    {
        std::unique_lock<std::mutex> lock(fLock);
        for (;;) {
            auto image = std::find_if(fImages.begin(), fImages.end(),
                                      [](const Image& i) { return i.state == kWaiting; });
            if (fStopping || image == fImages.end())
                return;
            image->state = kReading;
            lock.unlock();
            BBitmap* bitmap = read_scaled(image->name, image->width, image->height);
            lock.lock();
            image->result = bitmap;
            image->state = kDone;
            fChanged.notify_all();
        }
    }

    std::mutex fLock;
    std::condition_variable fChanged;
    // Never resized once the readers run: they hold iterators into it.
    std::vector<Image> fImages;
    bool fStopping = false;
    std::vector<std::thread> fReaders;
};

SkinReadAhead::SkinReadAhead(const std::vector<SkinImage>& images)
    : fReads(std::make_unique<Reads>(images))
{
    std::lock_guard<std::mutex> guard(gAheadLock);
    gAhead = fReads.get();
}

SkinReadAhead::~SkinReadAhead()
{
    {
        std::lock_guard<std::mutex> guard(gAheadLock);
        gAhead = nullptr;
    }
    fReads.reset();
}

BBitmap* read_skin_image(const char* name, BRect drawnAs)
{
    const int32 width = drawn_pixels(drawnAs.left, drawnAs.right);
    const int32 height = drawn_pixels(drawnAs.top, drawnAs.bottom);
    BBitmap* image = nullptr;
    bool ahead = false;
    {
        std::lock_guard<std::mutex> guard(gAheadLock);
        ahead = gAhead != nullptr && gAhead->Take(name, width, height, &image);
    }
    if (!ahead)
        image = read_scaled(name, width, height);
    if (image != nullptr)
        return image;
    std::string path = skin_folder() + name;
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
    std::filesystem::path folder = std::filesystem::absolute(skin_folder(), error);
    std::string line = "tembra-control: cannot read skin images in " +
                       (error ? skin_folder() : folder.lexically_normal().string()) +
                       ":";
    for (size_t i = 0; i < names.size(); i++)
        line += (i == 0 ? " " : ", ") + names[i];
    std::fprintf(stderr, "%s\n", line.c_str());
}
