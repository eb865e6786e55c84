// The simulated reader's command handling on any sequence of command texts (split at '\n'):
// a command that is not well-formed never changes the card, every answer can be framed, and the
// answers of the card commands have their fixed lengths.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/card.h"
#include "sim/reader_protocol.h"

namespace {

bool AllHex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Well-formed by the command layouts: letter, "60", then hex fields of the fixed length.
bool WellFormed(std::string_view c) {
    if (c == "S" || c == "V")
        return true;
    if (c.size() < 3 || c.substr(1, 2) != "60" || !AllHex(c.substr(3)))
        return false;
    switch (c[0]) {
        case 'J':
            return c.size() == 17;
        case 'K':
        case 'L':
        case 'M':
            return c.size() == 25;
        case 'I':
            return c.size() == 49;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torven::sim;
    static const ReaderProtocol protocol;
    MifareCard card;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 8 && !input.empty(); ++i) {
        const auto end = input.find('\n');
        const std::string_view command = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);

        const MifareCard before = card;
        const std::string answer = protocol.Answer(command, &card);
        if (answer.empty())
            abort();
        for (char c : answer) {
            if (c == '\0' || c == '\x02' || c == '\r')
                abort();
        }
        if (!WellFormed(command) && !(card == before))
            abort();
        if (WellFormed(command)) {
            const char letter = command[0];
            const std::size_t expected = letter == 'S'   ? 9
                                         : letter == 'V' ? 17
                                         : letter == 'I' ? 35
                                                         : 11;
            if (answer.size() != expected)
                abort();
            if (letter != 'S' && letter != 'V' && answer.substr(1, 2) != "00" && letter != 'I' &&
                !(card == before)) {
                abort();  // a refused value command leaves the card as it was
            }
        }
    }
    // Also with no card on the reader.
    if (protocol.Answer("J603C9E51D7B28405", nullptr).substr(1, 2) == "00")
        abort();
    return 0;
}
