// The reader protocol: every command's answer, every status code, and malformed commands that
// never touch the card; plus the fault texts and the bytes each fault puts on the wire.
#include <gtest/gtest.h>

#include <functional>

#include "reader/commands.h"
#include "serial/frame.h"
#include "sim/fault.h"
#include "sim/reader_protocol.h"

namespace torven::sim {
namespace {

using enum ValueCommand;

// A fresh MifareCard accepts this key in the sectors used here, so a 02 answer in these tests
// means the command named another key or an earlier step replaced key A.
constexpr std::string_view kKey = MifareCard::kDefaultKeyText;
// Access bits FF 07 80, GP byte AA and the default key B.
const std::string kTail = MakeTrailerTail(kKey);

// A value command with the default key A (texts used as they are).
std::string ValueCmd(ValueCommand command, std::string_view address, std::string_view value = {}) {
    return BuildValueCommand(command, kKey, address, value);
}
// A trailer command with key A `keyA`, giving the trailer the default key A and `tail`.
std::string TrailerCmd(std::string_view address, std::string_view tail = kTail,
                       std::string_view newKeyA = kKey, std::string_view keyA = kKey) {
    // The builder takes the authenticating key first and the key to be stored third, while this
    // helper's parameters run address, tail, newKeyA, keyA. Swapping the two keys still compiles,
    // and it shows only in tests where they differ.
    return BuildTrailerCommand(keyA, address, newKeyA, tail);
}
int FrameLength(const std::string& payload) {
    // Framing adds four bytes: 0x02 in front, then two checksum digits and 0x0D. A 17-character
    // version answer thus makes a frame of 21 bytes.
    return static_cast<int>(EncodeResponseFrame(payload).size());
}

// Identification needs no card: S is asked with a card and without, and V with a null pointer. The
// custom texts have the same lengths as the defaults, 8 and 16 characters, so the frame lengths
// would stay the same.
TEST(ReaderProtocol, IdentificationAnswers) {
    const ReaderProtocol protocol;
    MifareCard card;
    EXPECT_EQ(protocol.Answer("S", &card), "S" + std::string(kDefaultSerial));
    EXPECT_EQ(protocol.Answer("V", nullptr), "V" + std::string(kDefaultVersion));
    EXPECT_EQ(FrameLength(protocol.Answer("S", nullptr)), kSerialResponseLength);
    EXPECT_EQ(FrameLength(protocol.Answer("V", nullptr)), 21);
    const ReaderProtocol custom("12345678", "Version 2.00 XYZ");
    EXPECT_EQ(custom.Answer("S", nullptr), "S12345678");
    EXPECT_EQ(custom.Answer("V", nullptr), "VVersion 2.00 XYZ");
}

// Each command in turn on one card: the answers and their frame lengths.
TEST(ReaderProtocol, CardCommandSequence) {
    const ReaderProtocol protocol;
    MifareCard card;
    struct Step {
        std::string command;
        std::string answer;
    };
    // The steps share one card, so their order matters. Block 0x92 goes from 1000 (3E8) to 1001,
    // then down by 5 to 996 (3E4). Block 0x16 shows that values and operands are signed: -1 less 1
    // is -2, and adding fffffffe, which is -2, gives -4 (FFFFFFFC). The trailer step replaces
    // sector 1's key A, so the same read of block 5 first fails with 02 and then succeeds with the
    // new key.
    const Step steps[] = {
        {ValueCmd(Read, "05"), "J0000000000"},
        {ValueCmd(Write, "92", "000003E8"), "K00000003E8"},
        {ValueCmd(Read, "92"), "J00000003E8"},
        {ValueCmd(Increment, "92", "00000001"), "L00000003E9"},
        {ValueCmd(Decrement, "92", "00000005"), "M00000003E4"},
        {ValueCmd(Write, "16", "FFFFFFFF"), "K00FFFFFFFF"},
        {ValueCmd(Decrement, "16", "00000001"), "M00FFFFFFFE"},
        {ValueCmd(Increment, "16", "fffffffe"), "L00FFFFFFFC"},  // small letters are hex too
        {TrailerCmd("07", kTail, "A0A1A2A3A4A5"), "I00" + std::string(12, '0') + kTail},
        {ValueCmd(Read, "05"), "J0200000000"},  // sector 1 now has another key A
        {"J60A0A1A2A3A4A505", "J0000000000"},
    };
    for (const Step& s : steps) {
        const std::string answer = protocol.Answer(s.command, &card);
        EXPECT_EQ(answer, s.answer) << s.command;
        EXPECT_EQ(FrameLength(answer),
                  s.command[0] == 'I' ? kTrailerResponseLength : kValueResponseLength);
    }
    // The trailer answer shows zeros in place of key A, so the stored key has to be read from the
    // card itself.
    EXPECT_EQ(card.KeyA(1), (Key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(card.GeneralPurposeByte(1), 0xAA);
}

// A card whose sectors give each status code.
MifareCard StatusCard() {
    MifareCard card;
    card.SetRawBlock(9, Block{});  // not a value block
    // The largest signed value: adding 1 or subtracting FFFFFFFF (-1) would both pass the 32-bit
    // limit, which gives status 05.
    card.SetRawBlock(13, EncodeValueBlock(0x7FFFFFFF, 13));
    Block trailer = card.RawBlock(19);  // sector 4: data group 0 read only (010)
    // The first entry covers block 16 (0x10) alone, and the last covers the trailer. The access
    // bytes start at offset 6, after the six bytes of key A; key A and key B stay as they were, so
    // the 03 answers come from the conditions and not from a failed login.
    const AccessBytes access = EncodeAccessBits({0b010, 0, 0, 0b001});
    std::copy(access.begin(), access.end(), trailer.begin() + 6);
    card.SetRawBlock(19, trailer);
    trailer = card.RawBlock(23);  // sector 5: locked
    // Each access bit is also stored inverted in the trailer. Flipping one copy makes the two
    // disagree, here 80 becomes 81, and the whole sector is then refused.
    trailer[8] ^= 0x01;
    card.SetRawBlock(23, trailer);
    return card;
}

TEST(ReaderProtocol, StatusCodes) {
    const ReaderProtocol protocol;
    struct Case {
        std::string command;
        bool cardPresent;
        std::string answer;
    };
    const std::string wrongKey = "000000000000";
    // Card commands keep their full answer length on failure: eight zeros after the status for a
    // value command, 32 for a trailer command. An unknown letter or an empty command gets the
    // short "?08" instead. Block 0xFF is the last sector's trailer, so writing a value there gives
    // 06 just as block 7 does.
    const Case cases[] = {
        {ValueCmd(Read, "05"), true, "J0000000000"},
        {ValueCmd(Read, "05"), false, "J0100000000"},
        {TrailerCmd("07"), false, "I01" + std::string(32, '0')},
        {BuildValueCommand(Write, wrongKey, "05", "00000001"), true, "K0200000000"},
        {TrailerCmd("07", kTail, kKey, wrongKey), true, "I02" + std::string(32, '0')},
        {ValueCmd(Write, "10", "00000001"), true, "K0300000000"},  // read-only block
        {ValueCmd(Increment, "10", "00000001"), true, "L0300000000"},
        {ValueCmd(Read, "14"), true, "J0300000000"},  // locked sector
        {TrailerCmd("17"), true, "I03" + std::string(32, '0')},
        {ValueCmd(Read, "09"), true, "J0400000000"},
        {ValueCmd(Increment, "0D", "00000001"), true, "L0500000000"},
        {ValueCmd(Decrement, "0D", "FFFFFFFF"), true, "M0500000000"},
        {ValueCmd(Read, "07"), true, "J0600000000"},  // value command on a trailer
        {ValueCmd(Write, "FF", "00000001"), true, "K0600000000"},
        {TrailerCmd("05"), true, "I06" + std::string(32, '0')},  // trailer command on a data block
        {ValueCmd(Read, "5"), true, "J0700000000"},
        {"X", true, "?08"},
        {"", true, "?08"},
    };
    for (const Case& c : cases) {
        // Each case gets its own card, so the table can be reordered or extended without one case
        // affecting the next.
        MifareCard card = StatusCard();
        EXPECT_EQ(protocol.Answer(c.command, c.cardPresent ? &card : nullptr), c.answer)
            << c.command;
        // Every refusal leaves the card as it was.
        if (c.answer.substr(1, 2) != "00") {
            EXPECT_EQ(card, StatusCard()) << c.command;
        }
    }
    // A locked sector has no code of its own: a client sees 03 both for the read-only block 0x10
    // and for the locked block 0x14.
    EXPECT_EQ(std::string(StatusFor(CardResult::Locked)), "03");
}

TEST(ReaderProtocol, MalformedCommandsNeverTouchTheCard) {
    const ReaderProtocol protocol;
    const std::string value = ValueCmd(Write, "05", "00000010");
    const std::string trailer = TrailerCmd("07", kTail, "A0A1A2A3A4A5");
    // Each would change the card if it were carried out.
    const auto with = [](std::string text, std::size_t at, char c) {
        // The text is taken by value, so the well-formed commands stay intact for the check at the
        // end. The position must lie inside the text.
        text[at] = c;
        return text;
    };
    // Positions count from the command letter at 0: "60" at 1 and 2, key A at 3 to 14, address at
    // 15 and 16. A value follows at 17 to 24, 25 characters in all. A trailer command instead has
    // the new key A at 17 to 28, access bits at 29 to 34, the GP byte at 35 and 36 and key B at 37
    // to 48, 49 in all. The cuts to 24 and 48 are therefore one character short.
    const std::string malformed[] = {
        value.substr(0, 24),
        value + "0",
        with(value, 1, '7'),  // "70" is not the key A code
        with(value, 2, '1'),
        with(value, 3, 'G'),  // key A
        with(value, 14, ' '),
        with(value, 15, 'x'),  // address
        with(value, 17, '-'),  // value
        with(value, 24, 'h'),
        ValueCmd(Increment, "05", "0000001"),
        ValueCmd(Decrement, "05", "00000010\r"),
        ValueCmd(Read, "0"),
        ValueCmd(Read, "051"),
        trailer.substr(0, 48),
        trailer + "0",
        with(trailer, 20, 'Z'),  // new key A
        with(trailer, 30, 'Q'),  // access bits
        with(trailer, 36, '.'),  // GP byte
        with(trailer, 48, 'g'),  // key B
        with(trailer, 16, '+'),  // address
        TrailerCmd("", "", ""),  // "I60" and key A alone
    };
    for (const std::string& command : malformed) {
        MifareCard card;
        // The whole card image is compared, so a change in any block would show, not only in the
        // one addressed.
        const CardDump before = card.Dump();
        const std::string answer = protocol.Answer(command, &card);
        EXPECT_EQ(answer.substr(0, 3), std::string(1, command[0]) + "07") << command;
        EXPECT_EQ(FrameLength(answer),
                  command[0] == 'I' ? kTrailerResponseLength : kValueResponseLength)
            << command;
        EXPECT_EQ(answer.substr(3), std::string(answer.size() - 3, '0'));
        EXPECT_EQ(card.Dump(), before) << command;
    }
    MifareCard card;
    // Identification commands refuse extra characters too, but their error answer is just the
    // letter and 07, with no zeros to fill it up.
    EXPECT_EQ(protocol.Answer("SS", &card), "S07");
    EXPECT_EQ(protocol.Answer("V1", &card), "V07");
    // The same commands, well formed, do change it.
    EXPECT_EQ(protocol.Answer(value, &card), "K0000000010");
    // This has to follow the value write: it replaces sector 1's key A, after which the value
    // command would be answered with 02.
    EXPECT_EQ(protocol.Answer(trailer, &card).substr(0, 3), "I00");
    EXPECT_NE(card, MifareCard());
}

TEST(ReaderProtocol, TrailerAnswerShowsWhatTheConditionsAllow) {
    const ReaderProtocol protocol;
    MifareCard card;
    // Sector 6 (trailer 27) to data 000 / trailer 011: key A may then write nothing.
    const std::string access = "7F0788";  // EncodeAccessBits({0, 0, 0, 0b011})
    // Checks the literal before it is used. Only the second and third condition bits of the
    // trailer are set, so their plain copies make the last byte 88, and their inverted copies
    // clear the top bit of a nibble in each of the other two, giving 7F and 07.
    ASSERT_EQ(EncodeAccessBits({0, 0, 0, 0b011}), (AccessBytes{0x7F, 0x07, 0x88}));
    EXPECT_EQ(protocol.Answer(TrailerCmd("1B", access + "12" + "B0B1B2B3B4B5"), &card),
              "I00" + std::string(12, '0') + access + "12" +
                  std::string(12, '0'));  // key B no longer readable
    // The first command stored the default key A again, so login still works and the refusal is
    // 03, not 02. The new conditions already apply to the next command.
    EXPECT_EQ(protocol.Answer(TrailerCmd("1B"), &card), "I03" + std::string(32, '0'));
    // Inconsistent access bits are written and lock the sector.
    EXPECT_EQ(protocol.Answer(TrailerCmd("1F", "FF0781AA" + std::string(kKey)), &card),
              "I03" + std::string(32, '0'));
    // The 03 just answered does not mean that nothing happened: the old conditions allowed the
    // write, and the new access bits took effect. Block 0x1C, the first of the same sector, is
    // then refused as well.
    EXPECT_TRUE(card.SectorLocked(7));
    EXPECT_EQ(protocol.Answer(ValueCmd(Read, "1C"), &card), "J0300000000");
}

TEST(Faults, ParseFault) {
    struct Case {
        std::string text;
        std::optional<Fault> fault;
    };
    // The defaults are what ParseFault must leave in the fields a text does not set: status "01",
    // a gap of 50 ms and no delay. The split number is in milliseconds, the trailing number in
    // microseconds.
    const auto make = [](Fault::Kind kind, std::string status = "01", int gap = 50, int delay = 0) {
        return std::optional<Fault>(Fault{kind, std::move(status), gap, delay});
    };
    // A status is any two characters without a carriage return, not necessarily hex: " 0" passes,
    // while "0\r" is refused although its length is right. Numbers must be whole and within range:
    // trailing takes 100000 but not 100001. Names are case sensitive, and those without a
    // parameter refuse one.
    const Case cases[] = {
        {"none", make(Fault::Kind::None)},
        {"silence", make(Fault::Kind::Silence)},
        {"checksum", make(Fault::Kind::WrongChecksum)},
        {"lowercase", make(Fault::Kind::LowercaseChecksum)},
        {"noise", make(Fault::Kind::NoiseBefore)},
        {"trailing", make(Fault::Kind::BytesAfter)},
        {"trailing=800", make(Fault::Kind::BytesAfter, "01", 50, 800)},
        {"trailing=100000", make(Fault::Kind::BytesAfter, "01", 50, 100000)},
        {"split", make(Fault::Kind::SplitFrame)},
        {"split=120", make(Fault::Kind::SplitFrame, "01", 120)},
        {"status", make(Fault::Kind::Status)},
        {"status=7F", make(Fault::Kind::Status, "7F")},
        {"status= 0", make(Fault::Kind::Status, " 0")},
        {"length", make(Fault::Kind::WrongLength)},
        {"echo", make(Fault::Kind::Echo)},
        {"echo=1", std::nullopt},
        {"", std::nullopt},
        {"Silence", std::nullopt},
        {"split=", std::nullopt},
        {"split=-1", std::nullopt},
        {"split=10001", std::nullopt},
        {"split=5ms", std::nullopt},
        {"status=1", std::nullopt},
        {"status=123", std::nullopt},
        {"status=0\r", std::nullopt},
        {"noise=1", std::nullopt},
        {"trailing=", std::nullopt},
        {"trailing=100001", std::nullopt},
        {"trailing=0.5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFault(c.text), c.fault) << c.text;
}

TEST(Faults, WireBytes) {
    // Checksums "32", "48" (no letter among the digits) and "3D" (a letter).
    for (const std::string payload : {"SSIM00150", "J0000000000", "M00000003E4"}) {
        SCOPED_TRACE(payload);
        // The samples fit a checksum that XORs 0x02 with the payload: for J0000000000 the ten
        // zeros cancel out, leaving 0x02 ^ 0x4A = 0x48.
        const std::string plain = EncodeResponseFrame(payload);
        const auto valid = [](const std::string& f) {
            return ResponseFrameChecksumValid(reinterpret_cast<const std::uint8_t*>(f.data()),
                                              f.size());
        };
        const auto faulty = [&](Fault::Kind kind, std::string status = "01") {
            return WireBytes(payload, Fault{kind, std::move(status), 50});
        };
        EXPECT_EQ(faulty(Fault::Kind::None), plain);
        // Splitting changes only the timing and silence sends nothing, so the first gives the
        // plain frame and the second an empty string.
        EXPECT_EQ(faulty(Fault::Kind::SplitFrame), plain);
        EXPECT_EQ(faulty(Fault::Kind::Silence), "");

        const std::string wrong = faulty(Fault::Kind::WrongChecksum);
        EXPECT_EQ(wrong.size(), plain.size());
        // The last three bytes are the checksum and 0x0D, so this compares everything before them:
        // the damage is in the checksum alone.
        EXPECT_EQ(wrong.substr(0, plain.size() - 3), plain.substr(0, plain.size() - 3));
        EXPECT_FALSE(valid(wrong));

        std::string lower = faulty(Fault::Kind::LowercaseChecksum);
        ASSERT_EQ(lower.size(), plain.size());
        EXPECT_EQ(lower.substr(2, plain.size() - 5), plain.substr(2, plain.size() - 5));
        const std::string digits = lower.substr(lower.size() - 3, 2);
        EXPECT_NE(digits.find_first_of("abcdef"), std::string::npos) << digits;
        EXPECT_FALSE(valid(lower));
        // Position 2 changes only where the right checksum has no letter.
        EXPECT_EQ(lower[1] == plain[1],
                  plain.substr(plain.size() - 3, 2).find_first_of("ABCDEF") != std::string::npos);
        // Once in capitals the frame is valid, so letter case was its only error. This works
        // because the payloads have no small letters whose change would alter the sum.
        for (char& c : lower) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(valid(lower));

        const std::string noisy = faulty(Fault::Kind::NoiseBefore);
        ASSERT_GT(noisy.size(), plain.size());
        const std::string noise = noisy.substr(0, noisy.size() - plain.size());
        EXPECT_EQ(noisy.substr(noise.size()), plain);
        // The noise holds both an end byte and a start byte, so a receiver that trusts the first
        // of either would cut the frame in the wrong place. The real frame still follows
        // unchanged.
        EXPECT_NE(noise.find('\r'), std::string::npos);
        EXPECT_NE(noise.find('\x02'), std::string::npos);

        // The stray frame goes after the answer, shaped like it: same length, status "00".
        EXPECT_EQ(faulty(Fault::Kind::BytesAfter), plain);
        // The stray frame comes from a separate call, which lets it be sent later than the answer.
        const std::string stray = StrayBytes(payload, Fault{Fault::Kind::BytesAfter});
        EXPECT_EQ(stray, TrailingFrame(payload));
        ASSERT_EQ(stray.size(), plain.size());
        EXPECT_EQ(stray.substr(1, 3), "?00");
        // Nines fill the frame from position 4 up to the checksum: for a 15-byte frame that is 4
        // to 11, and the first other character is at 12. The check relies on the checksum not
        // starting with 9.
        EXPECT_EQ(stray.find_first_not_of('9', 4), plain.size() - 3);
        EXPECT_TRUE(valid(stray));
        EXPECT_EQ(StrayBytes(payload, Fault{Fault::Kind::NoiseBefore}), "");

        const std::string status = faulty(Fault::Kind::Status, "9A");
        EXPECT_EQ(status.size(), plain.size());
        // The status overwrites the two characters after the command letter, whatever they hold,
        // and the checksum is made anew. A serial answer has no status there, so SSIM00150 becomes
        // S9AM00150.
        EXPECT_EQ(status.substr(2, 2), "9A");
        EXPECT_EQ(status.substr(4, plain.size() - 7), plain.substr(4, plain.size() - 7));
        EXPECT_TRUE(valid(status));

        const std::string longer = faulty(Fault::Kind::WrongLength);
        // The extra byte goes between payload and checksum, and the checksum covers it. Only a
        // length check can reject this frame.
        EXPECT_EQ(longer.size(), plain.size() + 1);
        EXPECT_EQ(longer.substr(0, plain.size() - 3), plain.substr(0, plain.size() - 3));
        EXPECT_TRUE(valid(longer));
    }
}

}  // namespace
}  // namespace torven::sim
