// StandInBackend: the stand-in player's own playlist and playback clock. It
// plays no audio. The clock advances lazily, when someone looks; everything
// runs on the core's thread, but for the watcher of the playlist files,
// which hands a new reading over under a lock.
//
// The list the core takes follows the playlist edit by edit and is shared:
// an entry that did not change is the same object, and a change copies only
// the chunk of the list it touched.
#pragma once

#include "PlaybackClock.h"
#include "PlayerBackend.h"
#include "Playlist.h"
#include "PlaylistWatcher.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct StandInOptions {
    // Take the test edits of the list (insert, remove, move).
    bool editable = false;
    // Read these arguments again when their files change (empty: never).
    std::vector<std::string> watched;
};

class StandInBackend : public PlayerBackend {
public:
    StandInBackend(Playlist playlist, int32 entry, int32 positionMs, PlayState state, bool frozen,
                   StandInOptions options = {});
    ~StandInBackend() override;

    FrontEndInfo Status() override;
    PlayerList List() override;
    void Command(Transport command, bool fade) override;
    bool PlayEntry(int32 index, int64 id, bool fade) override;

    bool Editable() const override { return fEditable; }
    status_t InsertEntry(int32 index, const PlayerEntry& entry) override;
    status_t RemoveEntry(int32 index) override;
    status_t MoveEntry(int32 from, int32 to) override;

    // Whether the playlist files are watched.
    bool Watching() const { return fWatcher && fWatcher->Watching(); }

private:
    static int64 NowMs();
    static PlayerEntryPtr Share(const PlaylistEntry& entry);
    // The list again from the playlist, keeping the shared entries that
    // did not change; the played marks made since the last time.
    void Rebuild();
    void TakeMarks();
    // Runs an edit that keeps the clock on its entry, then publishes.
    template <typename Edit>
    status_t Edited(Edit edit);
    void TakeReread();

    Playlist fPlaylist;
    PlaybackClock fClock;
    bool fEditable;

    PlayerEntries fShared;  // fPlaylist's entries, in order
    PlayerEntriesPtr fPublished;
    uint64 fGeneration = 0;

    std::mutex fRereadLock;  // guards fReread
    std::optional<Playlist> fReread;
    std::unique_ptr<PlaylistWatcher> fWatcher;
};
