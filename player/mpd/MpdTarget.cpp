/*
 * Turns an address given as text into host, port and password, and names the result for messages.
 * Parse cuts the text up itself, then hands the pieces to libmpdclient's settings, which fill in
 * what was left out from the environment or built-in defaults. The target is written only once
 * both steps have succeeded.
 */
#include "MpdTarget.h"

#include <mpd/client.h>

#include <cstdlib>
#include <memory>

namespace {

struct SettingsFree {
    void operator()(mpd_settings* settings) const { mpd_settings_free(settings); }
};

bool ParsePort(const std::string& text, unsigned* port)
{
    // Checked by hand because strtoul would also take signs, leading blanks and trailing text;
    // five digits are enough for 65535 and cannot overflow.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > 65535)
        return false;
    *port = static_cast<unsigned>(value);
    return true;
}

bool IsSocket(const std::string& host)
{
    return !host.empty() && (host[0] == '/' || host[0] == '@');
}

}  // namespace

std::string MpdTarget::Describe() const
{
    if (IsSocket(host))
        return host;
    std::string name = host.empty() ? "localhost" : host;
    // A colon in the host means an IPv6 address, bracketed so that its end can be told from the
    // port: ::1 becomes [::1]:6600.
    if (name.find(':') != std::string::npos)
        name = "[" + name + "]";
    return name + ":" + std::to_string(port != 0 ? port : 6600);
}

bool MpdTarget::Parse(const std::string& address, MpdTarget* target, std::string* error)
{
    std::string host = address;
    unsigned port = 0;
    std::string password;
    if (!IsSocket(host)) {
        // The last @ splits, so a password may contain one: a@b@box gives the password a@b and the
        // host box.
        size_t at = host.rfind('@');
        if (at != std::string::npos) {
            password = host.substr(0, at);
            host = host.substr(at + 1);
        }
        if (!host.empty() && host[0] == '[') {
            size_t close = host.find(']');
            std::string rest = close == std::string::npos ? "" : host.substr(close + 1);
            if (close == std::string::npos || (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), &port)))) {
                *error = "MPD address '" + host + "' is not [ADDRESS]:PORT";
                return false;
            }
            host = host.substr(1, close - 1);
        } else if (size_t colon = host.find(':'); colon != std::string::npos
                   && host.find(':', colon + 1) == std::string::npos) {
            // Reached only with exactly one colon; an unbracketed IPv6 address such as ::1 has
            // more and is kept whole as the host.
            if (!ParsePort(host.substr(colon + 1), &port)) {
                *error = "MPD port '" + host.substr(colon + 1) + "' is not a number from 1 to 65535";
                return false;
            }
            host = host.substr(0, colon);
        }
        if (!address.empty() && host.empty()) {
            *error = "MPD address '" + address + "' names no host";
            return false;
        }
    }

    // Let the library fill in what was not given, from MPD_HOST and MPD_PORT.
    std::unique_ptr<mpd_settings, SettingsFree> settings(mpd_settings_new(
        host.empty() ? nullptr : host.c_str(), port, 0, nullptr,
        password.empty() ? nullptr : password.c_str()));
    if (!settings) {
        *error = "out of memory";
        return false;
    }
    const char* resolvedHost = mpd_settings_get_host(settings.get());
    const char* resolvedPassword = mpd_settings_get_password(settings.get());
    target->host = resolvedHost != nullptr ? resolvedHost : "";
    // A socket has no port, whatever the library reports.
    target->port = IsSocket(target->host) ? 0 : mpd_settings_get_port(settings.get());
    target->password = resolvedPassword != nullptr ? resolvedPassword : "";
    // Without MPD_HOST the library names its default socket; leave the choice
    // of socket or localhost to it at connect time.
    if (address.empty() && std::getenv("MPD_HOST") == nullptr) {
        // Naming localhost makes the library work out a TCP port, from MPD_PORT or its default, to
        // go with the emptied host.
        settings.reset(mpd_settings_new("localhost", 0, 0, nullptr, nullptr));
        target->host.clear();
        target->port = settings ? mpd_settings_get_port(settings.get()) : 0;
    }
    return true;
}
