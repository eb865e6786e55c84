// The serial device list of the Windows build under Wine. The harness enters the NORMAL reader's
// port among the system's serial ports; the MISSING number has no port behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "serial/device_list.h"
#include "windows_test_support.h"

namespace torven {
namespace {

// The number of the COM port the harness gave to `role`, as text.
std::string ComNumber(const char* role) {
    return std::to_string(test::Com(role));
}

TEST(WindowsDeviceList, ListsTheSystemsPortsWithTheReaderAndWithoutTheMissingOne) {
    const std::vector<SerialDeviceInfo> devices = ListSerialDevices();
    std::string names;
    for (const auto& d : devices) names += " " + d.device + "=" + d.description;
    SCOPED_TRACE("listed:" + names);

    auto listed = [&devices](const std::string& name) {
        return std::any_of(devices.begin(), devices.end(),
                           [&name](const auto& d) { return d.device == name; });
    };
    EXPECT_TRUE(listed("COM" + ComNumber("NORMAL")));
    EXPECT_FALSE(listed("COM" + ComNumber("MISSING")));
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return SerialDeviceNameLess(a.device, b.device);
    }));
    for (const auto& d : devices) {
        EXPECT_TRUE(SerialDevicePresent(d.device)) << d.device;
        EXPECT_NE(d.description, "") << d.device;
    }
}

TEST(WindowsDeviceList, PresentTakesTheComNamesTheSystemKnows) {
    const std::string normal = ComNumber("NORMAL");
    const std::string missing = ComNumber("MISSING");
    const std::pair<std::string, bool> cases[] = {
        {"COM" + normal, true},
        {"\\\\.\\COM" + normal, true},
        {"com" + normal, true},
        {"COM" + missing, false},
        {"\\\\.\\COM" + missing, false},
        {"COM0", false},
        {"COM256", false},
        // Names the system knows that are no COM ports.
        {"C:", false},
        {"NUL", false},
        {"", false},
    };
    for (const auto& [path, present] : cases) EXPECT_EQ(SerialDevicePresent(path), present) << path;
}

}  // namespace
}  // namespace torven
