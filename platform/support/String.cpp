/*
 * Implements a byte string by forwarding to one std::string member. The C-string constructors and
 * assignment go through SetTo(), and the length-limited calls share one helper that stops at the
 * limit or the first NUL. Changing methods return the object so that calls chain. A null pointer
 * counts as the empty string, except that appending null changes nothing.
 */
#include <String.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Length of string, reading at most maxLength bytes; null is empty.
size_t bounded_length(const char* string, int32 maxLength)
{
    if (string == nullptr || maxLength <= 0)
        return 0;
    // Reads no further than maxLength, so the buffer needs no terminator within that range.
    return strnlen(string, static_cast<size_t>(maxLength));
}

}  // namespace

BString::BString() = default;

BString::BString(const char* string)
{
    SetTo(string);
}

BString::BString(const char* string, int32 maxLength)
{
    SetTo(string, maxLength);
}

BString::BString(const BString& other) = default;
BString::BString(BString&& other) noexcept = default;
BString::~BString() = default;

BString& BString::operator=(const BString& other) = default;
BString& BString::operator=(BString&& other) noexcept = default;

BString& BString::operator=(const char* string)
{
    return SetTo(string);
}

BString& BString::SetTo(const char* string)
{
    if (string == nullptr)
        fData.clear();
    else
        fData.assign(string);
    return *this;
}

BString& BString::SetTo(const char* string, int32 maxLength)
{
    // "hello" with a limit of 3 gives "hel"; with 10 it gives all five bytes.
    fData.assign(string == nullptr ? "" : string, bounded_length(string, maxLength));
    return *this;
}

BString& BString::operator+=(const char* string)
{
    if (string != nullptr)
        fData.append(string);
    return *this;
}

BString& BString::operator+=(const BString& string)
{
    fData.append(string.fData);
    return *this;
}

BString& BString::operator+=(char c)
{
    // A NUL would end String() early while Length() counted past it.
    if (c != '\0')
        fData.push_back(c);
    return *this;
}

BString& BString::Append(const char* string, int32 length)
{
    if (string != nullptr)
        fData.append(string, bounded_length(string, length));
    return *this;
}

BString& BString::Truncate(int32 newLength)
{
    if (newLength < 0)
        newLength = 0;
    // Only shortens: a newLength beyond the end leaves the string as it is.
    if (static_cast<size_t>(newLength) < fData.size())
        fData.resize(static_cast<size_t>(newLength));
    return *this;
}

BString& BString::SetToFormat(const char* format, ...)
{
    if (format == nullptr) {
        fData.clear();
        return *this;
    }
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        fData.clear();
    } else {
        // One byte more for the NUL that vsnprintf writes: "%d" with 42 measures 2, uses 3, and is
        // cut back to 2. Formatting into a separate string keeps arguments that point into fData
        // valid until the end.
        std::string result(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<size_t>(length));
        fData = std::move(result);
    }
    va_end(args);
    return *this;
}

bool BString::operator==(const char* other) const
{
    return Compare(other) == 0;
}

int BString::Compare(const char* other) const
{
    // Null compares as "", so an empty string equals null.
    return strcmp(fData.c_str(), other == nullptr ? "" : other);
}
