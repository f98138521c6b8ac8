/*
 * Starts a program by fork and exec, optionally collects its stdout through a pipe, and turns its
 * end into one status number. A positive fPid means a child that is not yet reaped; Alive and Kill
 * are the two places that reap it, and both pass the result to Reaped. Wait is built on polling
 * Alive, and Start and the destructor call Kill first, so an object holds at most one child.
 */
#include "Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// Compares only the part before '='. With PATH=/bin inherited, the change "PATH=/x" replaces it,
// while a bare "PATH" drops it here and is then skipped by the second loop.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes)
{
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& change : changes)
            replaced = replaced || nameOf(change) == nameOf(entry);
        if (!replaced)
            merged.push_back(entry);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos)
            merged.push_back(change);
    }
    return merged;
}

// Builds the null-terminated array that execve needs. The pointers lead into strings, which must
// stay alive and unchanged while the array is used.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void Exec(const char* program, char* const* argv, char* const* envp, pid_t parent,
                       int outFd, int errFd)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid reveals that case.
    if (getppid() != parent)
        _exit(127);
    // A test program may block or ignore signals for its own loops; the
    // child starts with the defaults so that SIGTERM ends it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve resets caught signals by itself but keeps ignored ones ignored, so they are set back
    // here.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &byDefault, nullptr);
    int devNull = open("/dev/null", O_RDWR);
    // dup2 copies do not inherit close-on-exec, so descriptors 0 to 2 survive execve although
    // their sources are closed.
    dup2(devNull, 0);
    dup2(outFd >= 0 ? outFd : devNull, 1);
    if (errFd >= 0)
        dup2(errFd, 2);
    // The test's own sockets must not live on in mpd, or a peer would
    // never see them hang up.
    close_range(3, ~0U, 0);
    execve(program, argv, envp);
    // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent. Start has already returned true by then, so the failure shows up as status 127
    // from Wait.
    _exit(127);
}

// Returns -1 both for an empty path, silently, and for a failed open, so the caller has to look at
// the path to tell them apart.
int OpenForAppend(const std::string& path)
{
    if (path.empty())
        return -1;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        std::fprintf(stderr, "Subprocess: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

}  // namespace

Subprocess::~Subprocess()
{
    Kill();
}

bool Subprocess::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const Io& io)
{
    Kill();
    // All strings and arrays are built before fork, because allocating memory in the child is not
    // async-signal-safe.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    int outFd = io.captureStdout ? -1 : OpenForAppend(io.outPath);
    int errFd = OpenForAppend(io.errPath);
    int pipeFds[2] = {-1, -1};
    if (io.captureStdout && pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Subprocess: pipe: %s\n", strerror(errno));
        pipeFds[0] = pipeFds[1] = -1;
    }
    if (io.captureStdout)
        outFd = pipeFds[1];

    // A descriptor of -1 is an error only where a file or pipe was asked for.
    bool ok = (io.captureStdout || io.outPath.empty() || outFd >= 0) && (io.errPath.empty() || errFd >= 0) &&
              (!io.captureStdout || pipeFds[0] >= 0);
    // Taken before fork, for the child to compare with getppid.
    pid_t parent = getpid();
    if (ok) {
        fPid = fork();
        if (fPid == 0)
            Exec(program.c_str(), argv.data(), envp.data(), parent, outFd, errFd);
        if (fPid < 0)
            std::fprintf(stderr, "Subprocess: fork: %s\n", strerror(errno));
    }
    // The parent must drop its copy of the pipe's write end, or ReadStdout would never see end of
    // file.
    if (outFd >= 0)
        close(outFd);
    if (errFd >= 0)
        close(errFd);
    if (fPid > 0 && io.captureStdout)
        fStdout = pipeFds[0];
    else if (pipeFds[0] >= 0)
        close(pipeFds[0]);
    return fPid > 0;
}

bool Subprocess::Alive()
{
    if (fPid <= 0)
        return false;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, and its pid once it has ended.
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
        Reaped(status);
        return false;
    }
    return true;
}

bool Subprocess::ReadStdout(std::string& out, Clock::time_point deadline)
{
    // Without a captured stdout the loop is skipped and the result is true. On a timeout, out
    // keeps what was read so far.
    while (fStdout >= 0) {
        // Recomputed each round, so interrupted polls and small reads cannot stretch the deadline.
        // A rest below 1 ms truncates to 0 and counts as passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fStdout, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[65536];
        ssize_t n = read(fStdout, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            CloseStdout();
        else
            out.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

int Subprocess::Wait(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    // Alive is asked before the clock, so a child that has already ended yields its status even
    // with a zero timeout.
    while (Alive()) {
        if (Clock::now() >= deadline) {
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fStatus;
}

void Subprocess::Signal(int sig)
{
    // A reaped pid may be reused by the system, so nothing is sent once fPid is -1.
    if (fPid > 0)
        kill(fPid, sig);
}

void Subprocess::Kill()
{
    CloseStdout();
    if (fPid <= 0)
        return;
    kill(fPid, SIGKILL);
    int status = 0;
    // The wait has no time limit, since SIGKILL cannot be blocked or ignored; it is repeated only
    // when a signal interrupts it.
    while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    Reaped(status);
}

void Subprocess::CloseStdout()
{
    if (fStdout >= 0)
        close(fStdout);
    fStdout = -1;
}

int Subprocess::Reaped(int status)
{
    fPid = -1;
    // Exit code 3 stays 3, while death by SIGKILL (9) gives 137.
    fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fStatus;
}

}  // namespace harness
