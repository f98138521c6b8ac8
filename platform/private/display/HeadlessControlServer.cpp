/*
 * Turns text lines received on a Unix socket into calls on the headless display and sends back one
 * answer line for each, so another process can drive and inspect the screen. Listen binds the
 * socket and creates an eventfd; Start then runs a thread that accepts clients one at a time,
 * splits their bytes into lines and passes each line to Execute. Input commands block that thread
 * until the events are dispatched or the time is up. Stop writes to the eventfd, which both poll
 * loops watch, then joins the thread and removes the socket path.
 */
#include "HeadlessControlServer.h"

#include "DisplayCore.h"
#include "HeadlessDisplay.h"

#include <InterfaceDefs.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace BPrivate {

namespace {

// Limits the bytes kept for a line whose newline has not arrived yet.
constexpr size_t kMaxLine = 4096;
// In microseconds, so five seconds; kMaxWaitMs below is in milliseconds.
constexpr bigtime_t kDispatchTimeout = 5000000;
constexpr long kMaxWaitMs = 120000;
constexpr double kMaxCoordinate = 1e6;
constexpr long kMaxRepeat = 100000;

// A key that can be named in a command. Most names are told apart by byte alone and leave key at
// zero; the media keys share B_FUNCTION_KEY and differ in key.
struct KeyName {
    const char* name;
    char byte;
    int32 key = 0;
};

constexpr KeyName kKeyNames[] = {
    {"Return", B_RETURN}, {"Enter", B_ENTER},     {"Up", B_UP_ARROW},
    {"Down", B_DOWN_ARROW}, {"Left", B_LEFT_ARROW}, {"Right", B_RIGHT_ARROW},
    {"Escape", B_ESCAPE}, {"Tab", B_TAB},         {"Space", B_SPACE},
    {"Backspace", B_BACKSPACE}, {"Delete", B_DELETE}, {"Home", B_HOME},
    {"End", B_END},       {"PageUp", B_PAGE_UP},  {"PageDown", B_PAGE_DOWN},
    // The media keys by their X names.
    {"XF86AudioPlay", B_FUNCTION_KEY, B_PLAY_PAUSE_KEY},
    {"XF86AudioPause", B_FUNCTION_KEY, B_PAUSE_KEY},
    {"XF86AudioStop", B_FUNCTION_KEY, B_STOP_KEY},
    {"XF86AudioNext", B_FUNCTION_KEY, B_NEXT_TRACK_KEY},
    {"XF86AudioPrev", B_FUNCTION_KEY, B_PREVIOUS_TRACK_KEY},
};

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Accepts text only if all of it is a number within the range: "12px" fails because parsing stops
// at the p. The output is left alone on failure.
bool parse_number(const std::string& text, double low, double high, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The range test is negated as a whole so that NaN, which fails every comparison, is rejected
    // too.
    if (*end != '\0' || errno != 0 || !(v >= low && v <= high))
        return false;
    *value = v;
    return true;
}

// The counterpart for whole numbers, always in base 10, so "010" is ten. Values too big for long
// are caught through errno.
bool parse_integer(const std::string& text, long low, long high, long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// One UTF-8 character, well formed.
bool is_one_character(const std::string& text)
{
    auto c = static_cast<unsigned char>(text.empty() ? 0 : text[0]);
    // The lead byte gives the length: 0xc3 >> 5 is 6, so two bytes are expected. A stray
    // continuation byte gives 0. Empty text is taken as length 1 and then fails the size test, and
    // control characters below 0x20 are refused.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || text.size() != length || (length == 1 && c < 0x20))
        return false;
    for (size_t i = 1; i < length; i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
            return false;
    }
    return true;
}

// Reads names joined by plus signs; "alt+shift" sets B_COMMAND_KEY and B_SHIFT_KEY. On failure the
// output may hold the names read so far, so callers must not use it.
bool parse_modifiers(const std::string& text, uint32* modifiers)
{
    *modifiers = 0;
    size_t start = 0;
    // Reaching start == size is intended: after a trailing plus, as in "alt+", it yields an empty
    // part, which is rejected. Empty text fails the same way.
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos
                                                                        : plus - start);
        if (part == "alt")
            *modifiers |= B_COMMAND_KEY;
        else if (part == "ctrl")
            *modifiers |= B_CONTROL_KEY;
        else if (part == "shift")
            *modifiers |= B_SHIFT_KEY;
        else
            return false;
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return true;
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone away into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

HeadlessControlServer::HeadlessControlServer(HeadlessDisplay& display, DisplayCore& core)
    : fDisplay(display), fCore(core)
{
}

HeadlessControlServer::~HeadlessControlServer()
{
    // Destroying a std::thread that is still joinable terminates the process, so the thread has to
    // be joined first.
    Stop();
}

// Sets the socket up without starting the thread. The members are assigned only after every step
// succeeded, so after a failed first call Start does nothing.
status_t HeadlessControlServer::Listen(const char* path, std::string* error)
{
    sockaddr_un address{};
    // Equality is refused as well, because strcpy also needs room for the terminator.
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        *error = std::string("control socket path too long: ") + path;
        return B_BAD_VALUE;
    }
    std::strcpy(address.sun_path, path);
    address.sun_family = AF_UNIX;

    struct stat info {};
    // A socket left by an earlier run would make bind fail, so it is removed; anything else at the
    // path is kept and reported. lstat does not follow links, so a symbolic link counts as not a
    // socket.
    if (::lstat(path, &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = std::string("control path exists and is not a socket: ") + path;
            return B_FILE_ERROR;
        }
        ::unlink(path);
    }

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener.IsValid() || !stop.IsValid()) {
        *error = std::string("cannot create the control socket: ") + std::strerror(errno);
        return B_ERROR;
    }
    // The mode is set between bind and listen, while connection attempts are still refused, so no
    // client gets in under the default mode.
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::chmod(path, 0600) != 0 || ::listen(listener.Get(), 4) != 0) {
        *error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
        return B_ERROR;
    }
    fPath = path;
    fListener = std::move(listener);
    fStop = std::move(stop);
    return B_OK;
}

