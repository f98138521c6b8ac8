/*
 * Checks how a Playlist gets its entries: from the built-in Demo and Synthetic lists, and through
 * AddArgument from audio files, folders, M3U and PLS lists. The fixture writes real files into a
 * temporary folder, Wav supplies silent audio, and TagLib adds tags where a test needs them.
 * AddArgument reports in two ways: an argument it cannot use makes it return false with a text in
 * error, while a bad entry inside a list is skipped with a line in warnings.
 */
#include "Playlist.h"

#include <taglib/fileref.h>
#include <taglib/infotag.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Gives each test a new folder of its own, so files of the same name in different tests do not
// meet.
class PlaylistFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place; dir is then taken from the
        // changed text.
        char pattern[] = "/tmp/tembra-playlist-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // With an error_code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        fs::remove_all(dir, ec);
    }
    // The name may hold folders, which are created as needed. Binary mode keeps line ends such as
    // \r\n exactly as given.
    std::string Write(const std::string& name, const std::string& content)
    {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller uses the path.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::vector<std::string> Titles(const Playlist& list)
    {
        std::vector<std::string> t;
        for (int32 i = 0; i < list.Count(); i++)
            t.push_back(list.At(i).title);
        return t;
    }

    fs::path dir;
};

}  // namespace

TEST(Playlist, DemoListIsVaried)
{
    Playlist demo = Playlist::Demo();
    ASSERT_GE(demo.Count(), 18);
    // Collects what occurs anywhere in the list; the variety is judged after the loop, while the
    // loop itself checks the limits that each entry must meet.
    std::set<int32> rates, frequencies;
    bool mono = false, stereo = false, nonAscii = false, longTitle = false;
    for (int32 i = 0; i < demo.Count(); i++) {
        const PlaylistEntry& e = demo.At(i);
        EXPECT_FALSE(e.title.empty());
        EXPECT_GT(e.timeMs, 0);
        rates.insert(e.bitRate);
        frequencies.insert(e.frequency);
        (e.stereo ? stereo : mono) = true;
        // Read as unsigned char, since a plain char may be signed and would then never reach 0x80.
        // Such a byte shows a UTF-8 character outside ASCII.
        for (unsigned char c : e.title)
            nonAscii = nonAscii || c >= 0x80;
        longTitle = longTitle || e.title.size() >= 70;
        EXPECT_LE(e.bitRate, 320);
        EXPECT_GE(e.bitRate, 96);
    }
    EXPECT_EQ(frequencies, (std::set<int32>{22, 32, 44, 48}));
    EXPECT_GE(rates.size(), 5u);
    EXPECT_TRUE(mono && stereo && nonAscii && longTitle);
}

TEST(Playlist, SyntheticList)
{
    Playlist list = Playlist::Synthetic(1000);
    ASSERT_EQ(list.Count(), 1000);
    // The number in the title counts from 1 and is padded to six digits, so index 999 gives
    // 001000.
    EXPECT_EQ(list.At(0).title, "Synthetic Entry 000001");
    EXPECT_EQ(list.At(999).title, "Synthetic Entry 001000");
    EXPECT_EQ(Playlist::Synthetic(0).Count(), 0);
}

TEST_F(PlaylistFiles, M3uResolvesRelativePathsAndSkipsUnreadableEntries)
{
    Write("music/a.mp3", "not really audio");
    Write("music/sub/b.ogg", "nor this");
    // Packs several variations into one list: a byte order mark before the header, a \r\n line
    // end, a blank line, a missing file and an absolute path. Relative paths start from the folder
    // of the list, so ../music/a.mp3 in lists/ leads to music/a.mp3.
    std::string m3u = Write("lists/mix.m3u",
                            "\xEF\xBB\xBF#EXTM3U\n"
                            "#EXTINF:123,Artist - Song A\n"
                            "../music/a.mp3\r\n"
                            "\n"
                            "../music/missing.mp3\n" +
                                (dir / "music/sub/b.ogg").string() + "\n");
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument(m3u, warnings, &error)) << error;
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0).title, "Artist - Song A");
    // The file holds no audio, so the 123 s of its #EXTINF line are used, times 1000.
    EXPECT_EQ(list.At(0).timeMs, 123000);
    // The stored path has its .. folded away, hence the normalized form here.
    EXPECT_EQ(fs::path(list.At(0).filename), (dir / "music/a.mp3").lexically_normal());
    EXPECT_EQ(list.At(1).title, "b.ogg") << "without tags the file name is the title";
    EXPECT_EQ(list.At(1).timeMs, 0) << "unreadable and no length in the list: zero";
    EXPECT_NE(warnings.str().find("missing.mp3"), std::string::npos) << warnings.str();
}

