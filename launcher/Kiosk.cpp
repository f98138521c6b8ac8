/*
 * Runs a player program and a face program as child processes and keeps both alive until the face
 * quits or a signal asks for the end. Free functions turn the settings into commands, resolve the
 * automatic backend and ask the roster which process holds the player signature. Run is a single
 * loop around poll: a signalfd reports dead children and requests to stop, and optional time
 * points say when to restart, to stop waiting for registration or to look again at a player
 * started elsewhere. The face normally waits until the player has registered or its time is up.
 */
#include "Kiosk.h"

#include "AutoChoice.h"
#include "MpdTarget.h"

#include <App.h>
#include <Roster.h>
#include <Tembra_Signature.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

using namespace std::chrono_literals;

// A program that dies sooner than this after its start counts towards
// giving up; one that ran longer starts the count afresh.
constexpr auto kSoon = 10s;
// The fifth counted death ends the kiosk, so at most four restarts come before it in one run of
// failures.
constexpr int kMaxFailures = 5;
// Doubles with each counted death: 0.5 s, 1 s, 2 s, 4 s; the fifth death gives up instead of
// pausing.
constexpr auto kFirstPause = 500ms;
// Caps the doubling in Died, and is also the whole pause after a failed fork in StartPlayer.
constexpr auto kLongestPause = 30s;
// How long an ended program may take before it is killed.
constexpr int kStopTimeoutMs = 5000;
constexpr auto kRegisterPoll = 20ms;
// A player started elsewhere is no child of this process, so no SIGCHLD tells of its end and the
// roster has to be asked again at this interval.
constexpr auto kForeignPoll = 1s;
constexpr int kProbeTimeoutMs = 1000;

// Uses %g so that whole and broken values both read well: 500 ms gives "0.5 s", 30000 ms gives "30
// s".
std::string seconds(std::chrono::milliseconds pause)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(pause.count()) / 1000);
    return text;
}

// Expects a status from waitpid for a child that has ended. Death by signal 11 on x86 reads
// "signal SIGSEGV", a normal end "exit status 1"; a signal without an abbreviation is shown by its
// number.
std::string describe_status(int status)
{
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return std::string("signal ") +
               (name != nullptr ? std::string("SIG") + name : std::to_string(sig));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The one set shared by Run, which blocks these signals to read them from a signalfd, and by
// Start, which unblocks them in the child. A signal added here is handled in both places, and Run
// treats anything but SIGCHLD as a request to end.
sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

// The environment with overrides ("NAME=value"; "NAME" alone removes it).
std::vector<std::string> environment_with(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        // Names are compared whole, up to the first '=', so an override for MPD_HOST leaves
        // MPD_HOST_X alone. Dropping the inherited entry first keeps a name from appearing twice.
        bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            return name_of(o) == name_of(entry);
        });
        if (!replaced)
            env.push_back(entry);
    }
    for (const std::string& o : overrides)
        if (o.find('=') != std::string::npos)
            env.push_back(o);
    return env;
}

// Waits up to timeoutMs for pid (a child) to end; its status, or -1.
int wait_child(pid_t pid, int timeoutMs)
{
    int status = 0;
    // glibc 2.36 declares pidfd_open without C linkage: call it directly.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        // A pidfd becomes readable when its process ends, even if that happened before the poll.
        // This only waits; the child stays a zombie until waitpid below collects it.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, timeoutMs);
        close(fd);
    }
    // WNOHANG returns 0 for a child that still runs, which becomes -1 here. Any other result means
    // the child is reaped and its pid must not be signalled again.
    pid_t got = waitpid(pid, &status, WNOHANG);
    return got == pid ? status : -1;
}

} // namespace

void kiosk_log(const std::string& line)
{
    std::fprintf(stderr, "tembra-kiosk: %s\n", line.c_str());
    std::fflush(stderr);
}

