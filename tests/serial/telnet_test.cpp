// Telnet as a serial device server speaks it: the data in the stream however it is split, the
// commands consumed, and the client's side of the COM port control option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/telnet.h"

namespace torven::telnet {
namespace {

// Builds a byte string from numbers and text pieces.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) s.push_back(static_cast<char>(v));
    return s;
}

class RecordingEvents final : public DecoderEvents {
  public:
    std::vector<std::string> events;
    void OnOption(std::uint8_t verb, std::uint8_t option) override {
        events.push_back("option " + std::to_string(verb) + " " + std::to_string(option));
    }
    void OnSubnegotiation(std::string_view payload) override {
        events.push_back("sb " + std::string(payload));
    }
};

struct Decoded {
    std::string data;
    std::vector<std::string> events;
};

// Decodes `stream` fed in the pieces that start at `cuts`.
Decoded Decode(const std::string& stream, const std::vector<std::size_t>& cuts) {
    Decoder decoder;
    RecordingEvents events;
    Decoded out;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        decoder.Feed(std::string_view(stream).substr(from, to - from), out.data, events);
        from = to;
    }
    out.events = events.events;
    return out;
}

TEST(TelnetDecoder, DataAndCommandsHoweverTheStreamIsSplit) {
    struct Case {
        const char* name;
        std::string stream;
        std::string data;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"plain data", "\x02SSIM0015032\r", "\x02SSIM0015032\r", {}},
        {"a doubled 0xFF is one data byte",
         Bytes({0x02, 'S', 255, 255, 'x', 0x0D}),
         Bytes({0x02, 'S', 255, 'x', 0x0D}),
         {}},
        {"option commands between data bytes",
         Bytes({'a', 255, 253, 44, 'b', 255, 251, 0, 'c'}),
         "abc",
         {"option 253 44", "option 251 0"}},
        {"a subnegotiation with a doubled 0xFF in it",
         Bytes({'a', 255, 250, 44, 101, 0, 255, 255, 0, 1, 255, 240, 'b'}),
         "ab",
         {"sb " + Bytes({44, 101, 0, 255, 0, 1})}},
        {"NOP, GA, DM and a stray SE are consumed",
         Bytes({'a', 255, 241, 'b', 255, 249, 255, 242, 255, 240, 'c'}),
         "abc",
         {}},
        {"a subnegotiation ended by another command",
         Bytes({255, 250, 44, 107, 0, 255, 253, 3, 'd'}),
         "d",
         {"sb " + Bytes({44, 107, 0}), "option 253 3"}},
        {"CR and NUL pass as data",
         Bytes({0x0D, 0x00, 0x0D, 0x0A}),
         Bytes({0x0D, 0x00, 0x0D, 0x0A}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::size_t>> splits = {{}};
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < c.stream.size(); ++i) {
            splits.push_back({i});
            everyByte.push_back(i);
        }
        splits.push_back(everyByte);
        for (const auto& cuts : splits) {
            const Decoded d = Decode(c.stream, cuts);
            EXPECT_EQ(d.data, c.data) << cuts.size() << " cuts";
            EXPECT_EQ(d.events, c.events) << cuts.size() << " cuts";
        }
    }
}

TEST(TelnetDecoder, AnOverlongSubnegotiationIsCutAndConsumed) {
    std::string stream = Bytes({255, 250, 44, 110});
    stream += std::string(1000, 'x');
    stream += Bytes({255, 240}) + "data";
    const Decoded d = Decode(stream, {});
    EXPECT_EQ(d.data, "data");
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].size(), 3 + kMaxSubnegotiation);
}

TEST(TelnetEscape, EveryFFIsDoubled) {
    std::string out;
    AppendEscaped(out, Bytes({1, 255, 'J', 255, 255, 0x0D}));
    EXPECT_EQ(out, Bytes({1, 255, 255, 'J', 255, 255, 255, 255, 0x0D}));
}

std::string SubCommand(int command, std::string value) {
    return Bytes({255, 250, 44, command}) + value + Bytes({255, 240});
}

TEST(ComPortClient, SetsTheLineOnceTheServerTakesTheOption) {
    ComPortClient client(LineSettings{});
    EXPECT_EQ(client.Start(),
              Bytes({255, 251, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
    EXPECT_FALSE(client.Settled());
    // The server's answers to our requests get no answer; its own requests get one each.
    client.OnOption(kDo, kOptionComPort);
    client.OnOption(kDo, kOptionBinary);
    client.OnOption(kWill, kOptionBinary);
    client.OnOption(kWill, kOptionEcho);
    client.OnOption(kDo, 24);  // terminal type
    client.OnOption(kDont, kOptionEcho);
    const std::string settings = SubCommand(1, Bytes({0, 1, 0xC2, 0})) + SubCommand(2, "\x08") +
                                 SubCommand(3, "\x01") + SubCommand(4, "\x01") +
                                 SubCommand(12, "\x03");
    EXPECT_EQ(client.TakeOutput(), settings + Bytes({255, 254, 1, 255, 252, 24}));
    EXPECT_EQ(ComPortSettings(LineSettings{}), settings);
    // The acknowledgements, in any order, among the server's notifications.
    for (const int reply : {107, 112, 101, 102, 103}) {
        EXPECT_FALSE(client.Ready());
        client.OnSubnegotiation(Bytes({44, reply, 0}));
    }
    EXPECT_FALSE(client.Ready());
    client.OnSubnegotiation(Bytes({44, 104, 1}));
    EXPECT_TRUE(client.Ready());
    EXPECT_TRUE(client.Settled());
    // Repeated requests change nothing and get no answer.
    client.OnOption(kDo, kOptionComPort);
    client.OnOption(kWill, kOptionBinary);
    EXPECT_EQ(client.TakeOutput(), "");
}

TEST(ComPortClient, OtherLineSettingsAndAnFFInTheBaudRate) {
    LineSettings line;
    line.baud = 0x0001FF00;
    line.parity = Parity::Even;
    line.dataBits = 7;
    line.stopBits = StopBits::Two;
    EXPECT_EQ(ComPortSettings(line), SubCommand(1, Bytes({0, 1, 255, 255, 0})) +
                                         SubCommand(2, "\x07") + SubCommand(3, "\x03") +
                                         SubCommand(4, "\x02") + SubCommand(12, "\x03"));
}

TEST(ComPortClient, AServerThatDeclinesTheOptionIsUsedAsItIs) {
    ComPortClient client(LineSettings{});
    client.Start();
    client.OnOption(kDont, kOptionComPort);
    EXPECT_TRUE(client.Declined());
    EXPECT_TRUE(client.Settled());
    EXPECT_FALSE(client.Ready());
    EXPECT_EQ(client.TakeOutput(), "");  // no settings, no answer to the refusal
}

TEST(ComPortClient, WithoutLineSettingsTheOptionIsNotAskedFor) {
    ComPortClient client(std::nullopt);
    EXPECT_TRUE(client.Settled());
    EXPECT_EQ(client.Start(), Bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
    client.OnOption(kDo, kOptionComPort);
    EXPECT_EQ(client.TakeOutput(), Bytes({255, 252, 44}));
}

}  // namespace
}  // namespace torven::telnet
