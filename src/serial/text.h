// Small text tests the serial layer's names share.
#pragma once

#include <optional>
#include <string_view>

namespace torven {

// True when `text` starts with `prefix`, letters compared without regard to case (ASCII).
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The highest COM port number Windows gives.
inline constexpr int kLastComPort = 255;

// The COM port number that a name "COM<n>" (any case) stands for: n from 1 to 255, written without
// leading zeros, as Windows names its ports; nothing for any other name ("COM0", "COM007",
// "COM256", "COM3:").
std::optional<int> ComPortNumber(std::string_view name);

}  // namespace torven
