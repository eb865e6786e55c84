// torven-m1-cli: every operation of the window from a shell, a script or a batch file. The
// operations run through the same ReaderOperations as the window's, on the same serial link and
// settings; the command line is one more host of them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace torven::cli {

// Exit statuses of the command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitReader = 1;   // the reader refused or did not answer ("Error!")
inline constexpr int kExitUsage = 2;    // bad usage, or a value that is not a number
inline constexpr int kExitPort = 3;     // the port could not be opened
inline constexpr int kExitRefused = 4;  // refused to protect the card
inline constexpr int kExitInterrupted = 130;

// Runs one command line (`args` without the program's name) and returns its exit status. Status
// lines or JSON lines go to `out`; messages and the trace to `err`; a batch without a file is
// read from `in`.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

// Asks the run under way to stop (from a signal handler): the exchange that waits ends at once,
// and no further command starts.
void Interrupt();

}  // namespace torven::cli
