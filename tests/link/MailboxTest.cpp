// The mailbox's handling of status and hand-shake replies, fed straight into
// its looper, and the controller's snapshot built from them.
#include "Harness.h"
#include "TestAccess.h"

#include <AppDefs.h>
#include <FrontEnd.h>
#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Builds a status record whose play time and title vary per call while the other fields stay
// fixed, so a test can tell from CurrTime or the title which record arrived.
FrontEndInfo Record(int32 currTime, const char* title)
{
    FrontEndInfo info;
    // Zeroes the whole record first, so the flags not set below read as false and a byte-wise
    // compare in RecordSizes meets no leftover stack bytes.
    std::memset(&info, 0, sizeof(info));
    info.CurrTime = currTime;
    info.TotTime = 200000;
    // snprintf stops at 79 characters plus the NUL, so a title that fills all 80 bytes has to be
    // written into the record afterwards.
    std::snprintf(info.SongTitle, sizeof(info.SongTitle), "%s", title);
    info.Playing = true;
    info.Stereo = true;
    info.Frequency = 44;
    info.BitRate = 192;
    return info;
}

// Each test owns a controller that is never started and feeds its mailbox by hand. The usual order
// is Post or PostInfo, then Barrier, then the checks; without the Barrier a check could run before
// the mailbox's thread has handled the message.
class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use mailbox
        // and target without checking them again.
        ASSERT_TRUE(remote.InitCheck());
        mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
        ASSERT_NE(mailbox, nullptr);
        target = BMessenger(mailbox);
        ASSERT_TRUE(target.IsValid());
    }

    // An ASSERT here leaves only this helper: the test is marked as failed but its body goes on.
    void Post(const BMessage& message)
    {
        // SendMessage takes a non-const message, hence the copy of the const argument.
        BMessage copy(message);
        // The cast picks the overload that does not wait for a reply; a bare nullptr would fit the
        // reply-message overload as well. Delivery may take up to 1000000 microseconds, one
        // second.
        ASSERT_EQ(target.SendMessage(&copy, static_cast<BHandler*>(nullptr), 1000000), B_OK);
    }

    void PostInfo(const void* data, ssize_t size, type_code type = B_STRING_TYPE)
    {
        BMessage message(FE_INFO);
        message.AddData("Info", type, data, size);
        Post(message);
    }

    // Everything posted before has been handled once this returns: the
    // mailbox hands unknown requests to its base, which answers them.
    void Barrier()
    {
        BMessage request(B_GET_PROPERTY);
        request.AddSpecifier("Nothing");
        BMessage reply;
        // This overload blocks until the reply is there, for at most one second of delivery and
        // five seconds of waiting. Messages are handled in the order they were queued, so the
        // reply also vouches for the earlier ones.
        ASSERT_EQ(target.SendMessage(&request, &reply, 1000000, 5000000), B_OK);
        EXPECT_EQ(reply.what, static_cast<uint32>(B_MESSAGE_NOT_UNDERSTOOD));
    }

    Tembra_FrontEnd remote{false, 100000};
    // Borrowed from remote, which owns it; never delete it here.
    TMBFE_Receiver* mailbox = nullptr;
    BMessenger target;
};

}  // namespace

TEST_F(MailboxTest, SnapshotIsZeroBeforeAnyStatus)
{
    EXPECT_FALSE(mailbox->NewInfoAvailable());
    EXPECT_FALSE(remote.Playing());
    EXPECT_FALSE(remote.Paused());
    EXPECT_FALSE(remote.Fading());
    EXPECT_FALSE(remote.Stereo());
    EXPECT_EQ(remote.CurrTime(), 0);
    EXPECT_EQ(remote.TotTime(), 0);
    EXPECT_EQ(remote.Frequency(), 0);
    EXPECT_EQ(remote.BitRate(), 0);
    EXPECT_STREQ(remote.Title(), "");
    // A Refresh that finds nothing must also leave the snapshot alone, which is why the title is
    // read again after it.
    EXPECT_FALSE(remote.Refresh()) << "no player, no status";
    EXPECT_STREQ(remote.Title(), "");
}

