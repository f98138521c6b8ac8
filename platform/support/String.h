// BString: an owned, NUL-terminated byte string. Not thread-safe.
#pragma once

#include <SupportDefs.h>
#include <string>

// Wraps a std::string behind an interface that takes and gives C strings, with lengths as int32.
// The object owns its bytes, so copies are independent. The pointer String() returns belongs to
// the object and may dangle after a change to it or its destruction. Comparisons go byte by byte,
// with no regard to locale or case.
class BString {
public:
    BString();
    BString(const char* string);
    BString(const char* string, int32 maxLength);
    BString(const BString& other);
    BString(BString&& other) noexcept;
    ~BString();

    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;
    BString& operator=(const char* string);
    BString& SetTo(const char* string);
    BString& SetTo(const char* string, int32 maxLength);

    // Never null: an empty string gives "".
    const char* String() const { return fData.c_str(); }
    // Counts bytes, not characters, and leaves out the terminating NUL.
    int32 Length() const { return static_cast<int32>(fData.size()); }
    bool IsEmpty() const { return fData.empty(); }

    BString& operator+=(const char* string);
    BString& operator+=(const BString& string);
    BString& operator+=(char c);
    BString& Append(const char* string, int32 length);
    BString& Truncate(int32 newLength);
    // The attribute counts the implicit object as argument 1, so format is 2 and its values start
    // at 3.
    BString& SetToFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool operator==(const BString& other) const { return fData == other.fData; }
    bool operator!=(const BString& other) const { return fData != other.fData; }
    bool operator==(const char* other) const;
    bool operator<(const BString& other) const { return fData < other.fData; }
    int Compare(const char* other) const;

private:
    std::string fData;
};