void HeadlessControlServer::Start()
{
    // Does nothing without a successful Listen or when the thread already runs. Stop drops the
    // listener, so starting again takes another Listen.
    if (fListener.IsValid() && !fThread.joinable())
        fThread = std::thread([this] { Run(); });
}

// May be called repeatedly: each half checks whether there is still something to undo. It must run
// on a thread other than the control thread, which it joins.
void HeadlessControlServer::Stop()
{
    if (fThread.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fStop.Get(), &one, sizeof(one));
        // The thread polls the listener's descriptor, so it has to end before that descriptor is
        // closed.
        fThread.join();
    }
    if (fListener.IsValid()) {
        fListener.Reset();
        ::unlink(fPath.c_str());
    }
}

void HeadlessControlServer::Run()
{
    for (;;) {
        // The eventfd is never read, so once written it stays readable: Serve returns on it, and
        // the next poll here then sees it as well.
        pollfd fds[2] = {{fListener.Get(), POLLIN, 0}, {fStop.Get(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A stop request wins over a connection that is waiting at the same moment.
        if (n < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        UniqueFd client(::accept4(fListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.IsValid())
            continue;
        ucred peer{};
        socklen_t length = sizeof(peer);
        // The kernel reports the peer's user, and only clients with this process's effective user
        // id are served.
        if (::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || peer.uid != ::geteuid()) {
            write_all(client.Get(), "error permission denied\n");
            continue;
        }
        // Runs until the client leaves or a stop is requested; other clients wait in the backlog
        // meanwhile.
        Serve(std::move(client));
    }
}

void HeadlessControlServer::Serve(UniqueFd client)
{
    std::string buffer;
    bool discarding = false;  // inside a line that was too long
    char chunk[1024];
    for (;;) {
        pollfd fds[2] = {{client.Get(), POLLIN, 0}, {fStop.Get(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        ssize_t got = ::recv(client.Get(), chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the client closed its end; a last line without a newline is dropped
        // unanswered.
        if (got <= 0)
            return;
        buffer.append(chunk, static_cast<size_t>(got));
        size_t newline;
        // Reads do not follow line borders: one may bring several commands or a fraction of one.
        // Complete lines are answered in order and the rest stays in buffer for the next read.
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            // This is the tail of an overlong line, already answered with an error. Its newline
            // ends the discarding, and the next line is run as usual.
            if (discarding) {
                discarding = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!write_all(client.Get(), Execute(line) + "\n"))
                return;
        }
        // Only an unfinished line gets here. With 5000 bytes and no newline, the error goes out
        // once the buffer passes 4096, and later pieces are thrown away without a second answer.
        if (buffer.size() > kMaxLine && !discarding) {
            buffer.clear();
            discarding = true;
            if (!write_all(client.Get(), "error line too long\n"))
                return;
        } else if (discarding) {
            buffer.clear();
        }
    }
}

// Runs one command and returns its answer without the newline, which Serve adds. In each branch
// the word count is tested before the words are used.
std::string HeadlessControlServer::Execute(const std::string& line)
{
    std::vector<std::string> words = split(line);
    if (words.empty())
        return "error empty command";
    const std::string& command = words[0];

    if (command == "click" || command == "down" || command == "up") {
        bool up = command == "up";
        // The limits include the command word; a release takes no click count.
        size_t maxWords = up ? 3 : 4;
        double x = 0, y = 0;
        long clicks = 1;
        if (words.size() < 3 || words.size() > maxWords
            || !parse_number(words[1], -kMaxCoordinate, kMaxCoordinate, &x)
            || !parse_number(words[2], -kMaxCoordinate, kMaxCoordinate, &y)
            || (words.size() == 4 && !parse_integer(words[3], 1, 10, &clicks)))
            return "error usage: " + command + (up ? " X Y" : " X Y [CLICKS]");
        InputEvent down{};
        down.type = InputEvent::MouseDown;
        down.x = static_cast<float>(x);
        down.y = static_cast<float>(y);
        down.clicks = static_cast<int32>(clicks);
        down.buttons = B_PRIMARY_MOUSE_BUTTON;
        InputEvent release = down;
        release.type = InputEvent::MouseUp;
        release.buttons = 0;
        std::vector<InputEvent> events;
        // "click" queues the press and the release, "down" and "up" just one of them.
        if (command != "up")
            events.push_back(down);
        if (command != "down")
            events.push_back(release);
        // "ok" means the display has passed the events on. Windows receive them as posted
        // messages, so their drawing may follow later; wait-present can be used for that.
        return fDisplay.InjectAndWait(events, kDispatchTimeout) ? "ok"
                                                                : "error not handled in time";
    }

    if (command == "move" || command == "drag" || command == "wheel") {
        bool wheel = command == "wheel";
        double x = 0, y = 0, notches = 0;
        if (words.size() != (wheel ? 4u : 3u)
            || !parse_number(words[1], -kMaxCoordinate, kMaxCoordinate, &x)
            || !parse_number(words[2], -kMaxCoordinate, kMaxCoordinate, &y)
            || (wheel && !parse_number(words[3], -100, 100, &notches)))
            return "error usage: " + command + (wheel ? " X Y NOTCHES" : " X Y");
        InputEvent event{};
        event.type = wheel ? InputEvent::MouseWheel : InputEvent::MouseMoved;
        event.x = static_cast<float>(x);
        event.y = static_cast<float>(y);
        // A drag is a move with the primary button held; plain moves and the wheel report no
        // button.
        event.buttons = command == "drag" ? B_PRIMARY_MOUSE_BUTTON : 0;
        event.wheelY = static_cast<float>(notches);
        return fDisplay.InjectAndWait({event}, kDispatchTimeout) ? "ok"
                                                                 : "error not handled in time";
    }

    if (command == "key" || command == "keys") {
        // keys NAME COUNT: that many presses back to back, handed over at once.
        bool repeated = command == "keys";
        uint32 modifiers = 0;
        long count = 1;
        // "keys" takes a count where "key" takes modifiers, so repeated presses carry none.
        if (repeated
            && (words.size() != 3 || !parse_integer(words[2], 1, kMaxRepeat, &count)))
            return "error usage: keys NAME COUNT (at most " + std::to_string(kMaxRepeat) + ")";
        if (!repeated
            && (words.size() < 2 || words.size() > 3
                || (words.size() == 3 && !parse_modifiers(words[2], &modifiers))))
            return "error usage: key NAME [alt+ctrl+shift]";
        InputEvent down{};
        down.type = InputEvent::KeyDown;
        down.modifiers = modifiers;
        bool named = false;
        for (const KeyName& key : kKeyNames) {
            if (words[1] == key.name) {
                down.bytes[0] = key.byte;
                down.key = key.key;
                named = true;
            }
        }
        // Names are matched first, with exact case; other text must be a single character. That is
        // at most 4 bytes, which fits in bytes and leaves it terminated.
        if (!named) {
            if (!is_one_character(words[1]))
                return "error unknown key: " + words[1];
            std::memcpy(down.bytes, words[1].data(), words[1].size());
        }
        InputEvent up = down;
        up.type = InputEvent::KeyUp;
        std::vector<InputEvent> events;
        // Presses and releases alternate, so a count of 3 gives six events.
        for (long i = 0; i < count; i++) {
            events.push_back(down);
            events.push_back(up);
        }
        return fDisplay.InjectAndWait(events, kDispatchTimeout) ? "ok"
                                                                : "error not handled in time";
    }

    if (command == "capture") {
        // The path is the rest of the line, so it may hold spaces.
        size_t start = line.find("capture") + 7;
        while (start < line.size() && line[start] == ' ')
            start++;
        std::string path = line.substr(start);
        if (path.empty())
            return "error usage: capture PATH";
        return fDisplay.SavePNG(path.c_str()) == B_OK ? "ok" : "error cannot write " + path;
    }

    // With extra words this does not match and falls through to the unknown command answer, as do
    // "pointer" and "size".
    if (command == "presents" && words.size() == 1)
        return "ok " + std::to_string(fDisplay.PresentCount());

    if (command == "wait-present") {
        long count = 0, ms = 0;
        if (words.size() != 3 || !parse_integer(words[1], 0, INT32_MAX, &count)
            || !parse_integer(words[2], 0, kMaxWaitMs, &ms))
            return "error usage: wait-present N TIMEOUT_MS (at most "
                + std::to_string(kMaxWaitMs) + ")";
        // Milliseconds become microseconds: "wait-present 1 10000" waits up to ten seconds. This
        // holds up the control thread, so no other command is read meanwhile.
        bool reached = fDisplay.WaitForPresents(count, static_cast<bigtime_t>(ms) * 1000);
        // Read after the wait, so it may be above N; on a timeout it tells how far the count got.
        std::string now = std::to_string(fDisplay.PresentCount());
        return reached ? "ok " + now : "error timeout " + now;
    }

    if (command == "hash") {
        long x = 0, y = 0, w = 0, h = 0;
        // The bounds keep each value within int32, so the casts below lose nothing.
        if (words.size() != 5 || !parse_integer(words[1], 0, INT32_MAX, &x)
            || !parse_integer(words[2], 0, INT32_MAX, &y)
            || !parse_integer(words[3], 1, INT32_MAX, &w)
            || !parse_integer(words[4], 1, INT32_MAX, &h))
            return "error usage: hash X Y W H";
        // Sixteen hex digits, padded with zeros, plus the terminator.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(fDisplay.Hash(
                          static_cast<int32>(x), static_cast<int32>(y), static_cast<int32>(w),
                          static_cast<int32>(h))));
        return std::string("ok ") + hex;
    }

    if (command == "pointer" && words.size() == 1)
        return fDisplay.PointerShown() ? "ok shown" : "ok hidden";

    if (command == "size" && words.size() == 1) {
        BRect frame = fCore.ScreenFrame();
        // The frame's right and bottom are the last pixels, so 799 is reported as a width of 800.
        return "ok " + std::to_string(static_cast<int32>(frame.Width() + 1)) + " "
            + std::to_string(static_cast<int32>(frame.Height() + 1));
    }

    return "error unknown command: " + command;
}

}  // namespace BPrivate
