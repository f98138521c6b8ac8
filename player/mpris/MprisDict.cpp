/*
 * Copies an sd-bus a{sv} array into an MprisDict and looks up values in it with tolerant
 * conversions. ReadMprisDict walks the entries and hands each variant's content to ReadValue,
 * which passes it on to ReadArray or ReadBasic by type; nested metadata comes back into
 * ReadMprisDict. The readers share the message's read cursor, so each must consume exactly its own
 * value, even one it doesn't store. The Dict functions work on the finished map and give a
 * fallback, or an empty string, when a key is absent or its kind doesn't fit.
 */
#include "MprisDict.h"

#include <cmath>
#include <cstring>

namespace {

bool ReadValue(sd_bus_message* message, MprisValue* value, bool* kept);

// The result and *kept answer different questions. False means that reading failed and the message
// can't be followed further; true with *kept false means that the value was stepped over and the
// caller should go on without storing it.
bool ReadBasic(sd_bus_message* message, char type, MprisValue* value, bool* kept)
{
    *kept = true;
    switch (type) {
    case SD_BUS_TYPE_BOOLEAN: {
        // sd-bus writes a D-Bus boolean as an int, so a C++ bool here would be overrun.
        int b = 0;
        value->kind = MprisValue::Kind::Bool;
        bool ok = sd_bus_message_read_basic(message, type, &b) > 0;
        value->boolean = b != 0;
        return ok;
    }
    case SD_BUS_TYPE_BYTE: {
        uint8_t n = 0;
        value->kind = MprisValue::Kind::Int;
        bool ok = sd_bus_message_read_basic(message, type, &n) > 0;
        value->integer = n;
        return ok;
    }
    case SD_BUS_TYPE_INT16:
    case SD_BUS_TYPE_UINT16:
    case SD_BUS_TYPE_INT32:
    case SD_BUS_TYPE_UINT32:
    case SD_BUS_TYPE_INT64:
    case SD_BUS_TYPE_UINT64: {
        // sd-bus writes only as many bytes as the wire type has, so the value must be read back
        // through the member of that same type to get its width and sign right.
        union {
            int16_t i16;
            uint16_t u16;
            int32_t i32;
            uint32_t u32;
            int64_t i64;
            uint64_t u64;
        } n{};
        value->kind = MprisValue::Kind::Int;
        if (sd_bus_message_read_basic(message, type, &n) <= 0)
            return false;
        switch (type) {
        case SD_BUS_TYPE_INT16: value->integer = n.i16; break;
        case SD_BUS_TYPE_UINT16: value->integer = n.u16; break;
        case SD_BUS_TYPE_INT32: value->integer = n.i32; break;
        case SD_BUS_TYPE_UINT32: value->integer = n.u32; break;
        case SD_BUS_TYPE_INT64: value->integer = n.i64; break;
        // An unsigned value too large for int64_t becomes INT64_MAX instead of wrapping to a
        // negative number.
        default: value->integer = n.u64 > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n.u64); break;
        }
        return true;
    }
    case SD_BUS_TYPE_DOUBLE:
        value->kind = MprisValue::Kind::Double;
        return sd_bus_message_read_basic(message, type, &value->real) > 0;
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: {
        const char* text = nullptr;
        value->kind = MprisValue::Kind::String;
        if (sd_bus_message_read_basic(message, type, &text) <= 0)
            return false;
        // The pointer refers to memory owned by the message, so the text is copied to outlive it.
        value->text = text;
        return true;
    }
    default:
        *kept = false;
        return sd_bus_message_skip(message, std::string(1, type).c_str()) >= 0;
    }
}

// An array of strings or object paths, or the a{sv} of nested metadata;
// other arrays are skipped.
bool ReadArray(sd_bus_message* message, const char* contents, MprisValue* value, bool* kept)
{
    *kept = false;
    if (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0) {
        char type = contents[0];
        if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, contents) <= 0)
            return false;
        value->kind = MprisValue::Kind::Strings;
        const char* item = nullptr;
        int r;
        // The read gives 0 at the end of the array and a negative number on an error, which is why
        // r is tested after the loop. An empty array is kept as an empty list.
        while ((r = sd_bus_message_read_basic(message, type, &item)) > 0)
            value->strings.emplace_back(item);
        *kept = true;
        return r == 0 && sd_bus_message_exit_container(message) >= 0;
    }
    if (std::strcmp(contents, "{sv}") == 0) {
        auto dict = std::make_shared<MprisDict>();
        // ReadMprisDict enters the array itself, so the cursor must still stand in front of it
        // here.
        if (!ReadMprisDict(message, dict.get()))
            return false;
        value->kind = MprisValue::Kind::Dict;
        value->dict = std::move(dict);
        *kept = true;
        return true;
    }
    // The peeked contents leave out the array's own code, so it is put back to name the whole
    // type: contents "d" are skipped as "ad".
    std::string signature = std::string("a") + contents;
    return sd_bus_message_skip(message, signature.c_str()) >= 0;
}

