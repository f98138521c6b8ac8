// MprisTrack: one track as an MPRIS player describes it in its metadata
// (the Metadata property, or an entry of its TrackList).
#pragma once

#include "MprisDict.h"

#include <SupportDefs.h>

#include <string>

struct MprisTrack {
    std::string id;      // mpris:trackid
    std::string title;   // xesam:title
    std::string artist;  // xesam:artist, several joined by ", "
    std::string url;     // xesam:url
    int64_t lengthUs = 0;

    static MprisTrack From(const MprisDict& metadata);

    // What the face shows: "Artist - Title", the title alone, or the URL's
    // file name in the title's place.
    std::string DisplayTitle() const;
    int32 LengthMs() const;
    // The file a file:// URL names, decoded; empty for any other URL.
    std::string LocalPath() const;
    // Nothing known about it: a player that holds no track.
    bool Empty() const { return title.empty() && artist.empty() && url.empty(); }
};

// The last path segment of a URL, percent-decoded; the URL itself when it
// has none.
std::string UrlFileName(const std::string& url);
