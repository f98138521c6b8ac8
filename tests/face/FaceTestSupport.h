// What the face's unit tests share: an isolated environment (a fresh runtime
// folder, the headless display, a working folder with its own copy of the
// skin), reach into the panels' private state, and a stand-in for the
// player's messenger that records the commands the face sends.
//
// Everything here runs on the test's main thread unless it says otherwise.
#pragma once

#include <Bitmap.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <String.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "ControlFrame.h"
#include "FrontEnd.h"
#include "FunFrame.h"
#include "InfoFrame.h"
#include "MainWindow.h"
#include "PlaylistFrame.h"
#include "TitleFrame.h"

namespace fs = std::filesystem;

class FaceTestAccess
{
public:
    static STitleFrame* Title(TMainWindow* w) { return w->TitleFrame; }
    static SPlaylistFrame* Playlist(TMainWindow* w) { return w->PlaylistFrame; }
    static SInfoFrame* Info(TMainWindow* w) { return w->InfoFrame; }
    static SControlFrame* Control(TMainWindow* w) { return w->ControlFrame; }
    static SFunFrame* Fun(TMainWindow* w) { return w->FunFrame; }

    static BRect RectOf(SControlFrame* p, const char* name) { return p->GetRectOf(name); }
    static BRect RectOf(SInfoFrame* p, const char* name) { return p->GetRectOf(name); }
    static BRect RectOf(STitleFrame* p, const char* name) { return p->GetRectOf(name); }
    static BRect RectOf(SPlaylistFrame* p, const char* name) { return p->GetRectOf(name); }

    static int Position(STitleFrame* t) { return t->Position; }
    static int Direction(STitleFrame* t) { return t->Direction; }
    static bool Scrolling(STitleFrame* t) { return t->ScrollingNeeded; }
    static std::string PlayingTitle(STitleFrame* t) { return t->PlayingTitle; }

    // The text of one info element, by element name.
    static std::string Text(SInfoFrame* f, const std::string& element)
    {
        BString* text = InfoText(f, element);
        return text != nullptr ? text->String() : "?";
    }
    static void SetText(SInfoFrame* f, const std::string& element, const char* value)
    {
        if (BString* text = InfoText(f, element))
            *text = value;
    }
    static void Draw(SInfoFrame* f) { f->Draw(f->Bounds()); }

    static BBitmap* Image(SControlFrame* c, int index)
    {
        BBitmap* images[] = {c->PrevBitmap, c->PlayBitmap, c->PauseBitmap, c->StopBitmap,
                             c->NextBitmap};
        return images[index];
    }
    // The image of a button in a look: 0 as drawn, 1 held, 2 lit.
    static BBitmap* Look(SControlFrame* c, int index, int look)
    {
        return c->ImageOf(index, static_cast<SControlFrame::Look>(look));
    }
    static SPlaylist* List(SPlaylistFrame* p) { return p->Playlist; }
    static void ReplaceRows(SPlaylist* l, SPlaylistReader::Rows rows) { l->ReplaceRows(std::move(rows)); }
    static void SpliceRows(SPlaylist* l, SPlaylistReader::Rows rows) { l->SpliceRows(std::move(rows)); }
    static int32 Revision(SPlaylist* l) { return l->Revision; }
    static void SetLastTouched(SPlaylist* l, bigtime_t when) { l->LastTouched = when; }

private:
    static BString* InfoText(SInfoFrame* f, const std::string& element)
    {
        if (element == "CurrPos")
            return &f->mText;
        if (element == "State")
            return &f->nText;
        if (element == "TotTime")
            return &f->oText;
        if (element == "MonoStereo")
            return &f->pText;
        if (element == "KHz")
            return &f->qText;
        if (element == "BitRate")
            return &f->rText;
        return nullptr;
    }
};

