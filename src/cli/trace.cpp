#include "cli/trace.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "app/record_json.h"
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
// The answer to a trailer write: key A's place at 4-15, key B read back from 24 on, followed only
// by the checksum digits.
constexpr std::size_t kTrailerAnswerKeyA = 4;
constexpr std::size_t kTrailerAnswerKeyB = 24;
constexpr std::size_t kKeyDigits = 12;
constexpr char kTrailerWrite = 'I';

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

bool IsTrailerAnswerKey(std::size_t place) {
    return (place >= kTrailerAnswerKeyA && place < kTrailerAnswerKeyA + kKeyDigits) ||
           place >= kTrailerAnswerKeyB;
}

}  // namespace

std::string Tracer::Mask(LinkTrace kind, std::string_view bytes) {
    if (kind == LinkTrace::Sent) {
        if (bytes.size() > 1) {
            lastRequest_ = bytes[1];
            awaiting_.push_back(lastRequest_);
        }
        if (!IsCardCommand(bytes))
            return std::string(bytes);
        return bytes[1] == kTrailerWrite ? MaskSpans(bytes, kTrailerRequestKeys)
                                         : MaskSpans(bytes, kValueRequestKeys);
    }
    std::string masked(bytes);
    for (char& c : masked) {
        if (c == static_cast<char>(kResponseStart)) {
            place_ = 0;
            answeringAwaited_ = !awaiting_.empty();
            answering_ = answeringAwaited_ ? awaiting_.front() : lastRequest_;
        }
        if (!place_)
            continue;  // outside a frame
        if (c == static_cast<char>(kFrameEnd)) {
            if (answeringAwaited_)
                awaiting_.pop_front();
            place_.reset();
            continue;
        }
        if (answering_ == kTrailerWrite && IsTrailerAnswerKey(*place_))
            c = '*';
        ++*place_;
    }
    return masked;
}

namespace {

// The time of day in UTC, as the JSON records give it, so that a trace and a journal line up.
std::string TimeOfDay() {
    return IsoTime(std::chrono::system_clock::now()).substr(11);
}

}  // namespace

std::string TraceLine(LinkTrace kind, std::string_view maskedBytes) {
    const std::string time = TimeOfDay();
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
    out_ << TraceLine(kind, Mask(kind, bytes)) << std::endl;
}

void Tracer::Note(std::string_view text) {
    out_ << TimeOfDay() << " -- " << text << std::endl;
}

}  // namespace torven::cli
