// The transport's socket layer: paths too long for sockaddr_un, the peer
// check, and writes that run out of room.
#include "transport/RuntimeDir.h"
#include "transport/Socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using BPrivate::UniqueFd;

TEST(SocketTest, ListensAndConnectsOnPathsTooLongForAnAddress)
{
    char pattern[] = "/tmp/tembra-msg-socket-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    // Each round adds 31 characters, a slash and 30 letters. With the 29 of the temporary folder
    // that makes 29 + 6 * 31 = 215, well over the 108 bytes that sun_path has on Linux.
    for (int i = 0; i < 6; i++) {
        dir += "/" + std::string(30, 'd');
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_GT(dir.size(), 110u);
    UniqueFd listener;
    ASSERT_EQ(BPrivate::socket_listen(dir, "t1-0000000000000001", &listener), B_OK);
    struct stat st;
    EXPECT_EQ(::stat((dir + "/t1-0000000000000001").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "bound at the long path itself";

    UniqueFd client;
    pid_t peer = -1;
    // One thread can do both ends in turn, because a connection completes in the listener's queue
    // before it is accepted. Both peers are therefore this process.
    ASSERT_EQ(BPrivate::socket_connect(dir, "t1-0000000000000001",
                                       BPrivate::deadline_after(1000000), &client, &peer),
              B_OK);
    EXPECT_EQ(peer, getpid());
    UniqueFd accepted;
    pid_t other = -1;
    ASSERT_EQ(BPrivate::socket_accept(listener.Get(), &accepted, &other), B_OK);
    EXPECT_EQ(other, getpid());

    // A missing file and a file without a listener must be told apart: the first gives
    // B_ENTRY_NOT_FOUND, the second B_BAD_PORT_ID.
    UniqueFd missing;
    EXPECT_EQ(BPrivate::socket_connect(dir, "nobody-here", BPrivate::deadline_after(100000),
                                       &missing),
              B_ENTRY_NOT_FOUND);
    listener.Reset();  // the file stays, nobody listens
    EXPECT_EQ(BPrivate::socket_connect(dir, "t1-0000000000000001",
                                       BPrivate::deadline_after(100000), &missing),
              B_BAD_PORT_ID);
    // mkdtemp has written the real name into pattern, which is still the top folder, while dir has
    // grown to the deepest one.
    std::string command = std::string("rm -rf '") + pattern + "'";
    int ignored = std::system(command.c_str());
    (void)ignored;
}

// The three writes build on each other and must stay in this order. Nobody reads, so the first
// fills the buffer, the second finds no room at all, and the third meets a closed peer.
TEST(SocketTest, WriteWaitsForRoomUntilItsDeadlineAndTellsWhatWentOut)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    UniqueFd writer(fds[0]), reader(fds[1]);
    std::string big(8 << 20, 'b');  // more than any socket buffer
    size_t written = 0;
    EXPECT_EQ(BPrivate::socket_write(writer.Get(), big.data(), big.size(), 0, false, &written),
              B_WOULD_BLOCK);
    EXPECT_GT(written, 0u) << "a torn frame: the caller must give up the connection";
    EXPECT_LT(written, big.size());
    EXPECT_EQ(BPrivate::socket_write(writer.Get(), big.data(), big.size(),
                                     BPrivate::deadline_after(20000), true, &written),
              B_TIMED_OUT);
    // The variable still held the first call's count, so the call must have set it to 0 itself.
    EXPECT_EQ(written, 0u) << "nothing fit: the connection is still clean";
    // Writing to a closed stream can raise SIGPIPE, which ends a process by default. Here it must
    // come back as a status.
    reader.Reset();
    EXPECT_EQ(BPrivate::socket_write(writer.Get(), "x", 1, BPrivate::deadline_after(20000), true,
                                     &written),
              B_BAD_PORT_ID);
}

}  // namespace
