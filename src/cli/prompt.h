// Waiting for the operator's Enter at a prompt of the command line, while an interrupt (Ctrl-C,
// SIGTERM) ends the wait at once. One implementation per platform (prompt_posix.cpp,
// prompt_win32.cpp).
#pragma once

#include <functional>
#include <istream>
#include <limits>

namespace torven::cli {

// Waits for a line on `in`; false on an interrupt (`interrupted` is asked about ten times a
// second) or at the end of the input.
bool WaitForEnter(std::istream& in, const std::function<bool()>& interrupted);

// Takes the next line from `in` and throws it away, kept nowhere however long it is (a pipe may
// send no line feed at all); false at the end of the input.
inline bool SkipLine(std::istream& in) {
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return in.gcount() > 0;
}

// Waits until `in` has something to read (or has ended); false on an interrupt. A batch read from
// a terminal or a pipe waits here for its next line, so that Ctrl-C ends it while no line comes.
bool WaitForInput(std::istream& in, const std::function<bool()>& interrupted);

}  // namespace torven::cli
