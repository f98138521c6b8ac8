// A TCP relay of the test's own between a client and a server on loopback,
// standing for the network between them: it forwards both ways, can hold
// every chunk for a delay each way, and can go silent, as a dropped Wi-Fi
// link looks to TCP: nothing is forwarded, nothing is accepted, nothing is
// closed, and what was sent meanwhile waits (in the relay and the kernels'
// buffers) until the link comes back. It listens on a port picked free at
// run time.
//
// Its own thread forwards; every method may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace harness {

class TcpRelay {
public:
    // Forwards connections made to a free port of host ("127.0.0.1" or
    // "::1") to targetPort on the same host. Does not listen yet.
    TcpRelay(std::string host, unsigned targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Listens and starts forwarding; false (the reason on stderr) when it
    // cannot listen.
    bool Start();

    unsigned Port() const { return fPort; }
    // "127.0.0.1:PORT" or "[::1]:PORT", as --mpd takes it.
    std::string Address() const;

    // Every chunk read from now on is held this long before it is sent on,
    // in either direction.
    void SetDelay(std::chrono::milliseconds oneWay);
    // Silent: nothing more is read, sent or accepted until it speaks again.
    void SetSilent(bool silent);

    // Connections accepted so far.
    int Accepted() const { return fAccepted; }
    // Bytes read and not yet sent on (held for the delay, or while silent).
    size_t Held() const { return fHeld; }
    // What clients sent towards the server so far (the first MiB), and how
    // often a whole line occurs in it.
    std::string ClientText() const;
    int CountClientLines(const std::string& line) const;

private:
    void Run();
    void Wake();

    const std::string fHost;
    const unsigned fTargetPort;
    unsigned fPort = 0;
    int fListen = -1;
    int fWake = -1;

    mutable std::mutex fLock;  // guards the fields below
    std::chrono::milliseconds fDelay{0};
    bool fSilent = false;
    bool fQuit = false;
    std::string fClientText;

    std::atomic<int> fAccepted{0};
    std::atomic<size_t> fHeld{0};
    std::thread fThread;
};

}  // namespace harness
