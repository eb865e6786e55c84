// Network device names: what is taken, what is refused and why.
#include <gtest/gtest.h>

#include "serial/network_device.h"

namespace torven {
namespace {

TEST(NetworkDevice, NamesAndTheirParts) {
    struct Case {
        const char* name;
        NetworkProtocol protocol;
        const char* host;
        std::uint16_t port;
        // Zero is free to mean "none" because a timeout of 0 is itself refused; the accepted range
        // starts at 1.
        int timeoutSeconds;  // 0: none given
    };
    const Case cases[] = {
        {"rfc2217://reader-2:4001", NetworkProtocol::Rfc2217, "reader-2", 4001, 0},
        {"socket://192.168.1.20:7000", NetworkProtocol::Raw, "192.168.1.20", 7000, 0},
        {"RFC2217://Reader.Lab.example:1", NetworkProtocol::Rfc2217, "Reader.Lab.example", 1, 0},
        {"socket://[::1]:65535", NetworkProtocol::Raw, "::1", 65535, 0},
        {"rfc2217://[fe80::1%eth0]:4001/", NetworkProtocol::Rfc2217, "fe80::1%eth0", 4001, 0},
        {"rfc2217://h:4001?logging=debug&ign_set_control&timeout=5", NetworkProtocol::Rfc2217, "h",
         4001, 5},
        {"socket://h:4001?logging=info", NetworkProtocol::Raw, "h", 4001, 0},
        // The limits of the open's bound: 1 and 60 seconds.
        {"rfc2217://h:4001?timeout=1", NetworkProtocol::Rfc2217, "h", 4001, 1},
        {"rfc2217://h:4001?timeout=60", NetworkProtocol::Rfc2217, "h", 4001, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(IsNetworkDeviceName(c.name));
        std::string error;
        const auto device = ParseNetworkDevice(c.name, error);
        // Must be an ASSERT: the lines below dereference the result. A failure here also ends the
        // test, so later rows do not run.
        ASSERT_TRUE(device) << error;
        EXPECT_EQ(device->protocol, c.protocol);
        EXPECT_EQ(device->host, c.host);
        EXPECT_EQ(device->port, c.port);
        // Checked in both directions, so a timeout that appears without being asked for fails as
        // well as one that gets lost.
        EXPECT_EQ(device->timeout.has_value(), c.timeoutSeconds != 0);
        if (device->timeout) {
            EXPECT_EQ(*device->timeout, std::chrono::seconds(c.timeoutSeconds));
        }
    }
}

TEST(NetworkDevice, MalformedNamesAreRefusedWithTheirReason) {
    // The second text need only occur somewhere in the error. The timeout 18446744073709551617 is
    // 2^64 + 1: arithmetic that wraps at 64 bits would turn it into 1, a valid timeout, so the row
    // proves that overflow is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"rfc2217://reader", "the port is missing"},
        {"rfc2217://:4001", "the host is missing"},
        {"socket://reader:0", "1 to 65535"},
        {"socket://reader:65536", "1 to 65535"},
        {"socket://reader:40x1", "1 to 65535"},
        {"socket://::1:4001", "not a host name"},
        {"socket://[::1]4001", "[ADDRESS]:PORT"},
        {"socket://[reader]:4001", "not an IPv6 address"},
        {"socket://read er:4001", "not a host name"},
        {"socket://$(reboot):4001", "not a host name"},
        {"socket://reader;rm:4001", "not a host name"},
        {"socket://reader:4001?timeout=5", "unknown option \"timeout=5\""},
        {"rfc2217://reader:4001?timeout=0", "1 to 60 seconds"},
        {"rfc2217://reader:4001?timeout=61", "1 to 60 seconds"},
        {"rfc2217://reader:4001?timeout=18446744073709551617", "1 to 60 seconds"},
        {"rfc2217://reader:4001?timeout=-1", "1 to 60 seconds"},
        {"rfc2217://reader:4001?timeout=", "1 to 60 seconds"},
        {"rfc2217://reader:4001?baudrate=9600", "unknown option"},
        {"socket://user@reader:4001", "\"user@reader\" is not a host name"},
        // A mistyped or unknown scheme is refused with the forms there are, never opened as a file.
        {"rfc217://reader:4001",
         "unknown scheme \"rfc217\" (a reader on the network is rfc2217://HOST:PORT or "
         "socket://HOST:PORT)"},
        {"tcp://h:1", "unknown scheme \"tcp\""},
        {"telnet+ssl://h:1", "unknown scheme \"telnet+ssl\""},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsNetworkDeviceName(name));
        std::string error;
        EXPECT_FALSE(ParseNetworkDevice(name, error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        // The whole text must match, not just the fragment, so both functions have to report the
        // same problem in the same words.
        EXPECT_EQ(DeviceNameProblem(name), error);
    }
    // Near misses that stay local paths: one slash after the colon, a slash before "://", an empty
    // scheme, and a scheme starting with a digit. For these the problem text is empty.
    for (const char* local : {"/dev/ttyUSB0", "COM3", "\\\\.\\COM12", "rfc2217:/x:1", "/tmp/a://b",
                              "://h:1", "1x://h:1"}) {
        EXPECT_FALSE(IsNetworkDeviceName(local)) << local;
        EXPECT_EQ(DeviceNameProblem(local), "") << local;
    }
}

// HOST:PORT alone, as the simulated reader's --listen takes it: port 0 (any free port) only where
// it is allowed.
TEST(NetworkDevice, HostAndPort) {
    struct Case {
        const char* text;
        // Passed on as the flag that lowers the smallest port from 1 to 0; the upper limit stays,
        // so 65536 is refused either way.
        bool anyPort;
        const char* host;  // nullptr: refused for `reason`
        std::uint16_t port;
        const char* reason;
    };
    const Case cases[] = {
        {"127.0.0.1:0", true, "127.0.0.1", 0, ""},
        {"[::1]:4001", true, "::1", 4001, ""},
        {"reader-2:65535", false, "reader-2", 65535, ""},
        {"127.0.0.1:0", false, nullptr, 0, "1 to 65535"},
        {"127.0.0.1:65536", true, nullptr, 0, "0 to 65535"},
        {"::1:0", true, nullptr, 0, "not a host name"},
        {"4001", true, nullptr, 0, "the port is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = ParseHostPort(c.text, c.anyPort, error);
        // Stops the test if a row meant to be refused is parsed, before its null host could be
        // compared below.
        ASSERT_EQ(parsed.has_value(), c.host != nullptr) << error;
        if (parsed) {
            EXPECT_EQ(parsed->host, c.host);
            EXPECT_EQ(parsed->port, c.port);
        } else {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

TEST(NetworkDevice, NamesAreWrittenAsTheyAreRead) {
    EXPECT_EQ(NetworkDeviceName(NetworkProtocol::Raw, "127.0.0.1", 4001),
              "socket://127.0.0.1:4001");
    // The brackets are added when writing, since the colons of the address would otherwise run
    // into the one before the port.
    EXPECT_EQ(NetworkDeviceName(NetworkProtocol::Rfc2217, "::1", 80), "rfc2217://[::1]:80");
    for (const char* name : {"socket://127.0.0.1:4001", "rfc2217://[::1]:80"}) {
        std::string error;
        const auto device = ParseNetworkDevice(name, error);
        ASSERT_TRUE(device) << error;
        // Only protocol, host and port are written back, so this round trip suits names without
        // options; a timeout would be dropped.
        EXPECT_EQ(NetworkDeviceName(device->protocol, device->host, device->port), name);
    }
}

}  // namespace
}  // namespace torven
