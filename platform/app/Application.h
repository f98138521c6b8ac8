// BApplication: the one application object of a team.
//
// It registers its signature with the roster so that other teams can find
// it, runs its loop on the thread that calls Run (the main thread), and posts
// B_READY_TO_RUN to itself first. SIGINT and SIGTERM quit it cleanly, as does
// B_QUIT_REQUESTED: loopers that quit with the application (windows) are
// quit, the registration is removed, and Run returns.
// With a pulse rate set, Pulse is called on the application's thread at that
// cadence, the loop's own wait being the timer.
// Construct and Run on the main thread; Quit and posting from any thread.
#pragma once

#include <Looper.h>

#include <atomic>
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
    // Pulses every rate microseconds from now on; 0 stops them. Setting a
    // rate again starts its cadence afresh from the call. Any thread.
    void SetPulseRate(bigtime_t rate);
    bigtime_t PulseRate() const { return fPulseRate; }
    virtual void Pulse();
    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;

protected:
    void MessageQueued() override;

private:
    status_t fInitStatus;
    std::string fSignature;
    std::atomic<bigtime_t> fPulseRate{0};
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;
