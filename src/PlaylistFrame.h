// The playlist panel at the left: SPlaylistFrame holds the list view
// SPlaylist, which reads the player's playlist once, when it is built, and
// shows one SPlaylistEntry row per entry. Invoking a row sends 'list' with
// its "index" to the window, which asks the player to play that entry.
//
// Constructors (and the reading of the playlist): the thread that builds the
// window; everything else: the window's thread.
#pragma once

#include <ListItem.h>
#include <ListView.h>
#include <View.h>

class SPlaylist;

class SPlaylistFrame : public BView
{
public:
    explicit SPlaylistFrame(BRect frame);
    virtual ~SPlaylistFrame();
    virtual void Draw(BRect rect);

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

    // Refills the list from the player.
    void UpdateEntries();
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
