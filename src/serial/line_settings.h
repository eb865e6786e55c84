// Line settings in the "baud,parity,data,stop" text form of a COM port's mode ("115200,n,8,1").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torven {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OnePointFive, Two };

struct LineSettings {
    unsigned baud = 115200;
    Parity parity = Parity::None;
    unsigned dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Parses "baud[,parity[,data[,stop]]]": baud a positive decimal number; parity one of n, o, e,
// m, s (either case); data bits 5 to 8; stop bits 1, 1.5 or 2. Spaces around the fields are
// allowed. Fields left out keep the defaults above. Returns nothing for any other text.
std::optional<LineSettings> ParseLineSettings(std::string_view text);

// The settings as that text: "115200,n,8,1".
std::string LineSettingsText(const LineSettings& settings);

}  // namespace torven
