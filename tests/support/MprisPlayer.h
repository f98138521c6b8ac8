// A real MPRIS player on a test's SessionBus: mpv with the mpv-mpris plugin
// (null audio and video output, idle at the end, no user config), or the
// tests' own service with a TrackList (tembra-mpris-service). Start waits
// (bounded) until the player owns its name on the bus; the destructor ends
// it. The player dies with the thread that started it.
//
// Not thread-safe: one thread owns a player.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace harness {

class SessionBus;
class Subprocess;
struct ClientRun;

class MprisPlayer {
public:
    explicit MprisPlayer(const SessionBus& bus);
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    // mpv playing files (absolute paths) in order, from the first.
    bool StartMpv(const std::vector<std::string>& files, const std::vector<std::string>& options = {});
    // The tests' service as org.mpris.MediaPlayer2.NAME, with its options.
    bool StartService(const std::string& name, const std::vector<std::string>& args = {});
    // SIGTERM and reap; false when it had to be killed.
    bool Stop();
    void Kill();
    bool Running() const;
    int Pid() const;

    // The name it owns ("org.mpris.MediaPlayer2.mpv"), and that name as
    // playerctl's --player takes it ("mpv").
    const std::string& BusName() const { return fBusName; }
    std::string ShortName() const;

    // playerctl on this player (SessionBus::Playerctl).
    ClientRun Playerctl(const std::vector<std::string>& args) const;
    // The method calls the tests' own service (StartService) has received,
    // in order; empty for mpv or when the bus cannot be reached.
    std::vector<std::string> ServiceCalls() const;

    // The generated music (MusicFiles) as absolute paths, in its order.
    static std::vector<std::string> MusicPaths();
    // A file's URL as mpv gives it: the path with its spaces and other
    // specials percent-encoded.
    static std::string FileUrl(const std::string& path);

private:
    bool Launch(const std::string& program, const std::vector<std::string>& args);

    const SessionBus& fBus;
    std::unique_ptr<Subprocess> fProcess;
    std::string fBusName;
};

}  // namespace harness
