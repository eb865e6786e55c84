// Card layout, conversions, command texts and response examinations.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reader/card_layout.h"
#include "reader/commands.h"
#include "reader/convert.h"
#include "serial/frame.h"

namespace torven {
namespace {

// Sectors 0 to 31 hold 4 blocks and sectors 32 to 39 hold 16, so the rows sit on both sides of
// that change. Sector 33 block 2 is 128 + 16 + 2 = 146, "92", and its trailer is 128 + 16 + 15 =
// 159, "9F". The results are compared as two-digit hex because the commands carry addresses in
// that form.
TEST(CardLayout, BlockAddressesAndTrailers) {
    struct Case {
        int sector, block;
        const char* address;
        const char* trailer;
    };
    const Case cases[] = {
        {0, 0, "00", "03"},
        {1, 0, "04", "07"},
        {1, 1, "05", "07"},
        {31, 3, "7F", "7F"},
        {32, 0, "80", "8F"},
        {33, 2, "92", "9F"},
        {35, 0, "B0", "BF"},
        {39, 15, "FF", "FF"},
        {39, 14, "FE", "FF"},
        // A block number beyond the sector's last block is taken as it is.
        {1, 15, "13", "07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sector " << c.sector << " block " << c.block);
        EXPECT_EQ(IntToHex(BlockAddress(c.sector, c.block), 2), c.address);
        EXPECT_EQ(IntToHex(TrailerAddress(c.sector), 2), c.trailer);
    }
}

// Walks the layout backwards, from block to sector, so that SectorOfBlock, FirstBlockOfSector,
// TrailerAddress and IsTrailerBlock must agree with one another over the whole card, not just on
// the chosen addresses above.
TEST(CardLayout, EveryBlockBelongsToOneSectorAndTrailersEndSectors) {
    int trailers = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        const int sector = SectorOfBlock(block);
        // The range checks are ASSERTs so that a sector outside the card ends the test before it
        // is passed on to the two functions below.
        ASSERT_GE(sector, 0);
        ASSERT_LT(sector, kSectorCount);
        EXPECT_GE(block, FirstBlockOfSector(sector));
        EXPECT_LE(block, TrailerAddress(sector));
        trailers += IsTrailerBlock(block) ? 1 : 0;
    }
    // Catches a trailer test that is right in the small sectors but still takes each fourth block
    // for a trailer in the large ones: the count would then exceed the number of sectors.
    EXPECT_EQ(trailers, kSectorCount);
}

TEST(Conversion, AcceptedTexts) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Hex digits are taken as a 32-bit pattern, so "$FFFFFFFF" is -1 and "$80000000" the lowest
    // value, while decimal text must lie in the signed range. Leading zeros do not count towards
    // overflow ("0x000000001" has nine digits and is 1) and do not mean octal ("08" is 8). Spaces
    // are allowed in front only.
    const Case cases[] = {
        {"$FF", 255},
        {"x10", 16},
        {"X10", 16},
        {"0X1F", 31},
        {"0x1f", 31},
        {"-12", -12},
        {"+7", 7},
        {" 12", 12},
        {"   -3", -3},
        {"08", 8},
        {"0", 0},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"0x000000001", 1},
        {"000000000012", 12},
        {"0x0000abcd", 43981},
        {"0x7FFFFFFF", INT32_MAX},
        {"-0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = StrToInt(c.text);
        // Must stop the row when there is no value: reading an empty optional below would be
        // undefined.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.value);
    }
}

TEST(Conversion, RejectedTextsGiveTheWholeTextInTheMessage) {
    // What is refused: a sign before a hex prefix, a prefix or sign without digits, a tab in
    // front, a space after or between digits, and values one step out of range, such as
    // "2147483648" or the 33-bit "$100000000". "0x0000 3E8" is the text a value response with a
    // space in its digits leads to.
    const char* const rejected[] = {
        "",     " ",    "12 ", "-$10",       "-0x5",        "0x",          "$",          "x",
        "+",    "-",    "abc", "$100000000", "2147483648",  "-2147483649", "\t12",       "1 2",
        "0x 1", "00x1", "$G",  "12a",        "99999999999", "+0x1",        "0x0000 3E8",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_FALSE(StrToInt(text).has_value());
    }
    EXPECT_EQ(InvalidIntegerMessage("abc"), "'abc' is not a valid integer value");
    // The spaces stay inside the quotes, so the message shows why a text that looks like a number
    // was refused.
    EXPECT_EQ(InvalidIntegerMessage(" 12 "), "' 12 ' is not a valid integer value");
}

