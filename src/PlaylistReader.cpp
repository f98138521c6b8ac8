#include "PlaylistReader.h"

#include "FrontEnd.h"
#include "PlaylistFrame.h"

namespace
{
constexpr bigtime_t kControllerInterval = 100000;
}

SPlaylistReader::Rows SPlaylistReader::Read(TMThread* stop)
{
    Rows rows;
    Tembra_FrontEnd Remote(false, kControllerInterval);
    int32 entries = Remote.CountEntries();
    BMessenger player = Remote.QueriedPlayer();
    if (entries > 0)
        rows.entries.reserve(static_cast<size_t>(entries));
    for (int32 i = 0; i < entries; i++) {
        if (stop != nullptr && stop->ChkAbort())
            break;
        TembraSongEntry entry;
        Remote.GetEntry(&entry, i);
        rows.entries.push_back(
            std::make_unique<SPlaylistEntry>(entry.GetTitle(), static_cast<uint32>(i)));
    }
    // A player replaced during the read leaves rows of two lists: they
    // belong to no player.
    if (entries >= 0 && Remote.QueriedPlayer() == player)
        rows.player = player;
    return rows;
}

SPlaylistReader::SPlaylistReader() : Finished(false) {}

SPlaylistReader::~SPlaylistReader()
{
    // The thread fills Result: it must end before the members go.
    Abort();
}

int32 SPlaylistReader::Main()
{
    ThreadInit();
    Result = Read(this);
    Finished = true;
    ThreadCleanUp();
    return 0;
}

bool SPlaylistReader::Done() const
{
    return Finished;
}

SPlaylistReader::Rows SPlaylistReader::TakeRows()
{
    Abort();
    return std::move(Result);
}
