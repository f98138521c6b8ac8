// The playlist panel at the left: SPlaylistFrame holds the list view
// SPlaylist, which reads the player's playlist when it is built, and again
// whenever the face links to another player instance, each time away from
// the window's thread; it shows one SPlaylistEntry row per entry. Invoking
// a row sends 'list' with its "index", the "player" the rows came from and
// the window's "origin" key to the window, which asks that player to play
// that entry.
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
    // Follows the window's link to the player (see SPlaylist::FollowPlayer).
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

    // Refills the list from the player: starts reading it on a thread of
    // its own and waits a little for the rows; rows read later are taken
    // over by FollowPlayer.
    void UpdateEntries();
    // Takes over the rows of a read that has ended. Given the player the
    // face is linked to now (invalid: none): when it is another instance
    // than the rows came from, starts reading its list on a thread of its
    // own; once that has read it, replaces the rows.
    void FollowPlayer(const BMessenger& linked);

private:
    friend class FaceTestAccess;

    // Replaces every row at once and remembers whose they are.
    void ReplaceRows(SPlaylistReader::Rows rows);

    BMessenger ListPlayer;                  // the instance the rows came from
    BMessenger SeenLink;                    // the link FollowPlayer acted on last
    std::unique_ptr<SPlaylistReader> Reader; // a read in progress
};

class SPlaylistEntry : public BListItem
{
public:
    SPlaylistEntry(const char* title, uint32 index);
    virtual ~SPlaylistEntry();
    virtual void DrawItem(BView* owner, BRect rect, bool complete = false);

private:
    friend class FaceTestAccess;

    int Index;
    char Text[100];
};
