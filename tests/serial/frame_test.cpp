// Request and response frames, checksums, and the line-settings text.
#include <gtest/gtest.h>

#include <string>

#include "serial/frame.h"
#include "serial/line_settings.h"

namespace torven {
namespace {

// Taking ints lets a row mix hex numbers with digit characters such as '5', and push_back keeps
// zero bytes that a C string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

TEST(Frame, RequestFramesOnTheWire) {
    struct Case {
        std::string command;
        std::string wire;
    };
    // The two digits before the CR are the XOR of the start byte and the command in hex: for
    // "J60", 0x01 ^ 0x4A ^ 0x36 ^ 0x30 = 0x4D, so '4', 'D'. An empty command leaves just the start
    // byte, hence "01".
    const Case cases[] = {
        {"S", Bytes({0x01, 0x53, '5', '2', 0x0D})},
        {"V", Bytes({0x01, 0x56, '5', '7', 0x0D})},
        {"", Bytes({0x01, '0', '1', 0x0D})},
        {"J60", Bytes({0x01, 0x4A, 0x36, 0x30, '4', 'D', 0x0D})},
        // A command text ends at its first zero byte.
        {std::string("S\0V", 3), Bytes({0x01, 0x53, '5', '2', 0x0D})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeRequestFrame(c.command), c.wire) << c.command;
        std::string decoded;
        // Decoding starts from the literal wire bytes, not from the encoder's output, so the same
        // mistake in both directions cannot cancel itself out.
        ASSERT_TRUE(DecodeRequestFrame(c.wire, decoded));
        // Without a zero byte find returns npos and substr keeps the whole command; for "S\0V" it
        // returns 1 and leaves "S".
        EXPECT_EQ(decoded, c.command.substr(0, c.command.find('\0')));
    }
}

TEST(Frame, OverlongCommandIsCutToItsLengthModulo256) {
    const std::string command(300, 'A');
    const std::string frame = EncodeRequestFrame(command);
    // 300 modulo 256 leaves 44 command bytes; the other 4 are the start byte, two checksum digits
    // and the CR. The digits therefore begin at index 1 + 44 = 45.
    EXPECT_EQ(frame.size(), 44u + 4u);
    // 44 'A's XOR 1: an even count of 0x41 cancels out.
    EXPECT_EQ(frame.substr(45, 2), "01");
}

TEST(Frame, ResponseChecksums) {
    EXPECT_EQ(EncodeResponseFrame("00"), Bytes({0x02, 0x30, 0x30, '0', '2', 0x0D}));
    struct Case {
        const char* name;
        std::string frame;
        bool valid;
    };
    // The shortest valid frame has 4 bytes: start byte, two digits, CR. Anything shorter has no
    // room for a checksum and must be refused.
    const Case cases[] = {
        {"payload 00", Bytes({0x02, 0x30, 0x30, '0', '2', 0x0D}), true},
        {"empty payload", Bytes({0x02, '0', '2', 0x0D}), true},
        {"two bytes", Bytes({0x02, 0x0D}), false},
        {"three bytes", Bytes({0x02, 'A', 0x0D}), false},
        {"wrong digit", Bytes({0x02, 0x30, 0x30, '0', '3', 0x0D}), false},
        {"value response", EncodeResponseFrame("J00000003E8"), true},
        {"zero in payload", EncodeResponseFrame(std::string("A\0B", 3)), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResponseFrameChecksumValid(reinterpret_cast<const std::uint8_t*>(c.frame.data()),
                                             c.frame.size()),
                  c.valid)
            << c.name;
    }
    // The same checksum value written with small letters does not match.
    std::string frame = EncodeResponseFrame("\x08");  // 0x02 ^ 0x08 = 0x0A: digits "0A"
    // Index 3 is the second checksum digit, after the start byte and the one payload byte. It must
    // be a letter here, or the change of case below would test nothing.
    ASSERT_EQ(frame.substr(2, 2), "0A");
    frame[3] = 'a';
    EXPECT_FALSE(ResponseFrameChecksumValid(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                            frame.size()));
}

TEST(Frame, HexPairs) {
    const std::pair<int, const char*> cases[] = {{0x00, "00"}, {0x09, "09"}, {0x0A, "0A"},
                                                 {0x4D, "4D"}, {0xF0, "F0"}, {0xFF, "FF"}};
    for (const auto& [value, text] : cases) {
        // The function writes exactly two characters and no terminator, so the string below is
        // built with an explicit length.
        char out[2];
        ByteToHexPair(static_cast<std::uint8_t>(value), out);
        EXPECT_EQ(std::string(out, 2), text);
    }
}

TEST(Frame, DecodeRequestRejectsBrokenFrames) {
    std::string command;
    // The last row differs from a valid frame only in case: 0x01 ^ 0x5A = 0x5B, which has to be
    // written "5B".
    const std::string broken[] = {
        Bytes({0x01, 0x53, '5', '3', 0x0D}),  // wrong checksum
        Bytes({0x01, 0x56, '5', '7'}),        // no CR
        Bytes({0x02, 0x53, '5', '2', 0x0D}),  // response start byte
        Bytes({0x01, '0', 0x0D}),             // too short
        Bytes({0x01, 0x5A, '5', 'b', 0x0D}),  // lowercase digit
    };
    for (const auto& frame : broken) EXPECT_FALSE(DecodeRequestFrame(frame, command));
}

TEST(LineSettings, ParsesTheModeText) {
    struct Case {
        const char* text;
        std::optional<LineSettings> settings;
    };
    // Fields left out at the end default to n, 8 and 1; letters may be in either case and spaces
    // around a field are ignored. A bad field or a fifth one rejects the whole text instead of
    // falling back to a default.
    const Case cases[] = {
        {"115200,n,8,1", LineSettings{115200, Parity::None, 8, StopBits::One}},
        {"9600,E,7,2", LineSettings{9600, Parity::Even, 7, StopBits::Two}},
        {"1200, o , 5 , 1.5", LineSettings{1200, Parity::Odd, 5, StopBits::OnePointFive}},
        {"19200,m,8,1", LineSettings{19200, Parity::Mark, 8, StopBits::One}},
        {"4800,s", LineSettings{4800, Parity::Space, 8, StopBits::One}},
        {"57600", LineSettings{57600, Parity::None, 8, StopBits::One}},
        {"", std::nullopt},
        {"fast,n,8,1", std::nullopt},
        {"0,n,8,1", std::nullopt},
        {"115200,x,8,1", std::nullopt},
        {"115200,n,9,1", std::nullopt},
        {"115200,n,8,3", std::nullopt},
        {"115200,n,8,1,1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLineSettings(c.text), c.settings) << c.text;
    }
}

}  // namespace
}  // namespace torven
