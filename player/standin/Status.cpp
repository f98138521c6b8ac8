#include "Status.h"

FrontEndInfo MakeStatus(const PlaybackClock& clock, const Playlist& playlist)
{
    FrontEndInfo info = StoppedRecord();
    if (!playlist.IsValidIndex(clock.Entry()))
        return info;

    const PlaylistEntry& entry = playlist.At(clock.Entry());
    PlayState state = clock.State();
    info.CurrTime = clock.PositionMs();
    info.TotTime = entry.timeMs;
    CopyTitle(info.SongTitle, entry.title);
    // A paused song is still the one playing: the face keeps showing its times.
    info.Playing = state != PlayState::Stopped;
    info.Paused = state == PlayState::Paused;
    info.Fading = clock.Fading();
    // Position in thousandths of the song.
    info.Position = entry.timeMs > 0
        ? static_cast<int32>(static_cast<int64>(info.CurrTime) * 1000 / entry.timeMs)
        : 0;
    info.Frequency = entry.frequency;
    info.BitRate = entry.bitRate;
    info.Stereo = entry.stereo;
    info.SongNr = clock.Entry() + 1;
    return info;
}
