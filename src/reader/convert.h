// Integer text conversion and hexadecimal formatting with the rules the tool relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torven {

// Converts a text to a signed 32-bit integer:
//  - leading spaces (only the space character) are skipped;
//  - then exactly one of: a sign "-" or "+" and decimal digits; a hex prefix "$", "x", "X", "0x"
//    or "0X" and hex digits; or decimal digits ("08" is 8); nothing may follow;
//  - decimal values must lie in -2147483648..2147483647; hex values in 0..FFFFFFFF (at most eight
//    significant digits), read as a 32-bit two's-complement pattern.
// Returns nothing for any other text.
std::optional<std::int32_t> StrToInt(std::string_view text);

// The message of a failed conversion: "'<text>' is not a valid integer value".
std::string InvalidIntegerMessage(std::string_view text);

// The value's 32-bit pattern as uppercase hex digits, padded with "0" to `width` and never cut.
std::string IntToHex(std::int32_t value, int width);

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);

// True when `text` is exactly `digits` hexadecimal digits (either case).
bool IsHexDigits(std::string_view text, std::size_t digits);

}  // namespace torven
