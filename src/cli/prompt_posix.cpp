// The prompt's wait on POSIX systems: standard input polled, so that an interrupt is seen while
// no line has come.
#include <poll.h>

#include <iostream>
#include <string>

#include "cli/prompt.h"

namespace torven::cli {

bool WaitForEnter(std::istream& in, const std::function<bool()>& interrupted) {
    if (&in == &std::cin) {
        for (;;) {
            if (interrupted())
                return false;
            pollfd fd{0, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0)
                break;
        }
    }
    std::string line;
    return static_cast<bool>(std::getline(in, line)) && !interrupted();
}

}  // namespace torven::cli
