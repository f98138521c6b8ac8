// A client of the headless display's control socket (commands in
// HeadlessDisplay.h), for tests that drive a program running as another
// process with TEMBRA_DISPLAY=headless and TEMBRA_HEADLESS_CONTROL=<path>:
//
//   BPrivate::HeadlessControlClient control;
//   ASSERT_EQ(control.Connect(path, 10000000), B_OK);
//   std::string reply;
//   control.Command("wait-present 1 10000", &reply, 15000000);  // "ok 1"
//   control.Command("click 100 200", &reply, 5000000);          // "ok"
//
// Not thread-safe: one thread uses a client.
#pragma once

#include <SupportDefs.h>

#include <string>

namespace BPrivate {

class HeadlessControlClient {
public:
    HeadlessControlClient() = default;
    ~HeadlessControlClient();
    HeadlessControlClient(const HeadlessControlClient&) = delete;
    HeadlessControlClient& operator=(const HeadlessControlClient&) = delete;

    // Connects, retrying while the socket is not there yet (the program may
    // still be starting) until timeout (microseconds). B_OK, B_TIMED_OUT,
    // B_BAD_VALUE for a path too long, B_PERMISSION_DENIED.
    status_t Connect(const char* path, bigtime_t timeout);
    bool IsConnected() const { return fFd >= 0; }
    void Close();

    // Sends one command line and waits up to timeout for its answer line,
    // stored without the newline. B_OK (the answer may still be "error ..."),
    // B_TIMED_OUT, or B_ERROR when the connection is gone (it is then closed).
    status_t Command(const std::string& line, std::string* reply, bigtime_t timeout);

    // True when the answer starts with "ok".
    static bool IsOk(const std::string& reply) { return reply.compare(0, 2, "ok") == 0; }

private:
    int fFd = -1;
    std::string fBuffer;  // bytes after the last answer line
};

}  // namespace BPrivate
