/*
 * Settles the version the feature tests go by: the announced numbers, or the cap Parse reads from
 * the environment when that is not newer.
 */
#include "MpdProtocol.h"

#include <cstdio>
#include <cstdlib>

MpdProtocol::MpdProtocol(unsigned major, unsigned minor, unsigned patch)
    : fMajor(major), fMinor(minor), fPatch(patch)
{
}

MpdProtocol MpdProtocol::Announced(const unsigned* version)
{
    // A null version becomes 0.0.0, which fails Idle() and both range tests.
    MpdProtocol announced = version != nullptr ? MpdProtocol(version[0], version[1], version[2]) : MpdProtocol();
    MpdProtocol cap;
    // The patch is not compared: against 0.23.5, "0.19" gives 0.19.0 and "0.24" changes nothing.
    if (Parse(std::getenv("TEMBRA_MPD_PROTOCOL"), &cap) && announced.AtLeast(cap.fMajor, cap.fMinor))
        return cap;
    return announced;
    if (Parse(std::getenv("TEMBRA_MPD_PROTOCOL"), &cap) && announced.AtLeast(cap.fMajor, cap.fMinor))
        return cap;
    return announced;
}

bool MpdProtocol::Parse(const char* text, MpdProtocol* protocol)
{
    if (text == nullptr)
        return false;
    unsigned major = 0, minor = 0, patch = 0;
    int used = 0;
    // %n stores the length matched so far and is not counted in fields: "0.19." leaves used at 4,
    // on the second dot, and is refused.
    int fields = std::sscanf(text, "%u.%u%n.%u%n", &major, &minor, &used, &patch, &used);
    if (fields < 2 || text[used] != '\0')
        return false;
    *protocol = MpdProtocol(major, minor, fields == 3 ? patch : 0);
    return true;
}

std::string MpdProtocol::Describe() const
{
    return std::to_string(fMajor) + "." + std::to_string(fMinor) + "." + std::to_string(fPatch);
}
