// Requests in flight together (PendingReply): each reply goes to its own
// request whatever the order the answers come in, a reply nobody waits for
// is dropped rather than given to another request, and every wait ends at
// its deadline or when the target dies.
#include "TestSupport.h"

#include <Message.h>
#include <Messenger.h>
#include <PendingReply.h>
#include <Roster.h>

#include <memory>
#include <vector>

namespace {

using BPrivate::PendingReply;
using test::Process;

const auto kRuntime = test::runtime_dir();

// The tag and this process's id go into the signature, giving for example
// application/x-vnd.test-pending-order-1234, so peers of different tests or of parallel runs don't
// share one.
struct Peer : test::PeerTeam {
    explicit Peer(const char* tag)
        : PeerTeam(PEER_PROGRAM, std::string("application/x-vnd.test-pending-") + tag + "-"
                                     + std::to_string(getpid()))
    {
    }
};

// The peer keeps such a request until it holds "of" of them, so 1 gets an answer at once and 2
// holds the first back until a second comes.
BMessage Reversed(int32 i, int32 of)
{
    BMessage message('rvrs');
    message.AddInt32("i", i);
    message.AddInt32("of", of);
    return message;
}

// Yields -1 for a reply of another kind or without "i", which matches no index these tests send.
int32 IndexOf(const BMessage& reply)
{
    int32 i = -1;
    return reply.what == 'rvrs' && reply.FindInt32("i", &i) == B_OK ? i : -1;
}

TEST(PendingReplyTest, RepliesThatComeLastFirstEachReachTheirOwnRequest)
{
    Peer peer("order");
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    // The peer answers once it holds all eight, the last first; half are
    // sent one by one, half in one write.
    const int32 kCount = 8;
    // Sized up front because SendAll is given pointers to the elements; growing the vector later
    // would move them.
    std::vector<PendingReply> pending(kCount);
    std::vector<BMessage> batch;
    for (int32 i = 0; i < kCount; i++)
        batch.push_back(Reversed(i, kCount));
    for (int32 i = 0; i < kCount / 2; i++)
        ASSERT_EQ(pending[i].Send(target, batch[i], 1000000), B_OK);
    std::vector<const BMessage*> messages;
    std::vector<PendingReply*> replies;
    for (int32 i = kCount / 2; i < kCount; i++) {
        messages.push_back(&batch[i]);
        replies.push_back(&pending[i]);
    }
    // Entry k of both arrays belongs to request 4 + k, so messages[0] is batch[4] and its answer
    // must reach pending[4].
    ASSERT_EQ(PendingReply::SendAll(target, messages.data(), replies.data(), kCount / 2, 1000000),
              B_OK);
    // The peer answers 7 down to 0 while the waits run 0 up to 7, so replies for later requests
    // can arrive during the first wait and must be kept for their owners. A request counts as
    // pending until its reply is collected, even if that has already arrived.
    for (int32 i = 0; i < kCount; i++) {
        ASSERT_TRUE(pending[i].IsPending());
        BMessage reply;
        ASSERT_EQ(pending[i].WaitUntil(system_time() + 5000000, &reply), B_OK) << i;
        EXPECT_EQ(IndexOf(reply), i);
        EXPECT_FALSE(pending[i].IsPending());
    }
}

TEST(PendingReplyTest, AReplyNobodyWaitsForIsDroppedNotGivenToAnotherRequest)
{
    Peer peer("drop");
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();
    for (bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "destroyed" : "cancelled");
        auto forgotten = std::make_unique<PendingReply>();
        PendingReply kept;
        // Request 0 stays unanswered until request 1 arrives, and then 1 is answered before 0. The
        // unwanted reply can therefore still be on its way when kept gets its own.
        ASSERT_EQ(forgotten->Send(target, Reversed(0, 2), 1000000), B_OK);
        ASSERT_EQ(kept.Send(target, Reversed(1, 2), 1000000), B_OK);
        if (byDestruction)
            forgotten.reset();
        else
            forgotten->Cancel();
        BMessage reply;
        ASSERT_EQ(kept.WaitUntil(system_time() + 5000000, &reply), B_OK);
        EXPECT_EQ(IndexOf(reply), 1);
        // Null in the destroyed round. A cancelled request reports B_NO_INIT, just like one that
        // was never sent.
        if (forgotten) {
            EXPECT_FALSE(forgotten->IsPending());
            EXPECT_EQ(forgotten->WaitUntil(system_time() + 100000, &reply), B_NO_INIT);
        }
        // The next request gets its own answer, not the one forgotten.
        PendingReply next;
        // With "of" at 1 the peer answers straight away, and 7 differs from the earlier 0 and 1,
        // so a stale reply would show.
        ASSERT_EQ(next.Send(target, Reversed(7, 1), 1000000), B_OK);
        ASSERT_EQ(next.WaitUntil(system_time() + 5000000, &reply), B_OK);
        EXPECT_EQ(IndexOf(reply), 7);
    }
}

