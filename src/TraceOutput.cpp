#include "TraceOutput.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{

// At exit, lines queued just before still get a moment to go out; a stuck
// standard output does not hold the exit up for longer.
constexpr long long kExitFlush = 200000;

void flush_at_exit()
{
    TraceOutput::Default().Flush(kExitFlush);
}

} // namespace

TraceOutput& TraceOutput::Default()
{
    // Never destroyed: the writer may still be blocked on standard output
    // while the process exits.
    static TraceOutput* output = new TraceOutput;
    return *output;
}

TraceOutput::TraceOutput() : fState(std::make_shared<State>())
{
    std::thread(&TraceOutput::Run, fState).detach();
    std::atexit(flush_at_exit);
}

bool TraceOutput::Write(const char* line)
{
    {
        std::lock_guard<std::mutex> guard(fState->lock);
        if (fState->lines.size() >= kMaxWaiting)
            return false;
        fState->lines.emplace_back(line);
    }
    fState->wake.notify_one();
    return true;
}

bool TraceOutput::Flush(long long timeout)
{
    std::unique_lock<std::mutex> guard(fState->lock);
    return fState->drained.wait_for(guard, std::chrono::microseconds(timeout), [this] {
        return fState->lines.empty() && !fState->writing;
    });
}

void TraceOutput::Run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        state->wake.wait(guard, [&] { return !state->lines.empty(); });
        std::string line = std::move(state->lines.front());
        state->lines.pop_front();
        state->writing = true;
        guard.unlock();
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // closed or failing: the line is lost, as a print would be
            p += n;
            left -= static_cast<size_t>(n);
        }
        guard.lock();
        state->writing = false;
        if (state->lines.empty())
            state->drained.notify_all();
    }
}
