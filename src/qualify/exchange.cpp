#include "qualify/exchange.h"

#include <algorithm>

#include "reader/commands.h"
#include "serial/frame.h"

namespace torven::qualify {
namespace {

double Ms(SteadyTime::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

char Upper(char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::size_t ExpectedLength(char letter) {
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

void Examine(const WireCapture& capture, SteadyTime ended, Exchange& e) {
    e.strayBefore = capture.before;
    e.lost = capture.lost;
    e.sent = capture.sent.has_value();
    e.hostLateMs = std::max(e.hostLateMs, capture.lateMs);
    if (!capture.sent)
        return;
    const AnswerWatch& a = capture.answer;
    if (a.firstAt)
        e.firstByteMs = Ms(*a.firstAt - *capture.sent);
    e.bytesBeforeFrame = a.start ? *a.start : a.bytes;
    if (!a.start)
        return;
    e.length = a.length;
    e.frame = a.kept;
    e.maxGapMs = a.maxGapMs;
    // Positions 3-4 of the answer to a card command; S and V answers carry no status.
    if (a.length >= 5 && e.letter != 'S' && e.letter != 'V')
        e.status = a.kept.substr(2, 2);
    if (!a.complete) {
        // The rest never came: the pause after the last byte counts.
        e.maxGapMs = std::max(e.maxGapMs, Ms(ended - *a.lastAt));
        return;
    }
    e.complete = true;
    e.answerMs = Ms(a.endAt - a.startAt);
    if (a.length >= 4) {
        // The checksum covers the start byte and the payload: everything but the last three.
        const std::uint8_t sum = a.xorAll ^ a.lastThree[0] ^ a.lastThree[1] ^ a.lastThree[2];
        char digits[2];
        ByteToHexPair(sum, digits);
        const char got[2] = {static_cast<char>(a.lastThree[0]), static_cast<char>(a.lastThree[1])};
        e.checksumRight = Upper(got[0]) == digits[0] && Upper(got[1]) == digits[1];
        e.checksumUpper = got[0] == digits[0] && got[1] == digits[1];
    }
}

}  // namespace torven::qualify
