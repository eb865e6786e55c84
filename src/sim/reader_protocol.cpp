/*
 * Maps a request's command text to the payload sent back, choosing the handler by the first
 * letter. Serial and version requests are answered from the stored strings; value and trailer
 * commands go to helpers that check in a fixed order: shape of the text, kind of block, presence
 * of a card, then the card operation. The first failing check decides the status, and the later
 * steps rely on the earlier ones, since slicing and hex decoding do no checks of their own.
 * Nothing here locks or saves: the card is changed in place through the caller's pointer.
 */
#include "sim/reader_protocol.h"

#include <cstdint>
#include <utility>

#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "serial/frame.h"

namespace torven::sim {
namespace {

// Every character after the "60" is a hex digit (either case).
bool FieldsAreHex(std::string_view command) {
    // Needs at least 3 characters, since substr throws past the end; callers test the length first
    // in the same condition.
    return IsHexDigits(command.substr(3), command.size() - 3);
}

// Bytes from hex digits already checked; two digits per byte.
template <std::size_t N>
std::array<std::uint8_t, N> HexBytes(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // The first digit is the high half: "1F" gives 1 << 4 | 15 = 31. Indexing is unchecked, so
        // `text` must hold at least 2 * N characters.
        out[i] = static_cast<std::uint8_t>(HexDigitValue(text[2 * i]) << 4 |
                                           HexDigitValue(text[2 * i + 1]));
    }
    return out;
}

// The default value keeps failure answers as long as successful ones: 1 + 2 + 8 = 11 characters.
std::string ValueAnswer(char letter, std::string_view code, std::int32_t value = 0) {
    std::string out(1, letter);
    out.append(code);
    out.append(IntToHex(value, 8));
    return out;
}

// Without a block read back, the default zeros fill the same 35 characters: 1 + 2 + 12 for key A's
// place + 2 for each of bytes 6 to 15.
std::string TrailerAnswer(std::string_view code, const Block& readBack = Block{}) {
    std::string out = "I";
    out.append(code);
    out.append(12, '0');                                 // key A is never read back
    for (std::size_t i = 6; i < readBack.size(); ++i) {  // access bits, GP byte, key B
        char digits[2];
        ByteToHexPair(readBack[i], digits);
        out.append(digits, 2);
    }
    return out;
}

// Key A (positions 4-15) and address (16-17) of a checked card command.
struct Target {
    Key key;
    int block;
};

// The positions above count from 1, the substr offsets from 0. The address is one byte, so the
// block can be 0 to 255; no range is checked here.
Target TargetOf(std::string_view command) {
    return {HexBytes<6>(command.substr(3, 12)), HexBytes<1>(command.substr(15, 2))[0]};
}

std::string AnswerValueCommand(ValueCommand kind, std::string_view command, MifareCard* card) {
    const char letter = static_cast<char>(kind);
    const std::size_t length =
        kind == ValueCommand::Read ? kReadCommandLength : kValueCommandLength;
    // The length test must stay first, as it makes the slices after it valid. A read command
    // carrying a value field is 25 characters instead of 17 and ends here.
    if (command.size() != length || command.substr(1, 2) != kAuthKeyA || !FieldsAreHex(command)) {
        return ValueAnswer(letter, status::kMalformed);
    }
    const Target target = TargetOf(command);
    if (IsTrailerBlock(target.block))
        return ValueAnswer(letter, status::kWrongBlockKind);
    if (card == nullptr)
        return ValueAnswer(letter, status::kNoCard);

    // The value field of K/L/M, checked as hex above.
    const std::int32_t operand =
        kind == ValueCommand::Read
            ? 0
            : StrToInt("0x" + std::string(command.substr(17, 8))).value_or(0);
    std::int32_t value = 0;
    CardResult result;
    switch (kind) {
        case ValueCommand::Read:
            result = card->ReadValue(target.block, target.key, value);
            break;
        case ValueCommand::Write:
            value = operand;
            result = card->WriteValue(target.block, target.key, value);
            break;
        case ValueCommand::Increment:
            result = card->Increment(target.block, target.key, operand, value);
            break;
        case ValueCommand::Decrement:
            result = card->Decrement(target.block, target.key, operand, value);
            break;
    }
    // Whatever the card call left in `value` is dropped on failure, including the operand a write
    // put there beforehand.
    if (result != CardResult::Ok)
        return ValueAnswer(letter, StatusFor(result));
    return ValueAnswer(letter, status::kOk, value);
}

std::string AnswerTrailerCommand(std::string_view command, MifareCard* card) {
    if (command.size() != kTrailerCommandLength || command.substr(1, 2) != kAuthKeyA ||
        !FieldsAreHex(command)) {
        return TrailerAnswer(status::kMalformed);
    }
    const Target target = TargetOf(command);
    if (!IsTrailerBlock(target.block))
        return TrailerAnswer(status::kWrongBlockKind);
    if (card == nullptr)
        return TrailerAnswer(status::kNoCard);

    // The slices adjoin and end at the checked length: 17 + 12 = 29, + 6 = 35, + 2 = 37, + 12 =
    // 49. This key A is the one to store; `target.key` is the one presented for access.
    TrailerContents contents;
    contents.keyA = HexBytes<6>(command.substr(17, 12));
    contents.access = HexBytes<3>(command.substr(29, 6));
    contents.generalPurpose = HexBytes<1>(command.substr(35, 2))[0];
    contents.keyB = HexBytes<6>(command.substr(37, 12));
    Block readBack{};
    const CardResult result = card->WriteTrailer(target.block, target.key, contents, readBack);
    if (result != CardResult::Ok)
        return TrailerAnswer(StatusFor(result));
    return TrailerAnswer(status::kOk, readBack);
}

}  // namespace

std::string_view StatusFor(CardResult result) {
    switch (result) {
        case CardResult::Ok:
            return status::kOk;
        case CardResult::AuthFailed:
            return status::kAuthFailed;
        case CardResult::AccessDenied:
        case CardResult::Locked:
            return status::kAccessDenied;
        case CardResult::NotValueBlock:
            return status::kNotValueBlock;
        case CardResult::OutOfRange:
            return status::kOutOfRange;
        case CardResult::BadBlock:
            return status::kWrongBlockKind;
    }
    // Reached by a value outside the enumerators; with no default label, compilers can warn when a
    // new result lacks a case.
    return status::kAccessDenied;
}

ReaderProtocol::ReaderProtocol(std::string serial, std::string version)
    : serial_(std::move(serial)), version_(std::move(version)) {}

std::string ReaderProtocol::Answer(std::string_view command, MifareCard* card) const {
    // front() on an empty text is undefined, so '\0' stands in and falls through to the "?08"
    // answer.
    const char letter = command.empty() ? '\0' : command.front();
    switch (letter) {
        case 'S':
        case 'V':
            if (command.size() != 1) {
                return std::string(1, letter) + std::string(status::kMalformed);
            }
            return std::string(1, letter) + (letter == 'S' ? serial_ : version_);
        // A new ValueCommand needs a label here too, or its letter is answered as unknown. These
        // labels also make the cast below valid.
        case static_cast<char>(ValueCommand::Read):
        case static_cast<char>(ValueCommand::Write):
        case static_cast<char>(ValueCommand::Increment):
        case static_cast<char>(ValueCommand::Decrement):
            return AnswerValueCommand(static_cast<ValueCommand>(letter), command, card);
        case 'I':
            return AnswerTrailerCommand(command, card);
        default:
            return std::string("?").append(status::kUnknownCommand);
    }
}

}  // namespace torven::sim
