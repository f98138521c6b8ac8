#include "MessageLog.h"

#include <Message.h>

#include <cctype>
#include <cstring>

namespace {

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
            size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = length > 0 && i + length <= size;
            for (size_t k = 1; ok && k < length; k++)
                ok = (static_cast<unsigned char>(data[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out->append(data + i, length);
                i += length;
            } else {
                out->append("\xEF\xBF\xBD");
                i++;
            }
        }
    }
    out->push_back('"');
}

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
