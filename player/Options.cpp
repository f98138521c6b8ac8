#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* const kPlayerUsage =
    "Usage: tembra-player [options] [playlist.m3u|playlist.pls|folder|audio file ...]\n"
    "A stand-in player: answers the control face's hand-shake, status requests,\n"
    "transport commands and playlist queries. Without files it plays a demo list.\n"
    "\n"
    "Options:\n"
    "  --entry N            start at entry N (counted from 0)\n"
    "  --position MS        start MS milliseconds into that entry\n"
    "  --state STATE        start playing, paused or stopped (default: playing)\n"
    "  --frozen             keep the playback position still\n"
    "  --log FILE           write every received message to FILE, one JSON line each\n"
    "  --entries N          use a synthetic list of N entries instead of the demo list\n"
    "  --help               show this text\n";

namespace {

bool ParseNumber(const char* text, int32* value)
{
    if (text == nullptr || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < 0 || number > INT32_MAX)
        return false;
    *value = static_cast<int32>(number);
    return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, PlayerOptions* options, std::string* error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options->paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            continue;
        }
        if (arg == "--frozen") {
            options->frozen = true;
            continue;
        }

        // The rest take a value, as "--opt value" or "--opt=value".
        std::string name = arg;
        std::string value;
        bool haveValue = false;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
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
            value = argv[++i];
        }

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
            if (value.empty()) {
                *error = "option '--log' needs a file name";
                return false;
            }
            options->logPath = value;
        }
    }
    if (options->syntheticEntries >= 0 && !options->paths.empty()) {
        *error = "'--entries' and playlist files exclude each other";
        return false;
    }
    if (options->syntheticEntries > 10000000) {
        *error = "'--entries' takes at most 10000000";
        return false;
    }
    return true;
}
