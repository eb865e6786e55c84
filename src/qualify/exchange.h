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

    bool sent = false;             // the request went out
    bool cut = false;              // cut short by an interrupt: not judged
    bool lost = false;             // the device went away
    std::size_t strayBefore = 0;   // bytes read before the request (left from before)
    // The first request after the port opened: what came before it was on the line before the
    // run, not the reader's answer to anything of it.
    bool firstOnThePort = false;
    std::optional<double> firstByteMs;  // from the request's write to the first byte after it
    std::size_t bytesBeforeFrame = 0;   // bytes after the request before the answer's 0x02
    double maxGapMs = 0;    // the longest pause inside the answer (or after its last byte, when the
                            // link gave up waiting for the rest)
    bool complete = false;  // a frame from 0x02 to 0x0D came
    std::optional<double> answerMs;  // from the answer's first byte to its last (complete only)
    std::size_t length = 0;          // of the frame, complete or as far as it came
    bool checksumRight = false;      // the digits have the right value (either case)
    bool checksumUpper = false;      // ... and are uppercase
    std::string status;  // positions 3-4 of a card command's answer of 5 bytes or more
    // The frame as it came (its first AnswerWatch::kKeptBytes bytes): raw, examined by the rules,
    // never reported.
    std::string frame;
    // The link gave the wait up at its bound on the bytes or the time of an exchange, with this
    // reason ("no frame in 4096 bytes"); empty otherwise.
    std::string unended;

    // How late the tool itself was while it waited (its own reads, and the host as the host watch
    // saw it): a time measured across that is not the reader's alone.
    double hostLateMs = 0;
    // The host was so late that what this exchange measured may not be the reader's: its times
    // are judged only where they hold whatever the host did, and it was sent again where it can
    // be (`againIn`).
    bool hostUnsure = false;
    std::optional<std::size_t> againIn;  // the exchange that sent it again
    bool again = false;                  // sent again because the host was late before

    bool Valid() const { return complete && checksumRight && checksumUpper; }
    // A well-formed answer of `expectedLength` bytes.
    bool WellFormed(std::size_t expectedLength) const {
        return Valid() && length == expectedLength;
    }
};

// The answer length a command's letter calls for: S 13, V 21, J/K/L/M 15, I 39; 0 for others.
std::size_t ExpectedLength(char letter);

// Fills the line's part of `exchange` from what the tap captured; `ended` is when the link gave
// the answer up or took it (on the tap's clock).
void Examine(const WireCapture& capture, SteadyTime ended, Exchange& exchange);

}  // namespace torven::qualify
