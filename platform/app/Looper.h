// BLooper: a thread with a bounded message queue, and the handlers it serves.
//
// The queue holds at most the capacity the looper was built with: a sender
// to a full queue waits up to its timeout, then gets an error, so memory
// never grows without bound. The looper's thread holds the looper lock
// (recursive, owned by one thread) while it dispatches each message.
//
// Quit: called on the looper's own thread, it ends the loop after the
// current message; called from another thread, which must hold the lock, it
// stops the loop and waits for the thread to end. Either way the object is
// then deleted. A looper that never ran is deleted at once.
//
// Posting, locking, counting and Quit (with the lock) from any thread;
// handlers are added and removed with the lock held.
#pragma once

#include <Handler.h>
#include <Message.h>
#include <OS.h>

#include <memory>

namespace BPrivate {
class LooperQueue;
}

static const int32 B_LOOPER_PORT_DEFAULT_CAPACITY = 200;

class BLooper : public BHandler {
public:
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY,
                     int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
    virtual ~BLooper();

    // Starts the thread; returns its id or an error.
    virtual thread_id Run();
    virtual void Quit();
    // Asked on B_QUIT_REQUESTED; the default says yes.
    virtual bool QuitRequested();

    // Posting copies the message into the queue (waits while it is full).
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);
    status_t PostMessage(uint32 command, BHandler* handler, BHandler* replyTo = nullptr);
    status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = nullptr);

    // Called on the looper's thread, locked, for each message. The default
    // handles B_QUIT_REQUESTED and hands everything else to the handler.
    virtual void DispatchMessage(BMessage* message, BHandler* handler);
    virtual void MessageReceived(BMessage* message);
    // The message being dispatched, or null outside dispatch.
    BMessage* CurrentMessage() const;
    // Takes ownership of the current message away from the looper.
    BMessage* DetachCurrentMessage();

    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);
    int32 CountHandlers() const;
    BHandler* HandlerAt(int32 index) const;
    BHandler* PreferredHandler() const { return fPreferred; }
    void SetPreferredHandler(BHandler* handler) { fPreferred = handler; }

    bool Lock();
    void Unlock();
    status_t LockWithTimeout(bigtime_t timeout);
    bool IsLocked() const;
    thread_id LockingThread() const;
    int32 CountLocks() const;

    thread_id Thread() const;
    team_id Team() const;
    int32 Priority() const { return fPriority; }
    int32 PortCapacity() const { return fCapacity; }
    // Messages queued now, not counting the one being dispatched.
    int32 CountQueuedMessages() const;

    static BLooper* LooperForThread(thread_id thread);

protected:
    // Loopers that say yes are quit by the application when it quits
    // (windows do).
    virtual bool QuitsWithApplication() const { return false; }
    // For BApplication: run the loop on the calling thread instead of a new one.
    void RunOnCurrentThread();
    // Hook called whenever a message is added to the queue, on the poster's
    // thread (the application uses it to wake the main thread).
    virtual void MessageQueued() {}

private:
    friend class BApplication;
    friend class BPrivate::LooperQueue;

    int32 fPriority;
    int32 fCapacity;
    BHandler* fPreferred = nullptr;
    std::unique_ptr<BPrivate::LooperQueue> fQueue;
};
