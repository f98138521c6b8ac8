/*
 * Finds the settings file and turns its [Kiosk] group into KioskSettings. GKeyFile does the
 * parsing; load_settings_file first goes through the keys, refusing unknown or unreadable ones,
 * and then converts and checks the values one at a time. When something is wrong, Lines supplies
 * the line number for the message, which GKeyFile cannot. The backend spellings also live here, so
 * that the file and the command line accept the same names.
 */
#include "KioskSettings.h"

#include "MpdTarget.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace
{

constexpr char kGroup[] = "Kiosk";
// Each key that load_settings_file reads must be listed here too, or a file that sets it is
// refused as having an unknown setting.
constexpr const char* kKeys[] = {"Backend", "Playlist",        "MpdAddress", "MprisName",
                                 "Skin",    "RegisterTimeout", "IfRunning"};
// In seconds. As 600000 milliseconds it fits an int easily. The error text below spells the number
// out, and the command line has its own copy of the limit, so change them together.
constexpr double kMaxRegisterTimeout = 600;

// Deleters that let unique_ptr own what GLib allocates, each with the matching GLib free function.
// unique_ptr does not call them for null, so a failed look-up needs no special case.
struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct CharsFree {
    void operator()(gchar* text) const { g_free(text); }
};
// Frees the strings as well as the array that holds them.
struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};

// '\r' is included so that files with Windows line ends work: " mpd \r" has first 1 and last 3,
// which gives "mpd".
std::string trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// GKeyFile keeps no line numbers: the file is read again as lines, with the
// same grammar (groups, comments, key=value), to point at what is wrong.
class Lines
{
public:
    explicit Lines(const std::string& path)
    {
        // A file that cannot be opened yields no lines; both look-ups then return 0 and the
        // message names only the path.
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            fLines.push_back(line);
    }

    // The line of the last "key=" in the group (GKeyFile keeps the last),
    // or 0.
    int KeyLine(const std::string& group, const std::string& key) const
    {
        std::string current;
        int found = 0;
        for (size_t i = 0; i < fLines.size(); i++) {
            std::string line = trim(fLines[i]);
            if (line.empty() || line[0] == '#')
                continue;
            if (line[0] == '[') {
                // For "[Kiosk]" the bracket is at 6, so 5 characters are taken: "Kiosk". Without a
                // closing bracket the rest of the line is the name.
                current = line.substr(1, line.find(']') - 1);
                continue;
            }
            size_t equals = line.find('=');
            // There is no early return, so a later line with the same key replaces the earlier
            // one. The key is trimmed to match "Skin = dark" as "Skin".
            if (current == group && equals != std::string::npos &&
                trim(line.substr(0, equals)) == key)
                found = static_cast<int>(i) + 1;
        }
        return found;
    }

    // The first line the key-file grammar does not take, or 0.
    int FirstBadLine() const
    {
        for (size_t i = 0; i < fLines.size(); i++) {
            // Tested on the raw line and with its length, so a NUL byte inside the line counts as
            // bad too.
            if (!g_utf8_validate(fLines[i].data(), static_cast<gssize>(fLines[i].size()), nullptr))
                return static_cast<int>(i) + 1;
            std::string line = trim(fLines[i]);
            if (line.empty() || line[0] == '#')
                continue;
            // A group line has to end in ']' and any other line needs a '='; "[Kiosk" and "Backend
            // mpd" are both reported.
            if (line[0] == '[' ? line.back() != ']' : line.find('=') == std::string::npos)
                return static_cast<int>(i) + 1;
        }
        return 0;
    }

private:
    std::vector<std::string> fLines;
};

std::string where(const std::string& path, int line)
{
    return line > 0 ? path + ":" + std::to_string(line) : path;
}

// A path of the file: "~/" is the home folder, as people write it; other
// relative paths are relative to the file's folder.
std::filesystem::path absolute_from(const std::string& folder, const std::string& path)
{
    std::filesystem::path p(path);
    const char* home = std::getenv("HOME");
    // substr(2) drops the slash along with the tilde; joining with "/Music" would discard the home
    // folder, as an absolute right side replaces the left. With HOME=/home/u, "~/Music" becomes
    // "/home/u/Music". Without an absolute HOME, "~/" is taken as an ordinary relative folder
    // name.
    if (path.rfind("~/", 0) == 0 && home != nullptr && home[0] == '/')
        p = std::filesystem::path(home) / path.substr(2);
    else if (p.is_relative())
        p = std::filesystem::path(folder) / p;
    return p.lexically_normal();
}

} // namespace

// The single place for the spellings, as parse_backend compares against it. A new backend needs a
// case here and an entry in parse_backend's list; without the case it would be called "auto".
const char* backend_name(KioskBackend backend)
{
    switch (backend) {
    case KioskBackend::StandIn:
        return "standin";
    case KioskBackend::Mpd:
        return "mpd";
    case KioskBackend::Mpris:
        return "mpris";
    default:
        return "auto";
    }
}

// The match is exact, case included. *backend is left alone when nothing matches.
bool parse_backend(const std::string& text, KioskBackend* backend)
{
    for (KioskBackend b :
         {KioskBackend::Auto, KioskBackend::StandIn, KioskBackend::Mpd, KioskBackend::Mpris}) {
        if (text == backend_name(b)) {
            *backend = b;
            return true;
        }
    }
    return false;
}

