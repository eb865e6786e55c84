// The order of serial device names, shared by every platform's device list.
#include <string_view>

#include "serial/device_list.h"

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

}  // namespace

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
