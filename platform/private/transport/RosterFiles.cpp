/*
 * Keeps one small text file per application signature in a folder, and reads, replaces and removes
 * these files. signature_file_name maps a signature to its path, so every operation on it meets at
 * the same file, and a read also compares the signature stored inside. A write goes to a temporary
 * file that is then renamed, so a reader opens either the old registration or the new one, whole.
 * None of the functions takes the RosterLock itself: the caller must hold it across a write or a
 * removal.
 */
#include "RosterFiles.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

// The longest name is 4 bytes of "app-", 160 encoded and 17 of hash, 181 in all, well under the
// usual limit of 255.
const size_t kMaxEncodedName = 160;
const size_t kMaxRegistrationSize = 64 * 1024;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the lowercased bytes, so signatures that signature_equal holds equal get the same
// hash and thus the same file.
uint64 fnv1a(const std::string& s)
{
    uint64 hash = 0xcbf29ce484222325ull;
    for (char c : s) {
        hash ^= static_cast<uint8>(lower(c));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string path_of(const std::string& dir, const std::string& signature)
{
    return dir + "/" + signature_file_name(signature);
}

bool parse_registration(const std::string& text, Registration* out)
{
    // "team <decimal>\ninstance <16 hex>\nsignature <bytes to the end>"
    unsigned long long team = 0;
    unsigned long long instance = 0;
    int consumed = 0;
    // %n is not counted in sscanf's result, so 2 means both numbers were read; consumed stays 0
    // unless the word "signature" matched as well.
    if (std::sscanf(text.c_str(), "team %llu\ninstance %16llx\nsignature %n", &team, &instance,
                    &consumed) != 2
        || consumed <= 0)
        return false;
    // The bound keeps the value positive and within 31 bits for the cast to team_id.
    if (team == 0 || team > 0x7fffffff || instance == 0)
        return false;
    // sscanf stops at a NUL; the signature may not hold one anyway.
    out->team = static_cast<team_id>(team);
    out->instance = instance;
    out->signature = text.substr(static_cast<size_t>(consumed));
    return true;
}

}  // namespace

bool signature_equal(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string signature_file_name(const std::string& signature)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    bool cut = false;
    for (char raw : signature) {
        char c = lower(raw);
        // '%' is outside the plain set and is escaped itself, so an escape cannot be mistaken for
        // literal text: '/' becomes %2F and '%' becomes %25.
        size_t need = ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
                       || c == '-')
                          ? 1
                          : 3;
        // Tested before appending, so an escape is never split: with 158 bytes used, a letter
        // still fits but a three-byte escape ends the name.
        if (encoded.size() + need > kMaxEncodedName) {
            cut = true;
            break;
        }
        if (need == 1) {
            encoded += c;
        } else {
            uint8 b = static_cast<uint8>(c);
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 15];
        }
    }
    std::string name = "app-" + encoded;
    // Long signatures that share their first encoded bytes are told apart by the hash of the
    // whole. A plain '~' cannot come from the encoding, so a cut name never equals an uncut one.
    if (cut) {
        char hash[24];
        std::snprintf(hash, sizeof(hash), "~%016" PRIx64, fnv1a(signature));
        name += hash;
    }
    return name;
}

std::string team_socket_name(team_id team, uint64 instance)
{
    char name[48];
    std::snprintf(name, sizeof(name), "t%d-%016" PRIx64, static_cast<int>(team), instance);
    return name;
}

status_t read_registration(const std::string& dir, const std::string& signature,
                           Registration* out)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name. A symlink fails because of
    // O_NOFOLLOW and ends as B_BAD_DATA.
    UniqueFd fd(::open(path_of(dir, signature).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC
                                                            | O_NONBLOCK));
    if (!fd)
        return errno == ENOENT ? B_NAME_NOT_FOUND : B_BAD_DATA;
    struct stat st;
    // Looks at the open descriptor, not the path, so the file checked is the file read even if the
    // name is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || static_cast<size_t>(st.st_size) > kMaxRegistrationSize)
        return B_BAD_DATA;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // read may return less than asked. A file that ends before its stated size is refused; an
    // empty one skips the loop and fails in the parser.
    while (done < text.size()) {
        ssize_t n = ::read(fd.Get(), &text[done], text.size() - done);
        if (n <= 0)
            return B_BAD_DATA;
        done += static_cast<size_t>(n);
    }
    Registration reg;
    if (!parse_registration(text, &reg) || !signature_equal(reg.signature, signature))
        return B_BAD_DATA;
    *out = reg;
    return B_OK;
}

status_t write_registration(const std::string& dir, const Registration& reg)
{
    std::string final = path_of(dir, reg.signature);
    // The leading dot keeps this name apart from every "app-" name. A leftover from an earlier
    // process with the same pid is unlinked first, since O_EXCL would refuse it.
    std::string temp = dir + "/.reg-" + std::to_string(::getpid());
    char head[64];
    std::snprintf(head, sizeof(head), "team %d\ninstance %016" PRIx64 "\nsignature ",
                  static_cast<int>(reg.team), reg.instance);
    std::string text = head + reg.signature;
    ::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return B_PERMISSION_DENIED;
    // A short write counts as failure, so a truncated registration never reaches the final name.
    if (::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::unlink(temp.c_str());
        return B_IO_ERROR;
    }
    fd.Reset();
    if (::rename(temp.c_str(), final.c_str()) != 0) {
        ::unlink(temp.c_str());
        return B_IO_ERROR;
    }
    return B_OK;
}

status_t remove_registration(const std::string& dir, const Registration& reg)
{
    Registration current;
    if (read_registration(dir, reg.signature, &current) != B_OK)
        return B_NAME_NOT_FOUND;
    // Another team may have registered the same signature since; the instance tells it apart even
    // when it has the same pid.
    if (current.team != reg.team || current.instance != reg.instance)
        return B_NAME_NOT_FOUND;
    return ::unlink(path_of(dir, reg.signature).c_str()) == 0 ? B_OK : B_ERROR;
}

void remove_registration_file(const std::string& dir, const std::string& signature)
{
    ::unlink(path_of(dir, signature).c_str());
}

RosterLock::RosterLock(const std::string& dir)
    : fFd(::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (!fFd)
        return;
    // Held only for a few file operations; a holder that is stopped must
    // not stop us for ever, so give up after a while.
    for (int attempt = 0; attempt < 400; attempt++) {
        // Trying without blocking is what bounds the wait: 400 attempts 5 ms apart make about two
        // seconds.
        if (::flock(fFd.Get(), LOCK_EX | LOCK_NB) == 0) {
            fLocked = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        ::usleep(5000);
    }
}

}  // namespace BPrivate
