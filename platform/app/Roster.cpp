/*
 * Finds, registers and launches applications by signature. Registrations are kept in the
 * transport's directory, and a lookup probes the registered team, dropping the entry when that
 * team is gone. Changes to registrations are made under RosterLock, while the first read of a
 * lookup is not. Launch combines these parts: it looks for a running instance, takes the program
 * from the app registry, starts it detached and, if there is an initial message, polls the roster
 * until the new process has registered.
 */
#include <Roster.h>

#include <Message.h>
#include <Messenger.h>

#include "app/RosterPrivate.h"
#include "transport/RosterFiles.h"
#include "transport/RuntimeDir.h"
#include "transport/Transport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const BRoster kRoster;

// Enough for a live team to accept; a stopped one only makes us wait this.
const bigtime_t kProbeTimeout = 200000;
// How long Launch waits for a started program to register before it hands
// over the initial message.
const bigtime_t kLaunchRegisterTimeout = 5000000;

using BPrivate::Registration;

// Both parts must match, because a process id can be reused after its process ends; the instance
// tells the two apart.
bool is_self(const Registration& reg)
{
    return reg.team == BPrivate::current_team() && reg.instance == BPrivate::current_instance();
}

// Removes a registration whose team is gone, unless it changed meanwhile.
void remove_stale(const std::string& dir, const Registration& reg)
{
    BPrivate::RosterLock lock(dir);
    if (!lock.IsLocked())
        return;
    // The socket is unlinked only if the registration was removed, so an entry that has since
    // changed keeps its files.
    if (BPrivate::remove_registration(dir, reg) == B_OK)
        ::unlink((dir + "/" + BPrivate::team_socket_name(reg.team, reg.instance)).c_str());
}

// Uses lstat, so a symbolic link fails either type test. The mask 022 covers write permission for
// group and others: mode 0644 passes, while 0664 leaves 020 and is refused.
bool trusted_path(const std::string& path, bool wantDir)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    // Only we may have written what decides which program runs.
    return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// The program the app registry lists for signature: one "signature<TAB>
// absolute path" per line in $XDG_CONFIG_HOME/tembra/apps.
status_t registered_program(const char* signature, std::string* program)
{
    std::string config;
    const char* xdg = ::getenv("XDG_CONFIG_HOME");
    const char* home = ::getenv("HOME");
    // Only absolute paths count. A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
    if (xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else if (home != nullptr && home[0] == '/')
        config = std::string(home) + "/.config";
    else
        return B_NAME_NOT_FOUND;
    std::string folder = config + "/tembra";
    std::string file = folder + "/apps";
    if (!trusted_path(folder, true) || !trusted_path(file, false))
        return B_NAME_NOT_FOUND;
    // O_NOFOLLOW makes the open fail if the file has become a symbolic link since the check above.
    BPrivate::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return B_NAME_NOT_FOUND;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reading stops once 1 MiB has been collected, which bounds the memory used for an oversized
    // file.
    while ((n = ::read(fd.Get(), buffer, sizeof(buffer))) > 0 && text.size() < (1u << 20))
        text.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    // A last line without a newline ends at the text's size. For a text of 3 characters with no
    // newline, end is 3 and start becomes 4, which ends the loop.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        // The first line that matches decides. If its path is unusable the launch fails, and later
        // lines for the same signature are not tried.
        if (!BPrivate::signature_equal(line.substr(0, tab), signature))
            continue;
        std::string path = line.substr(tab + 1);
        struct stat st;
        if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0
            || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
            return B_LAUNCH_FAILED;
        *program = path;
        return B_OK;
    }
    return B_NAME_NOT_FOUND;
}

// Starts program detached (double fork, so it is never our zombie) and
// gives its process id. Only async-signal-safe calls run after fork.
status_t spawn_detached(const std::string& program, pid_t* out)
{
    // The first pipe carries the grandchild's process id back from the middle process; the second
    // carries errno if exec fails. Both are close-on-exec, so the started program doesn't inherit
    // them.
    int pidPipe[2];
    int errPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0)
        return B_LAUNCH_FAILED;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return B_LAUNCH_FAILED;
    }
    BPrivate::UniqueFd pidRead(pidPipe[0]), pidWrite(pidPipe[1]);
    BPrivate::UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
    // Prepared before the fork, since building strings afterwards could allocate memory.
    const char* path = program.c_str();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    pid_t child = ::fork();
    if (child < 0)
        return B_LAUNCH_FAILED;
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execv(path, argv);
            // Saved at once, before another call can overwrite errno.
            int error = errno;
            ssize_t ignored = ::write(errPipe[1], &error, sizeof(error));
            (void)ignored;
            ::_exit(127);
        }
        ssize_t ignored = ::write(pidPipe[1], &grandchild, sizeof(grandchild));
        (void)ignored;
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    // The parent must give up its own write ends, or the reads below would never see end of file.
    pidWrite.Reset();
    errWrite.Reset();
    int status = 0;
    // Reaps the middle process, retrying when a signal interrupts the wait. The grandchild is not
    // our child, so it needs no wait here.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t grandchild = -1;
    // If the second fork failed, the middle process sent -1, which the test for a positive id
    // catches.
    if (::read(pidRead.Get(), &grandchild, sizeof(grandchild)) != sizeof(grandchild)
        || grandchild <= 0)
        return B_LAUNCH_FAILED;
    // The error pipe closes without data once exec succeeded.
    int error = 0;
    // Blocks until exec succeeds or fails. Success gives a read of 0 bytes; a full int means exec
    // failed and the grandchild is exiting.
    if (::read(errRead.Get(), &error, sizeof(error)) == sizeof(error))
        return B_LAUNCH_FAILED;
    *out = grandchild;
    return B_OK;
}

}  // namespace

