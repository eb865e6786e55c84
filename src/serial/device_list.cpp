// The order of serial device names and the reading of a hardware id, shared by every platform's
// device list.
#include <cctype>
#include <string_view>

#include "serial/device_list.h"
#include "serial/text.h"

namespace torven {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The run of digits that starts at `at`, without its leading zeros; `at` moves past the run.
std::string_view DigitRun(const std::string& s, std::size_t& at) {
    const std::size_t begin = at;
    while (at < s.size() && IsDigit(s[at])) ++at;
    std::string_view run(s.data() + begin, at - begin);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    return run;
}

// Four hex digits at `at` of `text`, in lower case; nothing when there are not four.
std::optional<std::string> HexQuad(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    std::string quad;
    for (char c : text.substr(at, 4)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        quad.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return quad;
}

}  // namespace

std::optional<UsbIds> UsbIdsOfHardwareId(std::string_view hardwareId) {
    constexpr std::string_view kVendor = "VID_";
    constexpr std::string_view kProduct = "&PID_";
    for (std::size_t at = 0; at < hardwareId.size(); ++at) {
        // Where the id is one of its own parts: at its start or after a separator.
        if (at > 0 && hardwareId[at - 1] != '\\' && hardwareId[at - 1] != '&')
            continue;
        if (!StartsWithNoCase(hardwareId.substr(at), kVendor))
            continue;
        const std::size_t productAt = at + kVendor.size() + 4;
        const auto vendor = HexQuad(hardwareId, at + kVendor.size());
        if (!vendor ||
            !StartsWithNoCase(hardwareId.substr(productAt), kProduct))
            continue;
        const std::size_t end = productAt + kProduct.size() + 4;
        const auto product = HexQuad(hardwareId, productAt + kProduct.size());
        if (!product ||
            (end < hardwareId.size() && hardwareId[end] != '&' && hardwareId[end] != '\\')) {
            continue;
        }
        return UsbIds{*vendor, *product};
    }
    return std::nullopt;
}

bool SerialDeviceNameLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const std::string_view x = DigitRun(a, i);
            const std::string_view y = DigitRun(b, j);
            // Without leading zeros the longer run is the larger number.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        } else {
            ++i;
            ++j;
        }
    }
    const bool aEnded = i == a.size();
    const bool bEnded = j == b.size();
    if (aEnded != bEnded)
        return aEnded;
    // Names that differ only in leading zeros keep a fixed order between them.
    return a < b;
}

}  // namespace torven
