#include "cli/trace.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "app/record_json.h"

namespace torven::cli {
std::string TraceLine(LinkTrace kind, std::string_view maskedBytes) {
    // The time of day in UTC, as the JSON records give it, so that a trace and a journal line up.
    const std::string time = IsoTime(std::chrono::system_clock::now()).substr(11);
    static constexpr const char* kDirections[] = {"->", "<-", "<- drained", "<- incomplete",
                                                  "<- skipped"};
    std::string line = time + " " + kDirections[static_cast<int>(kind)] + " ";
    std::string text;
    for (const char c : maskedBytes) {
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

void Tracer::operator()(LinkTrace kind, std::string_view bytes) {
    out_ << TraceLine(kind, Mask(kind, bytes)) << std::endl;
}

}  // namespace torven::cli
