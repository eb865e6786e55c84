/*
 * Turns the text of a fault into a Fault and computes the bytes a response becomes under it.
 * ParseFault checks the text; WireBytes then builds the answer and StrayBytes what follows it,
 * both from the same payload and Fault, and neither sends or waits. A wrong checksum is put into
 * the finished frame, while a changed status or length is put into the payload first, so that
 * EncodeResponseFrame computes a checksum that matches it.
 */
#include "sim/fault.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "serial/frame.h"

namespace torven::sim {
namespace {

// Tells whether lower case would change the digits at all. In ASCII the letters lie above '9', so
// 0x3A gives true and 0x35 false.
bool HasLetterDigit(std::uint8_t checksum) {
    char digits[2];
    ByteToHexPair(checksum, digits);
    return digits[0] > '9' || digits[1] > '9';
}

// The two checksum digits of a response frame (in front of its end byte).
char* ChecksumDigits(std::string& frame) {
    return &frame[frame.size() - 3];
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view text) {
    Fault fault;
    const auto eq = text.find('=');
    // Without '=' eq is npos and the whole text is the name. Only the first '=' splits:
    // "status==1" has the argument "=1".
    const std::string_view name = text.substr(0, eq);
    const bool hasArg = eq != std::string_view::npos;
    const std::string_view arg = hasArg ? text.substr(eq + 1) : std::string_view();
    struct Plain {
        std::string_view name;
        Fault::Kind kind;
    };
    static constexpr Plain kPlain[] = {
        {"none", Fault::Kind::None},
        {"silence", Fault::Kind::Silence},
        {"checksum", Fault::Kind::WrongChecksum},
        {"lowercase", Fault::Kind::LowercaseChecksum},
        {"noise", Fault::Kind::NoiseBefore},
        {"length", Fault::Kind::WrongLength},
        {"echo", Fault::Kind::Echo},
    };
    for (const auto& p : kPlain) {
        if (name == p.name) {
            // These kinds take no argument, not even an empty one: "echo=" is refused.
            if (hasArg)
                return std::nullopt;
            fault.kind = p.kind;
            return fault;
        }
    }
    // Faults with an optional number: the field it sets and the range it must lie in.
    struct Numbered {
        std::string_view name;
        Fault::Kind kind;
        int Fault::*field;
        int high;
    };
    static constexpr Numbered kNumbered[] = {
        {"split", Fault::Kind::SplitFrame, &Fault::gapMs, 10000},
        {"trailing", Fault::Kind::BytesAfter, &Fault::delayUs, 100000},
    };
    for (const auto& n : kNumbered) {
        if (name != n.name)
            continue;
        fault.kind = n.kind;
        if (hasArg) {
            int value = -1;
            const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
            // The whole argument must be a number in range: "split=20" is taken, while "split=",
            // "split=20x", "split=-1" and "split=10001" are refused.
            if (ec != std::errc() || end != arg.data() + arg.size() || value < 0 || value > n.high)
                return std::nullopt;
            // Sets gapMs or delayUs, whichever the table row points to; without an argument the
            // member keeps its default.
            fault.*n.field = value;
        }
        return fault;
    }
    if (name == "status") {
        fault.kind = Fault::Kind::Status;
        if (hasArg) {
            if (arg.size() != 2)
                return std::nullopt;
            // The start or end byte inside the payload would restart or end the frame for the
            // receiver.
            for (char c : arg) {
                if (c == '\0' || c == static_cast<char>(kResponseStart) ||
                    c == static_cast<char>(kFrameEnd)) {
                    return std::nullopt;
                }
            }
            fault.status = std::string(arg);
        }
        return fault;
    }
    return std::nullopt;
}

std::string TrailingFrame(std::string_view payload) {
    // At least three characters, so that "?00" fits: a payload of six gives "?00999".
    std::string stray(std::max<std::size_t>(payload.size(), 3), '9');
    stray.replace(0, 3, "?00");
    return EncodeResponseFrame(stray);
}

std::string StrayBytes(std::string_view payload, const Fault& fault) {
    return fault.kind == Fault::Kind::BytesAfter ? TrailingFrame(payload) : std::string();
}

std::string WireBytes(std::string_view payload, const Fault& fault) {
    switch (fault.kind) {
        case Fault::Kind::Silence:
            return {};
        case Fault::Kind::WrongChecksum: {
            std::string frame = EncodeResponseFrame(payload);
            // XOR with 0xFF flips every bit, so both digits differ from the right ones: 3A becomes
            // C5.
            ByteToHexPair(static_cast<std::uint8_t>(ResponseChecksum(payload) ^ 0xFF),
                          ChecksumDigits(frame));
            return frame;
        }
        case Fault::Kind::LowercaseChecksum: {
            std::string text(payload);
            // Digits without a letter, such as 35, look the same in lower case. The first payload
            // character is then varied until a letter appears; an empty payload has none to vary.
            if (!text.empty() && !HasLetterDigit(ResponseChecksum(text))) {
                for (char c = 'A'; c <= 'Z'; ++c) {
                    text[0] = c;
                    if (HasLetterDigit(ResponseChecksum(text)))
                        break;
                }
            }
            std::string frame = EncodeResponseFrame(text);
            char* digits = ChecksumDigits(frame);
            for (int i = 0; i < 2; ++i) {
                // tolower leaves decimal digits alone; the cast keeps its argument from being
                // negative, which it does not allow.
                digits[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
            }
            return frame;
        }
        case Fault::Kind::NoiseBefore:
            return std::string(kNoiseBytes) + EncodeResponseFrame(payload);
        case Fault::Kind::Status: {
            std::string text(payload);
            // Index 0 is position 2 on the wire, behind the start byte, so the status sits at
            // indexes 1 and 2: "A00FF" with status 01 becomes "A01FF". Padding makes room for it:
            // an empty payload becomes "001".
            if (text.size() < 3)
                text.resize(3, '0');
            text.replace(1, 2, fault.status);
            return EncodeResponseFrame(text);
        }
        case Fault::Kind::WrongLength:
            return EncodeResponseFrame(std::string(payload) + "0");
        // The answer's own bytes stay as they are for these kinds; ReaderCore::Handle adds the
        // echo, the gaps and the stray frame.
        case Fault::Kind::None:
        case Fault::Kind::Echo:
        case Fault::Kind::SplitFrame:
        case Fault::Kind::BytesAfter:
            break;
    }
    return EncodeResponseFrame(payload);
}

}  // namespace torven::sim
