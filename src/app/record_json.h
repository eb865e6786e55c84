// The record of an operation as a line of JSON, as the command line prints it and a journal
// keeps it, and the exit status that goes with how the operation ended.
#pragma once

#include <string>

#include "app/operations.h"

namespace torven {

// The name of an operation on the command line and in its records: "link", "read", "write",
// "inc", "dec", "write-key".
const char* OperationName(Operation operation);

// The exit status of the command line for an operation that ended so: 0 success; 1 the reader
// refused or did not answer; 2 an entry that is not a number; 3 the port could not be opened;
// 4 refused to protect the card.
int ExitStatus(OperationFailure failure);

// One JSON object, without a line break: time (ISO 8601 in UTC, with milliseconds), op, port,
// device, sector, block, value, operand, ok, exit, lines, message, ms. Fields that do not apply
// are null. Texts are single bytes as on the serial line, written as UTF-8. Never a key: the
// record holds none.
std::string RecordJson(const OperationRecord& record);

// The time as ISO 8601 in UTC with milliseconds: "2026-12-17T04:10:00.123Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// Single-byte text (Latin-1) as UTF-8.
std::string Latin1ToUtf8(std::string_view text);

}  // namespace torven
