#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Nothing ties this text to ParseOptions: an option or default changed there has to be changed
// here by hand.
const char* const kPlayerUsage =
    "Usage: tembra-player [options] [playlist.m3u|playlist.pls|folder|audio file ...]\n"
    "       tembra-player --mpd [HOST[:PORT]] [--log FILE]\n"
    "       tembra-player --mpris [NAME] [--log FILE]\n"
    "The player side of the control face: answers its hand-shake, status requests,\n"
    "transport commands and playlist queries.\n"
    "\n"
    "By default it is a stand-in player that plays no audio: without files it plays\n"
    "a demo list. With --mpd it drives MPD: the face then shows and controls MPD's\n"
    "queue. Without HOST it follows MPD_HOST and MPD_PORT (password@host, a socket\n"
    "path or @abstract name; default localhost:6600). With --mpris it drives a desktop\n"
    "player on the session bus: org.mpris.MediaPlayer2.NAME (NAME may be a prefix);\n"
    "without NAME the one that plays, else the one seen last.\n"
    "\n"
    "Options:\n"
    "  --mpd [HOST[:PORT]]  drive MPD instead of the stand-in\n"
    "  --mpris [NAME]       drive a desktop player over MPRIS instead of the stand-in\n"
    "  --log FILE           write every received message to FILE, one JSON line each\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Stand-in options:\n"
    "  --entry N            start at entry N (counted from 0)\n"
    "  --position MS        start MS milliseconds into that entry\n"
    "  --state STATE        start playing, paused or stopped (default: playing)\n"
    "  --frozen             keep the playback position still\n"
    "  --entries N          use a synthetic list of N entries instead of the demo list\n"
    "  --editable           for tests: take edits of the list as scripting\n"
    "                       requests on \"Entry\" of \"Playlist\": B_CREATE_PROPERTY\n"
    "                       inserts at the index (\"title\", \"filename\", \"time\"),\n"
    "                       B_DELETE_PROPERTY removes, B_SET_PROPERTY with int32\n"
    "                       \"to\" moves the entry there\n"
    "\n"
    "Playlist files named are read again when they change.\n";

namespace {

// Accepts a decimal number from 0 to INT32_MAX that fills the whole text; *value is written only
// on success.
bool ParseNumber(const char* text, int32* value)
{
    if (text == nullptr || *text == '\0')
        return false;
    // strtoll leaves errno alone when it succeeds, so an older error would otherwise make a good
    // number look out of range.
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text, &end, 10);
    // The number is read as long long so that 2147483648 is seen as too big rather than cut to
    // int32. *end catches trailing text: "12x" stops at the x.
    if (errno != 0 || *end != '\0' || number < 0 || number > INT32_MAX)
        return false;
    *value = static_cast<int32>(number);
    return true;
}

}  // namespace

