// Stop requests on Windows: a console control handler. The system calls it on a thread of its
// own; for a console closed, a logoff or a shutdown it ends the process once the handler returns,
// so the handler waits until the program has stopped the reader.
#include <windows.h>

#include "sim/stop_requests.h"

namespace torven::sim {
namespace {

HANDLE requested = nullptr;  // set by the handler
HANDLE stopped = nullptr;    // set once the program is done

BOOL WINAPI OnControl(DWORD) {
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

void StopRequests::Wait() {
    ::WaitForSingleObject(requested, INFINITE);
}

}  // namespace torven::sim
