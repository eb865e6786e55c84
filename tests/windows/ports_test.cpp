// The ports command of the command line on Wine's registry, COM ports and device information, run
// in-process: a mapping is stored for the user, also where the machine's settings may not be
// written, and both the list and --port follow it; the serial devices present come with the
// friendly names and USB ids the system has for them.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "serial/device_list.h"
#include "windows_test_support.h"

namespace torven {
namespace {

using test::Com;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome RunCli(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::Run(args, in, out, err);
    return {status, out.str(), err.str()};
}

// The words of the line of COM port `port` in the list `list`.
std::vector<std::string> LineOf(const std::string& list, int port) {
    std::istringstream lines(list);
    const std::string start = "COM" + std::to_string(port) + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) != 0)
            continue;
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        return words;
    }
    return {};
}

class WindowsPorts : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::RemoveVendorKeys()); }
    void TearDown() override { test::RemoveVendorKeys(); }
};

TEST_F(WindowsPorts, MapIsStoredForTheUserAndFollowedByTheListAndPort) {
    // The machine's key as a user without administrator rights finds it.
    ASSERT_NO_FATAL_FAILURE(test::StoreValue("KeyA", REG_SZ, test::Text("A0A1A2A3A4A5")));
    test::ReadOnlyStoreKey readOnly(test::kMachine);

    const std::string normal = std::to_string(Com("NORMAL"));
    const std::string missing = std::to_string(Com("MISSING"));
    // Whether a network server is there is none of the mapping's business: not asked here.
    const struct {
        std::string port;
        std::string device;
        std::string shown;  // what the port now names
        std::optional<bool> there;
    } maps[] = {
        {"13", "rfc2217://reader-2:4001", "rfc2217://reader-2:4001", std::nullopt},
        {"14", "com" + missing, "\\\\.\\COM" + missing, false},
        {"15", "COM" + normal, "\\\\.\\COM" + normal, true},
        {"16", "\\\\.\\COM" + normal, "\\\\.\\COM" + normal, true},
    };
    for (const auto& m : maps) {
        SCOPED_TRACE(m.device);
        const Outcome r = RunCli({"ports", "map", m.port, m.device});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "COM" + m.port + " = " + m.shown + "\n");
        if (m.there) {
            EXPECT_EQ(r.err.find("is not there now") != std::string::npos, !*m.there) << r.err;
        }
        const auto stored = test::ReadValue(("COM" + m.port).c_str(), test::kUser, "Ports");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->data, test::Text(m.device));
    }
    EXPECT_FALSE(test::KeyExists(test::kMachine, test::kMachine.StoreKey("Ports")));

    const Outcome list = RunCli({"ports"});
    ASSERT_EQ(list.status, 0);
    using Words = std::vector<std::string>;
    const struct {
        int port;
        Words words;
    } lines[] = {
        {14, {"COM14", "\\\\.\\COM" + missing, "absent", "(mapped)"}},
        {15, {"COM15", "\\\\.\\COM" + normal, "present", "(mapped)"}},
        {Com("NORMAL"), {"COM" + normal, "\\\\.\\COM" + normal, "present"}},
        {17, {"COM17", "\\\\.\\COM17", "absent"}},
    };
    for (const auto& l : lines) EXPECT_EQ(LineOf(list.out, l.port), l.words) << list.out;

    const auto json = nlohmann::json::parse(RunCli({"--json", "ports"}).out);
    EXPECT_EQ(json["ports"][12]["device"], "rfc2217://reader-2:4001");
    EXPECT_EQ(json["ports"][12]["mapped"], true);
    EXPECT_EQ(json["ports"][14]["present"], true);
    EXPECT_EQ(json["ports"][16]["mapped"], false);

    // --port opens what the port is mapped to.
    const Outcome link = RunCli({"--port", "14", "link"});
    EXPECT_EQ(link.status, 3);
    EXPECT_NE(link.err.find("COM14 (\\\\.\\COM" + missing + ") cannot be opened"),
              std::string::npos)
        << link.err;

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"ports", "map", "0", "COM3"},
          std::vector<std::string>{"ports", "map", "256", "COM3"},
          std::vector<std::string>{"ports", "map", "3", ""}}) {
        EXPECT_EQ(RunCli(bad).status, 2) << bad[2];
    }
    EXPECT_FALSE(test::ReadValue("COM3", test::kUser, "Ports").has_value());
}

// The NORMAL reader's port is one that Wine sets up, listed by the serial map alone: without a
// friendly name or USB ids. Entered among the system's devices as a USB adapter's port, it is
// listed once, with the adapter's friendly name and USB ids; a printer port of the same class is
// no serial device.
TEST_F(WindowsPorts, ListsThePortsAmongTheSystemsDevicesWithTheirNames) {
    const std::string normal = "COM" + std::to_string(Com("NORMAL"));
    const auto entries = [&normal] {
        std::vector<SerialDeviceInfo> found;
        for (const SerialDeviceInfo& d : ListSerialDevices()) {
            if (d.device == normal || d.device == "LPT1")
                found.push_back(d);
        }
        return found;
    };
    std::vector<SerialDeviceInfo> before = entries();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].friendlyName, "");
    EXPECT_EQ(before[0].usbVendorId, "");
    const std::string objectName = before[0].description;
    EXPECT_NE(objectName, "");

    const std::string name = "USB-SERIAL CH340 (" + normal + ")";
    test::PortDevice adapter(normal, name,
                             std::string("USB\\VID_1A86&PID_7523&REV_0264") + '\0' +
                                 "USB\\VID_1A86&PID_7523" + '\0');
    test::PortDevice printer("LPT1", "Printer Port (LPT1)", std::string("ACPI\\PNP0400") + '\0');
    const std::vector<SerialDeviceInfo> after = entries();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].friendlyName, name);
    EXPECT_EQ(after[0].usbVendorId, "1a86");
    EXPECT_EQ(after[0].usbProductId, "7523");
    EXPECT_EQ(after[0].description, objectName);

    const Outcome list = RunCli({"ports"});
    EXPECT_NE(list.out.find("\n" + normal + "  " + name + "  " + objectName + "  USB 1a86:7523\n"),
              std::string::npos)
        << list.out;
    const auto json = nlohmann::json::parse(RunCli({"--json", "ports"}).out);
    bool listed = false;
    for (const auto& d : json["devices"]) {
        if (d["device"] != normal)
            continue;
        listed = true;
        EXPECT_EQ(d["friendly_name"], name);
        EXPECT_EQ(d["usb_vendor_id"], "1a86");
        EXPECT_EQ(d["usb_product_id"], "7523");
    }
    EXPECT_TRUE(listed) << json.dump();
}

}  // namespace
}  // namespace torven
