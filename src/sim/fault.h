// Faults the simulated reader can put into its answers, and the bytes an answer becomes on the
// wire under a fault. A fault changes only what is sent: the command is carried out as always.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torven::sim {

struct Fault {
    enum class Kind {
        None,
        Silence,            // no answer at all
        WrongChecksum,      // checksum digits of another value
        LowercaseChecksum,  // the right checksum, its letters in lower case
        NoiseBefore,        // noise bytes (0x0D and a stray 0x02 among them) before the frame
        BytesAfter,         // a stray frame after the answer, delayUs after its last byte
        SplitFrame,         // the answer byte by byte, gapMs between bytes
        Status,             // `status` at positions 3-4, with a valid checksum
        WrongLength,        // one payload byte more, with a valid checksum
        Echo,               // every request frame sent back as it came, before the answer (a
                            // half-duplex line, a loopback plug)
    };
    Kind kind = Kind::None;
    std::string status = "01";  // for Kind::Status: the status put at positions 3-4
    int gapMs = 50;             // for Kind::SplitFrame: the gap between bytes
    int delayUs = 0;            // for Kind::BytesAfter: microseconds from the answer to the stray

    friend bool operator==(const Fault&, const Fault&) = default;
};

// "none", "silence", "checksum", "lowercase", "noise", "trailing[=US]" (0 to 100000 us),
// "split[=MS]" (0 to 10000 ms), "status[=XX]" (two characters, none of them 0x00, 0x02 or 0x0D),
// "length", "echo". Nothing for any other text.
std::optional<Fault> ParseFault(std::string_view text);

// The noise sent before the frame by Kind::NoiseBefore.
inline constexpr std::string_view kNoiseBytes{
    "N\r\xA5\r\x00\x02"
    "1",
    7};
// The stray frame sent after the answer `payload` by Kind::BytesAfter: as long as the answer,
// with '?' at position 2, status "00" and nines after it, so that it would pass for an answer of
// the same kind (a serial number of nines, a value of 99999999 hex).
std::string TrailingFrame(std::string_view payload);

// The bytes that carry the response `payload` under `fault` (empty for silence). For
// Kind::LowercaseChecksum, position 2 is replaced when needed so that the checksum has a letter
// among its digits (position 2 is never examined by the tool). Kind::SplitFrame gives the plain
// frame: the gaps are the sender's business, as is the stray frame of Kind::BytesAfter.
std::string WireBytes(std::string_view payload, const Fault& fault);

// What follows the answer under `fault`: the stray frame of Kind::BytesAfter, else nothing.
std::string StrayBytes(std::string_view payload, const Fault& fault);

}  // namespace torven::sim
