// Message codes defined by the app kit.
#pragma once

#include <SupportDefs.h>

enum : uint32 {
    // Application and looper control.
    B_QUIT_REQUESTED = '_QRQ',
    B_READY_TO_RUN = '_RTR',
    B_PULSE = '_PUL',

    // Replies.
    B_REPLY = '_RPL',
    B_NO_REPLY = '_NRP',
    B_MESSAGE_NOT_UNDERSTOOD = '_MNU',

    // Scripting.
    B_SET_PROPERTY = 'PSET',
    B_GET_PROPERTY = 'PGET',
    B_CREATE_PROPERTY = 'PCRT',
    B_DELETE_PROPERTY = 'PDEL',
    B_COUNT_PROPERTIES = 'PCNT',
    B_EXECUTE_PROPERTY = 'PEXE',
    B_GET_SUPPORTED_SUITES = 'SUIT',

    // Input, delivered by the display to a window.
    B_MOUSE_DOWN = '_MDN',
    B_MOUSE_UP = '_MUP',
    B_MOUSE_MOVED = '_MMV',
    B_MOUSE_WHEEL_CHANGED = '_MWC',
    B_KEY_DOWN = '_KYD',
    B_KEY_UP = '_KYU',
};

// Specifier kinds, the "what" of a specifier message.
enum {
    B_NO_SPECIFIER = 0,
    B_DIRECT_SPECIFIER = 1,
    B_INDEX_SPECIFIER,
    B_REVERSE_INDEX_SPECIFIER,
    B_RANGE_SPECIFIER,
    B_REVERSE_RANGE_SPECIFIER,
    B_NAME_SPECIFIER,
    B_ID_SPECIFIER,
};
