// Message codes spoken between the link and the player.
#pragma once

#include <SupportDefs.h>

enum : uint32 {
    // Hand-shake: request without fields; the reply carries the messenger "Msgr".
    FE_HANDSHAKE = 'TMBm',
    // Status: request without fields; the reply carries "Info", a FrontEndInfo
    // as B_STRING_TYPE data.
    FE_INFO = 'TMBi',
};

// Transport commands, each with the bool field "Fade"; no reply expected.
enum : uint32 {
    FE_PRESS_PREV = 801,
    FE_PRESS_PLAY = 802,
    FE_PRESS_PAUSE = 803,
    FE_PRESS_STOP = 804,
    FE_PRESS_NEXT = 805,
};
