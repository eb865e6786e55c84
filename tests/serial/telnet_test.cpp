// Telnet as a serial device server speaks it: the data in the stream however it is split, the
// commands consumed, and the client's side of the COM port control option.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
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
    for (const std::string& reply :
         {Bytes({44, 107, 0}), Bytes({44, 112, 3}), Bytes({44, 101, 0, 1, 0xC2, 0}),
          Bytes({44, 102, 8}), Bytes({44, 103, 1})}) {
        EXPECT_FALSE(client.Ready());
        client.OnSubnegotiation(reply);
    }
    EXPECT_FALSE(client.Ready());
    client.OnSubnegotiation(Bytes({44, 104, 1}));
    EXPECT_TRUE(client.Ready());
    EXPECT_TRUE(client.Settled());
    EXPECT_EQ(client.OtherSettings(), "");
    // Repeated requests change nothing and get no answer.
    client.OnOption(kDo, kOptionComPort);
    client.OnOption(kWill, kOptionBinary);
    EXPECT_EQ(client.TakeOutput(), "");
}

// The server's acknowledgements of 115200,n,8,1 and of the purge, as a server that agrees sends
// them: the command plus 100 and the value it uses.
const std::string kAcknowledgements[] = {
    Bytes({44, 101, 0, 1, 0xC2, 0}),  // baud rate
    Bytes({44, 102, 8}),              // data size
    Bytes({44, 103, 1}),              // parity: none
    Bytes({44, 104, 1}),              // stop size: 1
    Bytes({44, 112, 3}),              // purge: both buffers
};

// A client whose settings went out, so that the server's acknowledgements are awaited.
ComPortClient SettingsSent() {
    ComPortClient client(LineSettings{});
    client.Start();
    client.OnOption(kDo, kOptionComPort);
    client.TakeOutput();
    return client;
}

// The client is ready only once each of the five acknowledgements has come, each with a value of
// its setting's size; any one left out, or malformed, and the open waits on.
TEST(ComPortClient, ReadyOnlyWithEveryAcknowledgement) {
    const char* names[] = {"baud rate", "data size", "parity", "stop size", "purge"};
    for (std::size_t left = 0; left < std::size(kAcknowledgements); ++left) {
        for (const bool malformed : {false, true}) {
            SCOPED_TRACE(std::string(names[left]) + (malformed ? " malformed" : " left out"));
            ComPortClient client = SettingsSent();
            for (std::size_t i = 0; i < std::size(kAcknowledgements); ++i) {
                if (i != left)
                    client.OnSubnegotiation(kAcknowledgements[i]);
                else if (malformed)  // one value byte too many
                    client.OnSubnegotiation(kAcknowledgements[i] + '\x01');
            }
            EXPECT_FALSE(client.Ready());
            EXPECT_FALSE(client.Settled());
            client.OnSubnegotiation(kAcknowledgements[left]);
            EXPECT_TRUE(client.Ready());
        }
    }
    // Acknowledgements before the settings went out answer nothing that was asked.
    ComPortClient early(LineSettings{});
    early.Start();
    for (const std::string& ack : kAcknowledgements) early.OnSubnegotiation(ack);
    early.OnOption(kDo, kOptionComPort);
    EXPECT_FALSE(early.Ready());
}

// A server that keeps other settings says so in its acknowledgements: the client is ready all
// the same, and names what differs, in numbers whatever the server sent.
TEST(ComPortClient, AcknowledgementsWithOtherSettingsAreNamed) {
    struct Case {
        std::vector<std::string> replies;  // replace the acknowledgements of the same command
        const char* other;
    };
    const Case cases[] = {
        {{}, ""},
        {{Bytes({44, 101, 0, 0, 0x25, 0x80}), Bytes({44, 102, 7})},
         "9600 baud instead of 115200, 7 data bits instead of 8"},
        {{Bytes({44, 103, 3}), Bytes({44, 104, 3})},
         "even parity instead of none, 1.5 stop bits instead of 1"},
        {{Bytes({44, 103, 9}), Bytes({44, 104, 255}), Bytes({44, 101, 255, 255, 255, 255})},
         "4294967295 baud instead of 115200, parity code 9 instead of none, stop size code 255 "
         "instead of 1"},
        {{Bytes({44, 104, 2})}, "2 stop bits instead of 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        ComPortClient client = SettingsSent();
        for (const std::string& ack : kAcknowledgements) {
            const auto other = std::find_if(c.replies.begin(), c.replies.end(),
                                            [&](const std::string& r) { return r[1] == ack[1]; });
            client.OnSubnegotiation(other == c.replies.end() ? ack : *other);
        }
        EXPECT_TRUE(client.Ready());
        EXPECT_EQ(client.OtherSettings(), c.other);
    }
}

// A server that repeats its requests without end gets an answer to each side of each option once
// each way at most: a request for a mode already in effect gets none, nor does one refused
// before.
TEST(ComPortClient, RepeatedRequestsAreAnsweredOnce) {
    ComPortClient client = SettingsSent();
    for (const auto& [verb, option] : {std::pair{kWill, kOptionBinary},
                                       {kDo, kOptionBinary},
                                       {kWill, kOptionSuppressGoAhead},
                                       {kDo, kOptionSuppressGoAhead}}) {
        client.OnOption(verb, option);
    }
    EXPECT_EQ(client.TakeOutput(), "");
    std::string output;
    for (int round = 0; round < 10000; ++round) {
        client.OnOption(kDo, 24);                        // refused: WONT once
        client.OnOption(kWill, kOptionEcho);             // refused: DONT once
        client.OnOption(kDont, kOptionBinary);           // turned off: WONT once
        client.OnOption(kDo, kOptionBinary);             // on again: we said WILL when we asked
        client.OnOption(kWont, kOptionSuppressGoAhead);  // turned off: DONT once
        client.OnOption(kWill, kOptionSuppressGoAhead);  // on again: we said DO when we asked
        client.OnOption(kDo, kOptionComPort);            // in effect: nothing
        output += client.TakeOutput();
    }
    EXPECT_EQ(output, Bytes({255, 252, 24, 255, 254, 1, 255, 252, 0, 255, 254, 3}));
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