TEST(Conversion, IntToHexPadsAndNeverCuts) {
    struct Case {
        std::int32_t value;
        int width;
        const char* text;
    };
    // The width is a minimum: 256 at width 2 gives "100", so a caller that needs a fixed-length
    // field must keep the number in range itself. Negative numbers come out in two's complement,
    // -5 as "FFFFFFFB", and zero at width 0 still gives one digit.
    const Case cases[] = {
        {1, 8, "00000001"},
        {1000, 8, "000003E8"},
        {99999999, 8, "05F5E0FF"},
        {-1, 8, "FFFFFFFF"},
        {-5, 8, "FFFFFFFB"},
        {INT32_MAX, 8, "7FFFFFFF"},
        {INT32_MIN, 8, "80000000"},
        {-9999999, 8, "FF676981"},
        {0x0FFFFFFF, 8, "0FFFFFFF"},
        {5, 2, "05"},
        {255, 2, "FF"},
        {256, 2, "100"},
        {0, 0, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntToHex(c.value, c.width), c.text) << c.value;
    }
}

TEST(Conversion, HexKeys) {
    // Both letter cases pass, but the length must be exactly the one asked for; one digit fewer or
    // more fails.
    EXPECT_TRUE(IsHexDigits("3C9E51D7B284", 12));
    EXPECT_TRUE(IsHexDigits("3c9e51d7b284", 12));
    EXPECT_FALSE(IsHexDigits("3C9E51D7B28", 12));
    EXPECT_FALSE(IsHexDigits("3C9E51D7B2845", 12));
    EXPECT_FALSE(IsHexDigits("3C9E51D7B28G", 12));
    EXPECT_FALSE(IsHexDigits("", 12));
}

TEST(Commands, WorkedPayloads) {
    const std::string key = "3C9E51D7B284";
    auto address = [](int sector, int block) { return IntToHex(BlockAddress(sector, block), 2); };
    // The payload is the command letter, "60", 12 key digits, 2 address digits and, except for a
    // read, 8 value digits. Sector 1 block 1 is address 05; sector 5 block 2 is 22, hence "16" in
    // the write of -1. The fields have no separators, so their widths alone tell them apart.
    EXPECT_EQ(BuildValueCommand(ValueCommand::Read, key, address(1, 1)), "J603C9E51D7B28405");
    EXPECT_EQ(BuildValueCommand(ValueCommand::Write, key, address(33, 2), IntToHex(1000, 8)),
              "K603C9E51D7B28492000003E8");
    EXPECT_EQ(BuildValueCommand(ValueCommand::Write, key, address(5, 2), IntToHex(-1, 8)),
              "K603C9E51D7B28416FFFFFFFF");
    EXPECT_EQ(BuildValueCommand(ValueCommand::Increment, key, address(1, 1), IntToHex(1, 8)),
              "L603C9E51D7B2840500000001");
    EXPECT_EQ(BuildValueCommand(ValueCommand::Decrement, key, address(39, 14), IntToHex(5, 8)),
              "M603C9E51D7B284FE00000005");
    // The read command carries no value even when one is given; a short key is sent as it is.
    EXPECT_EQ(BuildValueCommand(ValueCommand::Read, "", address(1, 1), "00000001"), "J6005");
    // The tail is 8 fixed digits followed by the key, 20 characters. The trailer command is then 1
    // + 2 + 12 + 2 + 12 + 20 = 49 characters, with the key both before and after the trailer's
    // address.
    const std::string tail = MakeTrailerTail(key);
    EXPECT_EQ(tail, "FF0780AA3C9E51D7B284");
    const std::string trailer = BuildTrailerCommand(key, IntToHex(TrailerAddress(1), 2), key, tail);
    EXPECT_EQ(trailer, "I603C9E51D7B284073C9E51D7B284FF0780AA3C9E51D7B284");
    EXPECT_EQ(trailer.size(), 49u);
}

// A response as the link leaves it: the whole frame, and its length.
struct Response {
    std::string text;
    // Kept apart from the text because the text can be shorter than the frame that arrived, as the
    // zero byte case below shows.
    int length;
};

Response Frame(std::string_view payload) {
    // Framing adds four characters to the payload: 11 characters become the 15 expected of a value
    // response, and 35 become the 39 expected of a trailer response.
    std::string frame = EncodeResponseFrame(payload);
    return {frame, static_cast<int>(frame.size())};
}

