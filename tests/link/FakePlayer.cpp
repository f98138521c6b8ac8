// A scriptable player for the link's tests: it registers the player's
// signature and answers as its options say, including wrongly. It writes one
// line per received message to its log, and "ready" once it runs.
//
// Options:
//   --log FILE            the log
//   --info-size N         status replies carry N bytes of "Info" (default 124)
//   --no-info             never answer status requests
//   --no-msgr             hand-shake replies lack "Msgr"
//   --no-handshake        never answer the hand-shake
//   --title-no-nul        the title fills all 80 bytes without NUL
//   --count N             answer B_COUNT_PROPERTIES with N
//   --omit FIELD          leave FIELD out of entry replies
//   --info-limit N        answer only the first N status requests
//   --garbage             answer entry queries with fields of wrong types
//   --garbage-count       answer count queries with a "result" of the wrong type
//   --silent-scripting    never answer scripting queries
//   --script-delay US     answer each scripting query US microseconds late
//   --swap-pairs          answer entry queries in pairs, the second first: the
//                         first of a pair is kept until the next entry query
//                         (the last entry of the list is answered at once)
//   --answer-entries N    answer only the first N entry queries; the others
//                         are kept unanswered, as by a player that hangs
//   --exit-after N        end the process at once (as by a crash) when N entry
//                         queries were answered
#include <Application.h>
#include <FrontEnd.h>
#include <Message.h>
#include <OS.h>

#include "transport/Transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Config {
    std::string log;
    ssize_t infoSize = 124;
    bool noInfo = false;
    bool noMsgr = false;
    bool noHandshake = false;
    bool titleNoNul = false;
    int32 count = 5;
    std::string omit;
    bool garbage = false;
    bool garbageCount = false;
    int32 infoLimit = -1;
    bool silentScripting = false;
    bigtime_t scriptDelay = 0;
    bool swapPairs = false;
    int32 answerEntries = -1;
    int32 exitAfter = -1;
};

class FakeControl;

class FakePlayer : public BApplication {
public:
    explicit FakePlayer(const Config& config)
        : BApplication(Tembra_Signature), fConfig(config)
    {
        // Opened for writing from the start, so lines of an earlier run do not count. If it cannot
        // be opened, Log does nothing and the player still answers.
        fLog = std::fopen(config.log.c_str(), "w");
        fControl = new BHandler("FakeControl");
        AddHandler(fControl);
        fControl->SetNextHandler(this);
    }
    ~FakePlayer() override
    {
        // Taken out of the looper before it is deleted, so that the looper keeps no pointer to a
        // freed handler.
        RemoveHandler(fControl);
        delete fControl;
        if (fLog != nullptr)
            std::fclose(fLog);
    }

    void ReadyToRun() override { Log("ready"); }

    // Takes messages before the usual handling. Only the two that start and end the application go
    // on to the base class, as ReadyToRun and a normal quit depend on it. The rest go to Handle,
    // so the answers to them are the ones chosen here.
    void DispatchMessage(BMessage* message, BHandler* handler) override
    {
        if (message->what == B_READY_TO_RUN || message->what == B_QUIT_REQUESTED) {
            BApplication::DispatchMessage(message, handler);
            return;
        }
        Handle(message, handler == fControl);
    }

private:
    void Log(const std::string& line)
    {
        if (fLog == nullptr)
            return;
        std::fprintf(fLog, "%s\n", line.c_str());
        // Flushed line by line, because the tests read the file while the player is still running.
        std::fflush(fLog);
    }

    // Codes above 0xFFFFFF have a non-zero top byte and are written as four characters, highest
    // byte first: 0x544D426D becomes "TMBm". Smaller ones are written as numbers, such as "802".
    static std::string Code(uint32 what)
    {
        if (what > 0xFFFFFF) {
            char text[5] = {char(what >> 24), char(what >> 16), char(what >> 8), char(what), 0};
            return text;
        }
        return std::to_string(what);
    }

