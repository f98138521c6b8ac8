// Which MPRIS player the player side follows, as players come, go, play
// and pause.
#include "MprisChooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// kB and kC both begin with "vlc" after the common MPRIS prefix, but only kB has a dot there. That
// lets the cases show that a wanted name matches as a plain prefix, not as a whole part between
// dots.
const std::string kA = "org.mpris.MediaPlayer2.mpv";
const std::string kB = "org.mpris.MediaPlayer2.vlc.instance123";
const std::string kC = "org.mpris.MediaPlayer2.vlcfan";

// One change on the bus, replayed into the chooser in the order of the list; the order decides who
// is newest.
struct Event {
    enum { Appear, Gone, Play, Pause } kind;
    std::string name;
};

// The events are fed in first, then current is handed to Choose as the player followed so far,
// empty for none.
struct Case {
    const char* what;
    std::string wanted;
    std::vector<Event> events;
    std::string current;   // followed before choosing
    std::string expected;
};

}  // namespace

// The rows fix an order of preference among the players that match: the followed one while it
// plays, then the one that last started playing, then the followed one though paused, then the one
// that appeared last.
TEST(MprisChooser, ChoosesAsPlayersComeGoAndPlay)
{
    // A wanted name comes before playing: with "vlc" wanted, kB is chosen although kA plays. If
    // "vlc" matches both kB and kC, the later one, kC, wins. No match gives an empty result.
    const Case cases[] = {
        {"none on the bus", "", {}, "", ""},
        {"the one that appeared last", "", {{Event::Appear, kA}, {Event::Appear, kB}}, "", kB},
        {"the one that plays over the newer one", "", {{Event::Appear, kA}, {Event::Appear, kB}, {Event::Play, kA}}, "", kA},
        {"a paused one followed stays", "", {{Event::Appear, kA}, {Event::Appear, kB}}, kA, kA},
        {"one that starts playing takes over a paused one", "", {{Event::Appear, kA}, {Event::Appear, kB}, {Event::Play, kB}}, kA, kB},
        {"a playing one followed stays when another plays", "",
         {{Event::Appear, kA}, {Event::Appear, kB}, {Event::Play, kA}, {Event::Play, kB}}, kA, kA},
        {"of two playing, the later to start", "",
         {{Event::Appear, kA}, {Event::Appear, kB}, {Event::Play, kB}, {Event::Play, kA}}, "", kA},
        {"paused again, it no longer counts as playing", "",
         {{Event::Appear, kA}, {Event::Appear, kB}, {Event::Play, kA}, {Event::Pause, kA}}, "", kB},
        {"gone, the other one", "", {{Event::Appear, kA}, {Event::Appear, kB}, {Event::Gone, kB}}, kB, kA},
        {"a name is a prefix", "vlc", {{Event::Appear, kB}, {Event::Appear, kA}, {Event::Play, kA}}, "", kB},
        {"a prefix takes every name it starts", "vlc", {{Event::Appear, kB}, {Event::Appear, kC}}, "", kC},
        {"a full name", "vlc.instance123", {{Event::Appear, kB}, {Event::Appear, kC}}, "", kB},
        {"nothing of that name", "rhythmbox", {{Event::Appear, kA}, {Event::Play, kA}}, "", ""},
        {"not an MPRIS name", "", {{Event::Appear, "org.mpris.MediaPlayer2."}, {Event::Appear, "org.example.Player"}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The chooser remembers players and their order, so each row needs a fresh one.
        MprisChooser chooser(c.wanted);
        for (const Event& e : c.events) {
            if (e.kind == Event::Appear)
                chooser.Appeared(e.name);
            else if (e.kind == Event::Gone)
                chooser.Gone(e.name);
            else
                chooser.SetPlaying(e.name, e.kind == Event::Play);
        }
        EXPECT_EQ(chooser.Choose(c.current), c.expected);
    }
}