bool player_command(const KioskSettings& settings, const std::string& program,
                    KioskCommand* command, std::string* error)
{
    command->program = program;
    command->args.clear();
    command->env.clear();
    switch (settings.backend) {
    case KioskBackend::Mpd: {
        MpdTarget target;
        if (!MpdTarget::Parse(settings.mpdAddress, &target, error))
            return false;
        command->args = {"--mpd"};
        // The address, password and all, travels in the environment,
        // never on a command line that every user can read.
        if (!settings.mpdAddress.empty()) {
            // With an empty address nothing is overridden, so the player inherits whatever
            // MPD_HOST and MPD_PORT the launcher was given.
            std::string host = target.host;
            if (!target.password.empty())
                host = target.password + "@" + host;
            command->env.push_back("MPD_HOST=" + host);
            // The bare name removes an inherited MPD_PORT, which would otherwise be combined with
            // a host it was never meant for.
            if (target.port != 0)
                command->env.push_back("MPD_PORT=" + std::to_string(target.port));
            else
                command->env.push_back("MPD_PORT");
        }
        command->describe = "mpd, MPD at " + target.Describe();
        return true;
    }
    case KioskBackend::Mpris:
        command->args = {settings.mprisName.empty() ? "--mpris" : "--mpris=" + settings.mprisName};
        command->describe = settings.mprisName.empty() ? "mpris, any player"
                                                       : "mpris, player " + settings.mprisName;
        return true;
    default:
        // By the usual convention "--" ends the options, so that a playlist path beginning with a
        // dash is still taken as a path.
        command->args = {"--"};
        command->args.insert(command->args.end(), settings.playlist.begin(),
                             settings.playlist.end());
        command->describe = settings.playlist.empty()
                                ? "standin, demo list"
                                : "standin, " + std::to_string(settings.playlist.size()) +
                                      (settings.playlist.size() == 1 ? " path" : " paths");
        return true;
    }
}

// Without a skin in the settings, a TEMBRA_SKIN already in the launcher's environment still
// reaches the face, since only overridden names are replaced.
KioskCommand face_command(const KioskSettings& settings, const std::string& program)
{
    KioskCommand command;
    command.program = program;
    if (!settings.skin.empty())
        command.env.push_back("TEMBRA_SKIN=" + settings.skin);
    command.describe = settings.skin.empty() ? "default skin" : "skin " + settings.skin;
    return command;
}

// Probes only for Auto and can block the caller for the probe's timeout. The address is parsed
// again just for the log lines; one that does not parse shows as "?" and also counts as no MPD
// answering.
KioskBackend resolve_backend(const KioskSettings& settings)
{
    if (settings.backend != KioskBackend::Auto)
        return settings.backend;
    PlayerPresence presence = probe_players(settings.mpdAddress, kProbeTimeoutMs);
    KioskBackend chosen = choose_auto(presence);
    MpdTarget target;
    std::string error;
    std::string mpd =
        MpdTarget::Parse(settings.mpdAddress, &target, &error) ? target.Describe() : "?";
    if (chosen == KioskBackend::Mpd)
        kiosk_log("auto: MPD answers at " + mpd + ": using mpd");
    else if (chosen == KioskBackend::Mpris)
        kiosk_log("auto: no MPD at " + mpd + ", but a session bus: using mpris");
    else
        kiosk_log("auto: no MPD at " + mpd + " and no session bus: using standin");
    return chosen;
}

// Folds every result of the roster that is not a positive team into -1, so callers can test for >
// 0 or < 0. Team ids serve as process ids here, which is why Run can compare them with
// fPlayer.pid.
pid_t registered_player()
{
    team_id team = be_roster->TeamFor(Tembra_Signature);
    return team > 0 ? static_cast<pid_t>(team) : -1;
}

// Asks at least once, even with a timeout of 0, and returns -1 if nothing has registered by the
// deadline. It sleeps in the calling thread; Run keeps a deadline of its own instead, so that it
// can still answer signals.
pid_t wait_for_player(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t pid = registered_player();
        if (pid > 0 || std::chrono::steady_clock::now() >= deadline)
            return pid;
        std::this_thread::sleep_for(kRegisterPoll);
    }
}

bool replace_running_player(pid_t pid)
{
    kiosk_log("a player side runs already (pid " + std::to_string(pid) +
              ", not started here): ending it, as asked");
    // ESRCH means the process has gone already, which is the wanted outcome; the loop below still
    // waits for the roster to drop it.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        kiosk_log("cannot end the player side " + std::to_string(pid) + ": " +
                  std::strerror(errno));
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    // This process is no child, so waitpid cannot be used and its registration is watched instead.
    // The loop also ends when another pid has taken the signature.
    while (registered_player() == pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kiosk_log("the player side " + std::to_string(pid) + " did not end within " +
                      seconds(std::chrono::milliseconds(kStopTimeoutMs)));
            return false;
        }
        std::this_thread::sleep_for(kRegisterPoll);
    }
    return true;
}

Kiosk::Kiosk(KioskCommand player, KioskCommand face, int registerTimeoutMs, bool replace)
    : fRegisterTimeoutMs(registerTimeoutMs), fReplace(replace)
{
    fPlayer.name = "the player side";
    fPlayer.command = std::move(player);
    fFace.name = "the face";
    fFace.command = std::move(face);
}

