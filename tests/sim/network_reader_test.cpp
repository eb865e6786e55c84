// The simulated reader on TCP over real sockets on loopback: reached by the tool's serial link as
// socket://, on an IPv4 address, a name and an IPv6 address; one client at a time; and a client
// that goes away in the middle of an answer leaves the reader to the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "serial/frame.h"
#include "serial/link.h"
#include "serial/network_device.h"
#include "serial/socket.h"
#include "sim/network_reader.h"

namespace torven::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous limits for a loaded machine: they bound waits, they never judge speed.
constexpr auto kAnswerWait = 5s;

const std::string kSerialAnswer = EncodeResponseFrame("S" + std::string(kDefaultSerial));
const std::string kVersionAnswer = EncodeResponseFrame("V" + std::string(kDefaultVersion));

// The tool's link, every port number opening `url`.
std::unique_ptr<SerialLink> ToolLink(const std::string& url) {
    LinkHooks hooks;
    hooks.devicePath = [url](int) { return url; };
    return std::make_unique<SerialLink>(std::move(hooks));
}

// A plain TCP client of the reader at `url`.
class Client {
  public:
    explicit Client(const std::string& url) {
        std::string error;
        const auto device = ParseNetworkDevice(url, error);
        EXPECT_TRUE(device) << error;
        if (device) {
            EXPECT_EQ(
                connection_.Connect(device->host, device->port, kAnswerWait, [] { return true; }),
                PortError::None)
                << connection_.LastOsMessage();
        }
    }

    bool Send(const std::string& command) {
        const std::string frame = EncodeRequestFrame(command);
        return connection_.Send(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                frame.size()) == PortError::None;
    }

    // What comes until `count` bytes are there, the connection ends or `wait` passes; `lost`
    // tells whether the connection ended.
    std::string Read(std::size_t count, bool& lost, std::chrono::milliseconds wait = kAnswerWait) {
        std::string out;
        lost = false;
        const auto deadline = Clock::now() + wait;
        while (out.size() < count && !lost && Clock::now() < deadline) {
            std::uint8_t buffer[64];
            std::size_t n = 0;
            const ReadResult r =
                connection_.Receive(buffer, std::min(sizeof buffer, count - out.size()), n, 10ms);
            out.append(reinterpret_cast<const char*>(buffer), n);
            lost = r == ReadResult::DeviceLost;
        }
        return out;
    }
    std::string Read(std::size_t count) {
        bool lost = false;
        return Read(count, lost);
    }

    void Close() { connection_.Close(); }

  private:
    TcpConnection connection_;
};

// Started on `host`, a free port; the URL names the address it listens on.
TEST(NetworkReader, ListensOnAnAddressOrANameAndTheToolReachesIt) {
    const std::pair<const char*, const char*> hosts[] = {
        {"127.0.0.1", R"(socket://127\.0\.0\.1:[1-9][0-9]*)"},
        {"localhost", R"(socket://(127\.0\.0\.1|\[::1\]):[1-9][0-9]*)"},
        {"::1", R"(socket://\[::1\]:[1-9][0-9]*)"},
    };
    for (const auto& [host, url] : hosts) {
        SCOPED_TRACE(host);
        NetworkReader reader(host, 0);
        std::string error;
        ASSERT_TRUE(reader.Start(&error)) << error;
        EXPECT_TRUE(std::regex_match(reader.Url(), std::regex(url))) << reader.Url();
        const auto link = ToolLink(reader.Url());
        ASSERT_TRUE(link->OpenCommPort(1, "115200,n,8,1")) << link->LastOsMessage();
        ASSERT_TRUE(link->TransactFrame("S"));
        EXPECT_EQ(link->ResponseText(), kSerialAnswer);
        reader.Stop();
        EXPECT_EQ(reader.Url(), "");
        EXPECT_FALSE(reader.Running());
    }
}

// A second client while one is served is accepted and closed at once, its request never
// handled; the first goes on, and once it has left the next client is served.
TEST(NetworkReader, OneClientAtATime) {
    NetworkReader reader("127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(reader.Start(&error)) << error;
    const auto first = ToolLink(reader.Url());
    ASSERT_TRUE(first->OpenCommPort(1, "115200,n,8,1")) << first->LastOsMessage();
    ASSERT_TRUE(first->TransactFrame("S"));

    Client second(reader.Url());
    ASSERT_TRUE(second.Send("Q"));
    bool lost = false;
    EXPECT_EQ(second.Read(1, lost), "");
    EXPECT_TRUE(lost);

    ASSERT_TRUE(first->TransactFrame("V"));
    EXPECT_EQ(first->ResponseText(), kVersionAnswer);
    EXPECT_EQ(reader.Commands(), (std::vector<std::string>{"S", "V"}));

    first->CloseCommPort();
    Client next(reader.Url());
    ASSERT_TRUE(next.Send("S"));
    EXPECT_EQ(next.Read(kSerialAnswer.size()), kSerialAnswer);
}

// The first client leaves after the first byte of an answer that would take 12 s; the reader
// gives the rest up and serves the client waiting behind it, which gets its own answer alone.
TEST(NetworkReader, AClientThatGoesAwayMidAnswerLeavesTheReaderToTheNext) {
    NetworkReader reader("127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(reader.Start(&error)) << error;
    reader.SetFault(*ParseFault("split=1000"));
    Client leaving(reader.Url());
    ASSERT_TRUE(leaving.Send("S"));
    ASSERT_EQ(leaving.Read(1), "\x02");
    leaving.Close();
    reader.SetFault({});

    Client next(reader.Url());
    ASSERT_TRUE(next.Send("V"));
    // Well before the rest of the first answer would have gone out.
    bool lost = false;
    EXPECT_EQ(next.Read(kVersionAnswer.size(), lost, 8s), kVersionAnswer);
    EXPECT_FALSE(lost);
    EXPECT_EQ(reader.Commands(), (std::vector<std::string>{"S", "V"}));
}

}  // namespace
}  // namespace torven::sim
