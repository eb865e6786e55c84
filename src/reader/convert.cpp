/*
 * Converts between text and 32-bit integers without exceptions or locale. StrToInt strips spaces
 * and picks the base from the first characters, then hands the remaining digits to ParseHex or
 * ParseDecimal, which reject an empty run, a foreign character or a value out of range.
 * HexDigitValue is the single test of a hex digit, shared by parsing and IsHexDigits.
 */
#include "reader/convert.h"

namespace torven {
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

std::optional<std::int32_t> ParseHex(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    int significant = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        // Leading zeros do not count, so "0000000001" passes although it has ten digits.
        if (significant > 0 || d != 0)
            ++significant;
        // Eight significant digits fill 32 bits; stopping here keeps the cast below from cutting
        // anything off.
        if (significant > 8)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::string_view digits, bool negative) {
    if (digits.empty())
        return std::nullopt;
    // The negative range reaches one further: "-2147483648" converts, "2147483648" does not.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit also keeps a long text from overflowing the 64-bit value.
        if (value > limit)
            return std::nullopt;
    }
    // Negated in 64 bits, since 2147483648 does not fit a signed 32-bit integer.
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(signedValue);
}

}  // namespace

std::optional<std::int32_t> StrToInt(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    switch (text.front()) {
        case '-':
            // Only decimal digits may follow a sign, so "-0x10" and "-$10" fail at their prefix.
            return ParseDecimal(text.substr(1), true);
        case '+':
            return ParseDecimal(text.substr(1), false);
        case '$':
        case 'x':
        case 'X':
            return ParseHex(text.substr(1));
        default:
            break;
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseHex(text.substr(2));
    }
    return ParseDecimal(text, false);
}

std::string InvalidIntegerMessage(std::string_view text) {
    std::string message = "'";
    message.append(text);
    message.append("' is not a valid integer value");
    return message;
}

std::string IntToHex(std::int32_t value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Unsigned, so the shift brings in zeros and the loop ends for negative values too; -1 gives
    // "FFFFFFFF".
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    std::string digits;
    // Runs at least once, so zero yields "0" before padding.
    do {
        digits.insert(digits.begin(), kDigits[bits & 0x0F]);
        bits >>= 4;
    } while (bits != 0);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return digits;
}

bool IsHexDigits(std::string_view text, std::size_t digits) {
    if (text.size() != digits)
        return false;
    for (char c : text) {
        if (HexDigitValue(c) < 0)
            return false;
    }
    return true;
}

}  // namespace torven
