#include "qualify/exchange.h"

#include <algorithm>

#include "reader/commands.h"
#include "serial/frame.h"

namespace torven::qualify {
namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int ExpectedLength(char letter) {
    switch (letter) {
        case 'S':
            return kSerialResponseLength;
        case 'V':
            return 21;
        case 'J':
        case 'K':
        case 'L':
        case 'M':
            return kValueResponseLength;
        case 'I':
            return kTrailerResponseLength;
        default:
            return 0;
    }
}

void Examine(const WireCapture& capture, std::chrono::steady_clock::time_point ended, Exchange& e) {
    e.strayBefore = capture.before.size() + capture.beforeBeyond;
    e.lost = capture.lost;
    e.sent = capture.sent.has_value();
    if (!capture.sent)
        return;
    const std::vector<TimedByte>& in = capture.after;
    if (!in.empty())
        e.firstByteMs = Ms(in.front().at - *capture.sent);
    // The link's rule: every 0x02 starts the frame afresh, a 0x0D after a 0x02 ends it.
    std::optional<std::size_t> start;
    std::optional<std::size_t> end;
    for (std::size_t i = 0; i < in.size() && !end; ++i) {
        if (in[i].byte == kResponseStart)
            start = i;
        else if (in[i].byte == kFrameEnd && start)
            end = i;
    }
    // Bytes beyond the kept ones are only counted: a frame starting among them is not seen.
    e.bytesBeforeFrame = start ? *start : in.size() + capture.afterBeyond;
    if (!start)
        return;
    const std::size_t last = end ? *end : in.size() - 1;
    for (std::size_t i = *start + 1; i <= last; ++i)
        e.maxGapMs = std::max(e.maxGapMs, Ms(in[i].at - in[i - 1].at));
    if (!end) {
        // The rest never came: the pause after the last byte counts (the last read, when the
        // ones after the kept bytes were only counted).
        e.maxGapMs = std::max(
            e.maxGapMs, Ms(ended - (capture.afterBeyond > 0 ? *capture.lastAfter : in[last].at)));
        return;
    }
    e.complete = true;
    e.answerMs = Ms(in[*end].at - in[*start].at);
    std::string frame;
    for (std::size_t i = *start; i <= *end; ++i) frame.push_back(static_cast<char>(in[i].byte));
    e.length = static_cast<int>(frame.size());
    if (frame.size() >= 4) {
        char digits[2];
        ByteToHexPair(ResponseChecksum(std::string_view(frame).substr(1, frame.size() - 4)),
                      digits);
        const auto upper = [](char c) { return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c; };
        const char got[2] = {frame[frame.size() - 3], frame[frame.size() - 2]};
        e.checksumRight = upper(got[0]) == digits[0] && upper(got[1]) == digits[1];
        e.checksumUpper = got[0] == digits[0] && got[1] == digits[1];
    }
    if (frame.size() >= 5)
        e.status = frame.substr(2, 2);
}

}  // namespace torven::qualify