// A record is taken only as B_STRING_TYPE and with at least 124 bytes: 123 is one too short, and
// 200 is accepted with its tail ignored.
TEST_F(MailboxTest, RecordSizes)
{
    struct Case {
        ssize_t size;
        type_code type;
        bool stored;
    } cases[] = {
        {123, B_STRING_TYPE, false},
        {124, B_STRING_TYPE, true},
        {200, B_STRING_TYPE, true},
        {124, B_RAW_TYPE, false},
        {0, B_STRING_TYPE, false},
    };
    // Gives every row its own CurrTime, 1000 for the first and 3000 for the 200-byte one, so a
    // record held over from an earlier row cannot pass for the current one.
    int32 n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.type == B_RAW_TYPE ? " raw" : ""));
        FrontEndInfo info = Record(++n * 1000, "sized");
        std::string data(static_cast<size_t>(c.size), '\x5A');
        // Copies no more than the row's size: 123 bytes of the record for the short row, all 124
        // for the 200-byte row, whose other 76 bytes keep the filler.
        std::memcpy(data.data(), &info, std::min(sizeof(info), data.size()));
        PostInfo(data.data(), c.size, c.type);
        Barrier();
        ASSERT_EQ(mailbox->NewInfoAvailable(), c.stored);
        FrontEndInfo out;
        // Filled with a pattern that differs from the record, so a GetInfo that wrote nothing
        // would fail the compare.
        std::memset(&out, 0xEE, sizeof(out));
        mailbox->GetInfo(&out);
        if (c.stored) {
            EXPECT_EQ(std::memcmp(&out, &info, sizeof(info)), 0)
                << "the first 124 bytes are stored, the rest is not used";
        }
        // GetInfo clears the flag, which also gives the next row a clean start.
        EXPECT_FALSE(mailbox->NewInfoAvailable());
    }
}

TEST_F(MailboxTest, MissingInfoFieldIsIgnored)
{
    // The first record is moved into the snapshot, so the later checks show both that the empty
    // message raised no flag and that 5 survived it.
    FrontEndInfo info = Record(5, "kept");
    PostInfo(&info, sizeof(info));
    Barrier();
    ASSERT_TRUE(remote.Refresh());
    Post(BMessage(FE_INFO));
    Barrier();
    EXPECT_FALSE(mailbox->NewInfoAvailable());
    EXPECT_FALSE(remote.Refresh());
    EXPECT_EQ(remote.CurrTime(), 5);
}

// The mailbox holds a single record, not a queue: a status that arrives before the last one was
// read replaces it.
TEST_F(MailboxTest, OnlyTheNewestOfTwoRecordsIsHeld)
{
    FrontEndInfo first = Record(1, "first");
    FrontEndInfo second = Record(2, "second");
    PostInfo(&first, sizeof(first));
    PostInfo(&second, sizeof(second));
    Barrier();
    ASSERT_TRUE(mailbox->NewInfoAvailable());
    FrontEndInfo out;
    mailbox->GetInfo(&out);
    EXPECT_EQ(out.CurrTime, 2);
    EXPECT_STREQ(out.SongTitle, "second");
    EXPECT_FALSE(mailbox->NewInfoAvailable());

    // Nothing new: the old record again, flag stays clear.
    std::memset(&out, 0, sizeof(out));
    // out was zeroed just before, so the 2 must come from the mailbox's own copy, which GetInfo
    // leaves in place.
    mailbox->GetInfo(&out);
    EXPECT_EQ(out.CurrTime, 2);
    EXPECT_FALSE(mailbox->NewInfoAvailable());
}

// Title hands out a pointer into the controller's snapshot, and Refresh overwrites that memory. A
// caller who wants to keep the old title across a Refresh must copy it.
TEST_F(MailboxTest, RefreshCopiesOnceAndTitlePointerFollowsTheSnapshot)
{
    FrontEndInfo a = Record(10, "Alpha");
    PostInfo(&a, sizeof(a));
    Barrier();
    EXPECT_TRUE(remote.Refresh());
    const char* title = remote.Title();
    EXPECT_STREQ(title, "Alpha");
    EXPECT_EQ(remote.CurrTime(), 10);
    EXPECT_EQ(remote.TotTime(), 200000);
    EXPECT_TRUE(remote.Playing());
    EXPECT_TRUE(remote.Stereo());
    EXPECT_EQ(remote.Frequency(), 44);
    EXPECT_EQ(remote.BitRate(), 192);
    EXPECT_FALSE(remote.Refresh()) << "the second Refresh has nothing new";
    EXPECT_STREQ(title, "Alpha");

    FrontEndInfo b = Record(20, "Beta");
    PostInfo(&b, sizeof(b));
    Barrier();
    EXPECT_TRUE(remote.Refresh());
    EXPECT_STREQ(title, "Beta") << "Title points into the snapshot";
}

