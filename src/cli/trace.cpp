#include "cli/trace.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "app/record_json.h"
#include "reader/convert.h"
#include "serial/frame.h"

namespace torven::cli {
namespace {

// Runs of frame offsets (from the start byte at 0) that carry a key.
struct Span {
    std::size_t first;
    std::size_t count;
};

// "<letter>60" + key A at offsets 4-15 in every card command; the trailer write adds new key A at
// 18-29 and key B at 38-49.
constexpr Span kValueRequestKeys[] = {{4, 12}};
constexpr Span kTrailerRequestKeys[] = {{4, 12}, {18, 12}, {38, 12}};
// The answer to a trailer write: key A's place at 4-15, key B read back at 24-35.
constexpr Span kTrailerAnswerKeys[] = {{4, 12}, {24, 12}};

bool IsCardCommand(std::string_view frame) {
    return frame.size() > 4 && frame[0] == static_cast<char>(kRequestStart) &&
           frame.substr(2, 2) == "60";
}

template <std::size_t N>
std::string MaskSpans(std::string_view frame, const Span (&spans)[N]) {
    std::string masked(frame);
    bool any = false;
    for (const Span& span : spans) {
        for (std::size_t i = span.first; i < span.first + span.count && i < masked.size(); ++i) {
            masked[i] = '*';
            any = true;
        }
    }
    // The checksum digits before the end byte.
    if (any && masked.size() >= 4 && masked.back() == static_cast<char>(kFrameEnd)) {
        masked[masked.size() - 3] = '*';
        masked[masked.size() - 2] = '*';
    }
    return masked;
}

}  // namespace

std::string MaskKeys(LinkTrace kind, std::string_view bytes, char lastCommand) {
    switch (kind) {
        case LinkTrace::Sent:
            if (!IsCardCommand(bytes))
                return std::string(bytes);
            return bytes[1] == 'I' ? MaskSpans(bytes, kTrailerRequestKeys)
                                   : MaskSpans(bytes, kValueRequestKeys);
        case LinkTrace::Received:
            return lastCommand == 'I' ? MaskSpans(bytes, kTrailerAnswerKeys) : std::string(bytes);
        case LinkTrace::Drained:
        case LinkTrace::Incomplete:
            break;
    }
    // Bytes around a trailer write's answer may hold a part of it: every hex digit is masked.
    std::string masked(bytes);
    if (lastCommand == 'I') {
        for (char& c : masked) {
            if (HexDigitValue(c) >= 0)
                c = '*';
        }
    }
    return masked;
}

std::string TraceLine(LinkTrace kind, std::string_view maskedBytes) {
    // The time of day in UTC, as the JSON records give it, so that a trace and a journal line up.
    const std::string time = IsoTime(std::chrono::system_clock::now()).substr(11);
    static constexpr const char* kDirections[] = {"->", "<-", "<- drained", "<- incomplete"};
    std::string line = time + " " + kDirections[static_cast<int>(kind)] + " ";
    std::string text;
    for (const char c : maskedBytes) {
        if (c == '*') {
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
    if (kind == LinkTrace::Sent && bytes.size() > 1)
        lastCommand_ = bytes[1];
    out_ << TraceLine(kind, MaskKeys(kind, bytes, lastCommand_)) << std::endl;
}

}  // namespace torven::cli
