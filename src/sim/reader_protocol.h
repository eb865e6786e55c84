// The simulated reader's answers: one command text in, one response payload out (the payload of
// a response frame, from position 2 on; framing is done by serial/frame.h). Pure logic over a
// card, or over no card at all.
//
// Position 2 of every answer is the letter of the command answered ('S', 'V', 'J', 'K', 'L',
// 'M', 'I'), or '?' for a command the reader does not know.
#pragma once

#include <string>
#include <string_view>

#include "sim/card.h"

namespace torven::sim {

inline constexpr std::string_view kDefaultSerial = "SIM00150";           // 8 characters
inline constexpr std::string_view kDefaultVersion = "TORVEN-M1 SIM1.0";  // 16 characters

// Status codes at positions 3-4 of the card command answers.
namespace status {
inline constexpr std::string_view kOk = "00";
inline constexpr std::string_view kNoCard = "01";
inline constexpr std::string_view kAuthFailed = "02";
inline constexpr std::string_view kAccessDenied = "03";  // also every access to a locked sector
inline constexpr std::string_view kNotValueBlock = "04";
inline constexpr std::string_view kOutOfRange = "05";
inline constexpr std::string_view kWrongBlockKind = "06";  // value command on a trailer, or
                                                           // trailer command on a data block
inline constexpr std::string_view kMalformed = "07";  // wrong length, wrong "60", non-hex field
inline constexpr std::string_view kUnknownCommand = "08";
}  // namespace status

// The status code that reports a card result.
std::string_view StatusFor(CardResult result);

// Command lengths.
inline constexpr std::size_t kReadCommandLength = 17;   // J60 + key A + address
inline constexpr std::size_t kValueCommandLength = 25;  // K60/L60/M60 + key A + address + value
inline constexpr std::size_t kTrailerCommandLength = 49;

class ReaderProtocol {
  public:
    explicit ReaderProtocol(std::string serial = std::string(kDefaultSerial),
                            std::string version = std::string(kDefaultVersion));

    // The answer to one command text, carried out on `card` (nullptr: no card on the reader).
    //  "S"  -> 'S' + serial                 (8 characters by default: a 13-byte frame)
    //  "V"  -> 'V' + version                (16 characters by default: a 21-byte frame)
    //  "J60", "K60", "L60", "M60" -> letter + status + 8 hex digits of the value after the
    //        operation (zeros on failure): a 15-byte frame
    //  "I60" -> 'I' + status + 12 zeros (key A's place) + 20 hex digits of access bits, GP byte
    //        and key B as read back (zeros on failure): a 39-byte frame
    // Malformed "S"/"V" get letter + status "07"; an unknown command gets '?' + "08". A malformed
    // command never touches the card.
    std::string Answer(std::string_view command, MifareCard* card) const;

  private:
    std::string serial_;
    std::string version_;
};

}  // namespace torven::sim
