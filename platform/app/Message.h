// BMessage: a command code plus named, typed fields, each an array of items.
//
// Messages are flattened into our own compact, versioned, little-endian
// binary form to cross process boundaries. Unflatten treats its input as
// untrusted: every length is checked against what remains, sizes are capped,
// and a bad buffer gives B_BAD_DATA, never a crash.
//
// A message is not thread-safe; it belongs to one thread at a time.
#pragma once

#include <AppDefs.h>
#include <Messenger.h>
#include <SupportDefs.h>
#include <TypeConstants.h>

#include <memory>
#include <string>
#include <vector>

class BHandler;
class BString;
class BPoint;
class BRect;

namespace BPrivate {
class MessageDelivery;
}

class BMessage {
public:
    uint32 what;

    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage& other);
    BMessage& operator=(const BMessage& other);
    virtual ~BMessage();

    // Fields. AddData appends one item to the field of that name, creating it;
    // a field keeps the type it was created with (B_BAD_TYPE otherwise).
    status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                     bool isFixedSize = true, int32 count = 1);
    status_t AddBool(const char* name, bool value);
    status_t AddInt8(const char* name, int8 value);
    status_t AddInt16(const char* name, int16 value);
    status_t AddInt32(const char* name, int32 value);
    status_t AddInt64(const char* name, int64 value);
    status_t AddFloat(const char* name, float value);
    status_t AddDouble(const char* name, double value);
    status_t AddString(const char* name, const char* string);
    status_t AddString(const char* name, const BString& string);
    status_t AddMessenger(const char* name, BMessenger messenger);
    status_t AddMessage(const char* name, const BMessage* message);
    // Points as two floats, rectangles as four (B_POINT_TYPE, B_RECT_TYPE).
    status_t AddPoint(const char* name, BPoint point);
    status_t AddRect(const char* name, BRect rect);

    // FindData gives a pointer into the message, valid until it changes.
    status_t FindData(const char* name, type_code type, int32 index, const void** data,
                      ssize_t* numBytes) const;
    status_t FindData(const char* name, type_code type, const void** data,
                      ssize_t* numBytes) const;
    status_t FindBool(const char* name, bool* value) const;
    status_t FindBool(const char* name, int32 index, bool* value) const;
    status_t FindInt8(const char* name, int8* value) const;
    status_t FindInt8(const char* name, int32 index, int8* value) const;
    status_t FindInt16(const char* name, int16* value) const;
    status_t FindInt16(const char* name, int32 index, int16* value) const;
    status_t FindInt32(const char* name, int32* value) const;
    status_t FindInt32(const char* name, int32 index, int32* value) const;
    status_t FindInt64(const char* name, int64* value) const;
    status_t FindInt64(const char* name, int32 index, int64* value) const;
    status_t FindFloat(const char* name, float* value) const;
    status_t FindFloat(const char* name, int32 index, float* value) const;
    status_t FindDouble(const char* name, double* value) const;
    status_t FindDouble(const char* name, int32 index, double* value) const;
    status_t FindString(const char* name, const char** string) const;
    status_t FindString(const char* name, int32 index, const char** string) const;
    status_t FindString(const char* name, BString* string) const;
    status_t FindString(const char* name, int32 index, BString* string) const;
    status_t FindMessenger(const char* name, BMessenger* messenger) const;
    status_t FindMessenger(const char* name, int32 index, BMessenger* messenger) const;
    status_t FindMessage(const char* name, BMessage* message) const;
    status_t FindMessage(const char* name, int32 index, BMessage* message) const;
    status_t FindPoint(const char* name, BPoint* point) const;
    status_t FindPoint(const char* name, int32 index, BPoint* point) const;
    status_t FindRect(const char* name, BRect* rect) const;
    status_t FindRect(const char* name, int32 index, BRect* rect) const;

    // Fields of one index: B_NAME_NOT_FOUND, B_BAD_TYPE or B_BAD_INDEX on misses.
    status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = nullptr) const;
    status_t GetInfo(type_code type, int32 index, const char** nameFound, type_code* typeFound,
                     int32* countFound = nullptr) const;
    int32 CountNames(type_code type) const;
    bool HasData(const char* name, type_code type, int32 index = 0) const;
    status_t RemoveName(const char* name);
    status_t RemoveData(const char* name, int32 index = 0);
    status_t MakeEmpty();
    bool IsEmpty() const;

    status_t ReplaceInt32(const char* name, int32 value);
    status_t ReplaceBool(const char* name, bool value);
    status_t ReplaceString(const char* name, const char* string);

    // Scripting specifiers: a "specifiers" field of messages; the one added
    // last is resolved first. GetCurrentSpecifier gives B_BAD_SCRIPT_SYNTAX
    // when there is none left.
    status_t AddSpecifier(const char* property);
    status_t AddSpecifier(const char* property, int32 index);
    status_t AddSpecifier(const char* property, const char* name);
    status_t AddSpecifier(const BMessage* specifier);
    status_t GetCurrentSpecifier(int32* index, BMessage* specifier = nullptr,
                                 int32* what = nullptr, const char** property = nullptr) const;
    status_t PopSpecifier();
    bool HasSpecifiers() const;

    // Flattening. Unflatten replaces this message's contents only on success.
    ssize_t FlattenedSize() const;
    status_t Flatten(char* buffer, ssize_t size) const;
    status_t Flatten(std::string* buffer) const;
    status_t Unflatten(const char* buffer, ssize_t size);
    // Largest flattened message accepted from anywhere.
    static const ssize_t kMaxFlattenedSize = 1 << 20;

    // Replies go to the reply target the sender named, to a synchronous
    // sender waiting for them, or else to the sender's application.
    // A message can be answered once (B_DUPLICATE_REPLY after that).
    status_t SendReply(uint32 command, BHandler* replyTo = nullptr);
    status_t SendReply(BMessage* reply, BHandler* replyTo = nullptr,
                       bigtime_t timeout = B_INFINITE_TIMEOUT);
    status_t SendReply(BMessage* reply, BMessenger replyTo, bigtime_t timeout = B_INFINITE_TIMEOUT);
    status_t SendReply(BMessage* reply, BMessage* replyToReply,
                       bigtime_t sendTimeout = B_INFINITE_TIMEOUT,
                       bigtime_t replyTimeout = B_INFINITE_TIMEOUT);

    bool WasDelivered() const { return fDelivered; }
    bool IsSourceWaiting() const;
    bool IsSourceRemote() const;
    bool IsReply() const { return fIsReply; }
    BMessenger ReturnAddress() const { return fReplyTo; }

    // One line per field on standard output, for debugging.
    void PrintToStream() const;

private:
    friend class BPrivate::MessageDelivery;
    struct Field;

    // Delivery header: written by the messaging layer, flattened with the
    // message, read by SendReply.
    int32 fTarget = -1;          // handler token at the receiving team, or B_PREFERRED_TOKEN
    BMessenger fReplyTo;         // where replies go
    uint64 fReplyWaiter = 0;     // non-zero: a synchronous sender waits under this id
    bool fIsReply = false;
    bool fDelivered = false;     // set on the receiving side only, not flattened
    bool fReplied = false;       // set on the receiving side only, not flattened

    std::vector<Field> fFields;
};