    // Builds the log line from the code, the way the message came, the fade if there is one and
    // the specifiers, writes it, and only then decides on an answer. Requests that an option
    // leaves unanswered are therefore logged too.
    void Handle(BMessage* message, bool viaControl)
    {
        std::string line = Code(message->what) + (viaControl ? " control" : " app");
        bool fade;
        if (message->FindBool("Fade", &fade) == B_OK)
            line += fade ? " Fade=1" : " Fade=0";
        // Specifiers in resolution order.
        int32 index;
        BMessage specifier;
        int32 form;
        const char* property;
        // Popping moves a message on to its next specifier, so it is done on a copy. The original
        // is needed unchanged for Script and for the reply.
        BMessage copy(*message);
        while (copy.GetCurrentSpecifier(&index, &specifier, &form, &property) == B_OK) {
            line += std::string(" specifier=") + (property ? property : "?");
            // An index is written as its value, as in ":3", a direct specifier adds nothing, and
            // other forms show the number of the form.
            if (form == B_INDEX_SPECIFIER && specifier.FindInt32("index", &index) == B_OK)
                line += ":" + std::to_string(index);
            else if (form != B_DIRECT_SPECIFIER)
                line += ":form" + std::to_string(form);
            copy.PopSpecifier();
        }
        Log(line);

        switch (message->what) {
        case FE_HANDSHAKE: {
            if (fConfig.noHandshake)
                return;
            // Commands sent to this messenger arrive with fControl as their handler and are logged
            // as "control". Without it the sender gets a reply but no address for its commands.
            BMessage reply(FE_HANDSHAKE);
            if (!fConfig.noMsgr)
                reply.AddMessenger("Msgr", BMessenger(fControl));
            // The timeout of 100000 microseconds keeps a sender that does not read from holding up
            // the player for good.
            message->SendReply(&reply, static_cast<BHandler*>(nullptr), 100000);
            return;
        }
        case FE_INFO: {
            // With a limit of 1, the first request finds fRecords at 0 and is answered; the second
            // finds it at 1 and is not.
            if (fConfig.noInfo || (fConfig.infoLimit >= 0 && fRecords >= fConfig.infoLimit))
                return;
            // Each record is told apart by its CurrTime: 1, 2, 3, ...
            std::string data(static_cast<size_t>(fConfig.infoSize), '\0');
            FrontEndInfo info;
            std::memset(&info, 0, sizeof(info));
            info.CurrTime = ++fRecords;
            info.TotTime = 1000000;
            info.Playing = true;
            info.Frequency = 44;
            info.BitRate = 128;
            if (fConfig.titleNoNul)
                std::memset(info.SongTitle, 'T', sizeof(info.SongTitle));
            else
                std::snprintf(info.SongTitle, sizeof(info.SongTitle), "Record %d", int(fRecords));
            // The data keeps the size asked for: a smaller size cuts the record short, a larger
            // one leaves zero bytes after it.
            std::memcpy(data.data(), &info, std::min(data.size(), sizeof(info)));
            BMessage reply(FE_INFO);
            reply.AddData("Info", B_STRING_TYPE, data.data(), static_cast<ssize_t>(data.size()));
            message->SendReply(&reply, static_cast<BHandler*>(nullptr), 100000);
            return;
        }
        case B_COUNT_PROPERTIES:
        case B_GET_PROPERTY:
        case B_EXECUTE_PROPERTY:
            Script(message);
            return;
        default:
            return;
        }
    }

    static int32 EntryIndex(const BMessage& message)
    {
        int32 index = -1;
        int32 position;
        BMessage specifier;
        BMessage copy(message);
        copy.PopSpecifier();
        if (copy.GetCurrentSpecifier(&position, &specifier) == B_OK)
            specifier.FindInt32("index", &index);
        return index;
    }

