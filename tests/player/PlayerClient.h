// The face's side of the link, as the player tests speak it: hand-shake,
// status records, commands and the playlist scripting, each answered or a
// test failure. Runs on the test's thread.
#pragma once

#include "../link/Harness.h"

#include <AppDefs.h>
#include <Roster.h>
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

inline const bigtime_t kPlayerTimeout = 5000000;

// A field of a status record; a record too short for it is a failure.
template <typename T>
T At(const std::string& bytes, size_t offset)
{
    T value{};
    if (bytes.size() < offset + sizeof(T)) {
        ADD_FAILURE() << "a record of " << bytes.size() << " bytes has no field at " << offset;
        return value;
    }
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// What a title becomes in the record: at most 79 bytes, cut between
// characters.
inline std::string Cut(const std::string& title)
{
    size_t cut = std::min<size_t>(title.size(), 79);
    if (cut < title.size())
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
            cut--;
    return title.substr(0, cut);
}

inline std::string TitleOf(const std::string& record)
{
    return record.size() >= 92 ? std::string(record.data() + 12, strnlen(record.data() + 12, 80)) : "";
}

class PlayerClient {
public:
    // The hand-shake with the registered player; false (with failures) when
    // it does not answer as it must.
    bool Connect()
    {
        app = BMessenger(Tembra_Signature);
        if (!app.IsValid()) {
            ADD_FAILURE() << "no player registered";
            return false;
        }
        BMessage handshake(FE_HANDSHAKE), reply;
        if (app.SendMessage(&handshake, &reply, kPlayerTimeout, kPlayerTimeout) != B_OK
            || reply.what != static_cast<uint32>(FE_HANDSHAKE)
            || reply.FindMessenger("Msgr", &control) != B_OK || !control.IsValid()) {
            ADD_FAILURE() << "no hand-shake reply";
            return false;
        }
        return true;
    }

    // The raw "Info" bytes of one status reply.
    std::string Status()
    {
        BMessage request(FE_INFO), reply;
        EXPECT_EQ(control.SendMessage(&request, &reply, kPlayerTimeout, kPlayerTimeout), B_OK);
        EXPECT_EQ(reply.what, static_cast<uint32>(FE_INFO));
        const void* data = nullptr;
        ssize_t size = 0;
        EXPECT_EQ(reply.FindData("Info", B_STRING_TYPE, &data, &size), B_OK);
        return data != nullptr ? std::string(static_cast<const char*>(data), size_t(size)) : "";
    }

    void Command(uint32 code, bool fade)
    {
        BMessage command(code);
        command.AddBool("Fade", fade);
        ASSERT_EQ(control.SendMessage(&command, static_cast<BHandler*>(nullptr), kPlayerTimeout), B_OK);
    }

    // A scripting request by signature; an index below 0 makes a direct specifier.
    BMessage Script(uint32 what, const std::vector<std::pair<std::string, int32>>& specifiers,
                    bool fade = false)
    {
        BMessage request(what), reply;
        if (what == B_EXECUTE_PROPERTY)
            request.AddBool("Fade", fade);
        for (const auto& [property, index] : specifiers) {
            if (index < 0)
                request.AddSpecifier(property.c_str());
            else
                request.AddSpecifier(property.c_str(), index);
        }
        EXPECT_EQ(app.SendMessage(&request, &reply, kPlayerTimeout, kPlayerTimeout), B_OK);
        return reply;
    }

    int32 CountEntries()
    {
        int32 count = -1;
        Script(B_COUNT_PROPERTIES, {{"Entry", -1}, {"Playlist", -1}}).FindInt32("result", &count);
        return count;
    }

    // Entry i's "filename" and "title", or empty strings when it has none.
    std::pair<std::string, std::string> Entry(int32 index)
    {
        BMessage reply = Script(B_GET_PROPERTY, {{"Entry", index}, {"Playlist", -1}});
        const char* filename = nullptr;
        const char* title = nullptr;
        reply.FindString("filename", &filename);
        reply.FindString("title", &title);
        return {filename ? filename : "", title ? title : ""};
    }

    // Whether the player comes to list files, in order, each with a title
    // (bounded); what differed from the server (named) in *mismatch if not.
    bool EntriesAre(const std::vector<std::string>& files, const std::string& server, std::string* mismatch)
    {
        return WaitFor([&] {
            int32 count = CountEntries();
            if (count != static_cast<int32>(files.size())) {
                *mismatch = std::to_string(count) + " entries, " + server + " has " + std::to_string(files.size());
                return false;
            }
            for (size_t i = 0; i < files.size(); i++) {
                auto [filename, title] = Entry(static_cast<int32>(i));
                if (filename != files[i] || title.empty()) {
                    *mismatch = "entry " + std::to_string(i) + " is '" + filename + "', " + server + " has '"
                        + files[i] + "'";
                    return false;
                }
            }
            return true;
        });
    }

    // Status records until one satisfies cond (bounded); the last one read.
    std::string AwaitStatus(const std::function<bool(const std::string&)>& cond)
    {
        std::string record;
        EXPECT_TRUE(WaitFor([&] { return cond(record = Status()); })) << TitleOf(record);
        return record;
    }

    BMessenger app;
    BMessenger control;
};

// A second client that asks for the status all the time, on a thread of
// its own, counting the requests answered and those left unanswered for 1 s
// (scaled in a slower build).
class StatusFlood {
public:
    explicit StatusFlood(BMessenger control)
        : fThread([this, control]() mutable {
              const bigtime_t bound = Scaled(std::chrono::seconds(1)).count() * 1000;
              while (!fStop) {
                  BMessage request(FE_INFO), reply;
                  if (control.SendMessage(&request, &reply, bound, bound) == B_OK
                      && reply.what == FE_INFO)
                      fAnswered++;
                  else
                      fUnanswered++;
              }
          })
    {
    }
    ~StatusFlood() { Stop(); }
    StatusFlood(const StatusFlood&) = delete;
    StatusFlood& operator=(const StatusFlood&) = delete;

    void Stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
    }
    int Answered() const { return fAnswered; }
    int Unanswered() const { return fUnanswered; }

private:
    std::atomic<bool> fStop{false};
    std::atomic<int> fAnswered{0};
    std::atomic<int> fUnanswered{0};
    std::thread fThread;
};

// A player side the test starts, its stderr in a file of the test's, linked
// to as the face links.
class LinkedPlayer : public PlayerClient {
public:
    void StartLinked(const std::string& program, const std::vector<std::string>& args)
    {
        errPath = RuntimeEnvironment::Dir() + "/player-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".err";
        ASSERT_TRUE(player.Start(program, args, "", errPath));
        // This player's registration, not one an ending player left.
        ASSERT_TRUE(WaitFor([&] { return be_roster->TeamFor(Tembra_Signature) == player.Pid(); }));
        ASSERT_TRUE(Connect());
    }

    // StartLinked with the player's log of what it receives in logPath, a
    // file named after the test.
    void StartLogged(const std::string& program, std::vector<std::string> args)
    {
        logPath = RuntimeEnvironment::Dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name()
            + ".log";
        args.insert(args.begin(), {"--log", logPath});
        StartLinked(program, args);
    }

    ChildProcess player;
    std::string errPath;
    std::string logPath;
};

// How many requests of code (as "TMBi", "PGET") the player logged.
inline int LoggedRequests(const std::string& logPath, const std::string& code)
{
    const std::string start = "{\"what\":\"" + code + "\"";
    int count = 0;
    for (const std::string& line : ReadLines(logPath))
        count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

}  // namespace harness
