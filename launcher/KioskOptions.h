// The launcher's command line. Options override the settings file.
#pragma once

#include "KioskSettings.h"

#include <optional>
#include <string>
#include <vector>

enum class KioskMode { Both, PlayerOnly, FaceOnly };

struct KioskOptions {
    KioskMode mode = KioskMode::Both;
    std::string config; // --config FILE: this file instead of the XDG search
    std::optional<KioskBackend> backend;
    std::vector<std::string> playlist; // absolute
    std::optional<std::string> mpdAddress;
    std::optional<std::string> mprisName;
    std::optional<std::string> skin;
    std::optional<int> registerTimeoutMs;
    bool replace = false;
    bool help = false;
    bool version = false;
};

// False with *error for a bad option or value.
bool parse_kiosk_options(int argc, char** argv, KioskOptions* options, std::string* error);

// Puts what the options give over *settings.
void apply_kiosk_options(const KioskOptions& options, KioskSettings* settings);

extern const char kKioskUsage[];
