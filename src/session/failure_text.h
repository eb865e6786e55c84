// Where a failure gets its words: the sentence that says why an operation failed, the same for
// every front end (the command line's standard error after the status lines, the windows' tooltip
// on the failure line, the reports).
#pragma once

#include <string>

#include "session/record.h"

namespace torven {

// Why the operation of `record` failed, as a sentence without a final full stop: "the reader did
// not answer", "the reader answered status 03", "COM5 (/dev/ttyS4) cannot be opened: no such
// device (No such file or directory)"; empty when it succeeded, and for an entry or an answer's
// value that is not a number (the conversion message says it).
std::string FailureSentence(const OperationRecord& record);

// What stands in the way when `device` could not be opened for want of permission: on Linux the
// group the device belongs to, and how to join it; empty when there is nothing to add (one file
// per platform).
std::string AccessHint(const std::string& device);

}  // namespace torven