// One variant's content.
bool ReadValue(sd_bus_message* message, MprisValue* value, bool* kept)
{
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0)
        return false;
    if (type == SD_BUS_TYPE_ARRAY)
        return ReadArray(message, contents, value, kept);
    if (type == SD_BUS_TYPE_VARIANT || type == SD_BUS_TYPE_STRUCT || type == SD_BUS_TYPE_DICT_ENTRY) {
        *kept = false;
        // Contents come without their brackets, which a skip needs: a struct with contents "ii" is
        // skipped as "(ii)".
        std::string signature = type == SD_BUS_TYPE_VARIANT ? "v"
            : type == SD_BUS_TYPE_STRUCT ? std::string("(") + contents + ")"
                                         : std::string("{") + contents + "}";
        return sd_bus_message_skip(message, signature.c_str()) >= 0;
    }
    return ReadBasic(message, type, value, kept);
}

const MprisValue* Find(const MprisDict& dict, const std::string& key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

}  // namespace

// Entries are added to what *dict already holds, and those read before a failure stay in it. If a
// key comes twice, the later kept value wins.
bool ReadMprisDict(sd_bus_message* message, MprisDict* dict)
{
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") <= 0)
        return false;
    int r;
    while ((r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        const char* contents = nullptr;
        char type = 0;
        // Entering a variant takes the signature of its content, so the type is peeked first.
        if (sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &key) <= 0
            || sd_bus_message_peek_type(message, &type, &contents) <= 0
            || sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) <= 0)
            return false;
        MprisValue value;
        bool kept = false;
        // The first exit leaves the variant and the second the dict entry. sd-bus refuses to leave
        // a container that has unread data, so unsupported values have to be skipped, not just
        // ignored.
        if (!ReadValue(message, &value, &kept) || sd_bus_message_exit_container(message) < 0
            || sd_bus_message_exit_container(message) < 0)
            return false;
        if (kept)
            (*dict)[key] = std::move(value);
    }
    return r == 0 && sd_bus_message_exit_container(message) >= 0;
}

bool DictBool(const MprisDict& dict, const std::string& key, bool fallback)
{
    const MprisValue* value = Find(dict, key);
    // Numbers aren't converted: an integer 1 gives the fallback.
    return value != nullptr && value->kind == MprisValue::Kind::Bool ? value->boolean : fallback;
}

int64_t DictInt(const MprisDict& dict, const std::string& key, int64_t fallback)
{
    const MprisValue* value = Find(dict, key);
    if (value == nullptr)
        return fallback;
    if (value->kind == MprisValue::Kind::Int)
        return value->integer;
    // Casting a double outside the range of int64_t is undefined, and the bound of 9.0e18 lies
    // just below 2^63. The fraction is cut off, so 2.9 gives 2.
    if (value->kind == MprisValue::Kind::Double && std::isfinite(value->real)
        && std::fabs(value->real) < 9.0e18)
        return static_cast<int64_t>(value->real);
    return fallback;
}

double DictDouble(const MprisDict& dict, const std::string& key, double fallback)
{
    const MprisValue* value = Find(dict, key);
    if (value == nullptr)
        return fallback;
    if (value->kind == MprisValue::Kind::Double)
        return std::isfinite(value->real) ? value->real : fallback;
    if (value->kind == MprisValue::Kind::Int)
        return static_cast<double>(value->integer);
    return fallback;
}

std::string DictString(const MprisDict& dict, const std::string& key)
{
    const MprisValue* value = Find(dict, key);
    if (value == nullptr)
        return "";
    if (value->kind == MprisValue::Kind::String)
        return value->text;
    std::string joined;
    // A list becomes one line of text with its empty items left out: "A", "" and "B" give "A, B".
    if (value->kind == MprisValue::Kind::Strings) {
        for (const std::string& item : value->strings) {
            if (item.empty())
                continue;
            if (!joined.empty())
                joined += ", ";
            joined += item;
        }
    }
    return joined;
}