TEST(PendingReplyTest, WaitsEndAtTheirDeadlineOrWhenTheTargetDies)
{
    Peer peer("end");
    ASSERT_TRUE(peer.ready);
    BMessenger target = peer.Messenger();

    // Kept by the peer and never answered.
    PendingReply slow;
    ASSERT_EQ(slow.Send(target, BMessage('slow'), 1000000), B_OK);
    // The odd initial code proves that a timed-out wait itself sets B_NO_REPLY.
    BMessage reply('xxxx');
    bigtime_t start = system_time();
    EXPECT_EQ(slow.WaitUntil(start + 50000, &reply), B_TIMED_OUT);
    EXPECT_GE(system_time() - start, 50000);
    EXPECT_EQ(reply.what, static_cast<uint32>(B_NO_REPLY));

    PendingReply nowhere;
    EXPECT_EQ(nowhere.Send(BMessenger(), BMessage('ping'), 1000000), B_BAD_PORT_ID);
    EXPECT_FALSE(nowhere.IsPending());
    // A failed send leaves its error behind for the wait to return, unlike the B_NO_INIT of a
    // request never sent.
    EXPECT_EQ(nowhere.WaitUntil(system_time() + 1000000, &reply), B_BAD_PORT_ID);
    PendingReply never;
    EXPECT_EQ(never.WaitUntil(system_time() + 1000000, &reply), B_NO_INIT);

    // Several waiting on a team that dies: each learns it at once.
    std::vector<PendingReply> held(3);
    for (PendingReply& one : held)
        ASSERT_EQ(one.Send(target, BMessage('slow'), 1000000), B_OK);
    peer.process.Signal(SIGKILL);
    start = system_time();
    for (PendingReply& one : held)
        EXPECT_EQ(one.WaitUntil(system_time() + 10000000, &reply), B_BAD_PORT_ID);
    // Each wait had ten seconds, so a total under five means none ran to its deadline.
    EXPECT_LT(system_time() - start, 5000000);
}

TEST(PendingReplyTest, ALocalLooperAnswersToo)
{
    auto* looper = new test::RecordingLooper("local");
    ASSERT_GT(looper->Run(), 0);
    std::vector<PendingReply> pending(2);
    BMessage ping('ping');
    // One message object makes two requests, so the replies have to be matched by request and not
    // by message.
    const BMessage* messages[] = {&ping, &ping};
    PendingReply* replies[] = {&pending[0], &pending[1]};
    ASSERT_EQ(PendingReply::SendAll(BMessenger(looper), messages, replies, 2, 1000000), B_OK);
    for (PendingReply& one : pending) {
        BMessage reply;
        ASSERT_EQ(one.WaitUntil(system_time() + 5000000, &reply), B_OK);
        EXPECT_EQ(reply.what, static_cast<uint32>('pong'));
    }
    // Quit needs the looper locked and deletes it, hence the allocation with new and no delete
    // here.
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

}  // namespace