TEST(Commands, ValueResponseExamination) {
    struct Case {
        const char* name;
        bool exchanged;
        Response response;
        ResponseCheck check;
        std::int32_t value;
        // Empty for Ok and also for NoFrame, so a caller can't tell success from the reason alone
        // and must look at the check.
        const char* reason;
    };
    // A failed exchange gives NoFrame even when the text holds a perfect frame. The status must be
    // exactly "00"; " 0" is refused, which puts two spaces in "status  0". The eight value
    // characters are converted with "0x" in front, so a conversion message quotes that prefix too,
    // and "FFFFFFFF" gives -1.
    const Case cases[] = {
        {"1000", true, Frame("J00000003E8"), ResponseCheck::Ok, 1000, ""},
        {"minus one", true, Frame("J00FFFFFFFF"), ResponseCheck::Ok, -1, ""},
        {"most negative", true, Frame("J0080000000"), ResponseCheck::Ok, INT32_MIN, ""},
        {"most positive", true, Frame("J007FFFFFFF"), ResponseCheck::Ok, INT32_MAX, ""},
        {"small letters", true, Frame("J000000abcd"), ResponseCheck::Ok, 43981, ""},
        {"101", true, Frame("L000000000065"), ResponseCheck::WrongLength, 0,
         "length 17, expected 15"},
        {"no frame", false, Frame("J00000003E8"), ResponseCheck::NoFrame, 0, ""},
        {"status 01", true, Frame("J01000003E8"), ResponseCheck::BadStatus, 0, "status 01"},
        {"status space 0", true, Frame("J 0000003E8"), ResponseCheck::BadStatus, 0, "status  0"},
        {"13 bytes", true, Frame("J00000003"), ResponseCheck::WrongLength, 0,
         "length 13, expected 15"},
        {"39 bytes", true, Frame("I00000000000000FF0780AA3C9E51D7B284"), ResponseCheck::WrongLength,
         0, "length 39, expected 15"},
        {"value with a space", true, Frame("J000000 3E8"), ResponseCheck::ValueNotHex, 0,
         "'0x0000 3E8' is not a valid integer value"},
        {"value not hex", true, Frame("J00GHIJKLMN"), ResponseCheck::ValueNotHex, 0,
         "'0xGHIJKLMN' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ExamineValueResponse(c.exchanged, c.response.text, c.response.length);
        EXPECT_EQ(result.check, c.check);
        EXPECT_EQ(result.reason, c.reason);
        // The value means something only after Ok, so the zeros in the other rows are not
        // compared.
        if (c.check == ResponseCheck::Ok) {
            EXPECT_EQ(result.value, c.value);
        }
    }
    EXPECT_EQ(ExamineValueResponse(true, Frame("J000000 3E8").text, 15).conversionError,
              "'0x0000 3E8' is not a valid integer value");
    // A zero byte ends the response text early: the positions after it are missing.
    Response cut =
        Frame(std::string("J\0"
                          "00000003E8",
                          11));
    // The literal is split after the zero byte because the digits that follow would otherwise join
    // its octal escape. The count of 11 keeps the zero byte in the string and drops the final "8",
    // so the frame is still 15 long and the length passes. The text passed on ends before the
    // status, which must give BadStatus rather than a read past its end.
    EXPECT_EQ(ExamineValueResponse(true, cut.text.substr(0, cut.text.find('\0')), cut.length).check,
              ResponseCheck::BadStatus);
}

TEST(Commands, TrailerResponseExamination) {
    const std::string tail = MakeTrailerTail("3C9E51D7B284");
    struct Case {
        const char* name;
        bool exchanged;
        Response response;
        ResponseCheck check;
        const char* reason;
    };
    // The 12 characters after the status, where key A would stand, are ignored. The last 20 must
    // equal the tail exactly, letter case included: "ff0780aa" is a mismatch here, although a
    // value response may use small letters. Access bits and key B give the same reason, so it
    // doesn't tell which part differed.
    const Case cases[] = {
        {"confirmed", true, Frame("I00000000000000FF0780AA3C9E51D7B284"), ResponseCheck::Ok, ""},
        {"status xx", true, Frame("IxxABCDEFGHIJKLFF0780AA3C9E51D7B284"), ResponseCheck::BadStatus,
         "status xx"},
        {"anything at key A place", true, Frame("I00ABCDEFGHIJKLFF0780AA3C9E51D7B284"),
         ResponseCheck::Ok, ""},
        {"small letters", true, Frame("I00000000000000ff0780aa3c9e51d7b284"),
         ResponseCheck::TailMismatch, "key not written back"},
        {"other access bits", true, Frame("I000000000000007F0788AA3C9E51D7B284"),
         ResponseCheck::TailMismatch, "key not written back"},
        {"other key B", true, Frame("I00000000000000FF0780AAFFFFFFFFFFFF"),
         ResponseCheck::TailMismatch, "key not written back"},
        {"status 01", true, Frame("I01000000000000FF0780AA3C9E51D7B284"), ResponseCheck::BadStatus,
         "status 01"},
        {"15 bytes", true, Frame("I00000003E8"), ResponseCheck::WrongLength,
         "length 15, expected 39"},
        {"no frame", false, Frame("I00000000000000FF0780AA3C9E51D7B284"), ResponseCheck::NoFrame,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected tail is handed in by the caller, so the response is judged against what was
        // meant to be written, not against a fixed pattern.
        const TrailerExamination result =
            ExamineTrailerResponse(c.exchanged, c.response.text, c.response.length, tail);
        EXPECT_EQ(result.check, c.check);
        EXPECT_EQ(result.reason, c.reason);
    }
}

}  // namespace
}  // namespace torven
