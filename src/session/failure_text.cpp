/*
 * Turns an operation record into the sentence that explains its failure. The record's cause
 * selects the wording, and the record's own reason or message fills in the details. A port that
 * could not be opened takes a longer path, which joins the port's name, the kind of error, the
 * system's message and, for denied access, the platform's hint.
 */
#include "session/failure_text.h"

#include <string_view>

namespace torven {
namespace {

// "COM9 (/dev/ttyS8) cannot be opened: no such device (No such file or directory)".
std::string PortSentence(const OperationRecord& record) {
    // A port number above 0 puts the COM name first with the device in brackets; otherwise the
    // device stands alone.
    std::string text =
        (record.port > 0 ? "COM" + std::to_string(record.port) + " (" + record.device + ")"
                         : record.device) +
        " cannot be opened: " + PortErrorName(record.portError);
    // The system's message, without the device it may repeat.
    std::string_view message = record.message;
    // For device "/dev/ttyS8" and message "/dev/ttyS8: No such file or directory", the 12
    // characters up to the space go and the rest stays. The view points into the record, so it
    // outlives `named`.
    if (const std::string named = record.device + ": "; message.starts_with(named))
        message.remove_prefix(named.size());
    if (!message.empty())
        text += " (" + std::string(message) + ")";
    if (record.portError == PortError::AccessDenied) {
        if (const std::string hint = AccessHint(record.device); !hint.empty())
            text += "; " + hint;
    }
    return text;
}

}  // namespace

std::string FailureSentence(const OperationRecord& record) {
    switch (record.cause) {
        case Cause::NoAnswer:
            return "the reader did not answer";
        case Cause::BadChecksum:
            return "the reader's answer has a bad checksum";
        case Cause::Length:
            // The reason is a fragment that completes the sentence, here and in the cases below
            // that append it.
            return "the reader's answer has " + record.reason;
        case Cause::Status:
            return "the reader answered " + record.reason;
        case Cause::KeyNotWrittenBack:
            return "the trailer read back differs from the one written";
        case Cause::DeviceLost:
            return "the device went away" +
                   (record.message.empty() ? std::string() : ": " + record.message);
        case Cause::PortNotOpen:
            return "the port was closed during the exchange";
        case Cause::NotSent:
            return "the request could not be sent: " + record.message;
        case Cause::NoFrameInBytes:
        case Cause::NoFrameInTime:
            return "the reader sent " + record.reason;
        case Cause::Interrupted:
            return "interrupted";
        case Cause::Port:
            return PortSentence(record);
        case Cause::Refused:
            return record.reason;
        // These causes have no sentence here and fall out of the switch to the empty string.
        case Cause::None:
        case Cause::Entry:
        case Cause::ValueNotHex:
            break;
    }
    return {};
}

}  // namespace torven
