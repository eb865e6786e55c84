/*
 * Converts line settings between text and the typed struct. Parsing splits the text at commas into
 * trimmed views, then checks the fields from left to right over a struct that starts with the
 * defaults. One bad field rejects the whole text, so a caller never gets half-parsed settings.
 */
#include "serial/line_settings.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace torven {
namespace {

// Strips spaces only; a tab stays in the field and makes it invalid.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Returns at least one field, even for empty text, which lets the parser read fields[0] unchecked.
// The views point into `text`. A trailing comma adds an empty field, so "9600," is rejected rather
// than given default parity.
std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = text.find(',');
        fields.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return fields;
}

}  // namespace

std::optional<LineSettings> ParseLineSettings(std::string_view text) {
    const auto fields = SplitFields(text);
    if (fields.size() > 4)
        return std::nullopt;
    LineSettings s;

    unsigned baud = 0;
    const auto baudText = fields[0];
    // from_chars stops at the first non-digit, so `end` must reach the end of the field: "9600x"
    // fails there, and a number too large for unsigned fails through `ec`.
    auto [end, ec] = std::from_chars(baudText.data(), baudText.data() + baudText.size(), baud);
    if (baudText.empty() || ec != std::errc{} || end != baudText.data() + baudText.size() ||
        baud == 0) {
        return std::nullopt;
    }
    s.baud = baud;

    if (fields.size() > 1) {
        if (fields[1].size() != 1)
            return std::nullopt;
        // The cast keeps a negative char out of tolower, where it would be undefined.
        switch (std::tolower(static_cast<unsigned char>(fields[1][0]))) {
            case 'n':
                s.parity = Parity::None;
                break;
            case 'o':
                s.parity = Parity::Odd;
                break;
            case 'e':
                s.parity = Parity::Even;
                break;
            case 'm':
                s.parity = Parity::Mark;
                break;
            case 's':
                s.parity = Parity::Space;
                break;
            default:
                return std::nullopt;
        }
    }
    if (fields.size() > 2) {
        if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8')
            return std::nullopt;
        s.dataBits = static_cast<unsigned>(fields[2][0] - '0');
    }
    if (fields.size() > 3) {
        if (fields[3] == "1") {
            s.stopBits = StopBits::One;
        } else if (fields[3] == "1.5") {
            s.stopBits = StopBits::OnePointFive;
        } else if (fields[3] == "2") {
            s.stopBits = StopBits::Two;
        } else {
            return std::nullopt;
        }
    }
    return s;
}

std::string LineSettingsText(const LineSettings& settings) {
    // Both tables are indexed by enum value, so their order must match Parity and StopBits:
    // Parity::Even is 2 and gives 'e'.
    static constexpr char kParity[] = {'n', 'o', 'e', 'm', 's'};
    static constexpr const char* kStop[] = {"1", "1.5", "2"};
    return std::to_string(settings.baud) + "," + kParity[static_cast<int>(settings.parity)] + "," +
           std::to_string(settings.dataBits) + "," + kStop[static_cast<int>(settings.stopBits)];
}

}  // namespace torven