const BRoster* be_roster = &kRoster;

namespace BPrivate {

// *out is written only on B_OK. Apart from a null or empty signature, failures are reported as
// B_NAME_NOT_FOUND.
status_t roster_find(const char* signature, Registration* out)
{
    if (signature == nullptr || signature[0] == '\0')
        return B_BAD_VALUE;
    Transport& transport = Transport::Default();
    if (transport.InitCheck() != B_OK)
        return B_NAME_NOT_FOUND;
    const std::string& dir = transport.Dir();
    Registration reg;
    status_t status = read_registration(dir, signature, &reg);
    if (status == B_BAD_DATA) {
        // Not ours to trust: no application is registered under it.
        RosterLock lock(dir);
        Registration again;
        // Read again under the lock, because the first read was made without it and a valid
        // registration may have been written in between.
        if (lock.IsLocked() && read_registration(dir, signature, &again) == B_BAD_DATA)
            remove_registration_file(dir, signature);
        return B_NAME_NOT_FOUND;
    }
    if (status != B_OK)
        return B_NAME_NOT_FOUND;
    // Only B_BAD_PORT_ID proves the team gone. A probe that times out, as with a stopped process,
    // leaves the application counted as running. Our own registration needs no probe.
    if (!is_self(reg) && transport.Probe(reg.team, reg.instance, kProbeTimeout) == B_BAD_PORT_ID) {
        remove_stale(dir, reg);
        return B_NAME_NOT_FOUND;
    }
    *out = reg;
    return B_OK;
}

status_t roster_register(const char* signature)
{
    Transport& transport = Transport::Default();
    if (transport.InitCheck() != B_OK)
        return transport.InitCheck();
    const std::string& dir = transport.Dir();
    // Held from the read to the write, so that no other holder of the lock can claim the signature
    // in between.
    RosterLock lock(dir);
    if (!lock.IsLocked())
        return B_ERROR;
    Registration existing;
    status_t status = read_registration(dir, signature, &existing);
    // An entry of this same process falls through and is written again, so registering twice is
    // not an error.
    if (status == B_OK && !is_self(existing)
        && transport.Probe(existing.team, existing.instance, kProbeTimeout) != B_BAD_PORT_ID)
        return B_ALREADY_RUNNING;
    if (status == B_OK && !is_self(existing))
        ::unlink((dir + "/" + team_socket_name(existing.team, existing.instance)).c_str());
    Registration reg;
    reg.team = current_team();
    reg.instance = current_instance();
    reg.signature = signature;
    status = write_registration(dir, reg);
    // The transport learns of the registration only after the write succeeded; roster_unregister
    // undoes the two in reverse order.
    if (status == B_OK)
        transport.SetRegistration(reg);
    return status;
}

void roster_unregister(const char* signature)
{
    Transport& transport = Transport::Default();
    if (transport.InitCheck() != B_OK)
        return;
    // Forgotten first, so that the transport does not put it back.
    transport.ClearRegistration();
    RosterLock lock(transport.Dir());
    Registration reg;
    reg.team = current_team();
    reg.instance = current_instance();
    reg.signature = signature;
    remove_registration(transport.Dir(), reg);
}

}  // namespace BPrivate

bool BRoster::IsRunning(const char* signature) const
{
    Registration reg;
    return BPrivate::roster_find(signature, &reg) == B_OK;
}

team_id BRoster::TeamFor(const char* signature) const
{
    Registration reg;
    status_t status = BPrivate::roster_find(signature, &reg);
    return status == B_OK ? reg.team : (status == B_BAD_VALUE ? B_BAD_VALUE : B_NAME_NOT_FOUND);
}

status_t BRoster::Launch(const char* signature, BMessage* initialMessage, team_id* appTeam) const
{
    if (signature == nullptr || signature[0] == '\0')
        return B_BAD_VALUE;
    Registration running;
    // The running team is reported along with B_ALREADY_RUNNING, but initialMessage is not sent to
    // it.
    if (BPrivate::roster_find(signature, &running) == B_OK) {
        if (appTeam != nullptr)
            *appTeam = running.team;
        return B_ALREADY_RUNNING;
    }
    std::string program;
    status_t status = registered_program(signature, &program);
    if (status != B_OK)
        return status;
    pid_t pid = -1;
    status = spawn_detached(program, &pid);
    if (status != B_OK)
        return status;
    if (appTeam != nullptr)
        *appTeam = pid;
    // Without a message there is no wait, so B_OK means that the program was started, not that it
    // has registered.
    if (initialMessage == nullptr)
        return B_OK;
    // The initial message goes to the application once it has registered.
    bigtime_t deadline = BPrivate::deadline_after(kLaunchRegisterTimeout);
    // Polls every 10 ms for up to 5 seconds, about 500 lookups at most. The team must equal the
    // process id just started, so another process registering the signature doesn't receive the
    // message.
    while (BPrivate::monotonic_now() < deadline) {
        Registration reg;
        if (BPrivate::roster_find(signature, &reg) == B_OK && reg.team == pid) {
            BMessenger target(signature, pid);
            return target.SendMessage(initialMessage, BMessenger(), kLaunchRegisterTimeout);
        }
        snooze(10000);
    }
    // The program may still be running at this point, and appTeam already holds its process id.
    return B_LAUNCH_FAILED;
}
