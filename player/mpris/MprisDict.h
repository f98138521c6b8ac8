// MprisDict: a D-Bus a{sv} dictionary, as MPRIS players send their
// properties and a track's metadata, read into plain values so that the
// mapping to the status record needs no bus. Only the value types MPRIS
// uses are kept; a value of another type is skipped, so a player that sends
// an odd type for one key still has the rest read.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MprisValue;
using MprisDict = std::map<std::string, MprisValue>;

struct MprisValue {
    enum class Kind { Bool, Int, Double, String, Strings, Dict };
    Kind kind = Kind::Int;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;                 // also object paths
    std::vector<std::string> strings; // "as" and "ao"
    std::shared_ptr<const MprisDict> dict;
};

// Reads the a{sv} at the message's read position. False when the message
// is not of that shape (it is then not usable further).
bool ReadMprisDict(sd_bus_message* message, MprisDict* dict);

// The value of key as the type asked for; the fallback when it is missing
// or of another type. Numbers convert between integer and floating point;
// a list of strings reads as its items joined by ", ".
bool DictBool(const MprisDict& dict, const std::string& key, bool fallback);
int64_t DictInt(const MprisDict& dict, const std::string& key, int64_t fallback);
double DictDouble(const MprisDict& dict, const std::string& key, double fallback);
std::string DictString(const MprisDict& dict, const std::string& key);
