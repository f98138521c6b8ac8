// The headless display's control socket, for tests that drive a program
// running as another process (commands in HeadlessDisplay.h).
//
// It listens on an AF_UNIX socket at the given path, serves one client at a
// time on a thread of its own, and refuses peers of another user
// (SO_PEERCRED). Listen, Start and Stop: main thread; the rest runs on the
// control thread.
#pragma once

#include <shared/UniqueFd.h>

#include <SupportDefs.h>

#include <string>
#include <thread>

namespace BPrivate {

class DisplayCore;
class HeadlessDisplay;

class HeadlessControlServer {
public:
    HeadlessControlServer(HeadlessDisplay& display, DisplayCore& core);
    ~HeadlessControlServer();
    HeadlessControlServer(const HeadlessControlServer&) = delete;
    HeadlessControlServer& operator=(const HeadlessControlServer&) = delete;

    // Binds the socket (mode 0600); a stale socket at path is replaced, any
    // other file there is an error.
    status_t Listen(const char* path, std::string* error);
    void Start();
    // Ends the thread and removes the socket.
    void Stop();

    // One command line (without its newline) to its answer line. Exposed
    // for tests of the parser.
    std::string Execute(const std::string& line);

private:
    void Run();
    void Serve(UniqueFd client);

    HeadlessDisplay& fDisplay;
    DisplayCore& fCore;
    std::string fPath;
    UniqueFd fListener;
    UniqueFd fStop;  // eventfd: readable once Stop was called
    std::thread fThread;
};

}  // namespace BPrivate
