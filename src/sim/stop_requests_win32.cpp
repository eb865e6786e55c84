// Stop requests on Windows: a console control handler. The system calls it on a thread of its
// own; for a console closed, a logoff or a shutdown it ends the process once the handler returns,
// so the handler waits until the program has stopped the reader.
#include <windows.h>

#include <atomic>

#include "sim/stop_requests.h"

namespace torven::sim {
namespace {

HANDLE requested = nullptr;            // set by the handler
HANDLE stopped = nullptr;              // set once the program is done
std::atomic<DWORD> first{0xFFFFFFFF};  // the first event that came

BOOL WINAPI OnControl(DWORD event) {
    DWORD none = 0xFFFFFFFF;
    first.compare_exchange_strong(none, event);
    ::SetEvent(requested);
    ::WaitForSingleObject(stopped, INFINITE);
    return TRUE;
}

}  // namespace

StopRequests::StopRequests() {
    requested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A program started in a process group of its own ignores Ctrl-C until it asks for it.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
    ::SetEvent(stopped);
}

std::string StopRequests::Wait() {
    ::WaitForSingleObject(requested, INFINITE);
    switch (first.load()) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "closing the console";
        case CTRL_LOGOFF_EVENT:
            return "logoff";
        default:
            return "shutdown";
    }
}

}  // namespace torven::sim