TEST_F(MailboxTest, TitleWithoutNulKeepsAll80Bytes)
{
    FrontEndInfo info = Record(1, "");
    // Fills all 80 bytes, the terminator included, so the length has to be given explicitly in the
    // checks below.
    std::memset(info.SongTitle, 'T', sizeof(info.SongTitle));
    PostInfo(&info, sizeof(info));
    Barrier();
    ASSERT_TRUE(remote.Refresh());
    // Readers stop at byte 80 themselves; none of the title is cut.
    EXPECT_EQ(strnlen(remote.Title(), sizeof(info.SongTitle)), 80u);
    EXPECT_EQ(std::string(remote.Title(), 80), std::string(80, 'T'));
}

TEST_F(MailboxTest, FlagBytesOtherThanZeroOrOneReadAsTrue)
{
    FrontEndInfo info = Record(1, "flags");
    // Written as raw bytes, because assigning 2 to a bool would store 1 and the odd value would
    // never reach the mailbox.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&info);
    bytes[offsetof(FrontEndInfo, Playing)] = 0x02;
    bytes[offsetof(FrontEndInfo, Fading)] = 0xFF;
    bytes[offsetof(FrontEndInfo, Paused)] = 0x00;
    PostInfo(&info, sizeof(info));
    Barrier();
    ASSERT_TRUE(remote.Refresh());
    EXPECT_TRUE(remote.Playing());
    EXPECT_TRUE(remote.Fading());
    EXPECT_FALSE(remote.Paused());
}

TEST_F(MailboxTest, HandshakeReplyWithoutMessengerIsIgnored)
{
    Post(BMessage(FE_HANDSHAKE));
    BMessage wrongType(FE_HANDSHAKE);
    wrongType.AddString("Msgr", "not a messenger");
    Post(wrongType);
    Barrier();
    // Starts as true so that the false checked below must have been written by Linked.
    bool valid = true;
    EXPECT_FALSE(TMBFE_ReceiverTestAccess::Linked(mailbox, &valid));
    EXPECT_FALSE(valid);
}

TEST_F(MailboxTest, HandshakeReplyWithMessengerLinks)
{
    BMessage reply(FE_HANDSHAKE);
    // The mailbox's own messenger will do, as the reply just needs a valid one.
    reply.AddMessenger("Msgr", BMessenger(mailbox));
    Post(reply);
    Barrier();
    bool valid = false;
    EXPECT_TRUE(TMBFE_ReceiverTestAccess::Linked(mailbox, &valid));
    EXPECT_TRUE(valid);
}

TEST_F(MailboxTest, QuitRequestFromAPeerLeavesTheMailboxRunning)
{
    // The player holds a messenger to the mailbox (the reply target of every
    // request). Asking the mailbox to quit must not end it under its owner.
    Post(BMessage(B_QUIT_REQUESTED));
    Barrier();
    ASSERT_TRUE(target.IsValid());

    // A valid target only shows that the looper exists; a record that gets through to the snapshot
    // shows that it still handles messages.
    FrontEndInfo info = Record(7, "still here");
    PostInfo(&info, sizeof(info));
    Barrier();
    EXPECT_TRUE(remote.Refresh());
    EXPECT_EQ(remote.CurrTime(), 7);
    EXPECT_STREQ(remote.Title(), "still here");
}

// #pragma mark - semaphore failures

namespace {

// Names of the semaphores that are to fail; null means that none does. Points at a set owned by
// the running test.
std::set<std::string>* sFailingNames = nullptr;

// Stands in for create_sem and refuses only the listed names, so one semaphore can fail while the
// other is really created.
sem_id SelectiveCreateSem(int32 count, const char* name)
{
    if (sFailingNames != nullptr && sFailingNames->count(name) != 0)
        return B_NO_MORE_SEMS;
    return create_sem(count, name);
}

}  // namespace

