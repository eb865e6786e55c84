// The examinations of value and trailer responses on any response text and length, against a
// plain reading of the rules: a value answer is good exactly when the exchange succeeded, the
// length is 15, positions 3-4 are "00" and positions 5-12 are hex digits (fewer than eight only
// where a zero byte cut the text short), whose value (read here digit by digit) is the result; a
// trailer answer exactly when the length is 39, the status "00" and positions 17-36 the tail sent.
// Nothing may be read outside the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reader/commands.h"

namespace {

// Positions counted from 1; empty where the text ends first.
std::string_view At(std::string_view text, std::size_t first, std::size_t count) {
    return first - 1 < text.size() ? text.substr(first - 1, count) : std::string_view{};
}

bool HexField(std::string_view field, std::uint32_t& value) {
    if (field.empty() || field.size() > 8)
        return false;
    value = 0;
    for (char c : field) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return false;
        value = value << 4 | d;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const bool exchanged = data[0] & 1;
    const int rxLength = data[1];
    // A buffer of its own, so that the sanitizers see any read past its end.
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    using namespace torven;

    const auto value = ExamineValueResponse(exchanged, text, rxLength);
    const bool framed = exchanged && rxLength == kValueResponseLength && At(text, 3, 2) == "00";
    std::uint32_t expected = 0;
    const bool hex = HexField(At(text, 5, 8), expected);
    if ((value.check == ResponseCheck::Ok) != (framed && hex))
        abort();
    if (value.check == ResponseCheck::Ok && static_cast<std::uint32_t>(value.value) != expected)
        abort();
    if ((value.check == ResponseCheck::ValueNotHex) != (framed && !hex))
        abort();

    const std::string tail = MakeTrailerTail("3C9E51D7B284");
    const bool trailerGood = exchanged && rxLength == kTrailerResponseLength &&
                             At(text, 3, 2) == "00" && At(text, 17, 20) == tail;
    if ((ExamineTrailerResponse(exchanged, text, rxLength, tail).check == ResponseCheck::Ok) !=
        trailerGood) {
        abort();
    }
    return 0;
}
