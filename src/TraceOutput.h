// TraceOutput: the face's lines on standard output, written by a thread of
// their own so that the thread that asks for a line never waits for it.
// Standard output may be a pipe that nobody reads; once it stops taking
// lines, a few more wait in memory and further ones are dropped.
//
// Any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class TraceOutput
{
public:
    // The process's one writer, started on first use.
    static TraceOutput& Default();

    // Queues line (with its newline) and returns at once; false when it was
    // dropped because earlier lines are still waiting for standard output.
    bool Write(const char* line);

    // Waits at most timeout (microseconds) for the queued lines to be
    // written; true when they were.
    bool Flush(long long timeout);

    static constexpr size_t kMaxWaiting = 64;

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable drained;
        std::deque<std::string> lines;
        bool writing = false;
    };

    TraceOutput();
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> fState;
};
