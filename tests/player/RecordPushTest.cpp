// The record pushed to its watchers by the stand-in player, as a face
// watches it: the watch and its checks, a push for each second of a
// position that advances and for each command, none while nothing changes,
// and the bound on watchers.
#include "PlayerClient.h"

#include <FrontEnd.h>
#include <Looper.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using harness::WaitFor;

namespace {

// Receives the pushed records (FE_INFO); runs its own thread.
class RecordLooper : public BLooper {
public:
    RecordLooper() : BLooper("records") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != FE_INFO)
            return BLooper::MessageReceived(message);
        const void* data = nullptr;
        ssize_t size = 0;
        FrontEndInfo record{};
        bool whole = message->FindData("Info", B_STRING_TYPE, &data, &size) == B_OK
            && size == static_cast<ssize_t>(sizeof(record));
        if (whole)
            std::memcpy(&record, data, sizeof(record));
        std::lock_guard<std::mutex> lock(fLock);
        fMalformed += whole ? 0 : 1;
        if (whole)
            fRecords.push_back(record);
        fArrived.notify_all();
    }

    // Waits (bounded) until a pushed record satisfies test.
    bool Await(const std::function<bool(const FrontEndInfo&)>& test)
    {
        std::unique_lock<std::mutex> lock(fLock);
        return fArrived.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(fRecords.begin(), fRecords.end(), test);
        });
    }
    std::vector<FrontEndInfo> Records()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fRecords;
    }
    int Malformed()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fMalformed;
    }

private:
    std::mutex fLock;
    std::condition_variable fArrived;
    std::vector<FrontEndInfo> fRecords;
    int fMalformed = 0;
};

class RecordPush : public ::testing::Test, public harness::LinkedPlayer {
protected:
    void Start(std::vector<std::string> args) { StartLogged(STANDIN_PLAYER, std::move(args)); }
    void TearDown() override
    {
        for (RecordLooper* looper : loopers) {
            if (looper->Lock())
                looper->Quit();
        }
        if (player.Running()) {
            EXPECT_EQ(player.Stop(), 0);
        }
    }

    RecordLooper* NewLooper()
    {
        auto* looper = new RecordLooper();
        looper->Run();
        loopers.push_back(looper);
        return looper;
    }

    // Watches with looper; the reply.
    BMessage Watch(RecordLooper* looper)
    {
        BMessage watch(FE_INFO_WATCH), reply;
        if (looper != nullptr)
            watch.AddMessenger("Msgr", BMessenger(looper));
        EXPECT_EQ(control.SendMessage(&watch, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
        return reply;
    }

    static FrontEndInfo RecordOf(const BMessage& reply)
    {
        FrontEndInfo record{};
        const void* data = nullptr;
        ssize_t size = 0;
        EXPECT_EQ(reply.FindData("Info", B_STRING_TYPE, &data, &size), B_OK);
        EXPECT_EQ(size, static_cast<ssize_t>(sizeof(record)));
        if (data != nullptr && size == static_cast<ssize_t>(sizeof(record)))
            std::memcpy(&record, data, sizeof(record));
        return record;
    }

    std::vector<RecordLooper*> loopers;
};

TEST_F(RecordPush, EachSecondOfThePositionAndEachCommandIsPushedAndNothingElse)
{
    Start({"--entry", "3", "--position", "500"});
    RecordLooper* records = NewLooper();
    BMessage reply = Watch(records);
    ASSERT_EQ(reply.what, static_cast<uint32>(FE_INFO_WATCH));
    FrontEndInfo first = RecordOf(reply);
    EXPECT_TRUE(first.Playing);
    EXPECT_GE(first.CurrTime, 500);

    // Three seconds further, each told once, in order.
    ASSERT_TRUE(records->Await([&](const FrontEndInfo& r) { return r.CurrTime / 1000 >= first.CurrTime / 1000 + 3; }));
    std::vector<FrontEndInfo> pushed = records->Records();
    int32 second = first.CurrTime / 1000;
    for (const FrontEndInfo& r : pushed) {
        EXPECT_GT(r.CurrTime / 1000, second) << "a push shows a second of its own";
        second = r.CurrTime / 1000;
    }

    Command(FE_PRESS_PAUSE, false);
    ASSERT_TRUE(records->Await([](const FrontEndInfo& r) { return r.Paused; }));
    // Paused, the record stays as it is: a while of more looks pushes nothing.
    size_t paused = records->Records().size();
    snooze(2500000);
    EXPECT_EQ(records->Records().size(), paused);

    Command(FE_PRESS_NEXT, false);
    std::string next = records->Records().back().SongTitle;
    ASSERT_TRUE(records->Await([&](const FrontEndInfo& r) { return next != r.SongTitle; }));
    EXPECT_EQ(records->Malformed(), 0);
    EXPECT_EQ(harness::LoggedRequests(logPath, "TMBi"), 0) << "the watcher never asked";
}

TEST_F(RecordPush, WatchesAreCheckedKeptOnceAndBounded)
{
    Start({"--entry", "3", "--frozen"});
    BMessage bad = Watch(nullptr);
    int32 error = B_OK;
    EXPECT_EQ(bad.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BAD_VALUE);

    // The same watcher twice is told each change once.
    RecordLooper* records = NewLooper();
    ASSERT_EQ(Watch(records).what, static_cast<uint32>(FE_INFO_WATCH));
    ASSERT_EQ(Watch(records).what, static_cast<uint32>(FE_INFO_WATCH));
    Command(FE_PRESS_STOP, false);
    ASSERT_TRUE(records->Await([](const FrontEndInfo& r) { return !r.Playing; }));
    Command(FE_PRESS_PLAY, false);
    ASSERT_TRUE(records->Await([](const FrontEndInfo& r) { return r.Playing; }));
    EXPECT_EQ(records->Records().size(), 2u);

    // Up to the bound every watcher is taken; beyond it the watch is
    // refused, so that face asks as before, and the others are still told.
    const size_t kBound = 16;
    for (size_t i = 1; i < kBound; i++)
        ASSERT_EQ(Watch(NewLooper()).what, static_cast<uint32>(FE_INFO_WATCH)) << "watcher " << i;
    BMessage refused = Watch(NewLooper());
    EXPECT_EQ(refused.what, static_cast<uint32>(B_REPLY));
    EXPECT_EQ(refused.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BUSY);
    Command(FE_PRESS_PAUSE, false);
    for (size_t i = 0; i < kBound; i++)
        EXPECT_TRUE(loopers[i]->Await([](const FrontEndInfo& r) { return r.Paused; })) << "watcher " << i;
    EXPECT_TRUE(loopers[kBound]->Records().empty());
    // A status request is answered as ever.
    EXPECT_TRUE(harness::At<bool>(Status(), offsetof(FrontEndInfo, Paused)));
}

}  // namespace
