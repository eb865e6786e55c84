// torven-m1-cli: every operation of the window from a shell, a script or a batch file. The
// operations run in the same reader session as the window's (session/reader_session.h), on the same
// serial link and settings.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "session/record_json.h"

namespace torven::cli {

// Runs one command line (`args` without the program's name) and returns its exit status. Status
// lines or JSON lines go to `out`; messages and the trace to `err`; a batch without a file is
// read from `in`.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

// A key given as "@FILE" is the first line of that file, so that it need not stand on a command
// line, where other users of the machine can read it; any other text is the key itself. Nothing,
// with the reason in `error`, when the file cannot be read.
std::optional<std::string> KeyText(const std::string& text, std::string& error);

// Asks the run under way to stop (from a signal handler): the exchange that waits ends at once,
// nothing more is sent, and no further command starts. An operation whose answer was complete
// before is reported as done; the one it cut short as "Error!", with the exit status
// kExitInterrupted (session/record_json.h). `fromKeyboard`: a Ctrl-C (SIGINT) rather than a
// termination request; a person's second Ctrl-C a second after the first abandons the restore
// of a qualification's card.
void Interrupt(bool fromKeyboard = true);

}  // namespace torven::cli
