// The face's side of the live list, as the player tests speak it: a watcher
// that records the change notices, and a copy of the list kept current as a
// face keeps it (changes since its revision, then the inserted entries read
// by index), counting the entry queries it needed.
#pragma once

#include "ListJournal.h"
#include "PlayerClient.h"

#include <FrontEnd_Messages.h>
#include <Looper.h>

#include <condition_variable>
#include <mutex>

namespace harness {

// Receives FE_LIST_CHANGED; runs its own thread.
class NoticeLooper : public BLooper {
public:
    NoticeLooper() : BLooper("list notices") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what != FE_LIST_CHANGED)
            return BLooper::MessageReceived(message);
        int32 revision = 0;
        bool found = message->FindInt32("revision", &revision) == B_OK;
        std::lock_guard<std::mutex> lock(fLock);
        fNotices++;
        fMalformed += found ? 0 : 1;
        fLatest = std::max(fLatest, revision);
        fChanged.notify_all();
    }

    // Waits (bounded) for a notice of a revision above `revision`; the
    // latest revision noticed.
    int32 AwaitAbove(int32 revision, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(fLock);
        fChanged.wait_for(lock, timeout, [&] { return fLatest > revision; });
        return fLatest;
    }
    int Notices()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fNotices;
    }
    int Malformed()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fMalformed;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int fNotices = 0;
    int fMalformed = 0;
    int32 fLatest = 0;
};

struct Row {
    int64 id = 0;
    std::string filename;
    std::string title;
};

// A face's copy of the list.
class LiveList {
public:
    explicit LiveList(PlayerClient& client) : fClient(client)
    {
        fNotices = new NoticeLooper();
        fNotices->Run();
    }
    ~LiveList()
    {
        if (fNotices->Lock())
            fNotices->Quit();
    }
    LiveList(const LiveList&) = delete;
    LiveList& operator=(const LiveList&) = delete;

    // Watches the list and reads it whole; false (with failures) when the
    // player side does not answer as it must.
    bool Start()
    {
        BMessage watch(FE_LIST_WATCH), reply;
        watch.AddMessenger("Msgr", BMessenger(fNotices));
        if (fClient.app.SendMessage(&watch, &reply, kPlayerTimeout, kPlayerTimeout) != B_OK
            || reply.what != static_cast<uint32>(FE_LIST_WATCH)
            || reply.FindInt32("revision", &watched) != B_OK) {
            ADD_FAILURE() << "no watch reply";
            return false;
        }
        return ReadWhole();
    }

    // Brings the copy up to the player side's list, as a face does after a
    // notice; false when it could not.
    bool CatchUp()
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            BMessage request(FE_LIST_CHANGES), reply;
            request.AddInt32("since", revision);
            if (fClient.app.SendMessage(&request, &reply, kPlayerTimeout, kPlayerTimeout) != B_OK
                || reply.what != static_cast<uint32>(FE_LIST_CHANGES)) {
                ADD_FAILURE() << "no changes reply";
                return false;
            }
            changeQueries++;
            int32 now = 0, count = 0;
            bool reset = false;
            EXPECT_EQ(reply.FindInt32("revision", &now), B_OK);
            EXPECT_EQ(reply.FindInt32("count", &count), B_OK);
            if (reply.FindBool("reset", &reset) == B_OK && reset) {
                resets++;
                if (ReadWhole())
                    return true;
                continue;
            }
            int32 index = -1, removed = -1, inserted = -1;
            if (reply.FindInt32("index", &index) != B_OK || reply.FindInt32("removed", &removed) != B_OK
                || reply.FindInt32("inserted", &inserted) != B_OK || index < 0 || removed < 0 || inserted < 0
                || static_cast<size_t>(index) + static_cast<size_t>(removed) > rows.size()
                || rows.size() - static_cast<size_t>(removed) + static_cast<size_t>(inserted) != size_t(count)) {
                ADD_FAILURE() << "a splice that does not fit: " << index << " " << removed << " " << inserted
                              << " of " << rows.size() << " to " << count;
                return false;
            }
            lastSplice = {index, removed, inserted};
            std::vector<Row> added;
            bool current = true;
            for (int32 i = index; current && i < index + inserted; i++) {
                Row row;
                int32 at = 0;
                current = Get(i, &row, &at) && at == now;
                added.push_back(row);
            }
            if (!current)
                continue;  // changed again meanwhile: ask again from the same revision
            rows.erase(rows.begin() + index, rows.begin() + index + removed);
            rows.insert(rows.begin() + index, added.begin(), added.end());
            revision = now;
            return true;
        }
        ADD_FAILURE() << "the list did not hold still";
        return false;
    }

    // Waits for a notice past the copy's revision, then catches up.
    bool Follow(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        if (fNotices->AwaitAbove(revision, timeout) <= revision) {
            ADD_FAILURE() << "no change notice past revision " << revision;
            return false;
        }
        return CatchUp();
    }

    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        for (const Row& row : rows)
            titles.push_back(row.title);
        return titles;
    }
    std::vector<std::string> Filenames() const
    {
        std::vector<std::string> names;
        for (const Row& row : rows)
            names.push_back(row.filename);
        return names;
    }

    // Plays the row's entry by its id; the reply's "error".
    status_t Play(size_t row)
    {
        BMessage request(B_EXECUTE_PROPERTY), reply;
        request.AddBool("Fade", false);
        request.AddInt64("id", rows.at(row).id);
        request.AddSpecifier("Entry", static_cast<int32>(row));
        request.AddSpecifier("Playlist");
        EXPECT_EQ(fClient.app.SendMessage(&request, &reply, kPlayerTimeout, kPlayerTimeout), B_OK);
        int32 error = B_ERROR;
        reply.FindInt32("error", &error);
        return error;
    }

    NoticeLooper& Notices() { return *fNotices; }

    std::vector<Row> rows;
    int32 revision = 0;
    int32 watched = 0;
    int gets = 0;
    int changeQueries = 0;
    int resets = 0;
    ListSplice lastSplice;

private:
    bool Get(int32 index, Row* row, int32* at)
    {
        BMessage reply = fClient.Script(B_GET_PROPERTY, {{"Entry", index}, {"Playlist", -1}});
        gets++;
        const char* filename = nullptr;
        const char* title = nullptr;
        if (reply.FindString("filename", &filename) != B_OK || reply.FindString("title", &title) != B_OK
            || reply.FindInt64("id", &row->id) != B_OK || reply.FindInt32("revision", at) != B_OK)
            return false;
        row->filename = filename;
        row->title = title;
        return true;
    }

    bool ReadWhole()
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            BMessage reply = fClient.Script(B_COUNT_PROPERTIES, {{"Entry", -1}, {"Playlist", -1}});
            int32 count = -1, now = 0;
            if (reply.FindInt32("result", &count) != B_OK || reply.FindInt32("revision", &now) != B_OK) {
                ADD_FAILURE() << "a count without \"revision\"";
                return false;
            }
            std::vector<Row> read;
            bool current = true;
            for (int32 i = 0; current && i < count; i++) {
                Row row;
                int32 at = 0;
                current = Get(i, &row, &at) && at == now;
                read.push_back(row);
            }
            if (!current)
                continue;
            rows = std::move(read);
            revision = now;
            return true;
        }
        ADD_FAILURE() << "the list did not hold still";
        return false;
    }

    PlayerClient& fClient;
    NoticeLooper* fNotices;
};

// The entry queries (B_GET_PROPERTY) a player side logged with --log.
inline int LoggedGets(const std::string& logPath)
{
    return LoggedRequests(logPath, "PGET");
}

}  // namespace harness
