/*
 * Turns the command line into a KioskOptions and lays it over settings that came from elsewhere.
 * The parser only records what was given: optional fields stay unset for options that were left
 * out, so apply_kiosk_options can tell "not given" from "given as empty". The parser runs first,
 * because its result names the settings file to read; apply_kiosk_options runs after that file is
 * loaded, so that the options win. Bad values stop the parse at once with one message in *error.
 */
#include "KioskOptions.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <getopt.h>

const char kKioskUsage[] =
    "Usage: tembra-kiosk [options]\n"
    "Starts the player side (tembra-player) with the chosen backend, waits until it has\n"
    "registered, then starts the face (tembra-control). When the face quits it ends the\n"
    "player side it started. A player side or face that dies is started again, after a\n"
    "growing pause. Settings are read from tembra-control/kiosk.conf in $XDG_CONFIG_HOME,\n"
    "then in $XDG_CONFIG_DIRS (~/.config, /etc/xdg); options override them.\n"
    "\n"
    "Options:\n"
    "  --backend NAME          auto (default), standin, mpd or mpris\n"
    "  --playlist PATH         the stand-in's list, folder or file (may be repeated)\n"
    "  --mpd-address ADDRESS   MPD's HOST[:PORT], socket or @abstract name; give a\n"
    "                          password in MPD_HOST instead, as password@host\n"
    "  --mpris-name NAME       follow only org.mpris.MediaPlayer2.NAME (or a prefix)\n"
    "  --skin NAME|FOLDER      the face's skin (default: TEMBRA_SKIN, else default)\n"
    "  --register-timeout SEC  how long to wait for the player side (default 5)\n"
    "  --replace               end a player side that runs already but was not started\n"
    "                          here; without it, the face shows that one\n"
    "  --config FILE           read the settings from FILE only\n"
    "  --player-only           run the player side alone, in place of this program\n"
    "  --face-only             wait for a player side, then run the face in its place\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Exit status: 0 when the face quit (or on SIGTERM), 1 when a program could not be\n"
    "kept running, 2 for a bad option or setting.\n";

