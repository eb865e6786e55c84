// The text of a failed system call, used inside the simulated reader only.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace torven::sim {

// "<what>: <the system's message for err>"; err is the current errno unless given.
inline std::string ErrnoText(const std::string& what, int err = errno) {
    return what + ": " + std::strerror(err);
}

}  // namespace torven::sim
