#include "AutoChoice.h"

#include "MpdTarget.h"

#include <mpd/client.h>
#include <systemd/sd-bus.h>

#include <memory>

namespace
{

struct ConnectionFree {
    void operator()(mpd_connection* connection) const { mpd_connection_free(connection); }
};

bool mpd_answers(const std::string& address, int timeoutMs)
{
    MpdTarget target;
    std::string error;
    if (!MpdTarget::Parse(address, &target, &error))
        return false;
    // Answering is the greeting: a server that wants a password still answers.
    std::unique_ptr<mpd_connection, ConnectionFree> connection(
        mpd_connection_new(target.host.empty() ? nullptr : target.host.c_str(), target.port,
                           static_cast<unsigned>(timeoutMs)));
    return connection && mpd_connection_get_error(connection.get()) == MPD_ERROR_SUCCESS;
}

bool session_bus_there()
{
    // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus: the places the
    // MPRIS backend connects to. Opening connects, so a stale address fails.
    sd_bus* bus = nullptr;
    int status = sd_bus_open_user(&bus);
    if (bus != nullptr)
        sd_bus_flush_close_unref(bus);
    return status >= 0;
}

} // namespace

KioskBackend choose_auto(const PlayerPresence& presence)
{
    if (presence.mpdAnswers)
        return KioskBackend::Mpd;
    if (presence.sessionBus)
        return KioskBackend::Mpris;
    return KioskBackend::StandIn;
}

PlayerPresence probe_players(const std::string& mpdAddress, int timeoutMs)
{
    PlayerPresence presence;
    presence.mpdAnswers = mpd_answers(mpdAddress, timeoutMs);
    presence.sessionBus = session_bus_there();
    return presence;
}
