#include "PlaylistFrame.h"

#include <Font.h>
#include <List.h>
#include <Message.h>
#include <Window.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FrontEnd.h"
#include "MainWindow.h"
#include "PlaylistReader.h"
#include "TextFit.h"

namespace
{

// How long building the list view waits for the start-up read, so that a
// short list shows in the first frame; and how often it looks.
constexpr bigtime_t kFirstRowsWait = 100000;
constexpr bigtime_t kFirstRowsPoll = 1000;
// Reads in a row that may leave rows empty before the list stops asking.
constexpr int32 kMaxIncompleteReads = 3;

// The row colours: grey text on black; the selection white on a band of
// the skin's slate; the playing entry in the skin's accent, after a marker.
constexpr rgb_color kBlack = {0, 0, 0, 255};
constexpr rgb_color kGrey = {200, 200, 200, 255};
constexpr rgb_color kWhite = {255, 255, 255, 255};
constexpr rgb_color kSelectionBand = {48, 58, 78, 255};
constexpr rgb_color kAccent = {57, 194, 180, 255};
constexpr rgb_color kIndicatorTrack = {36, 43, 58, 255};
const char* const kMarker = "\xE2\x96\xB6"; // a right-pointing triangle
const char* const kEllipsis = "\xE2\x80\xA6";
// The rows' text starts here, as the line of a row always has.
constexpr float kTextLeft = 5;
// The longest line a row shows, in bytes, as its number and title.
constexpr size_t kMaxLine = 99;

int32 digits_of(int32 number)
{
    int32 digits = 1;
    for (; number >= 10; number /= 10)
        digits++;
    return digits;
}

// How many bytes of text fit before a cut at most `room` bytes in, without
// cutting a character in two.
size_t whole_characters(const char* text, size_t length, size_t room)
{
    size_t take = std::min(length, room);
    while (take > 0 && take < length && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
        take--;
    return take;
}

// How many bytes of text show in width: all of it when it fits, else the
// longest start that fits with an ellipsis after it.
size_t fitted_bytes(BView* owner, const std::string& text, float width)
{
    if (owner->StringWidth(text.c_str()) <= width)
        return text.size();
    float ellipsis = owner->StringWidth(kEllipsis);
    size_t low = 0, high = text.size();
    // Binary search over byte counts, each moved back to a character start.
    while (low < high) {
        size_t mid = whole_characters(text.c_str(), text.size(), (low + high + 1) / 2);
        if (mid <= low) {
            high = low;
            break;
        }
        if (owner->StringWidth(text.c_str(), static_cast<int32>(mid)) + ellipsis <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return whole_characters(text.c_str(), text.size(), low);
}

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
    // The record numbers the current song in its player's list: it marks a
    // row only when the rows are that player's.
    int32 playing = -1;
    if (linked.IsValid() && MainWindow->remote->PlayerPresent()
        && Playlist->RowsPlayer().IsValid() && Playlist->RowsPlayer().Team() == linked.Team())
        playing = MainWindow->remote->SongNr() - 1;
    Playlist->ShowPlaying(playing);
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

// #pragma mark - SPlaylist

SPlaylist::SPlaylist(BRect frame)
    : BListView(frame, "playlist", B_SINGLE_SELECTION_LIST, B_FOLLOW_NONE,
                B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE),
      Revision(-1), ReadAgain(false), ReadWholeAgain(false), Digits(3), PlayingIndex(-1),
      PlayingId(-1), Watching(false), IncompleteReads(0), OpenedOnPlaying(false), LastTouched(0)
{
    SetViewColor(0, 0, 0, 255);
    SetLowColor(0, 0, 0, 255);
    BMessage* message = new BMessage('list');
    message->AddInt64("origin", list_origin_key());
    SetInvocationMessage(message);
    // From the list's right edge, as on a 4:3 screen, but no larger than a
    // 12.5th of its height, so that a wide screen shows at least as many
    // rows as a 4:3 one; never below the legible minimum.
    BFont font;
    font.SetSize(std::max(std::min(frame.right / 26, frame.Height() / 12.5f),
                          legible_font_size()));
    SetFont(&font, B_FONT_ALL);
    UpdateEntries();
}

SPlaylist::~SPlaylist()
{
    // The reader posts to this view: it ends before the view goes.
    Reader.reset();
    // The rows belong to the list; the base class only forgets them.
    while (CountItems() > 0)
        delete RemoveItem(CountItems() - 1);
}

void SPlaylist::AttachedToWindow()
{
    BListView::AttachedToWindow();
    // The only view that takes keys: they reach it without a click first.
    MakeFocus(true);
}

void SPlaylist::UpdateEntries()
{
    // The list is read on a thread of its own, so that however long it is,
    // the window comes up and a quit (SIGTERM, Alt+Q) ends the program at
    // once. A short list is in by the first frame; a longer one takes the
    // place of the empty rows once it has been read.
    Reader = std::make_unique<SPlaylistReader>();
    if (Reader->Go("Tembra Playlist", B_NORMAL_PRIORITY) != B_OK) {
        Reader.reset();
        ReplaceRows(SPlaylistReader::Read(SPlaylistReader::Start()));
        return;
    }
    bigtime_t deadline = system_time() + kFirstRowsWait;
    while (!Reader->Done() && system_time() < deadline)
        snooze(kFirstRowsPoll);
    if (Reader->Done())
        TakeRead();
}

void SPlaylist::StartRead(bool whole)
{
    SPlaylistReader::Start from;
    if (!whole) {
        from.player = ListPlayer;
        from.revision = Revision;
        from.count = CountItems();
    }
    if (Looper() != nullptr)
        from.notify = BMessenger(this);
    ReadAgain = false;
    ReadWholeAgain = false;
    Reader = std::make_unique<SPlaylistReader>(from);
    if (Reader->Go("Tembra Playlist", B_NORMAL_PRIORITY) != B_OK)
        Reader.reset();
}

void SPlaylist::TakeRead()
{
    if (Reader == nullptr || !Reader->Done())
        return;
    SPlaylistReader::Rows rows = Reader->TakeRows();
    Reader.reset();
    bool live = rows.revision >= 0;
    bool watched = rows.watched;
    bool complete = rows.complete;
    if (rows.whole)
        ReplaceRows(std::move(rows));
    else
        SpliceRows(std::move(rows));
    Watching = live && (watched || Watching);
    IncompleteReads = complete || !live ? 0 : IncompleteReads + 1;
    if (live && !complete && IncompleteReads < kMaxIncompleteReads)
        ReadWholeAgain = true;
    if (ReadWholeAgain || ReadAgain || (live && !Watching && Looper() != nullptr))
        StartRead(ReadWholeAgain);
}

void SPlaylist::FollowPlayer(const BMessenger& linked)
{
    if (Reader != nullptr) {
        if (!Reader->Done())
            return;
        TakeRead();
        if (Reader != nullptr)
            return;
    }
    // Rows of a live list read before the list could be told of changes
    // (while the window was built) are brought up to date, and watched.
    if (Revision >= 0 && !Watching && Looper() != nullptr) {
        StartRead(false);
        return;
    }
    if (!linked.IsValid() || linked == SeenLink)
        return;
    SeenLink = linked;
    // The rows are this player's when they came from a live team of its id:
    // one process holds an id at a time. (The first link after start-up is
    // to the player read then.)
    if (ListPlayer.Team() == linked.Team() && ListPlayer.IsValid())
        return;
    StartRead(true);
}

void SPlaylist::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case FE_LIST_CHANGED:
        // Only a hint: what changed is asked of the player by signature, so
        // a notice from elsewhere costs one question. Rows of a list read
        // once are not followed.
        if (Revision < 0)
            return;
        if (Reader != nullptr)
            ReadAgain = true;
        else
            StartRead(false);
        return;
    case SPlaylistReader::kReadDone:
        TakeRead();
        return;
    case B_MOUSE_WHEEL_CHANGED:
        Touched();
        break;
    default:
        break;
    }
    BListView::MessageReceived(message);
}

void SPlaylist::MouseDown(BPoint where)
{
    Touched();
    BListView::MouseDown(where);
}

void SPlaylist::MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage)
{
    int32 buttons = 0;
    if (Window() != nullptr && Window()->CurrentMessage() != nullptr)
        Window()->CurrentMessage()->FindInt32("buttons", &buttons);
    if (buttons != 0)
        Touched();
    BListView::MouseMoved(where, transit, dragMessage);
}

void SPlaylist::KeyDown(const char* bytes, int32 numBytes)
{
    if (bytes != nullptr && numBytes == 1 && (bytes[0] == 'j' || bytes[0] == 'J')) {
        GoToPlaying();
        return;
    }
    Touched();
    BListView::KeyDown(bytes, numBytes);
}

status_t SPlaylist::Invoke(BMessage* message)
{
    BMessage* source = message != nullptr ? message : InvocationMessage();
    if (source == nullptr)
        return B_BAD_VALUE;
    BMessage copy(*source);
    // A row of a live list names its entry: the player plays that one
    // wherever it now is, or nothing, never what moved into its place.
    if (Revision >= 0) {
        auto* row = static_cast<SPlaylistEntry*>(ItemAt(CurrentSelection()));
        copy.AddInt64("id", row != nullptr ? row->Id() : -1);
    }
    return BListView::Invoke(&copy);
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
    // Two arrays of a hundred thousand pointers are enough at a time.
    rows.entries = decltype(rows.entries)();
    AddList(&list);

    Revision = rows.revision;
    PlayingIndex = -1;
    PlayingId = -1;
    OpenedOnPlaying = false;
    if (rows.player != ListPlayer)
        Watching = false;
    SetRowsPlayer(rows.player);
    RowsCountChanged();
}

void SPlaylist::SpliceRows(SPlaylistReader::Rows rows)
{
    int32 count = CountItems();
    int32 index = std::clamp(rows.index, 0, count);
    int32 removed = std::clamp(rows.removed, 0, count - index);
    int32 inserted = static_cast<int32>(rows.entries.size());
    Revision = rows.revision;
    if (removed == 0 && inserted == 0)
        return;

    // Where a row goes: before the splice it stays, after it it moves by
    // the difference; a row that went leaves its place to what is there now.
    auto moved = [&](int32 row) {
        if (row < index)
            return row;
        if (row >= index + removed)
            return row - removed + inserted;
        return std::min(row, count - removed + inserted - 1);
    };
    int32 first = IndexOf(BPoint(0, 0));
    float within = first >= 0 ? -ItemFrame(first).top : 0;
    // A view scrolled to the very end of a list that grows at its end stays
    // at the end, so that what comes in shows (as a log's tail does).
    bool tail = count > 0 && ScrollOffset() > 0 && index == count
        && ItemFrame(count - 1).bottom <= Bounds().bottom + 0.5f;
    int32 selected = CurrentSelection();
    bool selectionGoes = selected >= index && selected < index + removed;

    std::vector<BListItem*> gone;
    gone.reserve(static_cast<size_t>(removed));
    for (int32 i = index; i < index + removed; i++)
        gone.push_back(ItemAt(i));
    RemoveItems(index, removed);
    for (BListItem* item : gone)
        delete item;
    BList list(std::max(inserted, 1));
    for (auto& entry : rows.entries)
        list.AddItem(entry.release());
    rows.entries = decltype(rows.entries)();
    AddList(&list, index);
    for (int32 i = index; i < CountItems(); i++)
        static_cast<SPlaylistEntry*>(ItemAt(i))->SetPosition(i);

    if (PlayingIndex >= index && PlayingIndex < index + removed) {
        PlayingIndex = -1;
        PlayingId = -1;
    } else if (PlayingIndex >= 0) {
        PlayingIndex = moved(PlayingIndex);
    }
    if (selectionGoes && CountItems() > 0)
        Select(moved(selected));
    if (tail) {
        SetScrollOffset(ItemFrame(CountItems() - 1).bottom + ScrollOffset());
    } else if (first >= 0 && CountItems() > 0) {
        int32 top = moved(first);
        SetScrollOffset(ItemFrame(top).top + ScrollOffset() + within);
    } else {
        SetScrollOffset(ScrollOffset());
    }
    RowsCountChanged();
}

void SPlaylist::SetRowsPlayer(const BMessenger& player)
{
    ListPlayer = player;
    // Invoking a row asks the player it came from, and no other.
    BMessage* message = new BMessage('list');
    message->AddInt64("origin", list_origin_key());
    message->AddMessenger("player", ListPlayer);
    SetInvocationMessage(message);
}

void SPlaylist::RowsCountChanged()
{
    int32 digits = std::max<int32>(3, digits_of(CountItems()));
    if (digits != Digits) {
        Digits = digits;
        Invalidate();
    }
}

void SPlaylist::ShowPlaying(int32 index)
{
    if (index >= CountItems())
        index = -1;
    int32 before = PlayingIndex;
    if (index != before) {
        if (auto* row = static_cast<SPlaylistEntry*>(ItemAt(before))) {
            row->SetPlaying(false);
            Invalidate(ItemFrame(before));
        }
        if (auto* row = static_cast<SPlaylistEntry*>(ItemAt(index))) {
            row->SetPlaying(true);
            Invalidate(ItemFrame(index));
        }
    }
    int64 id = index >= 0 ? static_cast<SPlaylistEntry*>(ItemAt(index))->Id() : -1;
    // Rows of a live list know their entries: a row that plays because rows
    // before it came or went is still the same song.
    bool songChanged = id >= 0 || PlayingId >= 0 ? id != PlayingId : index != before;
    PlayingIndex = index;
    PlayingId = id;
    if (index < 0)
        return;
    bool untouched = LastTouched == 0 || system_time() - LastTouched >= kFollowPause;
    if (!OpenedOnPlaying) {
        OpenedOnPlaying = true;
        if (untouched)
            Centre(index);
        return;
    }
    if (!songChanged)
        return;
    // A row clicked to play it, or one the user left, must not stay lit as
    // if it were still playing.
    int32 selected = CurrentSelection();
    if (selected >= 0 && (selected == before || untouched))
        DeselectAll();
    if (untouched)
        Centre(index);
}

void SPlaylist::GoToPlaying()
{
    if (PlayingIndex < 0)
        return;
    Select(PlayingIndex);
    Centre(PlayingIndex);
}

void SPlaylist::Centre(int32 index)
{
    BRect frame = ItemFrame(index);
    if (!frame.IsValid())
        return;
    float middle = (frame.top + frame.bottom) / 2 + ScrollOffset();
    SetScrollOffset(middle - Bounds().Height() / 2);
}

void SPlaylist::Touched()
{
    LastTouched = std::max<bigtime_t>(system_time(), 1);
}

bool SPlaylist::ShowsIndicator() const
{
    if (CountItems() == 0)
        return false;
    float total = ItemFrame(CountItems() - 1).bottom + 1 + ScrollOffset();
    return total > Bounds().Height() + 1;
}

float SPlaylist::TextRight() const
{
    BRect bounds = Bounds();
    if (!ShowsIndicator())
        return bounds.right;
    float width = std::max(3.0f, std::round(bounds.Width() / 160));
    return bounds.right - width - 4;
}

void SPlaylist::Draw(BRect updateRect)
{
    BListView::Draw(updateRect);
    DrawIndicator(updateRect);
}

void SPlaylist::DrawIndicator(BRect updateRect)
{
    if (!ShowsIndicator())
        return;
    BRect bounds = Bounds();
    float width = std::max(3.0f, std::round(bounds.Width() / 160));
    BRect track(bounds.right - width - 1, bounds.top + 2, bounds.right - 1, bounds.bottom - 2);
    if (!track.Intersects(updateRect))
        return;
    float visible = bounds.Height() + 1;
    float total = ItemFrame(CountItems() - 1).bottom + 1 + ScrollOffset();
    float trackHeight = track.Height() + 1;
    float thumbHeight = std::max(trackHeight * visible / total, std::min(trackHeight, 3 * width));
    float thumbTop = track.top + (trackHeight - thumbHeight) * ScrollOffset()
        / std::max(total - visible, 1.0f);
    SetHighColor(kIndicatorTrack);
    FillRect(track);
    SetHighColor(kAccent);
    FillRect(BRect(track.left, std::round(thumbTop), track.right,
                   std::round(thumbTop + thumbHeight) - 1));
}

// #pragma mark - SPlaylistEntry

SPlaylistEntry::SPlaylistEntry(const char* title, uint32 index)
    : BListItem(0, true), Index(static_cast<int>(index)), FittedWidth(-1), EntryId(-1),
      FittedSize(-1), FittedBytes(0), FittedCut(false), Playing(false)
{
    // As many bytes as a line shows at most; the line is cut to whole
    // characters when drawn.
    size_t length = title != nullptr ? strnlen(title, kMaxLine) : 0;
    if (length > 0) {
        Text = std::make_unique_for_overwrite<char[]>(length + 1);
        std::memcpy(Text.get(), title, length);
        Text[length] = '\0';
    }
}

SPlaylistEntry::~SPlaylistEntry() = default;

void SPlaylistEntry::DrawItem(BView* owner, BRect rect, bool)
{
    auto* list = dynamic_cast<SPlaylist*>(owner);
    int32 digits = list != nullptr ? list->NumberDigits() : 3;
    float right = list != nullptr ? list->TextRight() : rect.right;
    float height = rect.bottom - rect.top;
    float baseline = rect.top + height * 0.75f;

    owner->SetLowColor(IsSelected() ? kSelectionBand : kBlack);
    owner->FillRect(rect, B_SOLID_LOW);
    owner->SetHighColor(Playing ? kAccent : IsSelected() ? kWhite : kGrey);

    // The number, right-aligned in a column as wide as the list's longest,
    // after room for the playing marker, so that no row shifts.
    char number[16];
    int length = std::snprintf(number, sizeof number, "%d", Index + 1);
    float marker = owner->StringWidth(kMarker) + owner->StringWidth(" ");
    float column = kTextLeft + marker + owner->StringWidth("0") * static_cast<float>(digits);
    if (Playing)
        owner->DrawString(kMarker, BPoint(kTextLeft, baseline));
    owner->DrawString(number, BPoint(column - owner->StringWidth(number), baseline));

    // ": title", the line kept to 99 characters as the number is padded to
    // its column; a title wider than the row ends in an ellipsis.
    size_t prefix = static_cast<size_t>(std::max<int>(digits, length)) + 2;
    size_t room = prefix < kMaxLine ? kMaxLine - prefix : 0;
    const char* title = Title();
    size_t take = whole_characters(title, std::strlen(title), room);
    float width = right - column - 2;
    BFont font;
    owner->GetFont(&font);
    // Only the rows drawn are fitted; the fit is kept as a length, not as
    // a second copy of the line.
    std::string line = ": " + std::string(title, take);
    if (width != FittedWidth || font.Size() != FittedSize) {
        size_t fitted = fitted_bytes(owner, line, width);
        FittedBytes = static_cast<uint8>(fitted);
        FittedCut = fitted < line.size();
        FittedWidth = width;
        FittedSize = font.Size();
    }
    line.resize(std::min<size_t>(FittedBytes, line.size()));
    if (FittedCut)
        line += kEllipsis;
    owner->DrawString(line.c_str(), BPoint(column, baseline));
    owner->SetLowColor(kBlack);
}
