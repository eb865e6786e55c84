// Waiting for a descriptor to become readable, shared by the POSIX serial port and sockets.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace torven {

// poll() with a timeout in microseconds: to the microsecond where ppoll exists, else rounded up
// to whole milliseconds, so that a wait never gives up early. A wait a signal cuts short is
// waited again.
inline int WaitFor(pollfd& p, std::chrono::microseconds timeout) {
    const long long us = timeout.count() < 0 ? 0 : timeout.count();
    int ready;
    do {
#if defined(__linux__)
        const timespec ts{static_cast<time_t>(us / 1000000),
                          static_cast<long>(us % 1000000) * 1000};
        ready = ::ppoll(&p, 1, &ts, nullptr);
#else
        ready = ::poll(&p, 1, static_cast<int>((us + 999) / 1000));
#endif
    } while (ready < 0 && errno == EINTR);
    return ready;
}

}  // namespace torven
