// e2e_list_flood: another process of the same user that floods the running
// face with 'list' messages, as a row invocation would send them, spread
// over the handler tokens it may have (the window's among them). For the
// tests and benchmarks of the face under abuse.
//
//   e2e_list_flood SECONDS    sends for that long, as fast as the face takes them
//
// Prints the number of messages sent. Exit status 1 when the face is not found.
#include <Message.h>
#include <Messenger.h>
#include <OS.h>

#include <app/MessengerAccess.h>

#include <cstdio>
#include <cstdlib>

namespace
{

constexpr char kFaceSignature[] = "application/x-vnd.PellowSupport-fs-tmb-fe";
// The face's handlers (application, window, views, mailboxes) are among the
// first tokens handed out.
constexpr int32 kTokens = 64;

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 1;
    BMessenger face(kFaceSignature);
    if (!face.IsValid()) {
        std::fprintf(stderr, "e2e_list_flood: the face is not running\n");
        return 1;
    }
    team_id team = BPrivate::MessengerAccess::Team(face);
    uint64 instance = BPrivate::MessengerAccess::Instance(face);
    bigtime_t end = system_time() + static_cast<bigtime_t>(seconds * 1e6);
    long sent = 0;
    for (int32 i = 0; system_time() < end; i++) {
        BMessenger target;
        BPrivate::MessengerAccess::Set(target, team, instance, 1 + i % kTokens);
        BMessage message('list');
        message.AddInt32("index", 0);
        if (target.SendMessage(&message, static_cast<BHandler*>(nullptr), 100000) == B_OK)
            sent++;
    }
    std::printf("%ld\n", sent);
    return 0;
}