TEST_F(PlaylistFiles, PlsInNumberOrder)
{
    Write("x.flac", "x");
    Write("y.wav", "y");
    // File2 stands before File1 in the text, so only sorting by number gives First, Second. Title
    // and length are matched to a file by the same number.
    std::string pls = Write("list.pls",
                            "[playlist]\n"
                            "File2=y.wav\nTitle2=Second\nLength2=61\n"
                            "File1=x.flac\nTitle1=First\n"
                            "NumberOfEntries=2\n");
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument(pls, warnings, &error)) << error;
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(list.At(1).timeMs, 61000);
}

TEST_F(PlaylistFiles, FolderGivesSortedAudioFilesOnly)
{
    // Written out of order, so that the expected order comes from sorting. The folder is searched
    // with its subfolders, and the ending .FLAC counts in capitals too, while the picture and the
    // text file are left out.
    Write("album/02 two.ogg", "2");
    Write("album/01 one.mp3", "1");
    Write("album/cover.jpg", "c");
    Write("album/notes.txt", "n");
    Write("album/cd2/03 three.FLAC", "3");
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument((dir / "album").string(), warnings, &error)) << error;
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"01 one.mp3", "02 two.ogg", "03 three.FLAC"}));
}

namespace {

// A PCM WAV file of the given length, with no tags.
std::string Wav(int32 sampleRate, int16 channels, int32 milliseconds)
{
    // Two bytes for each 16-bit sample: 48000 Hz in stereo makes 192000 bytes a second.
    int32 bytesPerSecond = sampleRate * channels * 2;
    // Multiplied in 64 bits, since 192000 bytes a second times the milliseconds passes the 32-bit
    // limit at a little over 11 s.
    int32 dataSize = static_cast<int32>(int64_t(bytesPerSecond) * milliseconds / 1000);
    std::string out;
    // Appends the bytes in the machine's own order; WAV numbers are little-endian, so this fits a
    // little-endian host.
    auto u32 = [&](uint32 v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16 v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
    // count, plus the samples.
    u32(uint32(36 + dataSize));
    out += "WAVEfmt ";
    // The fmt block is 16 bytes long: format 1 for PCM, channels, sample rate, bytes per second,
    // bytes per frame and bits per sample.
    u32(16);
    u16(1);
    u16(uint16(channels));
    u32(uint32(sampleRate));
    u32(uint32(bytesPerSecond));
    u16(uint16(channels * 2));
    u16(16);
    out += "data";
    u32(uint32(dataSize));
    // Zero samples are silence in 16-bit PCM.
    out.append(size_t(dataSize), '\0');
    return out;
}

}  // namespace

TEST_F(PlaylistFiles, AudioPropertiesComeFromTheFile)
{
    std::string mono = Write("tone.wav", Wav(22050, 1, 2000));
    std::string stereo = Write("wide.wav", Wav(48000, 2, 500));
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument(mono, warnings, &error)) << error;
    ASSERT_TRUE(list.AddArgument(stereo, warnings, &error)) << error;
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0).title, "tone.wav");
    EXPECT_NEAR(list.At(0).timeMs, 2000, 5);
    // Frequencies are whole kHz, rounded down from 22.05.
    EXPECT_EQ(list.At(0).frequency, 22);
    EXPECT_FALSE(list.At(0).stereo);
    // 22050 samples of 16 bits are 352.8 kbit/s, so the tolerance of 1 accepts either way of
    // rounding. The stereo file gives 48000 * 2 * 16 = 1536000 bits, or 1536 kbit/s.
    EXPECT_NEAR(list.At(0).bitRate, 352, 1);
    EXPECT_NEAR(list.At(1).timeMs, 500, 5);
    EXPECT_EQ(list.At(1).frequency, 48);
    EXPECT_TRUE(list.At(1).stereo);
    EXPECT_NEAR(list.At(1).bitRate, 1536, 1);
}