// False means that fork failed. A program that cannot be executed still counts as started, and
// shows up later as a child that ended with status 127.
bool Kiosk::Start(Child& child)
{
    // All strings and pointer arrays are built before fork, because allocating in the child could
    // hang on a lock held by another thread at that moment. The pointers refer into env and args,
    // which must stay unchanged until execve.
    std::vector<std::string> env = environment_with(child.command.env);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = child.command.args;
    args.insert(args.begin(), child.command.program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        kiosk_log(std::string("cannot start ") + child.name + ": " + std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        // A launcher that is killed takes its programs with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the launcher died between fork and prctl, no death signal will come; the changed
        // parent pid gives that away. The kernel ties this signal to the thread that forked, so
        // Start belongs on a thread that lives as long as the kiosk.
        if (getppid() != parent)
            _exit(1);
        // The signal mask survives both fork and execve. Left blocked, SIGTERM from Stop would
        // stay pending in the program and each stop would end in SIGKILL after the timeout.
        sigset_t all = handled_signals();
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        // execve does not search PATH, so the program must be given as a path.
        execve(argv[0], argv.data(), envp.data());
        // Only async-signal-safe calls here: the platform's transport runs a
        // thread in this process.
        const char text[] = "tembra-kiosk: cannot run the program\n";
        ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        _exit(127);
    }
    child.pid = pid;
    child.started = Clock::now();
    // A child with a live pid has no restart time; Run relies on this when it works out how long
    // to sleep.
    child.restartAt.reset();
    kiosk_log(std::string("started ") + child.name + " (" + child.command.describe + "): pid " +
              std::to_string(pid));
    return true;
}

// Every way out clears restartAt or moves it into the future. A time left in the past would make
// Run poll with a zero timeout over and over.
void Kiosk::StartPlayer()
{
    // Another may have registered meanwhile: then that one is used.
    if (pid_t other = registered_player(); other > 0) {
        if (!fReplace || !replace_running_player(other)) {
            kiosk_log("a player side runs already (pid " + std::to_string(other) +
                      ", not started here): the face shows that one, not " +
                      fPlayer.command.describe + " (--replace ends it and starts this one)");
            fForeign = true;
            fNextForeignCheck = Clock::now() + kForeignPoll;
            fPlayer.restartAt.reset();
            return;
        }
    }
    fForeign = false;
    if (Start(fPlayer))
        fRegisterDeadline = Clock::now() + std::chrono::milliseconds(fRegisterTimeoutMs);
    else
        fPlayer.restartAt = Clock::now() + kLongestPause;
}

// Call it only after waitpid has reaped the child. It returns true with a restart scheduled, or
// false when the caller should stop the other program and leave.
bool Kiosk::Died(Child& child, int status)
{
    pid_t pid = child.pid;
    child.pid = -1;
    bool soon = Clock::now() - child.started < kSoon;
    // A death after a long run counts as the first, not as none: a program that ran an hour and
    // then dies quickly four times reaches five and is given up.
    child.failures = soon ? child.failures + 1 : 1;
    if (child.failures >= kMaxFailures) {
        kiosk_log(std::string(child.name) + " (pid " + std::to_string(pid) + ") ended with " +
                  describe_status(status) + ", " + std::to_string(child.failures) +
                  " times in a row soon after its start: giving up");
        return false;
    }
    auto pause = std::min<std::chrono::milliseconds>(kFirstPause * (1 << (child.failures - 1)),
                                                     kLongestPause);
    kiosk_log(std::string(child.name) + " (pid " + std::to_string(pid) + ") died (" +
              describe_status(status) + "): starting it again in " + seconds(pause));
    child.restartAt = Clock::now() + pause;
    return true;
}

// Can be called for a child that is not running: it then just cancels a pending restart. Otherwise
// it returns only once the child is reaped, so the pid cannot be signalled later after the system
// has reused it.
void Kiosk::Stop(Child& child)
{
    child.restartAt.reset();
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGTERM);
    int status = wait_child(child.pid, kStopTimeoutMs);
    if (status == -1) {
        kiosk_log(std::string(child.name) + " (pid " + std::to_string(child.pid) +
                  ") did not end within " + seconds(std::chrono::milliseconds(kStopTimeoutMs)) +
                  ": killing it");
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    }
    kiosk_log(std::string("ended ") + child.name + " (pid " + std::to_string(child.pid) + ")");
    child.pid = -1;
}

// The two are stopped one after the other, so with both ignoring SIGTERM this takes about twice
// kStopTimeoutMs.
void Kiosk::StopAll()
{
    Stop(fFace);
    Stop(fPlayer);
}

