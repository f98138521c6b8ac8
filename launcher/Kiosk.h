// Kiosk: the launcher's supervisor. It starts the player side, waits
// (bounded) until it has registered, starts the face, and keeps both up:
// a program that dies is started again after a pause that doubles with each
// death in a row (0.5 s up to 30 s), and one that keeps dying soon after its
// start is given up. When the face quits (exit status 0) the player side it
// started is ended and Run returns. SIGTERM, SIGINT and SIGHUP end both.
// Every event is one line on stderr, prefixed "tembra-kiosk: ".
//
// A player side that runs already and was not started here is used as it
// is (and said so), or ended first when the settings ask to replace it.
//
// One thread: the one that calls Run; it must be the process's only thread,
// as the children are forked from it.
#pragma once

#include "KioskSettings.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program and what it is started with.
struct KioskCommand {
    std::string program;
    std::vector<std::string> args;
    // "NAME=value" over this process's environment.
    std::vector<std::string> env;
    // What the event lines call it ("mpd, MPD at localhost:6600").
    std::string describe;
};

// The player side's command for settings whose backend is not Auto; false
// with *error for an address that does not parse.
bool player_command(const KioskSettings& settings, const std::string& program,
                    KioskCommand* command, std::string* error);
KioskCommand face_command(const KioskSettings& settings, const std::string& program);

// Resolves Auto by what is there now, saying what it chose on stderr.
KioskBackend resolve_backend(const KioskSettings& settings);

// The pid of the registered player side, or -1.
pid_t registered_player();
// Waits up to timeoutMs for a player side to register; its pid or -1.
pid_t wait_for_player(int timeoutMs);
// Ends a player side not started here: SIGTERM, then waits for its
// registration to go. False when it does not within the bound.
bool replace_running_player(pid_t pid);

void kiosk_log(const std::string& line);

class Kiosk
{
public:
    Kiosk(KioskCommand player, KioskCommand face, int registerTimeoutMs, bool replace);
    Kiosk(const Kiosk&) = delete;
    Kiosk& operator=(const Kiosk&) = delete;

    // The exit status: 0 when the face quit or a signal ended the launcher,
    // 1 when a program could not be started or kept running.
    int Run();

private:
    using Clock = std::chrono::steady_clock;

    struct Child {
        const char* name; // "the player side", "the face"
        KioskCommand command;
        pid_t pid = -1;
        Clock::time_point started;
        std::optional<Clock::time_point> restartAt;
        int failures = 0; // deaths in a row, each soon after its start
    };

    bool Start(Child& child);
    void StartPlayer();
    // false: give up.
    bool Died(Child& child, int status);
    void Stop(Child& child);
    void StopAll();

    Child fPlayer;
    Child fFace;
    const int fRegisterTimeoutMs;
    const bool fReplace;
    // Waiting for the player side just started to register.
    std::optional<Clock::time_point> fRegisterDeadline;
    // A player side not started here is in use; checked now and then.
    bool fForeign = false;
    Clock::time_point fNextForeignCheck;
};
