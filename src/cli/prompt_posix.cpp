// The prompt's wait on POSIX systems: standard input polled, so that an interrupt is seen while
// no line has come.
#include <poll.h>

#include <iostream>
#include <string>

#include "cli/prompt.h"

namespace torven::cli {

bool WaitForInput(std::istream& in, const std::function<bool()>& interrupted) {
    // What the stream holds already needs no wait; standard input is polled.
    if (&in != &std::cin || in.rdbuf()->in_avail() > 0)
        return !interrupted();
    for (;;) {
        if (interrupted())
            return false;
        pollfd fd{0, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0)
            return !interrupted();
    }
}

bool WaitForEnter(std::istream& in, const std::function<bool()>& interrupted) {
    if (!WaitForInput(in, interrupted))
        return false;
    return SkipLine(in) && !interrupted();
}

}  // namespace torven::cli
