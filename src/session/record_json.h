// The record of an operation as a line of JSON, as the command line prints it and a journal
// keeps it, and the exit status that goes with how the operation ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/record.h"

namespace torven {

// The exit statuses of the command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitReader = 1;         // the reader refused or did not answer ("Error!")
inline constexpr int kExitUsage = 2;          // bad usage, or a value that is not a number
inline constexpr int kExitPort = 3;           // the port could not be opened
inline constexpr int kExitRefused = 4;        // refused to protect the card
inline constexpr int kExitInterrupted = 130;  // interrupted (Ctrl-C)

// The exit status for an operation that ended so.
int ExitStatus(OperationFailure failure);

// One JSON object, without a line break: time (ISO 8601 in UTC, with milliseconds), op, port,
// device, sector, block, value, operand, ok, exit, reason, lines, message, ms. Fields that do not
// apply are null. Texts are single bytes as on the serial line, written as UTF-8. Never a key: the
// record holds none.
std::string RecordJson(const OperationRecord& record);

// Appends the record's JSON line to the journal `file` (nothing happens when `file` is empty).
// Nothing when it was written, else why not.
std::optional<std::string> JournalRecord(const std::string& file, const OperationRecord& record);

// The time as ISO 8601 in UTC with milliseconds: "2026-12-17T04:10:00.123Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// Single-byte text (Latin-1) as UTF-8.
std::string Latin1ToUtf8(std::string_view text);

}  // namespace torven
