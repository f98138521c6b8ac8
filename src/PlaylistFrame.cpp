#include "PlaylistFrame.h"

#include <Font.h>
#include <List.h>
#include <Message.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FrontEnd.h"
#include "MainWindow.h"
#include "PlaylistReader.h"

namespace
{

// How long building the list view waits for the start-up read, so that a
// short list shows in the first frame; and how often it looks.
constexpr bigtime_t kFirstRowsWait = 100000;
constexpr bigtime_t kFirstRowsPoll = 1000;

} // namespace

SPlaylistFrame::SPlaylistFrame(BRect frame)
    : BView(frame, "PlaylistFrame", B_FOLLOW_NONE, B_WILL_DRAW | B_PULSE_NEEDED),
      notrunnedonce(true), Playlist(nullptr)
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    SetHighColor(255, 255, 255, 255);
    Playlist = new SPlaylist(GetRectOf("Playlist"));
    AddChild(Playlist);
}

SPlaylistFrame::~SPlaylistFrame() = default;

void SPlaylistFrame::Pulse()
{
    TMainWindow* MainWindow = main_window_of(this);
    BMessenger linked;
    if (MainWindow != nullptr && MainWindow->remote != nullptr)
        linked = MainWindow->remote->LinkedPlayer();
    Playlist->FollowPlayer(linked);
}

void SPlaylistFrame::Draw(BRect rect)
{
    if (notrunnedonce) {
        set_panel_background(this, rect);
        notrunnedonce = false;
    }
}

BRect SPlaylistFrame::GetRectOf(const char* name)
{
    if (std::strcmp(name, "Playlist") != 0)
        return BRect(0, 0, 1, 1);
    BRect frame = Bounds();
    float width = frame.right - frame.left;
    float height = frame.bottom - frame.top;
    return BRect(static_cast<float>(frame.left + width / 24.0),
                 static_cast<float>(frame.top + height / 8.0 * 1.75),
                 static_cast<float>(frame.left + width / 24.0 * 22.5),
                 static_cast<float>(frame.top + height / 8.0 * 8));
}

SPlaylist::SPlaylist(BRect frame)
    : BListView(frame, "playlist", B_SINGLE_SELECTION_LIST, B_FOLLOW_NONE,
                B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE)
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    BMessage* message = new BMessage('list');
    message->AddInt64("origin", list_origin_key());
    SetInvocationMessage(message);
    BFont font;
    font.SetSize(frame.right / 26);
    SetFont(&font, B_FONT_ALL);
    UpdateEntries();
}

SPlaylist::~SPlaylist()
{
    // The rows belong to the list; the base class only forgets them.
    while (CountItems() > 0)
        delete RemoveItem(CountItems() - 1);
}

void SPlaylist::UpdateEntries()
{
    // The list is read on a thread of its own, so that however long it is,
    // the window comes up and a quit (SIGTERM, Alt+Q) ends the program at
    // once. A short list is in by the first frame; a longer one takes the
    // place of the empty rows at the first pulse after it has been read.
    Reader = std::make_unique<SPlaylistReader>();
    if (Reader->Go("Tembra Playlist", B_NORMAL_PRIORITY) != B_OK) {
        Reader.reset();
        ReplaceRows(SPlaylistReader::Read());
        return;
    }
    bigtime_t deadline = system_time() + kFirstRowsWait;
    while (!Reader->Done() && system_time() < deadline)
        snooze(kFirstRowsPoll);
    if (Reader->Done()) {
        SPlaylistReader::Rows rows = Reader->TakeRows();
        Reader.reset();
        ReplaceRows(std::move(rows));
    }
}

void SPlaylist::FollowPlayer(const BMessenger& linked)
{
    if (Reader != nullptr) {
        if (!Reader->Done())
            return;
        SPlaylistReader::Rows rows = Reader->TakeRows();
        Reader.reset();
        ReplaceRows(std::move(rows));
    }
    if (!linked.IsValid() || linked == SeenLink)
        return;
    SeenLink = linked;
    // The rows are this player's when they came from a live team of its id:
    // one process holds an id at a time. (The first link after start-up is
    // to the player read then.)
    if (ListPlayer.Team() == linked.Team() && ListPlayer.IsValid())
        return;
    Reader = std::make_unique<SPlaylistReader>();
    if (Reader->Go("Tembra Playlist", B_NORMAL_PRIORITY) != B_OK)
        Reader.reset();
}

void SPlaylist::ReplaceRows(SPlaylistReader::Rows rows)
{
    std::vector<BListItem*> old;
    old.reserve(static_cast<size_t>(CountItems()));
    for (int32 i = 0; i < CountItems(); i++)
        old.push_back(ItemAt(i));
    MakeEmpty();
    for (BListItem* item : old)
        delete item;

    BList list(rows.entries.empty() ? 20 : static_cast<int32>(rows.entries.size()));
    for (auto& entry : rows.entries)
        list.AddItem(entry.release());
    AddList(&list);

    ListPlayer = rows.player;
    // Invoking a row asks the player it came from, and no other.
    BMessage* message = new BMessage('list');
    message->AddInt64("origin", list_origin_key());
    message->AddMessenger("player", ListPlayer);
    SetInvocationMessage(message);
}

SPlaylistEntry::SPlaylistEntry(const char* title, uint32 index)
    : BListItem(0, true), Index(static_cast<int>(index)), Text{}
{
    std::snprintf(Text, sizeof Text, "%s", title != nullptr ? title : "");
}

SPlaylistEntry::~SPlaylistEntry() = default;

void SPlaylistEntry::DrawItem(BView* owner, BRect rect, bool)
{
    float height = rect.bottom - rect.top;
    if (IsSelected())
        owner->SetHighColor(255, 255, 255, 255);
    else
        owner->SetHighColor(200, 200, 200, 255);
    owner->FillRect(rect, B_SOLID_LOW);
    // "%3d: %s", cut to 99 characters.
    char bla[100];
    int prefix = std::snprintf(bla, sizeof bla, "%3d: ", Index + 1);
    if (prefix < 0)
        prefix = 0;
    size_t used = std::min(static_cast<size_t>(prefix), sizeof bla - 1);
    size_t room = sizeof bla - 1 - used;
    size_t length = std::strlen(Text);
    size_t take = std::min(length, room);
    // Cut between characters: a character split in two would be drawn as a
    // replacement sign (at most the three bytes of a sequence are dropped).
    if (take < length) {
        for (int back = 0;
             back < 3 && take > 0 && (static_cast<unsigned char>(Text[take]) & 0xC0) == 0x80;
             back++)
            take--;
    }
    std::memcpy(bla + used, Text, take);
    bla[used + take] = '\0';
    owner->DrawString(bla, BPoint(5, rect.top + height * 0.75f));
}
