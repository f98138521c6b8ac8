// The player side on a real MPD reached over TCP on loopback, directly or
// through a relay of the test's own that stands for the network (it can
// delay and go silent): for the tests of a remote MPD.
#pragma once

#include "../link/Harness.h"
#include "MpdServer.h"
#include "PlayerClient.h"
#include "TcpRelay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace harness {

// The title a song must show: "Artist - Title", or its file name untagged.
inline std::string ExpectedTitle(const MpdSong& song)
{
    if (song.title.empty())
        return song.uri.substr(song.uri.find_last_of('/') + 1);
    return song.artist.empty() ? song.title : song.artist + " - " + song.title;
}

inline std::vector<std::string> AllUris()
{
    std::vector<std::string> uris;
    for (const MpdSong& song : MpdServer::Songs())
        uris.push_back(song.uri);
    return uris;
}

inline bool IsDown(const std::string& record)
{
    return TitleOf(record).rfind("MPD: ", 0) == 0;
}

class RemoteMpdPlayer : public ::testing::Test, public LinkedPlayer {
protected:
    // Starts tembra-player with these arguments after --mpd, and links to it.
    void StartPlayer(const std::vector<std::string>& mpdArgs)
    {
        std::vector<std::string> args{"--mpd"};
        args.insert(args.end(), mpdArgs.begin(), mpdArgs.end());
        StartLinked(TEMBRA_PLAYER, args);
    }

    // MPD on TCP (host: "127.0.0.1" or "::1"), a relay in front of it, and
    // the player side on the relay.
    void StartThroughRelay(const std::string& host, const std::string& password = "")
    {
        mpd = std::make_unique<MpdServer>(MpdServer::Options{password, host});
        ASSERT_TRUE(mpd->Start());
        ASSERT_TRUE(mpd->FillQueue(AllUris(), 1));
        relay = std::make_unique<TcpRelay>(host, mpd->Port());
        ASSERT_TRUE(relay->Start());
        StartPlayer({password.empty() ? relay->Address() : password + "@" + relay->Address()});
    }

    // mpc on MPD's own socket, beside the link under test.
    void Mpc(const std::vector<std::string>& args)
    {
        int status = -1;
        mpd->Mpc(args, &status);
        ASSERT_EQ(status, 0) << "mpc " << args[0];
    }

    // The player side's own lines on stderr.
    std::vector<std::string> OurLines() { return PlayerLines(errPath); }

    void TearDown() override
    {
        if (player.Running()) {
            EXPECT_EQ(player.Stop(), 0);
        }
    }

    std::unique_ptr<MpdServer> mpd;
    std::unique_ptr<TcpRelay> relay;
};

}  // namespace harness
