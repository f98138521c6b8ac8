// Player processes for the link's tests: the scriptable fake player and the
// stand-in player, each with its own log, started and reaped by the test.
#pragma once

#include "Harness.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace harness {

class PlayerProcess {
public:
    // Starts the program with args plus a log, and waits until it runs and
    // is registered under the player's signature.
    bool Start(const std::string& program, std::vector<std::string> args, bool standIn = false)
    {
        static std::atomic<int> sCount{0};
        fLog = RuntimeEnvironment::Dir() + "/player" + std::to_string(++sCount) + ".log";
        args.push_back("--log");
        args.push_back(fLog);
        fStandIn = standIn;
        if (!fProcess.Start(program, args))
            return false;
        return WaitFor([&] { return fStandIn ? !ReadFile(fLog).empty() : Has("ready"); })
            && WaitFor([] { return be_roster->IsRunning(Tembra_Signature); });
    }

#ifdef FAKE_PLAYER
    bool StartFake(std::vector<std::string> args = {}) { return Start(FAKE_PLAYER, std::move(args)); }
#endif

    // The fake player's log lines after "ready".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines = ReadLines(fLog);
        lines.erase(std::remove(lines.begin(), lines.end(), "ready"), lines.end());
        return lines;
    }
    bool Has(const std::string& line) const
    {
        std::vector<std::string> lines = ReadLines(fLog);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int Count(const std::string& line) const
    {
        std::vector<std::string> lines = Lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    bool WaitForLine(const std::string& line) const
    {
        return WaitFor([&] { return Has(line); });
    }

    const std::string& Log() const { return fLog; }
    ChildProcess& Process() { return fProcess; }

    // Ends it and waits until the roster no longer lists it.
    bool Stop()
    {
        fProcess.Stop();
        return WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); });
    }

private:
    ChildProcess fProcess;
    std::string fLog;
    bool fStandIn = false;
};

}  // namespace harness
