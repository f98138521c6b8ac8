// headless-ctl: one command to the headless display's control socket, for
// shell scripts. Usage: headless-ctl [-t SECONDS] SOCKET COMMAND [ARGS...]
// Prints the answer line; exit code 0 for "ok ...", 1 for "error ...", 2
// when the socket cannot be reached or does not answer in time.
#include <display/HeadlessControlClient.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    double seconds = 10;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
        seconds = std::atof(argv[2]);
        first = 3;
    }
    if (argc - first < 2 || seconds <= 0) {
        std::fprintf(stderr, "usage: headless-ctl [-t SECONDS] SOCKET COMMAND [ARGS...]\n");
        return 2;
    }
    std::string line = argv[first + 1];
    for (int i = first + 2; i < argc; i++)
        line += std::string(" ") + argv[i];

    auto timeout = static_cast<bigtime_t>(seconds * 1e6);
    BPrivate::HeadlessControlClient control;
    if (control.Connect(argv[first], timeout) != B_OK) {
        std::fprintf(stderr, "headless-ctl: cannot connect to %s\n", argv[first]);
        return 2;
    }
    std::string reply;
    if (control.Command(line, &reply, timeout) != B_OK) {
        std::fprintf(stderr, "headless-ctl: no answer\n");
        return 2;
    }
    std::puts(reply.c_str());
    return BPrivate::HeadlessControlClient::IsOk(reply) ? 0 : 1;
}
