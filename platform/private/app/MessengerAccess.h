// Reading and writing a messenger's address, and its flat form: int32 team,
// uint64 team instance, int32 handler token, little-endian (16 bytes).
#pragma once

#include <Messenger.h>

#include <cstring>

namespace BPrivate {

class MessengerAccess {
public:
    static team_id Team(const BMessenger& m) { return m.fTeam; }
    static uint64 Instance(const BMessenger& m) { return m.fInstance; }
    static int32 Token(const BMessenger& m) { return m.fToken; }
    static void Set(BMessenger& m, team_id team, uint64 instance, int32 token)
    {
        m.fTeam = team;
        m.fInstance = instance;
        m.fToken = token;
    }

    static void Flatten(const BMessenger& m, uint8 out[B_MESSENGER_FLAT_SIZE])
    {
        // The fields sit at offsets 0, 4 and 12 and end at byte 16. Negative values pass through
        // uint32: a team of -1 is written as four 0xff bytes and reads back as -1.
        put(out, static_cast<uint64>(static_cast<uint32>(m.fTeam)), 4);
        put(out + 4, m.fInstance, 8);
        put(out + 12, static_cast<uint64>(static_cast<uint32>(m.fToken)), 4);
    }
    static void Unflatten(BMessenger& m, const uint8 in[B_MESSENGER_FLAT_SIZE])
    {
        m.fTeam = static_cast<team_id>(static_cast<uint32>(get(in, 4)));
        m.fInstance = get(in + 4, 8);
        m.fToken = static_cast<int32>(static_cast<uint32>(get(in + 12, 4)));
    }

private:
    // Shifting makes the byte order independent of the host: 0x01020304 in four bytes is stored as
    // 04 03 02 01.
    static void put(uint8* p, uint64 v, int n)
    {
        for (int i = 0; i < n; i++)
            p[i] = static_cast<uint8>(v >> (8 * i));
    }
    static uint64 get(const uint8* p, int n)
    {
        uint64 v = 0;
        // Each byte is widened before the shift, because shifting a promoted int by 32 or more is
        // undefined.
        for (int i = 0; i < n; i++)
            v |= static_cast<uint64>(p[i]) << (8 * i);
        return v;
    }
};

}  // namespace BPrivate
