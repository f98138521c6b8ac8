// MpdTarget: which MPD to drive, resolved as MPD's own clients resolve it.
#pragma once

#include <string>

struct MpdTarget {
    // Host name or address, socket path or "@abstract" name; empty for the
    // library's default (the local socket, then localhost).
    std::string host;
    unsigned port = 0;   // 0: the default port (MPD_PORT, else 6600); unused for sockets
    std::string password;

    // What messages name: "host:port" or the socket; never the password.
    std::string Describe() const;

    // address is "[password@]HOST[:PORT]" ("[v6]:PORT" for an IPv6 address),
    // a socket path or "@abstract"; empty follows MPD_HOST and MPD_PORT.
    static bool Parse(const std::string& address, MpdTarget* target, std::string* error);
};
