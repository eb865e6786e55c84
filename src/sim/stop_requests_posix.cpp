// Stop requests on POSIX systems: the signals, blocked in every thread, taken with sigwait.
#include <signal.h>

#include <string>

#include "sim/stop_requests.h"

namespace torven::sim {
namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // its terminal closed
    return signals;
}

}  // namespace

StopRequests::StopRequests() {
    // Threads started later inherit the mask.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away while it is answered is a failed write, not the end.
    signal(SIGPIPE, SIG_IGN);
}

StopRequests::~StopRequests() = default;

std::string StopRequests::Wait() {
    const sigset_t signals = StopSignals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    switch (received) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "SIGHUP";
    }
}

}  // namespace torven::sim
