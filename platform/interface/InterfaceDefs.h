// Resizing modes, view flags, window looks, feels and flags, view bitmap
// options, key codes and modifiers.
#pragma once

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// Resizing modes pack four 4-bit edge rules: left << 12, top << 8,
// right << 4, bottom.
enum {
    _VIEW_TOP_ = 1,
    _VIEW_LEFT_ = 2,
    _VIEW_BOTTOM_ = 3,
    _VIEW_RIGHT_ = 4,
    _VIEW_CENTER_ = 5,
};

constexpr uint32 _rule_(uint32 r1, uint32 r2, uint32 r3, uint32 r4)
{
    return (r1 << 12) | (r2 << 8) | (r3 << 4) | r4;
}

enum : uint32 {
    B_FOLLOW_NONE = 0,
    B_FOLLOW_ALL_SIDES = _rule_(_VIEW_TOP_, _VIEW_LEFT_, _VIEW_BOTTOM_, _VIEW_RIGHT_),
    B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES,
    B_FOLLOW_LEFT = _rule_(0, _VIEW_LEFT_, 0, _VIEW_LEFT_),
    B_FOLLOW_RIGHT = _rule_(0, _VIEW_RIGHT_, 0, _VIEW_RIGHT_),
    B_FOLLOW_TOP = _rule_(_VIEW_TOP_, 0, _VIEW_TOP_, 0),
    B_FOLLOW_BOTTOM = _rule_(_VIEW_BOTTOM_, 0, _VIEW_BOTTOM_, 0),
};

// View flags.
enum : uint32 {
    B_FULL_UPDATE_ON_RESIZE = 0x80000000UL,
    B_WILL_DRAW = 0x20000000UL,
    B_PULSE_NEEDED = 0x10000000UL,
    B_NAVIGABLE_JUMP = 0x08000000UL,
    B_FRAME_EVENTS = 0x04000000UL,
    B_NAVIGABLE = 0x02000000UL,
};

// View bitmap options.
enum {
    B_TILE_BITMAP_X = 0x00000001,
    B_TILE_BITMAP_Y = 0x00000002,
    B_TILE_BITMAP = 0x00000003,
};

enum window_look {
    B_BORDERED_WINDOW_LOOK = 20,
    B_NO_BORDER_WINDOW_LOOK = 19,
    B_TITLED_WINDOW_LOOK = 1,
    B_DOCUMENT_WINDOW_LOOK = 11,
    B_MODAL_WINDOW_LOOK = 3,
    B_FLOATING_WINDOW_LOOK = 7,
};

enum window_feel {
    B_NORMAL_WINDOW_FEEL = 0,
    B_MODAL_SUBSET_WINDOW_FEEL = 2,
    B_MODAL_APP_WINDOW_FEEL = 1,
    B_MODAL_ALL_WINDOW_FEEL = 3,
    B_FLOATING_SUBSET_WINDOW_FEEL = 5,
    B_FLOATING_APP_WINDOW_FEEL = 4,
    B_FLOATING_ALL_WINDOW_FEEL = 6,
};

// Window flags.
enum : uint32 {
    B_NOT_MOVABLE = 0x00000001,
    B_NOT_CLOSABLE = 0x00000020,
    B_NOT_ZOOMABLE = 0x00000040,
    B_NOT_MINIMIZABLE = 0x00004000,
    B_NOT_RESIZABLE = 0x00000002,
    B_QUIT_ON_WINDOW_CLOSE = 0x00100000,
};

enum : uint32 {
    B_CURRENT_WORKSPACE = 0,
    B_ALL_WORKSPACES = 0xffffffff,
};

// Keys, as the first byte of B_KEY_DOWN's "bytes".
enum {
    B_BACKSPACE = 0x08,
    B_RETURN = 0x0a,
    B_ENTER = 0x0a,
    B_SPACE = 0x20,
    B_TAB = 0x09,
    B_ESCAPE = 0x1b,
    B_LEFT_ARROW = 0x1c,
    B_RIGHT_ARROW = 0x1d,
    B_UP_ARROW = 0x1e,
    B_DOWN_ARROW = 0x1f,
    B_INSERT = 0x05,
    B_DELETE = 0x7f,
    B_HOME = 0x01,
    B_END = 0x04,
    B_PAGE_UP = 0x0b,
    B_PAGE_DOWN = 0x0c,
    B_FUNCTION_KEY = 0x10,
};

// Media keys: B_FUNCTION_KEY in B_KEY_DOWN's "bytes" and one of these in
// its "key" (other keys carry the backend's own key code there, always
// below these). The keyboard's one play/pause key is B_PLAY_PAUSE_KEY;
// B_PAUSE_KEY is a pause key of its own where the display tells it apart.
enum : int32 {
    B_PLAY_PAUSE_KEY = 0x10001,
    B_PAUSE_KEY = 0x10002,
    B_STOP_KEY = 0x10003,
    B_NEXT_TRACK_KEY = 0x10004,
    B_PREVIOUS_TRACK_KEY = 0x10005,
};

// Modifiers, in B_KEY_DOWN's and B_MOUSE_DOWN's "modifiers".
enum : uint32 {
    B_SHIFT_KEY = 0x00000001,
    B_COMMAND_KEY = 0x00000002,  // Alt on a PC keyboard
    B_CONTROL_KEY = 0x00000004,
    B_OPTION_KEY = 0x00000040,
};

// Mouse buttons, in B_MOUSE_DOWN's "buttons".
enum {
    B_PRIMARY_MOUSE_BUTTON = 0x01,
    B_SECONDARY_MOUSE_BUTTON = 0x02,
    B_TERTIARY_MOUSE_BUTTON = 0x04,
};
