/*
 * Runs one background thread that owns all sockets and moves bytes between each accepted client
 * and its own connection to the target port. Every round of the loop copies the settings under the
 * lock, sends chunks that are due, polls, then reads new bytes into queues stamped with a due
 * time. Other threads never touch a connection: they change a setting under the lock and write to
 * an eventfd, which ends the poll so that the next round sees the change. Start has to succeed
 * before anything is forwarded, and destruction stops and joins the thread.
 */
#include "TcpRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// What one direction holds before it stops reading: memory stays bounded
// when a side reads nothing.
constexpr size_t kMaxHeld = 1 << 20;
constexpr size_t kMaxClientText = 1 << 20;

// One socket address of host:port, IPv4 or IPv6.
bool MakeAddress(const std::string& host, unsigned port, sockaddr_storage* address, socklen_t* length)
{
    // Zeroing also clears fields not set below, such as the IPv6 scope and flow label, which bind
    // and connect would read.
    std::memset(address, 0, sizeof(*address));
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(*v4);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(*v6);
        return true;
    }
    return false;
}

// The bytes of one recv, with the time they may go out; sent counts how many of them the
// destination has already taken.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

// One direction of a connection: read from `from`, held, written to `to`.
struct Flow {
    // Both descriptors are borrowed from the Connection, which closes them.
    int from = -1;
    int to = -1;
    std::deque<Chunk> held;
    // Drops only when a whole chunk has gone out, so a partly sent chunk still counts in full.
    size_t heldBytes = 0;
    bool ended = false;  // `from` closed: the connection ends once held is sent
    bool toServer = false;
};

// Owns both sockets; up runs from client to server and down the other way. Its destructor also
// cleans up a half-made connection, where server is still -1.
struct Connection {
    int client = -1;
    int server = -1;
    Flow up, down;
    ~Connection()
    {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
};

}  // namespace

TcpRelay::TcpRelay(std::string host, unsigned targetPort)
    : fHost(std::move(host)), fTargetPort(targetPort)
{
}

// The thread polls the listener and the eventfd, so it is joined before they are closed. If Start
// was never called there is nothing to wake, join or close.
TcpRelay::~TcpRelay()
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
    }
    Wake();
    if (fThread.joinable())
        fThread.join();
    if (fListen >= 0)
        close(fListen);
    if (fWake >= 0)
        close(fWake);
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back. After a failure
// the descriptors opened so far stay in their fields until the destructor closes them.
bool TcpRelay::Start()
{
    sockaddr_storage address;
    socklen_t length = 0;
    if (!MakeAddress(fHost, 0, &address, &length)) {
        std::fprintf(stderr, "TcpRelay: '%s' is no address\n", fHost.c_str());
        return false;
    }
    fListen = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fListen < 0 || fWake < 0 || bind(fListen, reinterpret_cast<sockaddr*>(&address), length) != 0
        || listen(fListen, 16) != 0 || getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "TcpRelay: cannot listen on %s: %s\n", fHost.c_str(), std::strerror(errno));
        return false;
    }
    fPort = address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                         : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    fThread = std::thread([this] { Run(); });
    return true;
}

std::string TcpRelay::Address() const
{
    // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" with port 5000
    // gives "[::1]:5000".
    std::string host = fHost.find(':') != std::string::npos ? "[" + fHost + "]" : fHost;
    return host + ":" + std::to_string(fPort);
}

// Chunks already held keep the due time they were given when read.
void TcpRelay::SetDelay(std::chrono::milliseconds oneWay)
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fDelay = oneWay;
    }
    Wake();
}

void TcpRelay::SetSilent(bool silent)
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fSilent = silent;
    }
    Wake();
}

std::string TcpRelay::ClientText() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fClientText;
}

int TcpRelay::CountClientLines(const std::string& line) const
{
    // The added newline lets the first line match like the others. An unfinished last line is not
    // counted, as the needle ends in a newline.
    std::string text = "\n" + ClientText();
    std::string needle = "\n" + line + "\n";
    int count = 0;
    // Steps by one character because neighbouring matches share a newline: "ping" in
    // "\nping\nping\n" matches at 0 and at 5, and skipping the whole needle would miss the second.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

// Writes add up in the eventfd's counter, so several wakes before the thread looks cost it one
// round.
void TcpRelay::Wake()
{
    if (fWake >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fWake, &one, sizeof(one));
    }
}