    void Script(BMessage* message)
    {
        if (fConfig.silentScripting || message->what == B_EXECUTE_PROPERTY)
            return;
        if (message->what == B_GET_PROPERTY) {
            if (fConfig.answerEntries >= 0 && fEntriesAnswered >= fConfig.answerEntries) {
                // Kept, not dropped: a dropped query is told "no reply" at once.
                fUnanswered.emplace_back(DetachCurrentMessage());
                return;
            }
            if (fConfig.swapPairs) {
                if (!fHeld && EntryIndex(*message) + 1 < fConfig.count) {
                    fHeld.reset(DetachCurrentMessage());
                    return;
                }
                Answer(message);
                if (fHeld) {
                    std::unique_ptr<BMessage> held = std::move(fHeld);
                    Answer(held.get());
                }
                return;
            }
        }
        Answer(message);
    }

    void Answer(BMessage* message)
    {
        // A busy player: slow, but every answer comes.
        if (fConfig.scriptDelay > 0)
            snooze(fConfig.scriptDelay);
        BMessage reply(B_REPLY);
        if (message->what == B_COUNT_PROPERTIES && fConfig.garbageCount) {
            reply.AddString("result", "many");
        } else if (message->what == B_COUNT_PROPERTIES) {
            reply.AddInt32("result", fConfig.count);
        } else if (fConfig.garbage) {
            reply.AddInt32("filename", 7);
            reply.AddBool("title", true);
            reply.AddString("time", "long");
            reply.AddInt32("played", 1);
            reply.AddString("nr", "one");
        } else {
            int32 index = EntryIndex(*message);
            std::string name = "file" + std::to_string(index) + ".ogg";
            std::string title = "Title " + std::to_string(index);
            if (fConfig.omit != "filename")
                reply.AddString("filename", name.c_str());
            if (fConfig.omit != "title")
                reply.AddString("title", title.c_str());
            if (fConfig.omit != "time")
                reply.AddInt32("time", 1000 * (index + 1));
            if (fConfig.omit != "played")
                reply.AddBool("played", index % 2 == 1);
            if (fConfig.omit != "nr")
                reply.AddInt32("nr", index + 100);
        }
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), 100000);
        // Gone as a player that crashes: the queries on their way get no
        // answer at all, not even "no reply". The crash comes once its
        // answers have left: the replies of a burst are held until it ends.
        if (message->what == B_GET_PROPERTY && ++fEntriesAnswered == fConfig.exitAfter) {
            BPrivate::Transport::ReleaseHeldReplies(true);
            _exit(0);
        }
    }

    Config fConfig;
    std::unique_ptr<BMessage> fHeld;
    std::vector<std::unique_ptr<BMessage>> fUnanswered;
    int32 fEntriesAnswered = 0;
    FILE* fLog = nullptr;
    BHandler* fControl;
    int32 fRecords = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Config config;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--log")
            config.log = next();
        else if (a == "--info-size")
            config.infoSize = std::atol(next().c_str());
        else if (a == "--no-info")
            config.noInfo = true;
        else if (a == "--no-msgr")
            config.noMsgr = true;
        else if (a == "--no-handshake")
            config.noHandshake = true;
        else if (a == "--title-no-nul")
            config.titleNoNul = true;
        else if (a == "--count")
            config.count = static_cast<int32>(std::atoll(next().c_str()));
        else if (a == "--omit")
            config.omit = next();
        else if (a == "--garbage")
            config.garbage = true;
        else if (a == "--garbage-count")
            config.garbageCount = true;
        else if (a == "--info-limit")
            config.infoLimit = static_cast<int32>(std::atol(next().c_str()));
        else if (a == "--silent-scripting")
            config.silentScripting = true;
        else if (a == "--script-delay")
            config.scriptDelay = std::atoll(next().c_str());
        else if (a == "--swap-pairs")
            config.swapPairs = true;
        else if (a == "--answer-entries")
            config.answerEntries = static_cast<int32>(std::atol(next().c_str()));
        else if (a == "--exit-after")
            config.exitAfter = static_cast<int32>(std::atol(next().c_str()));
        else {
            std::fprintf(stderr, "fake player: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    FakePlayer app(config);
    if (app.InitCheck() != B_OK)
        return 1;
    app.Run();
    return 0;
}