TEST_F(PlaylistFiles, TagsNameTheEntry)
{
    std::string path = Write("tagged.wav", Wav(44100, 2, 300));
    {
        // The inner block closes TagLib's hold on the file before the playlist reads it.
        TagLib::FileRef file(path.c_str());
        ASSERT_FALSE(file.isNull());
        // The encoding is named because TagLib takes a plain char string as Latin-1, which would
        // garble the umlauts in the title.
        file.tag()->setArtist(TagLib::String("Wren Ashby", TagLib::String::UTF8));
        file.tag()->setTitle(TagLib::String("Über Brücken", TagLib::String::UTF8));
        ASSERT_TRUE(file.save());
    }
    std::string untitled = Write("artist-only.wav", Wav(44100, 2, 300));
    {
        TagLib::FileRef file(untitled.c_str());
        file.tag()->setArtist("Nobody");
        ASSERT_TRUE(file.save());
    }
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument(path, warnings, &error)) << error;
    ASSERT_TRUE(list.AddArgument(untitled, warnings, &error)) << error;
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0).title, "Wren Ashby - Über Brücken");
    EXPECT_EQ(list.At(0).frequency, 44);
    EXPECT_EQ(list.At(1).title, "artist-only.wav") << "no title tag: the file name";
}

TEST_F(PlaylistFiles, UnreadableArgumentsFail)
{
    std::string text = Write("readme.txt", "hello");
    std::string locked = Write("locked.m3u", "a.mp3\n");
    fs::permissions(locked, fs::perms::none);
    // Finds out by opening the file whether the removed permissions have any effect for this user,
    // and the case below expects a failure only if they do.
    bool lockedReadable = std::ifstream(locked).good();  // root reads anything
    // A text file named directly is an error, unlike one found in a folder, which is passed over.
    struct Case {
        std::string path;
        bool expectFailure;
    } cases[] = {
        {(dir / "nothing.m3u").string(), true},
        {(dir / "nothing.ogg").string(), true},
        {text, true},
        {locked, !lockedReadable},
    };
    for (const Case& c : cases) {
        Playlist list;
        std::ostringstream warnings;
        std::string error;
        EXPECT_EQ(!list.AddArgument(c.path, warnings, &error), c.expectFailure) << c.path;
        if (c.expectFailure) {
            // The message must name the argument, so that a user who gave several can tell which
            // one failed.
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
        }
    }
}

TEST_F(PlaylistFiles, M3uEntriesAsUrlsAndWindowsPaths)
{
    Write("music/a b.mp3", "a");
    Write("music/sub/c.mp3", "c");
    Write("music/100%20.mp3", "literal");
    std::string music = (dir / "music").string();
    std::string m3u = Write("lists/mix.m3u",
                            "#EXTM3U\n"
                            "file://" + music + "/a%20b.mp3\n"
                            "file://localhost" + music + "/sub/c.mp3\n"
                            "..\\music\\sub\\c.mp3\r\n"
                            "../music/100%20.mp3\n"
                            "http://example.invalid/stream.mp3\n"
                            "#EXTINF:-1,Night Radio\n"
                            "https://example.invalid/night\n"
                            "file://other.host/x.mp3\n");
    struct Expected {
        std::string filename, title;
    } expected[] = {
        {music + "/a b.mp3", "a b.mp3"},
        {music + "/sub/c.mp3", "c.mp3"},
        {music + "/sub/c.mp3", "c.mp3"},
        {music + "/100%20.mp3", "100%20.mp3"},  // a path is not %-decoded
        {"http://example.invalid/stream.mp3", "http://example.invalid/stream.mp3"},
        {"https://example.invalid/night", "Night Radio"},
    };
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument(m3u, warnings, &error)) << error;
    // An ASSERT, because the loop uses the list's count to index the six expected rows.
    ASSERT_EQ(list.Count(), 6) << warnings.str();
    for (int32 i = 0; i < list.Count(); i++) {
        SCOPED_TRACE(expected[i].filename);
        EXPECT_EQ(list.At(i).filename, expected[i].filename);
        EXPECT_EQ(list.At(i).title, expected[i].title);
    }
    // Index 4 is the http stream, which has no #EXTINF line: its URL serves as the title, and
    // length and audio values stay zero.
    const PlaylistEntry& stream = list.At(4);
    EXPECT_EQ(stream.timeMs, 0);
    EXPECT_EQ(stream.bitRate, 0);
    EXPECT_EQ(stream.frequency, 0);
    EXPECT_NE(warnings.str().find("other.host"), std::string::npos)
        << "a file:// URL of another host is skipped: " << warnings.str();
}

TEST_F(PlaylistFiles, PlsEntriesAsUrls)
{
    Write("x y.flac", "x");
    std::string pls = Write("list.pls",
                            "[playlist]\n"
                            "File1=file://" + (dir / "x%20y.flac").string() + "\n"
                            "File2=http://example.invalid/s\nLength2=-1\n"
                            "NumberOfEntries=2\n");
    Playlist list;
    std::ostringstream warnings;
    std::string error;
    ASSERT_TRUE(list.AddArgument(pls, warnings, &error)) << error;
    ASSERT_EQ(list.Count(), 2) << warnings.str();
    EXPECT_EQ(list.At(0).filename, (dir / "x y.flac").string());
    EXPECT_EQ(list.At(1).filename, "http://example.invalid/s");
    // There is no Title2 line, so the URL stands in for the title.
    EXPECT_EQ(list.At(1).title, "http://example.invalid/s");
}

