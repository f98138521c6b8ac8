// The decode budget: holds wait for room, a hold larger than the whole
// budget is granted alone, and nothing waits for ever.
#include "DecodeBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using BPrivate::DecodeBudget;
using namespace std::chrono_literals;

// A hold taken on a thread of its own, kept until Release.
class HoldOnThread {
public:
    explicit HoldOnThread(size_t bytes)
    {
        fThread = std::thread([this, bytes] {
            DecodeBudget::Hold hold(bytes);
            fGranted.set_value();
            fRelease.get_future().wait();
        });
        fGrantedFuture = fGranted.get_future();
    }
    ~HoldOnThread()
    {
        Release();
        fThread.join();
    }
    bool GrantedWithin(std::chrono::milliseconds wait)
    {
        return fGrantedFuture.wait_for(wait) == std::future_status::ready;
    }
    void Release()
    {
        if (!fReleased) {
            fReleased = true;
            fRelease.set_value();
        }
    }

private:
    std::promise<void> fGranted, fRelease;
    std::future<void> fGrantedFuture;
    bool fReleased = false;
    std::thread fThread;
};

TEST(DecodeBudgetTest, HoldsWaitForRoomAndAnyHoldIsGrantedAlone)
{
    constexpr size_t kAll = DecodeBudget::kBytes;
    {
        // Two halves fit at once.
        HoldOnThread a(kAll / 2), b(kAll / 2);
        ASSERT_TRUE(a.GrantedWithin(10s));
        ASSERT_TRUE(b.GrantedWithin(10s));
        EXPECT_EQ(DecodeBudget::HeldBytes(), kAll);
        // A third waits until one of them goes.
        HoldOnThread c(1);
        EXPECT_FALSE(c.GrantedWithin(200ms));
        a.Release();
        EXPECT_TRUE(c.GrantedWithin(10s));
    }
    EXPECT_EQ(DecodeBudget::HeldBytes(), 0u);
    {
        // More than the whole budget: granted while nothing else is held,
        // and everything else waits for it.
        HoldOnThread small(1);
        ASSERT_TRUE(small.GrantedWithin(10s));
        HoldOnThread huge(2 * kAll);
        EXPECT_FALSE(huge.GrantedWithin(200ms));
        small.Release();
        ASSERT_TRUE(huge.GrantedWithin(10s));
        HoldOnThread after(1);
        EXPECT_FALSE(after.GrantedWithin(200ms));
        huge.Release();
        EXPECT_TRUE(after.GrantedWithin(10s));
    }
    EXPECT_EQ(DecodeBudget::HeldBytes(), 0u);
}

}  // namespace