namespace
{

// Starts at 256, above every character value, so that no long option can be mistaken for 'h', or
// for the ':' and '?' that getopt_long returns on errors.
enum Option {
    kBackend = 256,
    kPlaylist,
    kMpdAddress,
    kMprisName,
    kSkin,
    kRegisterTimeout,
    kReplace,
    kConfig,
    kPlayerOnly,
    kFaceOnly,
    kHelp,
    kVersion
};

// With a null flag pointer getopt_long returns the last column, which the switch below tests. The
// all-zero row ends the table and must stay last. getopt_long also takes unambiguous shortenings:
// "--playl" is --playlist, while "--play" could be --player-only too and is refused. A new option
// can therefore make a shortening in use ambiguous.
const option kOptions[] = {
    {"backend", required_argument, nullptr, kBackend},
    {"playlist", required_argument, nullptr, kPlaylist},
    {"mpd-address", required_argument, nullptr, kMpdAddress},
    {"mpris-name", required_argument, nullptr, kMprisName},
    {"skin", required_argument, nullptr, kSkin},
    {"register-timeout", required_argument, nullptr, kRegisterTimeout},
    {"replace", no_argument, nullptr, kReplace},
    {"config", required_argument, nullptr, kConfig},
    {"player-only", no_argument, nullptr, kPlayerOnly},
    {"face-only", no_argument, nullptr, kFaceOnly},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

} // namespace

// On failure *options keeps what was read before the bad argument, so a caller should use it only
// after true.
bool parse_kiosk_options(int argc, char** argv, KioskOptions* options, std::string* error)
{
    // getopt keeps its place in globals: start afresh, and print nothing.
    optind = 0;
    opterr = 0;
    for (;;) {
        int index = 0;
        // '+' stops at the first argument that is not an option instead of reordering argv. The
        // ':' after it makes a missing value come back as ':' and not '?', which the default case
        // needs to word its message.
        int c = getopt_long(argc, argv, "+:h", kOptions, &index);
        if (c == -1)
            break;
        // optarg is null for options that take no value. "--skin=" gives an empty string, not a
        // missing value, hence the checks for empty below.
        std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case kBackend: {
            KioskBackend backend;
            if (!parse_backend(value, &backend)) {
                *error = "--backend '" + value + "' is not one of auto, standin, mpd, mpris";
                return false;
            }
            options->backend = backend;
            break;
        }
        case kPlaylist:
            if (value.empty()) {
                *error = "--playlist needs a path";
                return false;
            }
            // Relative paths count from the current folder: "../music" given in /home/u is kept as
            // "/home/music". Each --playlist adds one entry.
            options->playlist.push_back(std::filesystem::absolute(value).lexically_normal());
            break;
        case kMpdAddress:
            if (value.empty()) {
                *error = "--mpd-address needs an address; leave it out to follow MPD_HOST";
                return false;
            }
            // Only emptiness is checked here; an address that does not parse is reported later, by
            // player_command.
            options->mpdAddress = value;
            break;
        case kMprisName:
            // Empty is accepted on purpose: it is still a given value, so it overrides a name from
            // the file and means any player.
            options->mprisName = value;
            break;
        case kSkin:
            if (value.empty()) {
                *error = "--skin needs a name or a folder";
                return false;
            }
            // A slash marks a folder: "./dark" becomes an absolute path, while "dark" stays a name
            // for the face to look up.
            options->skin = value.find('/') != std::string::npos
                                ? std::filesystem::absolute(value).lexically_normal().string()
                                : value;
            break;
        case kRegisterTimeout: {
            char* end = nullptr;
            double seconds = std::strtod(value.c_str(), &end);
            // The empty test is needed because strtod then leaves end on the terminator, as if all
            // had been read. "5s" fails on the leftover 's', and "inf" and "nan", which strtod
            // accepts, fail on isfinite.
            if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > 600) {
                *error = "--register-timeout '" + value +
                         "' is not a number of seconds above 0 and up to 600";
                return false;
            }
            options->registerTimeoutMs = static_cast<int>(std::lround(seconds * 1000));
            break;
        }
        case kReplace:
            options->replace = true;
            break;
        case kConfig:
            if (value.empty()) {
                *error = "--config needs a file";
                return false;
            }
            options->config = value;
            break;
        case kPlayerOnly:
            // The two mode options share one field, so the last one given wins.
            options->mode = KioskMode::PlayerOnly;
            break;
        case kFaceOnly:
            options->mode = KioskMode::FaceOnly;
            break;
        case 'h':
        case kHelp:
            // Parsing goes on, so a bad option after --help is still an error.
            options->help = true;
            break;
        case kVersion:
            options->version = true;
            break;
        default: {
            // For a long option getopt_long has already stepped past the argument, so the one
            // before optind is the culprit.
            std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
            *error =
                c == ':' ? "option '" + bad + "' needs a value" : "unknown option '" + bad + "'";
            return false;
        }
        }
    }
    // Because of the '+', "foo --help" stops at "foo" and is refused without --help being seen.
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return false;
    }
    return true;
}

// The mode, config, help and version fields are not settings and are left to the caller.
void apply_kiosk_options(const KioskOptions& options, KioskSettings* settings)
{
    if (options.backend)
        settings->backend = *options.backend;
    // The list replaces the file's list as a whole; the two are not joined.
    if (!options.playlist.empty())
        settings->playlist = options.playlist;
    if (options.mpdAddress)
        settings->mpdAddress = *options.mpdAddress;
    if (options.mprisName)
        settings->mprisName = *options.mprisName;
    if (options.skin)
        settings->skin = *options.skin;
    if (options.registerTimeoutMs)
        settings->registerTimeoutMs = *options.registerTimeoutMs;
    // Can only switch replacing on: IfRunning=replace in the file cannot be undone by an option.
    if (options.replace)
        settings->replace = true;
}
