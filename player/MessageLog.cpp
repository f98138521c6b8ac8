/*
 * Turns a BMessage into one line of JSON and writes it to a log file. Format writes the message
 * code, then walks the fields and hands their values to AppendItem, which calls Format again for a
 * nested message. Names and text pass through AppendString, so bytes chosen by a sender can
 * neither end a JSON string early nor break the line in two. Format needs no open file; Write does
 * nothing until Open has succeeded.
 */
#include "MessageLog.h"

#include <Message.h>

#include <cctype>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 character at the start of the n bytes
// at p (lead byte 0x80 or above), or 0: no overlong forms, no surrogates,
// nothing past U+10FFFF.
size_t SequenceLength(const char* p, size_t n)
{
    auto byte = [p](size_t k) { return static_cast<unsigned char>(p[k]); };
    unsigned char c = byte(0);
    size_t length;
    // The lead byte alone cannot rule out all bad forms, so some leads narrow this range: after E0
    // it starts at A0, after ED it ends at 9F. ED A0 80, a surrogate, is thus refused at its
    // second byte.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test must come first: it keeps byte(1) and the loop below from reading past the n
    // bytes when the text ends inside a character.
    if (length > n || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t k = 2; k < length; k++) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// JSON text must be UTF-8: bytes that do not form a character are written
// as U+FFFD.
void AppendString(std::string* out, const char* data, size_t size)
{
    out->push_back('"');
    size_t i = 0;
    while (i < size) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out->append(buffer);
            i++;
        } else if (c < 0x80) {
            out->push_back(static_cast<char>(c));
            i++;
        } else {
            size_t length = SequenceLength(data + i, size - i);
            bool ok = length > 0;
            if (ok) {
                out->append(data + i, length);
                i += length;
            } else {
                // Only one byte is skipped, so that a good character right after a broken one
                // survives: E2 82 41 gives U+FFFD twice and then "A".
                out->append("\xEF\xBF\xBD");
                i++;
            }
        }
    }
    out->push_back('"');
}

// Writes a message or type code as a four-character string if all its bytes are printable, else as
// a decimal number: 0x54455354 gives "TEST", 1 gives 1. Codes holding a quote or backslash also
// become numbers, so the string form never contains an escape.
void AppendCode(std::string* out, uint32 code)
{
    char text[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    bool printable = true;
    for (char c : text)
        printable = printable && std::isprint(static_cast<unsigned char>(c)) && c != '"' && c != '\\';
    if (printable)
        AppendString(out, text, 4);
    else
        out->append(std::to_string(code));
}

void AppendItem(std::string* out, const BMessage& message, const char* name, type_code type,
                int32 index)
{
    const void* data = nullptr;
    ssize_t size = 0;
    // The raw bytes found here serve the string case and the size in the default case; the numeric
    // cases fetch their value again through the typed call.
    if (message.FindData(name, type, index, &data, &size) != B_OK) {
        out->append("null");
        return;
    }
    switch (type) {
    case B_BOOL_TYPE: {
        bool value = false;
        message.FindBool(name, index, &value);
        out->append(value ? "true" : "false");
        break;
    }
    case B_INT8_TYPE: {
        int8 value = 0;
        message.FindInt8(name, index, &value);
        out->append(std::to_string(value));
        break;
    }
    case B_INT16_TYPE: {
        int16 value = 0;
        message.FindInt16(name, index, &value);
        out->append(std::to_string(value));
        break;
    }
    case B_INT32_TYPE: {
        int32 value = 0;
        message.FindInt32(name, index, &value);
        out->append(std::to_string(value));
        break;
    }
    case B_INT64_TYPE: {
        int64 value = 0;
        message.FindInt64(name, index, &value);
        out->append(std::to_string(value));
        break;
    }
    case B_STRING_TYPE: {
        const char* text = static_cast<const char*>(data);
        size_t length = static_cast<size_t>(size);
        if (length > 0 && text[length - 1] == '\0')
            length--;
        AppendString(out, text, length);
        break;
    }
    case B_MESSAGE_TYPE: {
        BMessage nested;
        if (message.FindMessage(name, index, &nested) == B_OK)
            out->append(MessageLog::Format(nested));
        else
            out->append("null");
        break;
    }
    case B_MESSENGER_TYPE:
        out->append("\"messenger\"");
        break;
    default:
        // For other types only the type code and byte count are logged, not the content.
        out->append("{\"type\":");
        AppendCode(out, type);
        out->append(",\"size\":" + std::to_string(size) + "}");
        break;
    }
}

}  // namespace

bool MessageLog::Open(const std::string& path)
{
    fFile.reset(std::fopen(path.c_str(), "w"));
    return fFile != nullptr;
}

void MessageLog::Write(const BMessage& message)
{
    if (!fFile)
        return;
    // The line is built whole before it is written, with the newline as its end mark; a reader can
    // take a line without one as still incomplete.
    std::string line = Format(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), fFile.get());
    std::fflush(fFile.get());
}

std::string MessageLog::Format(const BMessage& message)
{
    std::string out = "{\"what\":";
    AppendCode(&out, message.what);
    out.append(",\"fields\":{");
    const char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        if (i > 0)
            out.push_back(',');
        AppendString(&out, name, std::strlen(name));
        out.push_back(':');
        // A single value stands bare and several become an array, so a reader must accept both:
        // one int32 gives "n":5, two give "n":[5,6].
        if (count == 1) {
            AppendItem(&out, message, name, type, 0);
        } else {
            out.push_back('[');
            for (int32 k = 0; k < count; k++) {
                if (k > 0)
                    out.push_back(',');
                AppendItem(&out, message, name, type, k);
            }
            out.push_back(']');
        }
    }
    out.append("}}");
    return out;
}
