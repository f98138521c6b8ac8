// tembra-kiosk: the face and its player side in one step (see Kiosk.h).
#include "Kiosk.h"
#include "KioskOptions.h"
#include "KioskSettings.h"
#include "MpdTarget.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The programs beside this one once installed, else in the build tree.
std::string find_program(const std::vector<std::string>& relative)
{
    std::error_code error;
    // The link gives this program's real place, however it was started. If it cannot be read, the
    // error check in the loop rejects each candidate and the result is empty.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    for (const std::string& r : relative) {
        // From /b/launcher, "../player/tembra-player" becomes "/b/player/tembra-player". The order
        // of the list is the order of preference.
        fs::path candidate = (self.parent_path() / r).lexically_normal();
        if (!error && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

// Runs f in a child process and returns what it returns. The platform's
// transport, which the roster's look-ups start, leaves its socket behind
// when this process becomes another program; in a child it ends cleanly.
int in_child(const std::function<int()>& f)
{
    // Text still buffered at the fork would be written by both processes.
    std::fflush(stderr);
    pid_t pid = fork();
    // Without a child the work is still done, here in this process.
    if (pid < 0)
        return f();
    // exit, not _exit, so that exit handlers and static destructors run; the clean end depends on
    // them. Only the low 8 bits of the result reach the parent, so f should return small numbers
    // such as 0 and 1.
    if (pid == 0)
        std::exit(f());
    int status = 0;
    // A child ended by a signal has no exit status and is reported as 1, which the callers take as
    // failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

// Returns only when the program could not be started, so callers treat the next statement as the
// failure path.
void exec_command(const KioskCommand& command)
{
    for (const std::string& e : command.env) {
        // An entry without '=' removes the variable. Only the first '=' splits: "A=b=c" sets A to
        // "b=c".
        size_t equals = e.find('=');
        if (equals == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
    }
    std::vector<std::string> args = command.args;
    // The program goes in before the pointers are collected, since argv points into these strings:
    // args must not change from then until execv.
    args.insert(args.begin(), command.program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror(("tembra-kiosk: cannot run " + command.program).c_str());
}

} // namespace

// Settings are layered in a fixed order, each over the one before: built-in defaults, the file,
// TEMBRA_SKIN, the options.
int main(int argc, char** argv)
{
    KioskOptions options;
    std::string error;
    if (!parse_kiosk_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "tembra-kiosk: %s\nTry 'tembra-kiosk --help'.\n", error.c_str());
        return 2;
    }
    // Answered before the settings file is read, so a broken file cannot get in the way of the
    // help text.
    if (options.help) {
        std::fputs(kKioskUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tembra-kiosk %s\n", TEMBRA_VERSION);
        return 0;
    }

    KioskSettings settings;
    // A file named by --config must load, or the program ends with 2; finding none in the search
    // just leaves the defaults.
    std::string file = options.config.empty() ? find_settings_file() : options.config;
    if (!file.empty()) {
        if (!load_settings_file(file, &settings, &error)) {
            std::fprintf(stderr, "tembra-kiosk: %s\n", error.c_str());
            return 2;
        }
        // A password is safe in the file only while nobody else can read it.
        MpdTarget target;
        struct stat info {
        };
        // Done before the options are applied, so the address is the file's own. Mode 0640 & 077
        // leaves 040 and warns; 0600 leaves 0. It is only a warning and the start goes on.
        if (!settings.mpdAddress.empty() &&
            MpdTarget::Parse(settings.mpdAddress, &target, &error) && !target.password.empty() &&
            stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            kiosk_log(file + " holds an MPD password that other users can read: chmod 600 it");
    }
    // The environment's skin is over the file's, an option over both.
    if (const char* skin = std::getenv("TEMBRA_SKIN"); skin != nullptr && *skin != '\0')
        settings.skin = skin;
    apply_kiosk_options(options, &settings);

    std::string player = find_program({"tembra-player", "../player/tembra-player"});
    std::string face = find_program({TEMBRA_KIOSK_TO_FACE, "../src/tembra-control"});
    // Both programs are required, even in the modes that run just one.
    if (player.empty() || face.empty()) {
        kiosk_log(std::string("cannot find ") +
                  (player.empty() ? "tembra-player" : "tembra-control") + " beside this program");
        return 1;
    }

    KioskCommand faceCommand = face_command(settings, face);
    if (options.mode == KioskMode::FaceOnly) {
        // The child can hand back only a small status, so the pid is reduced to found or not.
        if (in_child([&] { return wait_for_player(settings.registerTimeoutMs) > 0 ? 0 : 1; }) != 0)
            kiosk_log("no player side registered within the wait: starting the face anyway");
        exec_command(faceCommand);
        return 1;
    }

    // player_command needs a definite backend, so Auto is settled first, in a copy.
    KioskSettings resolved = settings;
    resolved.backend = resolve_backend(settings);
    KioskCommand playerCommand;
    if (!player_command(resolved, player, &playerCommand, &error)) {
        kiosk_log((settings.file.empty() ? "" : settings.file + ": ") + error);
        return 2;
    }
    if (options.mode == KioskMode::PlayerOnly) {
        if (settings.replace && in_child([] {
                                    pid_t other = registered_player();
                                    // No registered player side counts as success; 1 is returned
                                    // only when one is there and does not go away.
                                    return other < 0 || replace_running_player(other) ? 0 : 1;
                                }) != 0)
            return 1;
        exec_command(playerCommand);
        return 1;
    }
    // The commands are moved into the Kiosk and must not be used here afterwards.
    Kiosk kiosk(std::move(playerCommand), std::move(faceCommand), settings.registerTimeoutMs,
                settings.replace);
    return kiosk.Run();
}
