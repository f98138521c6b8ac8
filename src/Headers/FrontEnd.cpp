#include "FrontEnd.h"

#include <Message.h>
#include <Roster.h>

#include <cstring>

namespace TembraLink {

static std::atomic<CreateSemFunc> sCreateSem{nullptr};

void SetCreateSemForTesting(CreateSemFunc func)
{
    sCreateSem = func;
}

static sem_id CreateSem(int32 count, const char* name)
{
    CreateSemFunc func = sCreateSem;
    return func != nullptr ? func(count, name) : create_sem(count, name);
}

// The record arrives as raw bytes: a flag byte other than 0 or 1 is not a
// valid bool, so store it as 1.
static void NormaliseFlags(FrontEndInfo* info)
{
    static const size_t kFlagOffsets[] = {
        offsetof(FrontEndInfo, Playing), offsetof(FrontEndInfo, Paused),
        offsetof(FrontEndInfo, Stereo), offsetof(FrontEndInfo, Fading),
        offsetof(FrontEndInfo, Shuffle), offsetof(FrontEndInfo, Repeat),
        offsetof(FrontEndInfo, CrossFade)};
    unsigned char* bytes = reinterpret_cast<unsigned char*>(info);
    for (size_t offset : kFlagOffsets)
        bytes[offset] = bytes[offset] != 0 ? 1 : 0;
}

}  // namespace TembraLink

using TembraLink::NormaliseFlags;

// #pragma mark - TMBFE_Receiver

TMBFE_Receiver::TMBFE_Receiver()
    : BLooper("Tembra FrontEnd Mailbox", B_DISPLAY_PRIORITY, 100),
      DataSemaphore(TembraLink::CreateSem(1, "FrontEnd Mailbox")),
      NewInfo(false),
      MessengerOk(false),
      InfoFromPlayer(false),
      RecordWatched(false),
      InitOkay(DataSemaphore >= 0),
      AutoStart(false),
      TembraRunning(false)
{
    // A harmless record until the player's first status: not playing, no title.
    std::memset(&Tembra_Info, 0, sizeof(Tembra_Info));
}

TMBFE_Receiver::~TMBFE_Receiver()
{
    if (DataSemaphore >= 0)
        delete_sem(DataSemaphore);
}

bool TMBFE_Receiver::QuitRequested()
{
    // A quit request from another program would delete the mailbox while
    // the controller still uses it.
    return false;
}

bool TMBFE_Receiver::InitCheck()
{
    return InitOkay;
}

void TMBFE_Receiver::SetAutoStart(bool Yes)
{
    AutoStart = Yes;
}

bool TMBFE_Receiver::NewInfoAvailable()
{
    return NewInfo;
}

void TMBFE_Receiver::GetInfo(FrontEndInfo* info)
{
    GetInfo(info, nullptr);
}

void TMBFE_Receiver::GetInfo(FrontEndInfo* info, bool* fromPlayer)
{
    if (!Lock())
        return;
    std::memcpy(info, &Tembra_Info, sizeof(FrontEndInfo));
    if (fromPlayer != nullptr)
        *fromPlayer = InfoFromPlayer;
    NewInfo = false;
    Unlock();
}

void TMBFE_Receiver::ForgetGonePlayer()
{
    BMessenger tembra;
    bool messengerOk = false;
    CopyLink(&tembra, &messengerOk);
    if (messengerOk && !tembra.IsValid())
        LinkLost(tembra);
}

BMessenger TMBFE_Receiver::LinkedPlayer()
{
    BMessenger tembra;
    bool messengerOk = false;
    CopyLink(&tembra, &messengerOk);
    return messengerOk ? tembra : BMessenger();
}

bool TMBFE_Receiver::Watched()
{
    if (!Lock())
        return false;
    bool watched = MessengerOk && RecordWatched;
    Unlock();
    return watched;
}

void TMBFE_Receiver::CopyLink(BMessenger* tembra, bool* messengerOk)
{
    // Without the lock there is no copy: the caller sees no link.
    if (!Lock())
        return;
    *tembra = Tembra;
    *messengerOk = MessengerOk;
    Unlock();
}

void TMBFE_Receiver::LinkLost(const BMessenger& tembra)
{
    if (!Lock())
        return;
    // Only if no new hand-shake reply has been stored since the caller
    // looked: that one belongs to a player that lives.
    if (Tembra == tembra) {
        if (MessengerOk) {
            // What the gone player said last is no longer true.
            std::memset(&Tembra_Info, 0, sizeof(Tembra_Info));
            InfoFromPlayer = false;
            NewInfo = true;
        }
        MessengerOk = false;
        RecordWatched = false;
    }
    Unlock();
}

void TMBFE_Receiver::SendMsg(int32 Command)
{
    BMessage msg(static_cast<uint32>(Command));
    SendMsg(&msg);
}