TEST_F(PlaylistFiles, WavInfoTagNamesTheEntryWhenId3v2IsEmpty)
{
    // An ID3v2 title wins over the INFO tag as a whole: the third case shows "From ID3v2" without
    // the INFO artist in front. An artist alone does not name an entry, so the last case falls
    // back to the file name.
    struct Case {
        const char* name;
        const char* id3Title;  // null: no ID3v2 tag
        const char* infoArtist;
        const char* infoTitle;
        const char* shown;
    } cases[] = {
        {"info.wav", nullptr, "Sølvi Haugland", "Fjord Light", "Sølvi Haugland - Fjord Light"},
        {"title-only.wav", nullptr, "", "Small Hours", "Small Hours"},
        {"both.wav", "From ID3v2", "Other", "From INFO", "From ID3v2"},
        {"artist-only.wav", nullptr, "Nobody", "", "artist-only.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write(c.name, Wav(44100, 2, 300));
        {
            TagLib::RIFF::WAV::File wav(path.c_str());
            ASSERT_TRUE(wav.isValid());
            wav.InfoTag()->setArtist(TagLib::String(c.infoArtist, TagLib::String::UTF8));
            wav.InfoTag()->setTitle(TagLib::String(c.infoTitle, TagLib::String::UTF8));
            if (c.id3Title != nullptr)
                wav.ID3v2Tag()->setTitle(c.id3Title);
            // Saves only the INFO tag when the case has no ID3v2 title, so that the file really
            // goes without an ID3v2 tag.
            ASSERT_TRUE(wav.save(c.id3Title != nullptr ? TagLib::RIFF::WAV::File::AllTags
                                                       : TagLib::RIFF::WAV::File::Info));
        }
        Playlist list;
        std::ostringstream warnings;
        std::string error;
        ASSERT_TRUE(list.AddArgument(path, warnings, &error)) << error;
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.At(0).title, c.shown);
        EXPECT_NEAR(list.At(0).timeMs, 300, 5);
    }
}

TEST_F(PlaylistFiles, UnreadableAudioGetsZerosAndContentBeatsTheExtension)
{
    std::string source = Write("tone.wav", Wav(48000, 1, 1000));
    std::string oggAsMp3 = (dir / "ogg data.mp3").string();
    // Makes FLAC audio inside an Ogg container under an .mp3 name. The single quotes are needed
    // for the space in that name.
    std::string command = std::string(FLAC_PROGRAM) + " -s -f --ogg -o '" + oggAsMp3 + "' '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string wavAsOgg = Write("riff data.ogg", Wav(22050, 2, 500));

    // The bit rate is only a lower bound, as the size of the compressed file is not known
    // beforehand. The WAV data gives 22050 * 2 * 16 = 705600 bits a second, just above the 700
    // asked for.
    struct Case {
        std::string path;
        int32 timeMs, frequency, bitRateAtLeast;
        bool stereo;
    } cases[] = {
        {Write("empty.mp3", ""), 0, 0, 0, false},
        {Write("text.flac", "just some words, not audio\n"), 0, 0, 0, false},
        {Write("noise.ogg", std::string(4096, 'x')), 0, 0, 0, false},
        {oggAsMp3, 1000, 48, 1, false},
        {wavAsOgg, 500, 22, 700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Playlist list;
        std::ostringstream warnings;
        std::string error;
        // A file that exists but holds no usable audio is still added, with its file name as
        // title; only its audio values are zero.
        ASSERT_TRUE(list.AddArgument(c.path, warnings, &error)) << error;
        ASSERT_EQ(list.Count(), 1);
        const PlaylistEntry& e = list.At(0);
        EXPECT_EQ(e.title, fs::path(c.path).filename().string());
        EXPECT_NEAR(e.timeMs, c.timeMs, 5);
        EXPECT_EQ(e.frequency, c.frequency);
        EXPECT_EQ(e.stereo, c.stereo);
        EXPECT_GE(e.bitRate, c.bitRateAtLeast);
        // With a bound of 0 the check above would let any positive rate pass, so the rows for
        // unreadable audio ask for exactly zero.
        if (c.bitRateAtLeast == 0) {
            EXPECT_EQ(e.bitRate, 0);
        }
    }
}