// Returns 0 when the face runs already, when it quits with status 0 or when a signal asks for the
// end, and 1 when something cannot be started or keeps dying.
int Kiosk::Run()
{
    // Blocking must come first: an unblocked SIGTERM would kill the launcher instead of waiting to
    // be read, and a child's early death could be missed.
    sigset_t set = handled_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) {
        kiosk_log(std::string("cannot watch signals: ") + std::strerror(errno));
        return 1;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{signals};

    // A second start (a click on the menu entry while the kiosk runs) has
    // nothing to do: a second face could not register.
    if (team_id running = be_roster->TeamFor(kFaceSignature); running > 0) {
        kiosk_log("the face runs already (pid " + std::to_string(running) + "): nothing to start");
        return 0;
    }
    StartPlayer();
    if (fPlayer.pid < 0 && !fForeign)
        return 1;
    // A player from elsewhere has registered already, so the face can start at once. With our own
    // player the loop starts it, once the deadline block below is satisfied.
    if (fForeign && !Start(fFace)) {
        StopAll();
        return 1;
    }

    for (;;) {
        auto now = Clock::now();
        if (fRegisterDeadline) {
            pid_t registered = registered_player();
            bool ours = registered > 0 && registered == fPlayer.pid;
            if (ours || now >= *fRegisterDeadline || fPlayer.pid < 0) {
                if (ours)
                    kiosk_log("the player side (pid " + std::to_string(registered) +
                              ") has registered");
                else if (fPlayer.pid > 0)
                    kiosk_log("the player side did not register within " +
                              seconds(std::chrono::milliseconds(fRegisterTimeoutMs)) +
                              ": starting the face anyway");
                fRegisterDeadline.reset();
                // After a player restart the face is usually still running, or has its own restart
                // pending; in both cases it must not be started a second time here.
                if (fFace.pid < 0 && !fFace.restartAt && !Start(fFace)) {
                    StopAll();
                    return 1;
                }
            }
        }
        if (fPlayer.pid < 0 && fPlayer.restartAt && now >= *fPlayer.restartAt)
            StartPlayer();
        if (fFace.pid < 0 && fFace.restartAt && now >= *fFace.restartAt && !Start(fFace)) {
            StopAll();
            return 1;
        }
        if (fForeign && now >= fNextForeignCheck) {
            fNextForeignCheck = now + kForeignPoll;
            if (registered_player() < 0) {
                kiosk_log("the player side that ran already has gone: starting " +
                          fPlayer.command.describe);
                StartPlayer();
            }
        }

        // Sleep until the next thing to do, or a signal.
        auto next = now + 24h;
        // Registration sends no signal to this loop, so it wakes every kRegisterPoll to ask the
        // roster until the deadline is settled.
        if (fRegisterDeadline)
            next = std::min({next, now + kRegisterPoll, *fRegisterDeadline});
        if (fPlayer.restartAt)
            next = std::min(next, *fPlayer.restartAt);
        if (fFace.restartAt)
            next = std::min(next, *fFace.restartAt);
        if (fForeign)
            next = std::min(next, fNextForeignCheck);
        // The cast drops fractions of a millisecond, so the loop may wake slightly early and go
        // round again until the time is reached. The clamp matters for times already past: a
        // negative timeout would make poll wait forever.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        pollfd p{signals, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::clamp<long long>(wait, 0, 1 << 30))) <= 0)
            continue;
        signalfd_siginfo info{};
        if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (info.ssi_signo != SIGCHLD) {
            const char* name = sigabbrev_np(static_cast<int>(info.ssi_signo));
            kiosk_log(std::string("SIG") + (name != nullptr ? name : "?") + ": ending both");
            StopAll();
            return 0;
        }
        // One SIGCHLD may stand for several children.
        int status = 0;
        // Children are reaped until none is left that has ended. A pid that is neither the face
        // nor the player is reaped and ignored.
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            if (pid == fFace.pid) {
                // Only a clean exit of the face counts as the user quitting. Any other end of the
                // face, and any end of the player, even with status 0, goes through Died and its
                // restart count.
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    fFace.pid = -1;
                    kiosk_log(fPlayer.pid > 0 ? "the face quit: ending the player side"
                                              : "the face quit");
                    Stop(fPlayer);
                    return 0;
                }
                if (!Died(fFace, status)) {
                    Stop(fPlayer);
                    return 1;
                }
            } else if (pid == fPlayer.pid) {
                // The deadline belonged to the player that has just died; the next successful
                // StartPlayer sets a new one.
                fRegisterDeadline.reset();
                if (!Died(fPlayer, status)) {
                    Stop(fFace);
                    return 1;
                }
            }
        }
    }
}
