#include "sim/reader_protocol.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "reader/card_layout.h"
#include "reader/convert.h"

namespace torven::sim {
namespace {

// Every character after the "60" is a hex digit (either case).
bool FieldsAreHex(std::string_view command) {
    return IsHexDigits(command.substr(3), command.size() - 3);
}

// Bytes from hex digits already checked; two digits per byte.
template <std::size_t N>
std::array<std::uint8_t, N> HexBytes(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = static_cast<std::uint8_t>(HexDigitValue(text[2 * i]) << 4 |
                                           HexDigitValue(text[2 * i + 1]));
    }
    return out;
}

std::int32_t HexValue32(std::string_view eightDigits) {
    std::uint32_t v = 0;
    for (char c : eightDigits) v = v << 4 | static_cast<std::uint32_t>(HexDigitValue(c));
    return static_cast<std::int32_t>(v);
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string ValueAnswer(char letter, std::string_view code, std::int32_t value = 0) {
    std::string out(1, letter);
    out.append(code);
    out.append(IntToHex(value, 8));
    return out;
}

std::string TrailerAnswer(std::string_view code, const Block& readBack = Block{}) {
    std::string out = "I";
    out.append(code);
    out.append(12, '0');  // key A is never read back
    out.append(Hex(readBack.data() + 6, 10));
    return out;
}

// Key A (positions 4-15) and address (16-17) of a checked card command.
struct Target {
    Key key;
    int block;
};

Target TargetOf(std::string_view command) {
    return {HexBytes<6>(command.substr(3, 12)), HexBytes<1>(command.substr(15, 2))[0]};
}

std::string AnswerValueCommand(char letter, std::string_view command, MifareCard* card) {
    const std::size_t length = letter == 'J' ? kReadCommandLength : kValueCommandLength;
    if (command.size() != length || command.substr(1, 2) != "60" || !FieldsAreHex(command)) {
        return ValueAnswer(letter, status::kMalformed);
    }
    const Target target = TargetOf(command);
    if (IsTrailerBlock(target.block))
        return ValueAnswer(letter, status::kWrongBlockKind);
    if (card == nullptr)
        return ValueAnswer(letter, status::kNoCard);

    std::int32_t value = 0;
    CardResult result;
    switch (letter) {
        case 'J':
            result = card->ReadValue(target.block, target.key, value);
            break;
        case 'K':
            value = HexValue32(command.substr(17, 8));
            result = card->WriteValue(target.block, target.key, value);
            break;
        case 'L':
            result =
                card->Increment(target.block, target.key, HexValue32(command.substr(17, 8)), value);
            break;
        default:
            result =
                card->Decrement(target.block, target.key, HexValue32(command.substr(17, 8)), value);
            break;
    }
    if (result != CardResult::Ok)
        return ValueAnswer(letter, StatusFor(result));
    return ValueAnswer(letter, status::kOk, value);
}

std::string AnswerTrailerCommand(std::string_view command, MifareCard* card) {
    if (command.size() != kTrailerCommandLength || command.substr(1, 2) != "60" ||
        !FieldsAreHex(command)) {
        return TrailerAnswer(status::kMalformed);
    }
    const Target target = TargetOf(command);
    if (!IsTrailerBlock(target.block))
        return TrailerAnswer(status::kWrongBlockKind);
    if (card == nullptr)
        return TrailerAnswer(status::kNoCard);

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
    return status::kAccessDenied;
}

ReaderProtocol::ReaderProtocol(std::string serial, std::string version)
    : serial_(std::move(serial)), version_(std::move(version)) {}

std::string ReaderProtocol::Answer(std::string_view command, MifareCard* card) const {
    const char letter = command.empty() ? '\0' : command.front();
    switch (letter) {
        case 'S':
        case 'V':
            if (command.size() != 1) {
                return std::string(1, letter) + std::string(status::kMalformed);
            }
            return std::string(1, letter) + (letter == 'S' ? serial_ : version_);
        case 'J':
        case 'K':
        case 'L':
        case 'M':
            return AnswerValueCommand(letter, command, card);
        case 'I':
            return AnswerTrailerCommand(command, card);
        default:
            return "?" + std::string(status::kUnknownCommand);
    }
}

}  // namespace torven::sim
