/*
 * Turns a finished operation record into one line of JSON and, if a journal file is named, appends
 * it there. RecordJson draws on the other helpers: the time becomes UTC text, the strings become
 * UTF-8 and the failure becomes the exit status. JournalRecord passes the result to AppendLine and
 * reports only an append that failed.
 */
#include "session/record_json.h"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "session/append_file.h"
#include "session/operation_table.h"

namespace torven {

int ExitStatus(OperationFailure failure) {
    switch (failure) {
        case OperationFailure::None:
            return kExitOk;
        case OperationFailure::Reader:
            return kExitReader;
        case OperationFailure::Entry:
            return kExitUsage;
        case OperationFailure::Port:
            return kExitPort;
        case OperationFailure::Refused:
            return kExitRefused;
        case OperationFailure::Interrupted:
            return kExitInterrupted;
    }
    // Reached only by a value outside the enumeration, which then counts as a reader failure.
    return kExitReader;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII stays one byte and the rest become two: 0xE9 gives 0xC3 0xA9. The JSON library's
        // dump throws on invalid UTF-8 by default, so raw bytes must not reach it.
        if (byte < 0x80) {
            utf8.push_back(c);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // Rounding down keeps the fraction positive before 1970 too: -1 ms gives second -1 and 999 ms.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(ms.count() / 1000.0));
    const long millis = static_cast<long>(ms.count() - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
#if defined(_WIN32)
    ::gmtime_s(&utc, &seconds);
#else
    ::gmtime_r(&seconds, &utc);
#endif
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03ldZ", millis);
    return std::string(text, n) + fraction;
}

std::string RecordJson(const OperationRecord& record) {
    // The test is for presence, not for the number, so sector 0 is written as 0 and only an unset
    // one as null.
    const auto orNull = [](const auto& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const std::string& line : record.lines) lines.push_back(Latin1ToUtf8(line));
    // The ordered type keeps the fields in the order written here; the plain json type would sort
    // them by name.
    const nlohmann::ordered_json object = {
        {"time", IsoTime(record.time)},
        {"op", std::string(RowOf(record.operation).name)},
        {"port",
         record.port > 0 ? nlohmann::ordered_json(record.port) : nlohmann::ordered_json(nullptr)},
        {"device", Latin1ToUtf8(record.device)},
        {"sector", orNull(record.sector)},
        {"block", orNull(record.block)},
        {"value", orNull(record.value)},
        {"operand", orNull(record.operand)},
        {"ok", record.ok()},
        {"exit", ExitStatus(record.failure)},
        {"reason", record.reason.empty() ? nlohmann::ordered_json(nullptr)
                                         : nlohmann::ordered_json(Latin1ToUtf8(record.reason))},
        {"lines", std::move(lines)},
        {"message", record.message.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(Latin1ToUtf8(record.message))},
        {"ms", std::round(record.ms * 10.0) / 10.0},
    };
    // Without an indent argument dump writes no line breaks and escapes those inside strings, so a
    // record stays on one line of the journal.
    return object.dump();
}

std::optional<std::string> JournalRecord(const std::string& file, const OperationRecord& record) {
    // No value means either that no journal is kept or that the line was written.
    if (file.empty())
        return std::nullopt;
    std::string error;
    if (AppendLine(file, RecordJson(record), error))
        return std::nullopt;
    return error;
}

}  // namespace torven