void TcpRelay::Run()
{
    std::vector<std::unique_ptr<Connection>> connections;
    for (;;) {
        bool silent;
        std::chrono::milliseconds delay;
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fQuit)
                return;
            silent = fSilent;
            delay = fDelay;
        }
        const auto now = Clock::now();

        // Sends what is due; ends connections whose side closed and whose
        // last bytes went out, or that broke.
        if (!silent) {
            for (auto& connection : connections) {
                for (Flow* flow : {&connection->up, &connection->down}) {
                    // Only the front chunk is tested, which keeps the byte order: after the delay
                    // is lowered, newer chunks still wait behind an older one. After a silence,
                    // everything overdue goes out at once.
                    while (!flow->held.empty() && flow->held.front().due <= now) {
                        Chunk& chunk = flow->held.front();
                        ssize_t n = send(flow->to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (n < 0) {
                            // The destination is broken, so what is held can't be delivered;
                            // dropping it lets the erase below remove the connection in this same
                            // round.
                            if (errno != EAGAIN && errno != EWOULDBLOCK)
                                flow->ended = true, flow->held.clear(), flow->heldBytes = 0;
                            break;
                        }
                        // A short send leaves the chunk at the front: if 400 of 1000 bytes were
                        // taken, the next send starts at byte 400.
                        chunk.sent += static_cast<size_t>(n);
                        if (chunk.sent < chunk.bytes.size())
                            break;
                        flow->heldBytes -= chunk.bytes.size();
                        flow->held.pop_front();
                    }
                }
            }
            std::erase_if(connections, [](const std::unique_ptr<Connection>& c) {
                return (c->up.ended && c->up.held.empty()) || (c->down.ended && c->down.held.empty());
            });
        }

        size_t held = 0;
        for (auto& connection : connections)
            held += connection->up.heldBytes + connection->down.heldBytes;
        fHeld = held;

        // The order matters: the eventfd is entry 0 and, unless silent, the listener is entry 1,
        // and both are read by index after the poll.
        std::vector<pollfd> fds{{fWake, POLLIN, 0}};
        if (!silent)
            fds.push_back({fListen, POLLIN, 0});
        // Where each flow's read is in fds; only what is asked for is
        // polled, or a closed peer's POLLHUP would spin.
        std::vector<std::pair<Flow*, size_t>> reads;
        // -1 makes poll wait without limit, which is right when no held chunk has a due time
        // ahead.
        auto timeout = std::chrono::milliseconds(-1);
        for (auto& connection : connections) {
            for (Flow* flow : {&connection->up, &connection->down}) {
                if (silent)
                    continue;
                // The limit is tested before reading, so a flow can pass it by one buffer: at
                // 1048575 bytes held, a read of 65536 is still accepted.
                if (!flow->ended && flow->heldBytes < kMaxHeld) {
                    reads.emplace_back(flow, fds.size());
                    fds.push_back({flow->from, POLLIN, 0});
                }
                if (!flow->held.empty()) {
                    auto due = flow->held.front().due;
                    // A chunk that is due but still held met a full socket buffer, so the wait is
                    // for room and not for time.
                    if (due <= now) {
                        fds.push_back({flow->to, POLLOUT, 0});
                    } else {
                        // Rounded up so that poll doesn't return just before the chunk is due:
                        // 12.3 ms left becomes 13, and 0.3 ms becomes 1 instead of a busy loop of
                        // zero waits.
                        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
                        timeout = timeout.count() < 0 ? left : std::min(timeout, left);
                    }
                }
            }
        }
        // After EINTR the revents are still the zeros set above, so the rest of the round does
        // nothing and the loop starts again.
        if (poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR) {
            std::fprintf(stderr, "TcpRelay: poll: %s\n", std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0) {
            // Reading resets the counter to zero; otherwise the eventfd would stay readable and
            // every poll would return at once.
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(fWake, &count, sizeof(count));
        }
        // While silent only the eventfd was polled, so there is no entry 1 to look at below.
        if (silent)
            continue;

        const auto readAt = Clock::now();
        // Reads what came, for sending once its delay has passed.
        for (auto [flow, index] : reads) {
            if ((fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[65536];
            ssize_t n = recv(flow->from, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            // Zero is an orderly close and a negative value a broken socket. Either way reading
            // stops, while chunks already held still go out when due.
            if (n <= 0) {
                flow->ended = true;
                continue;
            }
            flow->held.push_back(Chunk{readAt + delay, std::string(buffer, static_cast<size_t>(n))});
            flow->heldBytes += static_cast<size_t>(n);
            if (flow->toServer) {
                std::lock_guard<std::mutex> lock(fLock);
                // Near the limit only the part that fits is kept: with 10 bytes of room, 100 new
                // ones add 10. The full chunk is forwarded regardless.
                size_t room = kMaxClientText - std::min(kMaxClientText, fClientText.size());
                fClientText.append(buffer, std::min(room, static_cast<size_t>(n)));
            }
        }

        // A new client gets its own connection to the server.
        if (fds[1].revents & POLLIN) {
            int client = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                auto connection = std::make_unique<Connection>();
                connection->client = client;
                sockaddr_storage address;
                socklen_t length = 0;
                // The result needs no check, because Start runs the thread only after the same
                // host was parsed successfully.
                MakeAddress(fHost, fTargetPort, &address, &length);
                // Left blocking so that connect gives its final result here; the socket becomes
                // non-blocking only once connected.
                int server = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                connection->server = server;
                if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), length) != 0) {
                    std::fprintf(stderr, "TcpRelay: cannot reach port %u: %s\n", fTargetPort, std::strerror(errno));
                    // Leaving this scope destroys the connection, so the client sees its socket
                    // closed, and it isn't counted as accepted.
                    continue;
                }
                // The relay adds its delay and nothing else.
                int one = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
                connection->up = Flow{client, server, {}, 0, false, true};
                connection->down = Flow{server, client, {}, 0, false, false};
                connections.push_back(std::move(connection));
                fAccepted++;
            }
        }
    }
}

}  // namespace harness