class Tembra_FrontEndTestAccess
{
public:
    // The snapshot as if a player had sent it.
    static void SetSnapshot(Tembra_FrontEnd* fe, const FrontEndInfo& info)
    {
        fe->Tembra_Info = info;
        fe->SnapshotFromPlayer = true;
    }
    // The snapshot kept, as when the player side has gone.
    static void SetGone(Tembra_FrontEnd* fe) { fe->SnapshotFromPlayer = false; }
    static TMBFE_Receiver* Mailbox(Tembra_FrontEnd* fe) { return fe->ourMailbox; }
};

class TMBFE_ReceiverTestAccess
{
public:
    // Makes the mailbox send to target as if a hand-shake had named it.
    static void Link(TMBFE_Receiver* mailbox, const BMessenger& target)
    {
        ASSERT_TRUE(mailbox->Lock());
        mailbox->Tembra = target;
        mailbox->MessengerOk = true;
        mailbox->Unlock();
    }
};

// The process's isolated environment: a fresh runtime folder and the
// headless display at 800 x 600, set up before the first platform call (the
// platform keeps the runtime folder it saw first), removed at exit.
class FaceEnvironment
{
public:
    static FaceEnvironment& Get()
    {
        static FaceEnvironment environment;
        return environment;
    }
    const fs::path& Root() const { return fRoot; }

    // A new working folder with a copy of the default skin minus the files
    // named in `without`, made the current folder (the face reads its skin
    // from ./Skins/default/).
    void UseSkin(const std::vector<std::string>& without = {})
    {
        fs::path work = fRoot / ("work" + std::to_string(++fWorkFolders));
        fs::path skin = work / "Skins" / "default";
        fs::create_directories(skin);
        for (const auto& entry :
             fs::directory_iterator(fs::path(TEMBRA_SOURCE_DIR) / "Skins/default")) {
            std::string name = entry.path().filename().string();
            bool skip = false;
            for (const auto& w : without)
                skip = skip || w == name;
            if (!skip)
                fs::copy_file(entry.path(), skin / name);
        }
        if (chdir(work.c_str()) != 0)
            std::abort();
    }

private:
    FaceEnvironment()
    {
        char pattern[] = "/tmp/tembra-face-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        fRoot = made;
        fs::create_directories(fRoot / "run");
        fs::permissions(fRoot / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", (fRoot / "run").c_str(), 1);
        setenv("TEMBRA_DISPLAY", "headless", 1);
        setenv("TEMBRA_SCREEN_SIZE", "800x600", 1);
        unsetenv("TEMBRA_HEADLESS_CONTROL");
        UseSkin();
    }
    ~FaceEnvironment()
    {
        std::error_code ignored;
        if (chdir("/") == 0)
            fs::remove_all(fRoot, ignored);
    }

    fs::path fRoot;
    int fWorkFolders = 0;
};

// Records the transport commands (801 to 805) that reach it, with "Fade".
class CommandRecorder : public BLooper
{
public:
    struct Command {
        uint32 what;
        bool fade;
        bool operator==(const Command& o) const { return what == o.what && fade == o.fade; }
    };

    CommandRecorder() : BLooper("command recorder") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what == FE_INFO) {
            std::lock_guard<std::mutex> lock(fMutex);
            fStatusRequests++;
            return;
        }
        if (message->what < 801 || message->what > 805)
            return; // hand-shakes
        bool fade = true;
        bool found = message->FindBool("Fade", &fade) == B_OK;
        std::lock_guard<std::mutex> lock(fMutex);
        fCommands.push_back({message->what, found ? fade : true});
        fChanged.notify_all();
    }

    // Waits (bounded) until at least count commands arrived; returns them.
    std::vector<Command> WaitFor(size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fChanged.wait_for(lock, timeout, [&] { return fCommands.size() >= count; });
        return fCommands;
    }

    int StatusRequests()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fStatusRequests;
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<Command> fCommands;
    int fStatusRequests = 0;
};

// Ends a window that may never have run (the platform deletes it).
inline void quit_window(BWindow* window)
{
    if (window != nullptr && window->Lock())
        window->Quit();
}

inline FrontEndInfo make_info(bool playing, bool paused, bool fading)
{
    FrontEndInfo info{};
    info.Playing = playing;
    info.Paused = paused;
    info.Fading = fading;
    return info;
}