// The controller counts as usable while at least one of the two semaphores exists, but the
// mailbox's own InitCheck depends on its semaphore alone.
TEST(MailboxSemaphores, InitCheckNeedsEitherSemaphore)
{
    struct Case {
        std::set<std::string> failing;
        bool initOk;
    } cases[] = {
        {{}, true},
        {{"FrontEnd_data"}, true},
        {{"FrontEnd Mailbox"}, true},
        {{"FrontEnd_data", "FrontEnd Mailbox"}, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.failing));
        sFailingNames = &c.failing;
        TembraLink::SetCreateSemForTesting(SelectiveCreateSem);
        {
            Tembra_FrontEnd remote(false, 100000);
            // The hook is needed only during construction. Taking it out before the first ASSERT
            // means an early return cannot leave it to later tests.
            TembraLink::SetCreateSemForTesting(nullptr);
            EXPECT_EQ(remote.InitCheck(), c.initOk);
            TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
            ASSERT_NE(mailbox, nullptr);
            EXPECT_EQ(mailbox->InitCheck(), c.failing.count("FrontEnd Mailbox") == 0);
            EXPECT_EQ(Tembra_FrontEndTestAccess::Semaphore(&remote) >= 0,
                      c.failing.count("FrontEnd_data") == 0);
        }
        sFailingNames = nullptr;
    }
}

// InitCheck still passes here because FrontEnd_data was created, yet the mailbox must drop both
// the status record and the hand-shake.
TEST(MailboxSemaphores, WithoutItsSemaphoreTheMailboxStoresNothing)
{
    std::set<std::string> failing{"FrontEnd Mailbox"};
    sFailingNames = &failing;
    TembraLink::SetCreateSemForTesting(SelectiveCreateSem);
    Tembra_FrontEnd remote(false, 100000);
    TembraLink::SetCreateSemForTesting(nullptr);
    sFailingNames = nullptr;
    ASSERT_TRUE(remote.InitCheck());

    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    BMessenger target(mailbox);
    FrontEndInfo info = Record(9, "lost");
    BMessage status(FE_INFO);
    status.AddData("Info", B_STRING_TYPE, &info, sizeof(info));
    BMessage handshake(FE_HANDSHAKE);
    handshake.AddMessenger("Msgr", target);
    ASSERT_EQ(target.SendMessage(&status, static_cast<BHandler*>(nullptr), 1000000), B_OK);
    ASSERT_EQ(target.SendMessage(&handshake, static_cast<BHandler*>(nullptr), 1000000), B_OK);
    // Does the work of the fixture's Barrier, which a plain TEST does not have.
    BMessage barrier(B_GET_PROPERTY), reply;
    barrier.AddSpecifier("Nothing");
    ASSERT_EQ(target.SendMessage(&barrier, &reply, 1000000, 5000000), B_OK);

    EXPECT_FALSE(mailbox->NewInfoAvailable());
    EXPECT_FALSE(remote.Refresh());
    EXPECT_EQ(remote.CurrTime(), 0);
    EXPECT_FALSE(TMBFE_ReceiverTestAccess::Linked(mailbox));
}

// StopRunning gives up the semaphore and sets its id to -1, so a second call has to cope with an
// id that is already gone.
TEST(ControllerLifecycle, StopRunningNeverStartedAndTwice)
{
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_GE(Tembra_FrontEndTestAccess::Semaphore(&remote), 0);
    auto start = harness::Clock::now();
    remote.StopRunning();
    EXPECT_LT(harness::SecondsSince(start), 1.0) << "nothing to wait for";
    EXPECT_EQ(Tembra_FrontEndTestAccess::Semaphore(&remote), -1);
    remote.StopRunning();
    EXPECT_EQ(Tembra_FrontEndTestAccess::Semaphore(&remote), -1);
    EXPECT_TRUE(remote.ChkAbort());
}

namespace {

thread_id FailingSpawn(thread_func, const char*, int32, void*)
{
    return B_NO_MORE_THREADS;
}

}  // namespace

// A failed spawn yields a negative id instead of a thread; neither StopRunning nor the destructor
// may wait on it.
TEST(ControllerLifecycle, StartWithoutAThreadStillStops)
{
    TembraLink::SetSpawnThreadForTesting(FailingSpawn);
    {
        Tembra_FrontEnd remote(false, 100000);
        remote.StartRunning(false, B_NORMAL_PRIORITY);
        TembraLink::SetSpawnThreadForTesting(nullptr);
        auto start = harness::Clock::now();
        remote.StopRunning();
        EXPECT_LT(harness::SecondsSince(start), 1.0);
    }  // the destructor must not wait for a worker either
    TembraLink::SetSpawnThreadForTesting(nullptr);
}
