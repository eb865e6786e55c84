// The prompt's wait on Windows. A console's line input would hold the thread until Enter, Ctrl-C
// or not; so the console's input events are read one by one instead, as they come, until a key
// press of Enter, while an interrupt is looked for between them. Standard input from a pipe is
// looked into without reading until a line is there; from a file it is read as it is.
#include <windows.h>

#include <iostream>
#include <string>

#include "cli/prompt.h"

namespace torven::cli {
namespace {

bool ConsoleEnter(HANDLE console, const std::function<bool()>& interrupted) {
    for (;;) {
        if (interrupted())
            return false;
        if (::WaitForSingleObject(console, 100) != WAIT_OBJECT_0)
            continue;
        INPUT_RECORD events[32];
        DWORD count = 0;
        if (!::ReadConsoleInputW(console, events, 32, &count))
            return false;
        for (DWORD i = 0; i < count; ++i) {
            const INPUT_RECORD& e = events[i];
            if (e.EventType == KEY_EVENT && e.Event.KeyEvent.bKeyDown &&
                e.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
                return !interrupted();
        }
    }
}

// Waits until the pipe holds something or its writer has gone; false on an interrupt.
bool PipeInput(HANDLE pipe, const std::function<bool()>& interrupted) {
    for (;;) {
        if (interrupted())
            return false;
        DWORD waiting = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
            return true;  // the writer has gone: the read that follows sees the end
        if (waiting > 0)
            return true;
        ::Sleep(100);
    }
}

}  // namespace

bool WaitForInput(std::istream& in, const std::function<bool()>& interrupted) {
    if (&in == &std::cin && in.rdbuf()->in_avail() <= 0) {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        if (input != INVALID_HANDLE_VALUE && ::GetFileType(input) == FILE_TYPE_PIPE)
            return PipeInput(input, interrupted);
    }
    return !interrupted();
}

bool WaitForEnter(std::istream& in, const std::function<bool()>& interrupted) {
    if (&in == &std::cin) {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode))
            return ConsoleEnter(input, interrupted);
    }
    if (!WaitForInput(in, interrupted))
        return false;
    return SkipLine(in) && !interrupted();
}

}  // namespace torven::cli
