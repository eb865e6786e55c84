// One request and what came back, as the qualification keeps it: the masked frames for the
// reports, and what the line showed, examined by the link's own receive rule (restart at 0x02, end
// at 0x0D): when the first byte came, the gaps inside the answer, bytes outside it, the answer's
// length, checksum and status.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "session/record.h"
#include "qualify/wire_tap.h"

namespace torven::qualify {

// One byte at 115200 baud, 8N1 (start bit, 8 data bits, stop bit).
inline constexpr double kByteMs = 10.0 * 1000.0 / 115200.0;

struct Exchange {
    std::string rule;     // the rule that sent it
    std::string purpose;  // what it asks, in words ("read block 05 with a wrong key")
    char letter = 0;      // the command's letter; 0 for an empty command
    std::chrono::system_clock::time_point time;  // when it was sent
    bool expectAnswer = true;  // false for a request the reader should ignore (a bad checksum)
    // Every event the link told while it ran, keys masked; the request first.
    std::vector<TracedBytes> traced;

    bool sent = false;                  // the request went out
    bool cut = false;                   // cut short by an interrupt: not judged
    bool lost = false;                  // the device went away
    std::size_t strayBefore = 0;        // bytes read before the request (left from before)
    std::optional<double> firstByteMs;  // from the request's write to the first byte after it
    std::size_t bytesBeforeFrame = 0;   // bytes after the request before the answer's 0x02
    double maxGapMs = 0;    // the longest pause inside the answer (or after its last byte, when the
                            // link gave up waiting for the rest)
    bool complete = false;  // a frame from 0x02 to 0x0D came
    std::optional<double> answerMs;  // from the answer's first byte to its last (complete only)
    int length = 0;                  // of the complete frame
    bool checksumRight = false;      // the digits have the right value (either case)
    bool checksumUpper = false;      // ... and are uppercase
    std::string status;              // positions 3-4 of a complete frame of 5 bytes or more

    bool Valid() const { return complete && checksumRight && checksumUpper; }
    // A well-formed answer of `expectedLength` bytes.
    bool WellFormed(int expectedLength) const { return Valid() && length == expectedLength; }
};

// The answer length a command's letter calls for: S 13, V 21, J/K/L/M 15, I 39; 0 for others.
int ExpectedLength(char letter);

// Fills the line's part of `exchange` from what the tap captured; `ended` is when the link gave
// the answer up or took it.
void Examine(const WireCapture& capture, std::chrono::steady_clock::time_point ended,
             Exchange& exchange);

}  // namespace torven::qualify
