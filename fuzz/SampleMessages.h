// Messages of the kinds the system exchanges, for the fuzzer's seed corpus
// and the tests that keep that corpus readable.
#pragma once

#include <Message.h>
#include <Point.h>
#include <Rect.h>
#include <app/MessageDelivery.h>
#include <app/MessengerAccess.h>

#include <string>
#include <utility>
#include <vector>

namespace tembra_samples {

// Sets the three ids directly, so a sample can name a team and a handler that need not exist in
// this process.
inline BMessenger messenger(team_id team, uint64 instance, int32 token)
{
    BMessenger m;
    BPrivate::MessengerAccess::Set(m, team, instance, token);
    return m;
}

// A status record as the player sends it: 124 raw bytes in a string field.
inline std::string status_record()
{
    std::string record(124, '\0');
    // Stores the value lowest byte first, whatever the byte order of the host: 44100 is 0xAC44, so
    // at offset 100 it gives the bytes 44 AC 00 00 in hexadecimal.
    auto put32 = [&](size_t at, uint32 v) {
        for (int i = 0; i < 4; i++)
            record[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(4, 61'000);   // current time, ms
    put32(8, 215'000);  // total time, ms
    // Twelve characters and four NULs replace exactly 16 bytes, which keeps the record at 124
    // bytes and the later offsets in place. Without the explicit count the literal would end at
    // its first NUL and the record would shrink to 120.
    record.replace(12, 16, "A Song Title\0\0\0\0", 16);
    record[92] = 1;     // playing
    put32(100, 44100);  // frequency
    put32(104, 192);    // bit rate
    record[114] = 1;    // stereo
    return record;
}

// Named sample messages; names are file names of the corpus.
inline std::vector<std::pair<std::string, BMessage>> messages()
{
    std::vector<std::pair<std::string, BMessage>> out;
    // Takes the message by value, so passing a block's m stores a copy of it and the block's own
    // message can go out of scope.
    auto add = [&](const char* name, BMessage m) { out.emplace_back(name, std::move(m)); };

    add("empty", BMessage());
    add("handshake", BMessage('TMBm'));
    {
        BMessage m('TMBm');
        m.AddMessenger("Msgr", messenger(4242, 0x1122334455667788ULL, 7));
        add("handshake-reply", m);
    }
    {
        BMessage m('TMBi');
        std::string record = status_record();
        // The length has to be given: the record begins with a NUL, so taken as a C string it
        // would be empty.
        m.AddData("Info", B_STRING_TYPE, record.data(), static_cast<ssize_t>(record.size()));
        BPrivate::MessageDelivery::SetIsReply(m, true);
        BPrivate::MessageDelivery::SetTarget(m, 3);
        BPrivate::MessageDelivery::SetReplyTo(m, messenger(100, 9, 1));
        add("status-reply", m);
    }
    {
        BMessage m(803);
        m.AddBool("Fade", true);
        add("command-fade", m);
    }
    {
        BMessage m(B_COUNT_PROPERTIES);
        m.AddSpecifier("Entry");
        m.AddSpecifier("Playlist");
        BPrivate::MessageDelivery::SetReplyWaiter(m, 0xfeedULL);
        BPrivate::MessageDelivery::SetTarget(m, B_PREFERRED_TOKEN);
        add("count-entries", m);
    }
    {
        BMessage m(B_GET_PROPERTY);
        m.AddSpecifier("Entry", int32(5));
        m.AddSpecifier("Playlist");
        // The specifier added last is the current one, so this steps past "Playlist" to "Entry"
        // and the seed holds a message whose specifiers are already partly resolved.
        m.PopSpecifier();
        add("get-entry-popped", m);
    }
    {
        BMessage m(B_EXECUTE_PROPERTY);
        m.AddBool("Fade", false);
        m.AddSpecifier("Entry", int32(3));
        m.AddSpecifier("Playlist");
        add("play-this", m);
    }
    {
        BMessage m(B_REPLY);
        m.AddString("filename", "/music/album/01 track.ogg");
        m.AddString("title", "Ünïcödé title ♪");
        m.AddInt32("time", 215000);
        m.AddBool("played", false);
        m.AddInt32("nr", 5);
        add("entry-reply", m);
    }
    {
        BMessage m(B_MESSAGE_NOT_UNDERSTOOD);
        m.AddInt32("error", B_BAD_SCRIPT_SYNTAX);
        m.AddString("message", "Didn't understand the specifier(s)");
        add("not-understood", m);
    }
    {
        BMessage inner('innr');
        inner.AddSpecifier("Entry", int32(1));
        BMessage middle('midl');
        middle.AddMessage("inner", &inner);
        // Adding under the same name again gives the field a second item, so the seed covers an
        // array of messages as well as nesting.
        middle.AddMessage("inner", &inner);
        BMessage m('nest');
        m.AddMessage("middle", &middle);
        add("nested", m);
    }
    {
        BMessage m(B_MOUSE_DOWN);
        m.AddPoint("where", BPoint(120.5f, 33));
        m.AddInt32("clicks", 2);
        m.AddRect("frame", BRect(0, 0, 1919, 1079));
        m.AddInt64("when", 123456789012LL);
        m.AddDouble("ratio", 0.5);
        m.AddData("empty", B_RAW_TYPE, "", 0);
        // The last argument says that the items are not all of one size, which lets four bytes and
        // then a single byte share the field "raw". The count is needed here too, as the data
        // starts with a NUL.
        m.AddData("raw", B_RAW_TYPE, "\0\1\2\3", 4, false);
        m.AddData("raw", B_RAW_TYPE, "\xff", 1, false);
        add("mixed-types", m);
    }
    return out;
}

}  // namespace tembra_samples
