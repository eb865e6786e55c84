// The card commands the tool sends to the reader and the examination of their responses.
// A command text is the payload of one request frame; response positions count from 1 at the
// response's start byte, as SerialLink::ResponseText holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torven {

inline constexpr std::string_view kAuthKeyA = "60";
// Access conditions FF 07 80 (transport configuration) and the general-purpose byte AA, written in
// front of key B into every trailer the tool writes.
inline constexpr std::string_view kTrailerAccessAndByte = "FF0780AA";
inline constexpr int kValueResponseLength = 15;
inline constexpr int kTrailerResponseLength = 39;
inline constexpr int kSerialResponseLength = 13;

enum class ValueCommand : char { Read = 'J', Write = 'K', Increment = 'L', Decrement = 'M' };
inline constexpr char kTrailerCommand = 'I';

// The layout of a card command's text, its letter at offset 0: "<letter>60", key A, the block
// address (two digits), then the value digits, or the trailer write's new key A and tail.
inline constexpr std::size_t kKeyDigits = 12;
inline constexpr std::size_t kAddressDigits = 2;
inline constexpr std::size_t kKeyAOffset = 1 + kAuthKeyA.size();
inline constexpr std::size_t kNewKeyAOffset = kKeyAOffset + kKeyDigits + kAddressDigits;
inline constexpr std::size_t kKeyBOffset =
    kNewKeyAOffset + kKeyDigits + kTrailerAccessAndByte.size();
// The answer to a trailer write, positions from 1 at its start byte: key A's place, then the tail
// read back (access conditions, general-purpose byte, key B).
inline constexpr int kTrailerKeyAPosition = 5;
inline constexpr int kTrailerTailPosition = kTrailerKeyAPosition + static_cast<int>(kKeyDigits);
inline constexpr int kTrailerTailDigits =
    static_cast<int>(kTrailerAccessAndByte.size() + kKeyDigits);
inline constexpr int kTrailerKeyBPosition =
    kTrailerTailPosition + static_cast<int>(kTrailerAccessAndByte.size());

// True for the letters of the card commands (J, K, L, M, I), whose texts carry keys.
bool IsCardCommandLetter(char letter);

// "<letter>60" + key A + address (+ value digits, except for Read). The texts are used as they are.
std::string BuildValueCommand(ValueCommand command, std::string_view keyA,
                              std::string_view addressHex, std::string_view valueHex = {});

// The trailer tail: access conditions, general-purpose byte, key B ("FF0780" "AA" + key B).
std::string MakeTrailerTail(std::string_view keyB);

// "I60" + key A + trailer address + new key A + trailer tail.
std::string BuildTrailerCommand(std::string_view keyA, std::string_view trailerHex,
                                std::string_view newKeyA, std::string_view trailerTail);

enum class ResponseCheck {
    Ok,
    NoFrame,       // the exchange failed: no complete frame, or a bad checksum
    WrongLength,   // RxLength is not what the command's answer must have
    BadStatus,     // positions 3-4 are not "00"
    ValueNotHex,   // the value field does not convert (value responses only)
    TailMismatch,  // the trailer read back differs from the tail sent (trailer responses only)
};

struct ValueExamination {
    ResponseCheck check = ResponseCheck::NoFrame;
    std::int32_t value = 0;
    // For ValueNotHex: the conversion message of "0x" + the eight characters.
    std::string conversionError;
    // Why a complete answer was not taken: "length 14, expected 15", "status 03", the conversion
    // message. Empty for Ok and NoFrame (the link knows why no frame came).
    std::string reason;
};

// Examines the answer to J60/K60/L60/M60: exchange succeeded, RxLength 15, status "00", then the
// eight characters at positions 5-12 converted as "0x" + digits.
ValueExamination ExamineValueResponse(bool exchanged, std::string_view responseText, int rxLength);

struct TrailerExamination {
    ResponseCheck check = ResponseCheck::NoFrame;
    // As for a value answer; "key not written back" when the trailer read back differs.
    std::string reason;
};

// Examines the answer to I60: exchange succeeded, RxLength 39, status "00", positions 17-36 equal
// to the trailer tail (byte for byte).
TrailerExamination ExamineTrailerResponse(bool exchanged, std::string_view responseText,
                                          int rxLength, std::string_view trailerTail);

// "length N, expected M": why an answer of the wrong length was not taken.
std::string LengthReason(int rxLength, int expected);

// Positions `first`..`first + count - 1` (counted from 1) of a response text, or fewer characters
// where the text ends first.
std::string_view ResponseField(std::string_view responseText, int first, int count);

}  // namespace torven