void TMBFE_Receiver::SendMsg(BMessage* msg)
{
    // Tembra and MessengerOk are written by the mailbox's thread: work on a
    // copy taken under the lock, and never hold the lock across the pause.
    // Without a lock there is no copy, so nothing is sent.
    BMessenger tembra;
    bool messengerOk = false;
    CopyLink(&tembra, &messengerOk);

    // One validity test per state: for a remote player each is a look at
    // the connection, and this runs on every refresh.
    bool valid = tembra.IsValid();
    if (!valid) {
        // The link is gone (or never was).
        LinkLost(tembra);
        TembraRunning = be_roster->IsRunning(Tembra_Signature);
        if (AutoStart && !TembraRunning)
            be_roster->Launch(Tembra_Signature);

        BMessenger Msgr(Tembra_Signature);
        if (Msgr.IsValid()) {
            BMessage Msg(FE_HANDSHAKE);
            BMessenger ReplyTo(this);
            Msgr.SendMessage(&Msg, ReplyTo, TembraLink::kSendTimeout);
            snooze(TembraLink::kHandshakePause);
        }

        CopyLink(&tembra, &messengerOk);
        valid = messengerOk && tembra.IsValid();
    }

    // A stored messenger whose flag is clear sends nothing.
    if (messengerOk && valid) {
        BMessenger ReplyTo(this);
        if (ReplyTo.IsValid())
            tembra.SendMessage(msg, ReplyTo, TembraLink::kSendTimeout);
    }
}

void TMBFE_Receiver::StartTembra()
{
    if (AutoStart && !be_roster->IsRunning(Tembra_Signature))
        be_roster->Launch(Tembra_Signature);

    BMessage Msg(FE_HANDSHAKE);
    BMessenger Msgr(Tembra_Signature);
    BMessenger ReplyTo(this);
    if (Msgr.IsValid())
        Msgr.SendMessage(&Msg, ReplyTo, TembraLink::kSendTimeout);
}

bool TMBFE_Receiver::TakeRecord(BMessage* msg)
{
    const void* info = nullptr;
    ssize_t Len = 0;
    if (msg->FindData("Info", B_STRING_TYPE, &info, &Len) != B_OK)
        return false;
    if (Len < static_cast<ssize_t>(sizeof(FrontEndInfo)))
        return false;
    // A record still queued when its player died must not undo the
    // zeroed record that replaced it.
    if (msg->IsSourceRemote() && !msg->ReturnAddress().IsValid())
        return false;
    if (!Lock())
        return false;
    // Once linked, records come from the linked player only: one that
    // still pushes to a face that has moved on is not it.
    bool fromLinked = !msg->IsSourceRemote() || !MessengerOk
        || msg->ReturnAddress().Team() == Tembra.Team();
    if (fromLinked) {
        std::memcpy(&Tembra_Info, info, sizeof(FrontEndInfo));
        NormaliseFlags(&Tembra_Info);
        InfoFromPlayer = true;
        NewInfo = true;
    }
    Unlock();
    return fromLinked;
}

void TMBFE_Receiver::MessageReceived(BMessage* msg)
{
    if (msg->what == FE_INFO) {
        TakeRecord(msg);
    } else if (msg->what == FE_INFO_WATCH) {
        // The watch's answer: from now on the record comes by itself.
        if (!TakeRecord(msg) || !Lock())
            return;
        RecordWatched = MessengerOk;
        Unlock();
    } else if (msg->what == FE_HANDSHAKE) {
        if (!Lock())
            return;
        BMessenger messenger;
        bool linked = msg->FindMessenger("Msgr", &messenger) == B_OK;
        if (linked) {
            Tembra = messenger;
            MessengerOk = true;
            RecordWatched = false;
        }
        Unlock();
        // Asked of every player linked: one that does not speak it answers
        // otherwise, and is asked for the record as before.
        if (linked) {
            BMessage watch(FE_INFO_WATCH);
            watch.AddMessenger("Msgr", BMessenger(this));
            messenger.SendMessage(&watch, BMessenger(this), TembraLink::kSendTimeout);
        }
    } else {
        BLooper::MessageReceived(msg);
    }
}

Bool TMBFE_Receiver::Lock()
{
    return acquire_sem(DataSemaphore) == B_OK;
}

void TMBFE_Receiver::Unlock()
{
    release_sem(DataSemaphore);
}

// #pragma mark - Tembra_FrontEnd

Tembra_FrontEnd::Tembra_FrontEnd(bool AutoInfo, bigtime_t SnoozeValue)
    : ourMailbox(nullptr),
      theHandler(nullptr),
      DataSemaphore(TembraLink::CreateSem(1, "FrontEnd_data")),
      Interval(SnoozeValue),
      Priority(B_NORMAL_PRIORITY),
      AutoUpdateInfo(AutoInfo),
      InitOkay(DataSemaphore >= 0),
      PulseShared(false),
      PulseAsked(false),
      SnapshotFromPlayer(false),
      FailedQueryTimeSpent(0),
      FailedQueries(0),
      QueryWindow(TembraLink::kQueryWindow)
{
    // The panels read the snapshot before the first status may have arrived.
    std::memset(&Tembra_Info, 0, sizeof(Tembra_Info));

    // The looper deletes itself on Quit: it is handed over, not owned here.
    ourMailbox = new TMBFE_Receiver();
    if (ourMailbox->Run() < 0) {
        // A mailbox without a thread cannot link: never use it.
        ourMailbox->Quit();
        ourMailbox = nullptr;
        InitOkay = false;
        return;
    }
    InitOkay = InitOkay || ourMailbox->InitCheck();
}

