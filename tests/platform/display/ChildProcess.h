// A child program for tests: started with a chosen environment, its output
// collected, waited for with a deadline, and always reaped (killed first
// when it still runs as the owner goes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Read again at every Start, so earlier setenv calls in this process reach the child too.
extern char** environ;

namespace display_test {

// Meant for one Start per object. Until holds the only poll loop, and the waiting methods all go
// through it: output is collected and the exit noticed only while it runs, so Stdout, Stderr and
// Exited show the state as of the last wait. There is no locking, so use it from one thread.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Once the child is reaped its pid may belong to another process, so nothing is sent after
    // fExited is set. Signal keeps the same rule.
    ~ChildProcess()
    {
        if (fPid > 0 && !fExited) {
            ::kill(fPid, SIGKILL);
            int status;
            ::waitpid(fPid, &status, 0);
        }
        for (int fd : {fOut, fErr, fPidFd})
            if (fd >= 0)
                ::close(fd);
    }

    // argv[0] is the program's path. env changes this process's environment
    // for the child: "NAME=value" sets, "NAME" alone removes.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; e++)
            entries.push_back(*e);
        for (const std::string& change : env) {
            std::string name = change.substr(0, change.find('='));
            // The "=" is part of the comparison, so removing "DISPLAY" leaves an entry such as
            // "DISPLAY_X=1" alone. A variable being set is removed first as well, which avoids
            // duplicates.
            std::erase_if(entries, [&](const std::string& e) {
                return e.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (change.find('=') != std::string::npos)
                entries.push_back(change);
        }
        // These arrays point into the strings of entries and argvCopy, so neither may change from
        // here until the spawn is done.
        std::vector<char*> envp, args;
        for (std::string& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        for (std::string& a : argvCopy)
            args.push_back(a.data());
        args.push_back(nullptr);

        int out[2], err[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child. The copies that dup2
        // makes on its standard output and error do not inherit the flag and stay open.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // Does not search PATH, so args[0] must be a path.
        int result = ::posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), envp.data());
        // The write ends are closed here too. If this process kept them, reading would never reach
        // the end of the output and Until could not see it finish.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        fOut = out[0];
        fErr = err[0];
        // The read ends stay in fOut and fErr for the destructor to close, and the pid of -1 keeps
        // it from signalling anything.
        if (result != 0) {
            fPid = -1;
            return false;
        }
        // A pidfd becomes readable when the process ends, so a single poll can wait for output and
        // exit together. If opening it fails, the child is already running and the destructor ends
        // it.
        fPidFd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
        return fPidFd >= 0;
    }

    pid_t Pid() const { return fPid; }
    const std::string& Stdout() const { return fStdout; }
    const std::string& Stderr() const { return fStderr; }
    bool Exited() const { return fExited; }

    // Collects output until done() holds or the child has exited and all its
    // output was read, at most until the deadline. True when done() held.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            // Checked before the end of the child, so a condition met by its very last output
            // still counts.
            if (done())
                return true;
            // The exit alone is not enough, as unread output may still be in the pipes.
            if (fExited && fOut < 0 && fErr < 0)
                return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // poll skips negative descriptors, which drops closed pipes. The pidfd is dropped
            // after reaping because it stays readable and would make the loop spin.
            pollfd fds[3] = {{fOut, POLLIN, 0}, {fErr, POLLIN, 0}, {fExited ? -1 : fPidFd, POLLIN, 0}};
            if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return false;
            Drain(&fOut, &fStdout, fds[0].revents);
            Drain(&fErr, &fStderr, fds[1].revents);
            if (fds[2].revents != 0)
                Reap();
        }
    }

    bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout)
    {
        // Searches everything collected so far, so text that came earlier matches at once.
        return Until([&] { return fStdout.find(text) != std::string::npos; }, timeout);
    }
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout)
    {
        return Until([&] { return fStderr.find(text) != std::string::npos; }, timeout);
    }

    // Waits for the exit; false after the timeout (the child is then killed
    // and reaped). *status is the wait status.
    bool Wait(std::chrono::milliseconds timeout, int* status)
    {
        bool exited = Until([&] { return fExited && fOut < 0 && fErr < 0; }, timeout);
        // False can also mean that the child exited but a pipe is still held open, for example by
        // a process it started. It is already reaped then and is not killed.
        if (!exited && !fExited) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, &fStatus, 0);
            fExited = true;
        }
        *status = fStatus;
        return exited;
    }

    void Signal(int signal)
    {
        if (fPid > 0 && !fExited)
            ::kill(fPid, signal);
    }

private:
    void Drain(int* fd, std::string* into, short revents)
    {
        // Any event leads to a read, including a hang-up, since data may still be waiting. One
        // call takes at most 4096 bytes, and poll reports the rest in the next round.
        if (*fd < 0 || revents == 0)
            return;
        char buffer[4096];
        ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n > 0) {
            into->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(*fd);
            *fd = -1;
        }
    }
    void Reap()
    {
        if (::waitpid(fPid, &fStatus, WNOHANG) == fPid)
            fExited = true;
    }

    pid_t fPid = -1;
    int fOut = -1, fErr = -1, fPidFd = -1;
    bool fExited = false;
    // The raw wait status, meaningful once fExited is set.
    int fStatus = 0;
    std::string fStdout, fStderr;
};

// "exit code 0", "killed by signal 11" ... for failure messages.
inline std::string describe_status(int status)
{
    // Takes the raw wait status, not an exit code: on Linux, 768 reads as exit code 3 and 11 as
    // killed by signal 11.
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace display_test
