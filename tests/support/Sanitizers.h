// What a sanitizer build changes for tests that run other programs: every
// program runs slower, and the sanitizers and the libraries below write
// lines of their own on stderr (leak suppressions, a missing symbolizer).
// A test bounds the time it gives another program by Scaled(), and looks
// at a program's own prefixed lines and, separately, at the sanitizers'
// reports, never at the count of all lines.
//
// Header only; any thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The one factor by which the time bounds on other programs grow in a
// sanitizer build, where a busy machine runs them several times slower.
// TEMBRA_TEST_SLOWDOWN (a number of at least 1) sets it for a slower machine.
inline double Slowdown()
{
    static const double factor = [] {
        const char* set = std::getenv("TEMBRA_TEST_SLOWDOWN");
        double value = set != nullptr ? std::strtod(set, nullptr) : 0;
        return value >= 1 ? value : kSanitized ? 5.0 : 1.0;
    }();
    return factor;
}

template <typename Rep, typename Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> bound)
{
    auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(bound).count();
    return std::chrono::milliseconds(static_cast<long long>(ms * Slowdown()));
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of text that begin with prefix ("tembra-player: ").
inline std::vector<std::string> OwnLines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> own;
    for (std::string& line : Lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0)
            own.push_back(std::move(line));
    return own;
}

// The lines in which a sanitizer reports a fault it found (an ASan, LSan or
// TSan report, a UBSan runtime error); its warnings about itself are not.
inline std::vector<std::string> SanitizerReports(const std::string& text)
{
    std::vector<std::string> reports;
    for (std::string& line : Lines(text)) {
        bool report = (line.find("ERROR: ") != std::string::npos && line.find("Sanitizer") != std::string::npos)
            || line.find("WARNING: ThreadSanitizer:") != std::string::npos
            || line.find(" runtime error: ") != std::string::npos;
        if (report)
            reports.push_back(std::move(line));
    }
    return reports;
}

}  // namespace harness
