// The private runtime folder where teams keep their sockets and the roster
// its registrations: $XDG_RUNTIME_DIR/tembra, or /tmp/tembra-<uid> when the
// variable is unset. It is created mode 0700 and trusted only when it is a
// real folder (not a symlink) owned by us.
#pragma once

#include <SupportDefs.h>

#include <string>

namespace BPrivate {

// Creates or checks the folder named by the environment now. Thread-safe.
status_t prepare_runtime_dir(std::string* path);

// The folder of this process, chosen at its first use and then kept, so
// that every part of the process agrees on it. Thread-safe.
status_t runtime_dir(std::string* path);

// Why the folder of this process cannot be used, as one line that names
// it; empty while it can, or before runtime_dir was asked. Thread-safe.
std::string runtime_dir_problem();

// Creates the folder again after something removed it, with the same
// checks as at first. Thread-safe.
status_t restore_runtime_dir(const std::string& dir);

// Current monotonic time in microseconds, and a deadline from a relative
// timeout that saturates instead of overflowing.
bigtime_t monotonic_now();
bigtime_t deadline_after(bigtime_t timeout);

}  // namespace BPrivate
