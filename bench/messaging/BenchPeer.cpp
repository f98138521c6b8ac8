// The answering team of the messaging benchmark: an application that
// replies to 'ping' with a 124-byte B_STRING_TYPE field "Info", as the
// player answers a status request.
#include <Application.h>
#include <Message.h>

#include <cstring>

namespace {

class Peer : public BApplication {
public:
    explicit Peer(const char* signature) : BApplication(signature)
    {
        std::memset(fInfo, 'i', sizeof(fInfo));
    }
    void MessageReceived(BMessage* message) override
    {
        if (message->what != 'ping') {
            BApplication::MessageReceived(message);
            return;
        }
        BMessage reply('pong');
        reply.AddData("Info", B_STRING_TYPE, fInfo, sizeof(fInfo));
        message->SendReply(&reply);
    }

private:
    char fInfo[124];
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Peer app(argv[1]);
    if (app.InitCheck() != B_OK)
        return 3;
    app.Run();
    return 0;
}
