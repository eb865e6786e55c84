// What one operation did, as every front end reports it: the operations, how an operation ended
// and why, its status lines and the frames it exchanged. Never a key: status lines and frames are
// kept with the keys masked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/link.h"

namespace torven {

// The operations, as the front ends and the records name them (session/operation_table.h).
enum class Operation { Link, Read, Write, Increment, Decrement, WriteKey };

// Why an operation failed, so that a program driving the tool can tell the cases apart.
enum class OperationFailure {
    None,
    Reader,       // the reader refused, did not answer, or answered what cannot be taken
    Entry,        // an entry is not a number
    Port,         // the port could not be opened
    Refused,      // refused by the tool to protect the card (a value write to a trailer, a bad key)
    Interrupted,  // cancelled (the command line's Ctrl-C) before its answer was complete
};

// What exactly went wrong, beside the failure's class: what the link and the examination of the
// answer found, what the port said, what was refused, which entry is not a number. The words for
// each are in session/failure_text.h.
enum class Cause {
    None,
    NoAnswer,           // "no answer": the idle limit passed with nothing, or nothing complete
    BadChecksum,        // "bad checksum"
    Length,             // "length N, expected M"
    Status,             // "status XX": the reader's two status characters
    KeyNotWrittenBack,  // "key not written back": the trailer read back differs
    DeviceLost,         // "device lost"; the system's message in the record's message
    PortNotOpen,        // "port not open": closed during the exchange
    NotSent,            // "request not sent: " and the system's message (also the record's)
    NoFrameInBytes,     // "no frame in 4096 bytes": the line kept sending without a frame
    NoFrameInTime,      // "no frame in 15000 ms": bytes kept coming without a frame for so long
    Interrupted,        // "interrupted": cancelled before its answer was complete
    Port,               // the port error's name and the system's message
    Refused,            // what the tool refused, as its status line says
    Entry,              // which entry, and its conversion message
    ValueNotHex,        // the conversion message of the value field of the answer
};

// Bytes on the line, as a trace shows them: every key masked (reader/key_mask.h).
struct TracedBytes {
    std::chrono::system_clock::time_point time;
    LinkTrace kind = LinkTrace::Sent;
    std::string bytes;
};

// What one operation did, for a front end, a journal or a program. Made when the operation's lines
// are complete, before its beep.
struct OperationRecord {
    std::chrono::system_clock::time_point time;  // when it started
    Operation operation = Operation::Link;
    std::int32_t port = 0;  // the COM port number; 0 for a device named directly
    std::string device;     // what the port number maps to, or the device named
    std::optional<int> sector;
    std::optional<int> block;
    std::optional<std::int32_t> value;                  // the value the reader reported
    std::optional<std::int32_t> operand;                // the number written, added or subtracted
    OperationFailure failure = OperationFailure::None;  // None: it succeeded
    std::vector<std::string> lines;  // the status lines, a new key A in them masked
    std::string message;  // a conversion message, why the port did not open or the device went
    Cause cause = Cause::None;              // what exactly went wrong
    std::string reason;                     // the same as a short text; empty when it succeeded
    PortError portError = PortError::None;  // why the port did not open (Cause::Port)
    double ms = 0;                          // how long it took, up to its beep
    // The bytes the operation sent and received, keys masked, in order (at most kMaxTraced of
    // them; `tracedOmitted` says how many more there were).
    std::vector<TracedBytes> traced;
    std::size_t tracedOmitted = 0;

    static constexpr std::size_t kMaxTraced = 64;

    bool ok() const { return failure == OperationFailure::None; }
    // A text that is not a number ended it (an entry, or the value field of the answer): the
    // window shows the message in its error display, and no beep sounds.
    bool conversionFailed() const { return cause == Cause::Entry || cause == Cause::ValueNotHex; }
};

}  // namespace torven
