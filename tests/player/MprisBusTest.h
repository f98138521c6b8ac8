// What the MPRIS player side's tests share: a private session bus of the
// test's own, made this process's session bus while the test runs, with mpv
// and the tests' own MPRIS service to start on it, and the player side
// linked (LinkedPlayer).
//
// Everything runs on the test's thread.
#pragma once

#include "MprisPlayer.h"
#include "PlayerClient.h"
#include "SessionBus.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace harness {

class MprisBusTest : public ::testing::Test, public LinkedPlayer {
protected:
    MprisBusTest() : mpv(bus), service(bus) {}

    void SetUp() override
    {
        ASSERT_TRUE(bus.Start());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    }
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    SessionBus bus;
    MprisPlayer mpv;
    MprisPlayer service;
};

}  // namespace harness
