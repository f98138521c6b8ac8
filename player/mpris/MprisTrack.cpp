/*
 * Turns a metadata dictionary into a plain track and derives from it what is shown or opened: a
 * title, a length in milliseconds and a local path. From fills the fields once, and the other
 * methods compute from them on each call. URLs are first cut at the query and then
 * percent-decoded, in that order, so an escaped '?' stays part of the name.
 */
#include "MprisTrack.h"

#include <algorithm>
#include <cstdint>

namespace {

// Gives -1 for a character that is no hex digit, which the decoder uses to spot a malformed
// escape.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; a malformed escape is kept as written.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        int high = -1, low = -1;
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. "%20"
        // gives 2 * 16 + 0 = 32, a space.
        if (text[i] == '%' && i + 2 < text.size() && (high = HexDigit(text[i + 1])) >= 0
            && (low = HexDigit(text[i + 2])) >= 0) {
            char decoded = static_cast<char>(high * 16 + low);
            // A NUL would cut the path short; keep it escaped.
            if (decoded != '\0') {
                out.push_back(decoded);
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The URL without its query and fragment.
std::string WithoutQuery(const std::string& url)
{
    // A missing mark is npos, the largest size_t, so the minimum picks the earlier mark, or the
    // whole string when there is neither.
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

}  // namespace

MprisTrack MprisTrack::From(const MprisDict& metadata)
{
    MprisTrack track;
    track.id = DictString(metadata, "mpris:trackid");
    track.title = DictString(metadata, "xesam:title");
    track.artist = DictString(metadata, "xesam:artist");
    track.url = DictString(metadata, "xesam:url");
    track.lengthUs = std::max<int64_t>(0, DictInt(metadata, "mpris:length", 0));
    return track;
}

std::string MprisTrack::DisplayTitle() const
{
    std::string shown = title.empty() && !url.empty() ? UrlFileName(url) : title;
    if (artist.empty())
        return shown;
    return shown.empty() ? artist : artist + " - " + shown;
}

int32 MprisTrack::LengthMs() const
{
    return static_cast<int32>(std::min<int64_t>(lengthUs / 1000, INT32_MAX));
}

std::string MprisTrack::LocalPath() const
{
    const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return "";
    std::string rest = url.substr(scheme.size());
    // file:///path, or file://localhost/path; another host is not ours.
    if (rest.compare(0, 10, "localhost/") == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return "";
    return PercentDecoded(WithoutQuery(rest));
}

std::string UrlFileName(const std::string& url)
{
    std::string path = WithoutQuery(url);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "http://host" has no path: the host is the best name there is.
    if (name.empty())
        return url;
    return PercentDecoded(name);
}
