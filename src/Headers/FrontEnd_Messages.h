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

// The record's push. A player side that speaks it sends the record to a
// watcher whenever it changes as a face shows it (every field but CurrTime,
// and CurrTime's whole second), so that the face need not ask on every
// pulse. One that does not (B_MESSAGE_NOT_UNDERSTOOD, or nothing) is asked
// as before; so is one that refuses the watch.
enum : uint32 {
    // Request with the messenger "Msgr": the record goes there from now on,
    // while its team lives, as FE_INFO messages with "Info" and no reply
    // expected. The reply 'TMBn' carries "Info", the record now. A player
    // side keeps a bounded number of watchers and refuses more (B_REPLY
    // with "error" B_BUSY); the same messenger is kept once.
    FE_INFO_WATCH = 'TMBn',
};

// Transport commands, each with the bool field "Fade"; no reply expected.
enum : uint32 {
    FE_PRESS_PREV = 801,
    FE_PRESS_PLAY = 802,
    FE_PRESS_PAUSE = 803,
    FE_PRESS_STOP = 804,
    FE_PRESS_NEXT = 805,
};

// The live list. A player side whose list can change while it runs speaks
// these; one that does not (it answers B_MESSAGE_NOT_UNDERSTOOD, or nothing)
// has its list read once per instance. They go by signature, as the
// playlist queries do.
//
// The list has a revision (int32, from 1), raised by every change the player
// side publishes. Every entry has an id (int64) that names it for the life
// of the player instance, wherever it moves; a new list (another player
// followed, a list replaced whole) may bring new ids.
//
// The playlist replies of a live list carry two more fields, which a face
// that does not know them ignores: B_COUNT_PROPERTIES and B_GET_PROPERTY on
// "Entry" answer with int32 "revision", the revision of the list they were
// answered from, and B_GET_PROPERTY adds the entry's int64 "id". The
// execute request (play an entry) may carry int64 "id": the player side
// then plays the entry of that id wherever it now is, and plays nothing
// (B_BAD_INDEX) when no entry has it, so that a row never plays another
// entry than it shows.
enum : uint32 {
    // Request with the messenger "Msgr": the list's change notices go there
    // from now on, while its team lives. The reply 'TMBw' carries int32
    // "revision". The same messenger is kept once; a player side keeps a
    // bounded number of watchers and drops the oldest beyond it.
    FE_LIST_WATCH = 'TMBw',
    // Notice to a watcher, no reply: int32 "revision", the list's new one.
    // Notices of changes that follow each other closely may be merged.
    FE_LIST_CHANGED = 'TMBl',
    // Request with int32 "since", a revision the asker holds. The reply
    // 'TMBc' carries int32 "revision" and "count" (the list's now), and
    // either bool "reset" (the list must be read whole: "since" is older
    // than the player side remembers, unknown, or before a new list) or one
    // splice that turns the list of "since" into today's: int32 "index",
    // "removed" and "inserted". The entries before "index" and the last
    // (old count - index - removed) stayed; the "removed" entries at
    // "index" gave way to "inserted" others, to be read by index.
    FE_LIST_CHANGES = 'TMBc',
};