Tembra_FrontEnd::~Tembra_FrontEnd()
{
    StopRunning();
    if (ourMailbox != nullptr) {
        ourMailbox->LockLooper();
        ourMailbox->Quit();
        ourMailbox = nullptr;
    }
}

bool Tembra_FrontEnd::InitCheck()
{
    return InitOkay;
}

void Tembra_FrontEnd::StartRunning(bool AutoStart, int32 priority)
{
    if (ourMailbox != nullptr)
        ourMailbox->SetAutoStart(AutoStart);
    Priority = priority;
    Go("Tembra FrontEnd", priority);
}

void Tembra_FrontEnd::StopRunning()
{
    SetAbort();
    if (DataSemaphore >= 0)
        delete_sem(DataSemaphore);
    DataSemaphore = -1;
    Abort();
}

int32 Tembra_FrontEnd::Main()
{
    // A controller without a mailbox fails InitCheck; started anyway, its
    // worker only waits to be stopped.
    if (ourMailbox != nullptr) {
        thread_id Id = ourMailbox->Thread();
        ourMailbox->StartTembra();
        if (Id != -1)
            set_thread_priority(Id, Priority);
    }
    ThreadInit();
    while (!ChkAbort()) {
        if (AutoUpdateInfo && !(ourMailbox != nullptr && ourMailbox->Watched()))
            SendInfoRequest();
        // With nothing to send the worker only waits to be stopped: it
        // sleeps until then instead of waking every Interval for nothing.
        Pause(AutoUpdateInfo ? Interval : B_INFINITE_TIMEOUT);
    }
    ThreadCleanUp();
    return 0;
}

bool Tembra_FrontEnd::Refresh()
{
    bool result = false;
    if (ourMailbox == nullptr)
        return false;
    ourMailbox->ForgetGonePlayer();
    if (ourMailbox->NewInfoAvailable()) {
        ourMailbox->GetInfo(&Tembra_Info, &SnapshotFromPlayer);
        result = true;
    }
    if (!AutoUpdateInfo && !(PulseShared && PulseAsked)) {
        // A player that pushes its record is not asked for it.
        if (!ourMailbox->Watched())
            SendInfoRequest();
        PulseAsked = true;
    }
    return result;
}

void Tembra_FrontEnd::BeginPulse()
{
    PulseShared = true;
    PulseAsked = false;
}

void Tembra_FrontEnd::SendInfoRequest()
{
    if (ourMailbox != nullptr)
        ourMailbox->SendMsg(static_cast<int32>(FE_INFO));
}

void Tembra_FrontEnd::SendCommand(uint32 code, bool Fade)
{
    if (ourMailbox == nullptr)
        return;
    BMessage msg(code);
    msg.AddBool("Fade", Fade);
    ourMailbox->SendMsg(&msg);
}

void Tembra_FrontEnd::PressPrevButton(bool Fade) { SendCommand(FE_PRESS_PREV, Fade); }
void Tembra_FrontEnd::PressPlayButton(bool Fade) { SendCommand(FE_PRESS_PLAY, Fade); }
void Tembra_FrontEnd::PressPauseButton(bool Fade) { SendCommand(FE_PRESS_PAUSE, Fade); }
void Tembra_FrontEnd::PressStopButton(bool Fade) { SendCommand(FE_PRESS_STOP, Fade); }
void Tembra_FrontEnd::PressNextButton(bool Fade) { SendCommand(FE_PRESS_NEXT, Fade); }

bool Tembra_FrontEnd::Playing() const { return Tembra_Info.Playing; }
bool Tembra_FrontEnd::Paused() const { return Tembra_Info.Paused; }
bool Tembra_FrontEnd::Fading() const { return Tembra_Info.Fading; }
bool Tembra_FrontEnd::Stereo() const { return Tembra_Info.Stereo; }
int32 Tembra_FrontEnd::CurrTime() const { return Tembra_Info.CurrTime; }
int32 Tembra_FrontEnd::TotTime() const { return Tembra_Info.TotTime; }
int32 Tembra_FrontEnd::Frequency() const { return Tembra_Info.Frequency; }
int32 Tembra_FrontEnd::BitRate() const { return Tembra_Info.BitRate; }
const char* Tembra_FrontEnd::Title() const { return Tembra_Info.SongTitle; }
bool Tembra_FrontEnd::PlayerPresent() const { return SnapshotFromPlayer; }
int32 Tembra_FrontEnd::SongNr() const { return Tembra_Info.SongNr; }

BMessenger Tembra_FrontEnd::LinkedPlayer()
{
    return ourMailbox != nullptr ? ourMailbox->LinkedPlayer() : BMessenger();
}
