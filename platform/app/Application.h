// BApplication: the one application object of a team.
//
// It registers its signature with the roster so that other teams can find
// it, runs its loop on the thread that calls Run (the main thread), and posts
// B_READY_TO_RUN to itself first. SIGINT and SIGTERM quit it cleanly, as does
// B_QUIT_REQUESTED: loopers that quit with the application (windows) are
// quit, the registration is removed, and Run returns.
// Construct and Run on the main thread; Quit and posting from any thread.
#pragma once

#include <Looper.h>

#include <string>

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    BApplication(const char* signature, status_t* error);
    virtual ~BApplication();

    status_t InitCheck() const { return fInitStatus; }
    const char* Signature() const { return fSignature.c_str(); }

    // Runs the loop until the application quits; returns the main thread's id.
    thread_id Run() override;
    // Ends the loop (from any thread).
    void Quit() override;
    bool QuitRequested() override;
    virtual void ReadyToRun();
    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;

protected:
    void MessageQueued() override;

private:
    status_t fInitStatus;
    std::string fSignature;
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;
