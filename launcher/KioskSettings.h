// The launcher's settings: one key-file (the desktop's format, read with
// GLib's GKeyFile) found by the XDG base directories, then the command line
// over it. Errors name the file and line, so that one line tells the user
// what to fix.
//
// Any thread; no state of its own.
#pragma once

#include <string>
#include <vector>

enum class KioskBackend { Auto, StandIn, Mpd, Mpris };

struct KioskSettings {
    KioskBackend backend = KioskBackend::Auto;
    // The stand-in's lists, folders or files (absolute); empty: its demo list.
    std::vector<std::string> playlist;
    // "[password@]HOST[:PORT]", a socket path or "@abstract"; empty: MPD_HOST
    // and MPD_PORT, then MPD's defaults.
    std::string mpdAddress;
    // org.mpris.MediaPlayer2.NAME (or a prefix); empty: any player.
    std::string mprisName;
    // A skin name (looked up by the face) or a folder; empty: the default.
    std::string skin;
    // How long to wait for the player side to register, in milliseconds.
    int registerTimeoutMs = 5000;
    // End a player side that runs already but was not started here.
    bool replace = false;

    // Where the settings came from, for messages; empty: built-in defaults.
    std::string file;
};

// The settings file: $XDG_CONFIG_HOME (else ~/.config), then each folder of
// $XDG_CONFIG_DIRS (else /etc/xdg), each with tembra-control/kiosk.conf; the
// first that exists wins. Empty when there is none.
std::string find_settings_file();

// Reads path into *settings (left at its defaults for what the file does not
// set). False with *error as "FILE:LINE: what is wrong" (or "FILE: ...").
bool load_settings_file(const std::string& path, KioskSettings* settings, std::string* error);

// The backend's name as the file and options spell it.
const char* backend_name(KioskBackend backend);
bool parse_backend(const std::string& text, KioskBackend* backend);
