#include "session/trace_text.h"

#include <cstdio>

#include "session/record_json.h"
#include "reader/key_mask.h"

namespace torven {

namespace {

// The time of day in UTC, as the JSON records give it, so that a trace and a journal line up.
std::string TimeOfDay(std::chrono::system_clock::time_point time) {
    return IsoTime(time).substr(11);
}

}  // namespace

std::string TraceNote(std::chrono::system_clock::time_point time, std::string_view text) {
    return TimeOfDay(time) + " -- " + std::string(text);
}

std::string TraceLine(const TracedBytes& bytes) {
    const std::string time = TimeOfDay(bytes.time);
    static constexpr const char* kDirections[] = {"->", "<-", "<- drained", "<- incomplete",
                                                  "<- skipped"};
    std::string line = time + " " + kDirections[static_cast<int>(bytes.kind)] + " ";
    std::string text;
    for (const char c : bytes.bytes) {
        if (c == kMaskedByte) {
            line += "** ";
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
            line += hex;
        }
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(byte >= 0x20 && byte < 0x7F ? c : '.');
    }
    return line + " |" + text + "|";
}

}  // namespace torven
