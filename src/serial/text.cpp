/*
 * Compares text prefixes without regard to case and, on top of that test, parses strict COM port
 * names into numbers.
 */
#include "serial/text.h"

#include <algorithm>
#include <cctype>

namespace torven {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values, which a plain char may hold, hence
               // the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::optional<int> ComPortNumber(std::string_view name) {
    constexpr std::string_view kCom = "COM";
    if (!StartsWithNoCase(name, kCom))
        return std::nullopt;
    const std::string_view digits = name.substr(kCom.size());
    // At most three digits pass, so the sum below cannot exceed 999; "256" gets through here and
    // fails the range check.
    if (digits.empty() || digits.size() > 3 || digits.front() == '0')
        return std::nullopt;
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number > kLastComPort)
        return std::nullopt;
    return number;
}

}  // namespace torven
