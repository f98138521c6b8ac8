// Which backend "auto" means: MPD when one answers where MPD's own clients
// would look (the address given, else MPD_HOST and MPD_PORT, else the local
// socket, then localhost:6600), else MPRIS when there is a session bus, else
// the stand-in with its demo list, so that the face always shows something.
//
// Any thread.
#pragma once

#include "KioskSettings.h"

#include <string>

struct PlayerPresence {
    bool mpdAnswers = false;
    bool sessionBus = false;
};

KioskBackend choose_auto(const PlayerPresence& presence);

// Looks at what is there now; each probe is bounded by timeoutMs.
PlayerPresence probe_players(const std::string& mpdAddress, int timeoutMs);
