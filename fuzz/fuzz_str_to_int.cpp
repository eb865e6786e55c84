// The integer text conversion against a plain reference: every text it accepts must follow the
// rules (spaces, sign or hex prefix, digits, range), with the same value; every text the
// reference accepts must be accepted. Hex formatting must round-trip.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "reader/convert.h"

namespace {

std::optional<std::int64_t> Reference(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    t.remove_prefix(i);
    bool negative = false, hex = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    } else if (!t.empty() && (t[0] == '$' || t[0] == 'x' || t[0] == 'X')) {
        hex = true;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        t.remove_prefix(2);
    }
    if (t.empty())
        return std::nullopt;
    // Leading zeros never count; the rest must fit.
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    if (t.size() > (hex ? 8u : 10u))
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * (hex ? 16 : 10) + d;
    }
    if (hex)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = torven::StrToInt(text);
    const auto expected = Reference(text);
    if (value.has_value() != expected.has_value())
        abort();
    if (value && *value != *expected)
        abort();
    if (value) {
        const std::string hex = torven::IntToHex(*value, 8);
        if (hex.size() != 8 || torven::StrToInt("$" + hex) != value)
            abort();
    }
    return 0;
}