// Expects a freshly made *options, since only what is given gets written. On false the struct may
// be partly filled; on true *error is untouched.
bool ParseOptions(int argc, const char* const* argv, PlayerOptions* options, std::string* error)
{
    bool optionsEnded = false;
    bool mpdGiven = false, mprisGiven = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A lone "-" counts as a path, and so does an empty argument.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options->paths.push_back(arg);
            if (options->standInOption.empty())
                options->standInOption = "'" + arg + "'";
            continue;
        }
        if (arg == "--") {
            // Only the first "--" is swallowed. After it "--mpd", or a second "--", is a path.
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a bad option after --help still makes the whole call fail.
            options->help = true;
            continue;
        }
        if (arg == "--version") {
            options->version = true;
            continue;
        }
        if (arg == "--frozen" || arg == "--editable") {
            (arg == "--frozen" ? options->frozen : options->editable) = true;
            if (options->standInOption.empty())
                options->standInOption = "'" + arg + "'";
            continue;
        }
        // The address is optional: a following word that is not an option is it.
        if (arg == "--mpd" || arg.rfind("--mpd=", 0) == 0) {
            options->backend = BackendKind::Mpd;
            mpdGiven = true;
            // The separate form takes the next word whatever it looks like: "--mpd list.m3u" makes
            // list.m3u the address. The 6 is the length of "--mpd=".
            if (arg != "--mpd")
                options->mpdAddress = arg.substr(6);
            else if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0')
                options->mpdAddress = argv[++i];
            if (arg != "--mpd" && options->mpdAddress.empty()) {
                *error = "option '--mpd=' needs an address; give '--mpd' alone to follow MPD_HOST";
                return false;
            }
            continue;
        }
        if (arg == "--mpris" || arg.rfind("--mpris=", 0) == 0) {
            options->backend = BackendKind::Mpris;
            mprisGiven = true;
            if (arg != "--mpris")
                options->mprisName = arg.substr(8);
            else if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0')
                options->mprisName = argv[++i];
            if (arg != "--mpris" && options->mprisName.empty()) {
                *error = "option '--mpris=' needs a name; give '--mpris' alone to follow any player";
                return false;
            }
            continue;
        }

        // The rest take a value, as "--opt value" or "--opt=value".
        std::string name = arg;
        std::string value;
        bool haveValue = false;
        // Split at the first '=', so "--log=a=b" names the file "a=b".
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        // Checked before a value is fetched, so an unknown option is reported as such even when it
        // comes last. "--frozen=1" ends here too, as the flags match only without a value.
        if (name != "--entry" && name != "--position" && name != "--state" && name != "--log"
            && name != "--entries") {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= argc) {
                *error = "option '" + name + "' needs a value";
                return false;
            }
            // Taken even when it starts with '-': "--entry -5" reaches ParseNumber and gets the
            // range message.
            value = argv[++i];
        }

        // --log works with every backend, so it must not count against --mpd or --mpris.
        if (name != "--log" && options->standInOption.empty())
            options->standInOption = "'" + name + "'";
        if (name == "--entry" || name == "--position" || name == "--entries") {
            int32 number;
            if (!ParseNumber(value.c_str(), &number)) {
                *error = "option '" + name + "' needs a whole number from 0 to 2147483647, not '"
                    + value + "'";
                return false;
            }
            if (name == "--entry")
                options->entry = number;
            else if (name == "--position")
                options->positionMs = number;
            else
                options->syntheticEntries = number;
        } else if (name == "--state") {
            if (value == "playing")
                options->state = PlayState::Playing;
            else if (value == "paused")
                options->state = PlayState::Paused;
            else if (value == "stopped")
                options->state = PlayState::Stopped;
            else {
                *error = "option '--state' takes playing, paused or stopped, not '" + value + "'";
                return false;
            }
        } else {
            // An empty logPath is also the default, so "--log=" would look like no --log at all.
            if (value.empty()) {
                *error = "option '--log' needs a file name";
                return false;
            }
            options->logPath = value;
        }
    }
    if (options->backend == BackendKind::Mpd && !options->standInOption.empty()) {
        *error = "'--mpd' takes the playlist and state from MPD; " + options->standInOption
            + " is for the stand-in player";
        return false;
    }
    // The backend field keeps only the last choice, hence the two flags.
    if (mpdGiven && mprisGiven) {
        *error = "'--mpd' and '--mpris' exclude each other";
        return false;
    }
    if (options->backend == BackendKind::Mpris && !options->standInOption.empty()) {
        *error = "'--mpris' takes the playlist and state from the player; " + options->standInOption
            + " is for the stand-in player";
        return false;
    }
    // -1 means not asked for, so even "--entries 0" conflicts with a path.
    if (options->syntheticEntries >= 0 && !options->paths.empty()) {
        *error = "'--entries' and playlist files exclude each other";
        return false;
    }
    // ParseNumber lets through anything up to 2147483647; the tighter limit is set here, with
    // 10000000 itself still accepted.
    if (options->syntheticEntries > 10000000) {
        *error = "'--entries' takes at most 10000000";
        return false;
    }
    return true;
}
