// Reaches the link's private state for tests (the link names these classes
// as friends). Mailbox state is read and written under the mailbox's lock.
#pragma once

#include <FrontEnd.h>

class TMBFE_ReceiverTestAccess {
public:
    static bool Linked(TMBFE_Receiver* r, bool* messengerValid = nullptr)
    {
        bool ok = false;
        if (r->Lock()) {
            ok = r->MessengerOk;
            if (messengerValid != nullptr)
                *messengerValid = r->Tembra.IsValid();
            r->Unlock();
        }
        return ok;
    }
    static void SetMessengerOk(TMBFE_Receiver* r, bool ok)
    {
        if (r->Lock()) {
            r->MessengerOk = ok;
            r->Unlock();
        }
    }
    static sem_id Semaphore(TMBFE_Receiver* r) { return r->DataSemaphore; }
};

class Tembra_FrontEndTestAccess {
public:
    static TMBFE_Receiver* Mailbox(Tembra_FrontEnd* f) { return f->ourMailbox; }
    static sem_id Semaphore(Tembra_FrontEnd* f) { return f->DataSemaphore; }
    static void SetQueryWindow(Tembra_FrontEnd* f, int32 window) { f->QueryWindow = window; }
};
