// The ports command of the command line on Wine's registry and COM ports, run in-process: a
// mapping is stored for the user, also where the machine's settings may not be written, and both
// the list and --port follow it.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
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
    const struct {
        std::string port;
        std::string device;
        std::string shown;  // what the port now names
        bool there;
    } maps[] = {
        {"13", "rfc2217://reader-2:4001", "rfc2217://reader-2:4001", false},
        {"14", "com" + missing, "\\\\.\\COM" + missing, false},
        {"15", "COM" + normal, "\\\\.\\COM" + normal, true},
        {"16", "\\\\.\\COM" + normal, "\\\\.\\COM" + normal, true},
    };
    for (const auto& m : maps) {
        SCOPED_TRACE(m.device);
        const Outcome r = RunCli({"ports", "map", m.port, m.device});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "COM" + m.port + " = " + m.shown + "\n");
        EXPECT_EQ(r.err.find("is not there now") != std::string::npos, !m.there) << r.err;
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
        {13, {"COM13", "rfc2217://reader-2:4001", "absent", "(mapped)"}},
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

}  // namespace
}  // namespace torven
