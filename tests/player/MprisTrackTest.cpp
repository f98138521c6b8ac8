// What the face shows of an MPRIS track, and the file it names.
#include "MprisTrack.h"

#include <gtest/gtest.h>

TEST(MprisTrack, TitleAndFileFromMetadata)
{
    struct Case {
        MprisTrack track;
        std::string title;
        std::string path;
    } cases[] = {
        {{"/1", "夜の歌", "Оркестр Тишины", "file:///m/a.flac", 0}, "Оркестр Тишины - 夜の歌", "/m/a.flac"},
        {{"/2", "Alone", "", "file:///m/Alone.ogg", 0}, "Alone", "/m/Alone.ogg"},
        {{"/3", "", "", "file:///m/My%20Song%25.flac", 0}, "My Song%.flac", "/m/My Song%.flac"},
        {{"/4", "", "Artist", "file://localhost/m/x.mp3?t=3#f", 0}, "Artist - x.mp3", "/m/x.mp3"},
        {{"/5", "", "", "https://radio.example/live/", 0}, "live", ""},
        {{"/6", "", "", "https://radio.example", 0}, "radio.example", ""},
        {{"/7", "", "", "file://otherhost/m/x.mp3", 0}, "x.mp3", ""},
        // A malformed or NUL escape stays as written.
        {{"/8", "", "", "file:///m/bad%2x%00.wav", 0}, "bad%2x%00.wav", "/m/bad%2x%00.wav"},
        {{"/9", "", "", "", 0}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track.url);
        EXPECT_EQ(c.track.DisplayTitle(), c.title);
        EXPECT_EQ(c.track.LocalPath(), c.path);
    }
}

TEST(MprisTrack, ReadFromMetadataOfOddTypes)
{
    // Players differ: the artist as one string or a list, the length as any integer or a double.
    MprisDict metadata;
    MprisValue artists;
    artists.kind = MprisValue::Kind::Strings;
    artists.strings = {"One", "", "Two"};
    metadata["xesam:artist"] = artists;
    MprisValue length;
    length.kind = MprisValue::Kind::Double;
    length.real = 2.5e8;
    metadata["mpris:length"] = length;
    MprisValue title;
    title.kind = MprisValue::Kind::Bool;   // the wrong type: ignored
    metadata["xesam:title"] = title;
    MprisTrack track = MprisTrack::From(metadata);
    EXPECT_EQ(track.artist, "One, Two");
    EXPECT_EQ(track.LengthMs(), 250000);
    EXPECT_EQ(track.title, "");

    length.kind = MprisValue::Kind::Int;
    length.integer = -5;
    metadata["mpris:length"] = length;
    EXPECT_EQ(MprisTrack::From(metadata).LengthMs(), 0);
    length.integer = INT64_MAX;
    metadata["mpris:length"] = length;
    EXPECT_EQ(MprisTrack::From(metadata).LengthMs(), INT32_MAX);
}
