// A child process of the fixture (mpd, mpc, flac): it dies with the thread
// that started it (PR_SET_PDEATHSIG), inherits no descriptor but the three
// standard ones, and is always reaped: on Wait, Kill or destruction.
//
// Not thread-safe; one thread owns each Subprocess.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

class Subprocess {
public:
    struct Io {
        std::string outPath;         // stdout appended to this file; empty: /dev/null
        std::string errPath;         // stderr appended to this file; empty: inherited
        bool captureStdout = false;  // stdout into a pipe instead (see ReadStdout)
    };

    Subprocess() = default;
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Runs program (an absolute path) with args. env holds "NAME=value"
    // entries that replace or add to this process's environment; "NAME"
    // alone removes that variable.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const Io& io);

    pid_t Pid() const { return fPid; }
    bool Running() const { return fPid > 0; }

    // Reaps the process if it has ended, without waiting; true while it runs.
    bool Alive();

    // Reads the captured stdout until the process closes it, at most until
    // the deadline; false when the deadline passed first.
    bool ReadStdout(std::string& out, std::chrono::steady_clock::time_point deadline);

    // Waits (bounded) for the process to end; its exit code, 128 + signal when
    // a signal ended it, or -1 when it outlived the timeout (it is then killed).
    int Wait(std::chrono::milliseconds timeout);

    void Signal(int sig);
    void Kill();

private:
    void CloseStdout();
    int Reaped(int status);

    pid_t fPid = -1;
    int fStatus = -1;
    int fStdout = -1;
};

}  // namespace harness