std::string find_settings_file()
{
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_CONFIG_HOME");
    if (home != nullptr && home[0] == '/')
        folders.push_back(home);
    else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/')
        folders.push_back(std::string(user) + "/.config");
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // An empty variable counts as unset, so /etc/xdg is still searched.
    std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/etc/xdg";
    std::istringstream in(list);
    // Relative entries are to be ignored, as the base directory rules say.
    for (std::string folder; std::getline(in, folder, ':');)
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    for (const std::string& folder : folders) {
        std::string path = folder + "/tembra-control/kiosk.conf";
        std::error_code error;
        // The overload with an error code does not throw: a folder that cannot be looked into
        // counts as having no file, and the search goes on.
        if (std::filesystem::exists(path, error))
            return path;
    }
    return "";
}

// Values are stored as they are checked, so after a failure *settings may be partly changed and
// should be dropped.
bool load_settings_file(const std::string& path, KioskSettings* settings, std::string* error)
{
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    GError* raw = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw)) {
        std::unique_ptr<GError, ErrorFree> failure(raw);
        // Only a grammar error has a line to point at; failing to open or read the file is in
        // another error domain and gets the path alone.
        int line = failure->domain == G_KEY_FILE_ERROR ? Lines(path).FirstBadLine() : 0;
        *error = where(path, line) + ": " + failure->message;
        return false;
    }
    Lines lines(path);
    settings->file = path;
    const std::string folder = std::filesystem::path(path).parent_path().string();

    if (!g_key_file_has_group(file.get(), kGroup)) {
        *error = path + ": there is no [Kiosk] group";
        return false;
    }
    gsize count = 0;
    std::unique_ptr<gchar*, StrvFree> keys(
        g_key_file_get_keys(file.get(), kGroup, &count, nullptr));
    // Goes through the whole group before a value is used. Afterwards a null from GKeyFile can
    // only mean that the key is not set, which is what the text helper below relies on.
    for (gsize i = 0; i < count; i++) {
        std::string key = keys.get()[i];
        bool known = false;
        for (const char* k : kKeys)
            known = known || key == k;
        // A misspelt key would otherwise be ignored and leave its default in force without a word.
        if (!known) {
            *error = where(path, lines.KeyLine(kGroup, key)) + ": unknown setting '" + key + "'";
            return false;
        }
        // A value GKeyFile will not give (text that is not UTF-8, a bad escape).
        GError* bad = nullptr;
        std::unique_ptr<gchar, CharsFree> got(
            g_key_file_get_string(file.get(), kGroup, key.c_str(), &bad));
        if (!got) {
            std::unique_ptr<GError, ErrorFree> failure(bad);
            *error = where(path, lines.KeyLine(kGroup, key)) + ": " + key + ": " +
                     (failure ? failure->message : "unreadable value");
            return false;
        }
    }

    // False means that the key is not set, and *value then keeps what an earlier call put there;
    // use it only after true.
    auto text = [&](const char* key, std::string* value) {
        std::unique_ptr<gchar, CharsFree> got(
            g_key_file_get_string(file.get(), kGroup, key, nullptr));
        if (!got)
            return false;
        *value = trim(got.get());
        return true;
    };
    // Returns false in every case, so that a check can report and leave in one statement.
    auto fail = [&](const char* key, const std::string& what) {
        *error = where(path, lines.KeyLine(kGroup, key)) + ": " + what;
        return false;
    };

    std::string value;
    if (text("Backend", &value) && !parse_backend(value, &settings->backend))
        return fail("Backend", "Backend '" + value + "' is not one of auto, standin, mpd, mpris");
    // Asks for the key itself, so that "Playlist=" clears the list. GKeyFile splits at ';', and
    // blank entries are skipped: "a;;b" gives two.
    if (g_key_file_has_key(file.get(), kGroup, "Playlist", nullptr)) {
        gsize n = 0;
        std::unique_ptr<gchar*, StrvFree> list(
            g_key_file_get_string_list(file.get(), kGroup, "Playlist", &n, nullptr));
        settings->playlist.clear();
        for (gsize i = 0; list && i < n; i++) {
            std::string entry = trim(list.get()[i]);
            if (!entry.empty())
                settings->playlist.push_back(absolute_from(folder, entry).string());
        }
    }
    if (text("MpdAddress", &value)) {
        if (value.empty())
            return fail("MpdAddress", "MpdAddress is empty; leave it out to follow MPD_HOST");
        MpdTarget target;
        std::string why;
        // Parsed only to report a bad address with its line; the text is what gets stored, and
        // target is dropped.
        if (!MpdTarget::Parse(value, &target, &why))
            return fail("MpdAddress", why);
        settings->mpdAddress = value;
    }
    if (text("MprisName", &value))
        settings->mprisName = value;
    if (text("Skin", &value)) {
        if (value.empty())
            return fail("Skin", "Skin is empty; leave it out for the default skin");
        // A folder is taken relative to the file; a name is looked up by the face.
        settings->skin =
            value.find('/') != std::string::npos ? absolute_from(folder, value).string() : value;
    }
    if (text("RegisterTimeout", &value)) {
        char* end = nullptr;
        double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) ||
            seconds <= 0 || seconds > kMaxRegisterTimeout)
            return fail("RegisterTimeout",
                        "RegisterTimeout '" + value +
                            "' is not a number of seconds above 0 and up to 600");
        // "2.5" becomes 2500.
        settings->registerTimeoutMs = static_cast<int>(std::lround(seconds * 1000));
    }
    // "use" is stored explicitly, though it is also the default. The words are matched exactly.
    if (text("IfRunning", &value)) {
        if (value == "use")
            settings->replace = false;
        else if (value == "replace")
            settings->replace = true;
        else
            return fail("IfRunning", "IfRunning '" + value + "' is not 'use' or 'replace'");
    }
    return true;
}
