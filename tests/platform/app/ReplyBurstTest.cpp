// Replies to a burst of requests from another team: they go out together,
// complete and in order, but a lone request is answered at once and a slow
// handler does not keep back the replies made before it.
#include "TestSupport.h"

#include <Message.h>
#include <Messenger.h>
#include <PendingReply.h>
#include <Roster.h>

#include "transport/Transport.h"

#include <algorithm>
#include <vector>

namespace {

using BPrivate::PendingReply;
using BPrivate::Transport;
using test::Process;

const auto kRuntime = test::runtime_dir();

struct Peer : test::PeerTeam {
    explicit Peer(const char* tag)
        : PeerTeam(PEER_PROGRAM, std::string("application/x-vnd.test-burst-") + tag + "-"
                                     + std::to_string(getpid()))
    {
    }
    // The writes the peer's transport has made so far; -1 on error.
    int64 Writes() const
    {
        BMessage request('wcnt'), reply;
        int64 writes = -1;
        if (Messenger().SendMessage(&request, &reply, 1000000, 5000000) != B_OK
            || reply.FindInt64("writes", &writes) != B_OK)
            return -1;
        return writes;
    }
};

BMessage Numbered(uint32 what, int32 i, bigtime_t nap = 0)
{
    BMessage message(what);
    message.AddInt32("i", i);
    if (nap > 0)
        message.AddInt64("us", nap);
    return message;
}

int32 IndexOf(const BMessage& reply, uint32 what)
{
    int32 i = -1;
    return reply.what == what && reply.FindInt32("i", &i) == B_OK ? i : -1;
}

// Sends messages in one write, each under its own reply.
status_t SendAll(const BMessenger& target, std::vector<BMessage>& messages,
                 std::vector<PendingReply>& pending)
{
    std::vector<const BMessage*> batch;
    std::vector<PendingReply*> replies;
    for (size_t i = 0; i < messages.size(); i++) {
        batch.push_back(&messages[i]);
        replies.push_back(&pending[i]);
    }
    return PendingReply::SendAll(target, batch.data(), replies.data(),
                                 static_cast<int32>(batch.size()), 1000000);
}

TEST(ReplyBurstTest, ABurstIsAnsweredCompleteInOrderAndInFewWrites)
{
    Peer peer("burst");
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    const int64 before = peer.Writes();
    ASSERT_GE(before, 0);
    const int32 kCount = 64;
    std::vector<BMessage> messages;
    for (int32 i = 0; i < kCount; i++)
        messages.push_back(Numbered('seq ', i));
    std::vector<PendingReply> pending(kCount);
    ASSERT_EQ(SendAll(target, messages, pending), B_OK);
    // Replies are taken off the connection in the order they were written:
    // once the last is here, every earlier one is here too.
    BMessage reply;
    ASSERT_EQ(pending[kCount - 1].WaitUntil(system_time() + 5000000, &reply), B_OK);
    EXPECT_EQ(IndexOf(reply, 'seq '), kCount - 1);
    for (int32 i = 0; i < kCount - 1; i++) {
        ASSERT_EQ(pending[i].WaitUntil(system_time(), &reply), B_OK) << i;
        EXPECT_EQ(IndexOf(reply, 'seq '), i);
    }
    // One write for the 'wcnt' answer before, a few for the burst (one
    // unless the peer took longer than the hold limit over it).
    const int64 writes = peer.Writes() - before;
    EXPECT_GE(writes, 2);
    EXPECT_LE(writes, kCount / 4);
}

TEST(ReplyBurstTest, ALoneRequestIsAnsweredWithoutWaitingForTheHoldLimit)
{
    Peer peer("lone");
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    // A held reply would take the hold limit every time; the quickest of a
    // few round trips shows whether any was answered at once.
    bigtime_t quickest = B_INFINITE_TIMEOUT;
    for (int32 i = 0; i < 20; i++) {
        BMessage request = Numbered('seq ', i), reply;
        bigtime_t start = system_time();
        ASSERT_EQ(target.SendMessage(&request, &reply, 1000000, 5000000), B_OK);
        quickest = std::min(quickest, system_time() - start);
        EXPECT_EQ(IndexOf(reply, 'seq '), i);
    }
    EXPECT_LT(quickest, Transport::kReplyHoldLimit);
}

TEST(ReplyBurstTest, ASlowHandlerDoesNotKeepBackTheRepliesMadeBeforeIt)
{
    Peer peer("slow");
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    // Three quick requests, then one whose handler takes 3 s: the quick
    // ones' replies are made while it still waits in the queue.
    const bigtime_t kNap = 3000000;
    std::vector<BMessage> messages;
    for (int32 i = 0; i < 3; i++)
        messages.push_back(Numbered('seq ', i));
    messages.push_back(Numbered('nap ', 3, kNap));
    std::vector<PendingReply> pending(messages.size());
    const bigtime_t start = system_time();
    ASSERT_EQ(SendAll(target, messages, pending), B_OK);
    BMessage reply;
    for (int32 i = 0; i < 3; i++) {
        ASSERT_EQ(pending[i].WaitUntil(start + kNap / 2, &reply), B_OK) << i;
        EXPECT_EQ(IndexOf(reply, 'seq '), i);
    }
    EXPECT_LT(system_time() - start, kNap / 2);
    ASSERT_EQ(pending[3].WaitUntil(start + kNap + 5000000, &reply), B_OK);
    EXPECT_EQ(IndexOf(reply, 'nap '), 3);
}

}  // namespace
