// The playlist panel at the left: SPlaylistFrame holds the list view
// SPlaylist, which shows one SPlaylistEntry row per entry of the player's
// playlist. The list is read away from the window's thread when the window
// is built and whenever the face links to another player instance; a player
// side with a live list also tells the list of every change, and the rows
// that changed are read and changed in place, the selection and the view
// staying on their entries. Invoking a row sends 'list' with its "index",
// its entry's "id" (for a live list), the "player" the rows came from and
// the window's "origin" key to the window, which asks that player to play
// that entry.
//
// The row of the entry that plays is marked. The list follows it while
// nobody has moved the list for a while, and opens on it; J brings it into
// view and selects it.
//
// Constructors (which start the first reading of the playlist): the thread
// that builds the window; everything else: the window's thread.
#pragma once

#include <ListItem.h>
#include <ListView.h>
#include <Messenger.h>
#include <View.h>

#include <memory>

#include "PlaylistReader.h"

class SPlaylist;

class SPlaylistFrame : public BView
{
public:
    explicit SPlaylistFrame(BRect frame);
    virtual ~SPlaylistFrame();
    virtual void Draw(BRect rect);
    // Follows the window's link to the player and its current song (see
    // SPlaylist::FollowPlayer and SPlaylist::ShowPlaying).
    virtual void Pulse();

    BRect GetRectOf(const char* name);

private:
    friend class FaceTestAccess;

    bool notrunnedonce;
    SPlaylist* Playlist;
};

class SPlaylist : public BListView
{
public:
    explicit SPlaylist(BRect frame);
    virtual ~SPlaylist();

    virtual void AttachedToWindow();
    virtual void Draw(BRect updateRect);
    virtual void MessageReceived(BMessage* message);
    virtual void MouseDown(BPoint where);
    virtual void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage);
    virtual void KeyDown(const char* bytes, int32 numBytes);
    virtual status_t Invoke(BMessage* message = nullptr);

    // Refills the list from the player: starts reading it on a thread of
    // its own and waits a little for the rows; rows read later are taken
    // over when the read says it is done, or by FollowPlayer.
    void UpdateEntries();
    // Takes over the rows of a read that has ended. Given the player the
    // face is linked to now (invalid: none): when it is another instance
    // than the rows came from, starts reading its list on a thread of its
    // own; once that has read it, replaces the rows.
    void FollowPlayer(const BMessenger& linked);
    // The row of the entry that plays now (-1: none): marks it, and brings
    // it into view when it changed and nobody has moved the list lately.
    void ShowPlaying(int32 index);
    // Centres the playing row in the view and selects it.
    void GoToPlaying();

    // The player the rows came from, for the window's panels.
    const BMessenger& RowsPlayer() const { return ListPlayer; }
    // Digits of the number column: enough for the last row, at least 3.
    int32 NumberDigits() const { return Digits; }
    // Where the rows' text may reach: short of the position indicator.
    float TextRight() const;

    // How long the list stays where the user put it before it follows the
    // playing row again.
    static constexpr bigtime_t kFollowPause = 10000000;

private:
    friend class FaceTestAccess;

    // Starts a read from the rows as they are (whole: from nothing).
    void StartRead(bool whole);
    // Takes over the rows of the read that has ended.
    void TakeRead();
    // Replaces every row at once and remembers whose they are.
    void ReplaceRows(SPlaylistReader::Rows rows);
    // Changes the rows the read changed, in place.
    void SpliceRows(SPlaylistReader::Rows rows);
    void SetRowsPlayer(const BMessenger& player);
    void RowsCountChanged();
    // Scrolls so that row index is in the middle, as far as the list allows.
    void Centre(int32 index);
    void Touched();
    bool ShowsIndicator() const;
    void DrawIndicator(BRect updateRect);

    BMessenger ListPlayer;                  // the instance the rows came from
    BMessenger SeenLink;                    // the link FollowPlayer acted on last
    std::unique_ptr<SPlaylistReader> Reader; // a read in progress
    int32 Revision;                         // of the rows; -1: not a live list
    bool ReadAgain;                         // a change came during the read
    bool ReadWholeAgain;                    // the rows are partly unread
    int32 Digits;
    int32 PlayingIndex;                     // the marked row, or -1
    int64 PlayingId;                        // its entry's id, or -1
    bool Watching;                          // the player notifies this list
    int32 IncompleteReads;                  // reads in a row that left rows empty
    bool OpenedOnPlaying;                   // the rows have been shown at it
    bigtime_t LastTouched;                  // when the user last moved the list
};

// A row costs its title's bytes and a few fields: a list of a hundred
// thousand entries holds a hundred thousand of them.
class SPlaylistEntry : public BListItem
{
public:
    SPlaylistEntry(const char* title, uint32 index);
    virtual ~SPlaylistEntry();
    virtual void DrawItem(BView* owner, BRect rect, bool complete = false);

    // The entry's position in the playlist, counted from 0.
    int32 Position() const { return Index; }
    void SetPosition(int32 index) { Index = index; }
    // The player's id of the entry, or -1.
    int64 Id() const { return EntryId; }
    void SetId(int64 id) { EntryId = id; }
    bool IsPlaying() const { return Playing; }
    void SetPlaying(bool playing) { Playing = playing; }
    // At most the first 99 bytes of the title the row was made with.
    const char* Title() const { return Text != nullptr ? Text.get() : ""; }

private:
    friend class FaceTestAccess;

    int Index;
    // The width and font size the line was last fitted to.
    float FittedWidth;
    int64 EntryId;
    std::unique_ptr<char[]> Text; // null for an empty title
    float FittedSize;
    // How many bytes of the line fitted then, and whether an ellipsis
    // follows them.
    uint8 FittedBytes;
    bool FittedCut;
    bool Playing;
};
