// The examinations of value and trailer responses on any response text and length: a success
// needs status "00" at positions 3-4 and the right length; a decoded value must be the value of
// the eight characters at positions 5-12; nothing reads outside the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reader/commands.h"
#include "reader/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool exchanged = data[0] & 1;
    const int rxLength = data[1];
    // Copy to a buffer of its own so that the sanitizers see any read past its end.
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    using namespace torven;

    const auto value = ExamineValueResponse(exchanged, text, rxLength);
    if (value.check == ResponseCheck::Ok || value.check == ResponseCheck::ValueNotHex) {
        if (!exchanged || rxLength != kValueResponseLength || text.substr(2, 2) != "00") abort();
    }
    if (value.check == ResponseCheck::Ok) {
        if (StrToInt("0x" + std::string(ResponseField(text, 5, 8))) != value.value) abort();
    }
    const std::string tail = MakeTrailerTail("3C9E51D7B284");
    if (ExamineTrailerResponse(exchanged, text, rxLength, tail) == ResponseCheck::Ok) {
        if (!exchanged || rxLength != kTrailerResponseLength || text.substr(2, 2) != "00" ||
            text.substr(16, 20) != tail) {
            abort();
        }
    }
    return 0;
}
