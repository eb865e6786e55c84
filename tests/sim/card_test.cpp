// The card model: access conditions for key A, value blocks, trailer writes, locked sectors,
// the manufacturer block, raw images and saving them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#include "reader/card_layout.h"
#include "sim/card.h"

namespace torven::sim {
namespace {

// Passed as key A throughout the tests. Any sector of a default card accepts it until a trailer
// write changes that sector's key.
const Key kKey = MifareCard::kDefaultKey;
const Key kOtherKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A default card whose sector has the given conditions.
MifareCard CardWithConditions(int sector, const SectorConditions& conditions) {
    // Starts from the default trailer and replaces its bytes 6 to 8 alone, so both keys and the
    // general purpose byte keep their defaults. SetRawBlock takes no key, so the new conditions
    // can't get in the way of setting them up.
    MifareCard card;
    Block trailer = card.RawBlock(TrailerAddress(sector));
    const AccessBytes access = EncodeAccessBits(conditions);
    std::copy(access.begin(), access.end(), trailer.begin() + 6);
    card.SetRawBlock(TrailerAddress(sector), trailer);
    return card;
}

TEST(CardAccessBits, TransportBytesAndRoundTripOfEveryCombination) {
    // The conditions go by block group, the trailer last. Its 0b001 sets C3 of group 3, which is
    // byte 8 bit 7 (0x80), and clears the inverse in byte 7 bit 3 (0x07). The inverses of C1 and
    // C2 all stay set in byte 6 (0xFF).
    EXPECT_EQ(DecodeAccessBits({0xFF, 0x07, 0x80}), (SectorConditions{0, 0, 0, 0b001}));
    EXPECT_EQ(EncodeAccessBits({0, 0, 0, 0b001}), (AccessBytes{0xFF, 0x07, 0x80}));
    // C1 of group 0 set: byte 7 bit 4, and its inverse cleared in byte 6 bit 0.
    EXPECT_EQ(EncodeAccessBits({0b100, 0, 0, 0}), (AccessBytes{0xFE, 0x1F, 0x00}));
    // Twelve bits, three for each of the four groups, give 4096 combinations. Code 512, for
    // example, is 0b001 shifted left by 9: trailer condition 001 with zeros elsewhere, the
    // transport setting.
    for (int code = 0; code < 8 * 8 * 8 * 8; ++code) {
        const SectorConditions c = {Condition(code & 7), Condition(code >> 3 & 7),
                                    Condition(code >> 6 & 7), Condition(code >> 9 & 7)};
        ASSERT_EQ(DecodeAccessBits(EncodeAccessBits(c)), c) << code;
    }
}

// The three bytes hold twelve condition bits, each stored once plainly and once inverted. Flipping
// any of the 24 stored bits leaves one pair that no longer disagrees, so decoding must return
// nothing rather than a guess.
TEST(CardAccessBits, AnySingleFlippedBitIsInconsistent) {
    for (int byte = 0; byte < 3; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            AccessBytes a = MifareCard::kTransportAccess;
            a[byte] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(DecodeAccessBits(a).has_value()) << byte << "/" << bit;
        }
    }
}

TEST(CardLayout, BlockGroups) {
    // Below block 128 a sector has four blocks, each its own group. From 128 on it has sixteen:
    // three groups of five, then the trailer. Block 137 is 9 into its sector, and 9 / 5 gives
    // group 1; block 143 is 15 in, the trailer, group 3.
    const std::pair<int, int> cases[] = {{0, 0},   {4, 0},   {5, 1},   {6, 2},   {7, 3},
                                         {127, 3}, {128, 0}, {132, 0}, {133, 1}, {137, 1},
                                         {138, 2}, {142, 2}, {143, 3}, {240, 0}, {255, 3}};
    for (const auto& [block, group] : cases) EXPECT_EQ(BlockGroup(block), group) << block;
}

TEST(CardDefault, LayoutOfTheDefaultCard) {
    const MifareCard card;
    const Block& zero = card.RawBlock(0);
    EXPECT_EQ(zero[4], zero[0] ^ zero[1] ^ zero[2] ^ zero[3]);  // BCC
    // Block 0 holds the manufacturer's data, not a value, which is why the loop over values below
    // starts at 1.
    EXPECT_FALSE(DecodeValueBlock(zero).has_value());
    for (int sector = 0; sector < kSectorCount; ++sector) {
        EXPECT_EQ(card.KeyA(sector), kKey);
        EXPECT_EQ(card.KeyB(sector), kKey);
        EXPECT_EQ(card.AccessBits(sector), (AccessBytes{0xFF, 0x07, 0x80}));
        EXPECT_EQ(card.GeneralPurposeByte(sector), 0x69);
    }
    for (int block = 1; block < kBlockCount; ++block) {
        if (IsTrailerBlock(block))
            continue;
        // Starts at something other than the expected 0, so a read that reports Ok without storing
        // a value is noticed.
        std::int32_t value = -1;
        ASSERT_EQ(card.ReadValue(block, kKey, value), CardResult::Ok) << block;
        EXPECT_EQ(value, 0);
        // Byte 12 of a value block is its address byte, and the default card fills it with the
        // block's own number.
        EXPECT_EQ(card.RawBlock(block)[12], block);
    }
    Block trailer;
    // Block 7 is the trailer of sector 1. Under condition 001 key A itself reads as zeros, while
    // the access bytes, the general purpose byte and key B come back as stored.
    ASSERT_EQ(card.ReadBlock(7, kKey, trailer), CardResult::Ok);
    EXPECT_EQ(trailer, (Block{0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0x3C, 0x9E, 0x51, 0xD7,
                              0xB2, 0x84}));
}

TEST(CardValue, ValueBlockFormat) {
    // 1000 is 0x3E8, stored low byte first as E8 03 00 00, then inverted as 17 FC FF FF, then
    // plainly again. The last four bytes are the address 5 and its inverse 0xFA, twice.
    EXPECT_EQ(EncodeValueBlock(1000, 5), (Block{0xE8, 0x03, 0, 0, 0x17, 0xFC, 0xFF, 0xFF, 0xE8,
                                                0x03, 0, 0, 5, 0xFA, 5, 0xFA}));
    // The two extremes and -1 show that the sign survives the trip through the bytes and their
    // inverses.
    for (std::int32_t v : {0, 1, -1, kMin, kMax}) {
        EXPECT_EQ(DecodeValueBlock(EncodeValueBlock(v, 9)), v);
    }
    // Any one byte changed breaks the format.
    for (int i = 0; i < 16; ++i) {
        // A fresh block each time keeps the damage to one byte. Since value and address are both
        // stored redundantly, a change at any position contradicts another copy.
        Block b = EncodeValueBlock(1000, 5);
        b[i] ^= 0x10;
        EXPECT_FALSE(DecodeValueBlock(b).has_value()) << i;
    }
    MifareCard card;
    Block garbage{};
    // Equal bytes can't be a value block: the second group of four would have to be the inverse of
    // the first.
    garbage.fill(0x11);
    card.SetRawBlock(5, garbage);
    const MifareCard before = card;
    std::int32_t value = 0;
    EXPECT_EQ(card.ReadValue(5, kKey, value), CardResult::NotValueBlock);
    EXPECT_EQ(card.Increment(5, kKey, 1, value), CardResult::NotValueBlock);
    EXPECT_EQ(card.Decrement(5, kKey, 1, value), CardResult::NotValueBlock);
    // A refused increment or decrement must not have touched any part of the card, not just block
    // 5.
    EXPECT_EQ(card, before);
    // Writing formats a value block.
    ASSERT_EQ(card.WriteValue(5, kKey, -7), CardResult::Ok);
    // WriteValue doesn't need a valid value block to start from, and it sets the address byte to
    // the block's number.
    EXPECT_EQ(card.RawBlock(5), EncodeValueBlock(-7, 5));
}

// The operand is signed, so decrementing 100 by -5 gives 105. A result outside the 32-bit range is
// refused and the stored value stays: 0 minus kMin would be 2147483648, one more than kMax. The
// case of -1 minus kMax lands exactly on kMin and is still allowed.
TEST(CardValue, IncrementDecrementAndRange) {
    struct Case {
        std::int32_t start;
        bool increment;
        std::int32_t operand;
        CardResult result;
        std::int32_t after;
    };
    const Case cases[] = {
        {100, true, 1, CardResult::Ok, 101},
        {-5, true, 10, CardResult::Ok, 5},
        {100, false, 5, CardResult::Ok, 95},
        {100, false, -5, CardResult::Ok, 105},
        {-1, false, kMax, CardResult::Ok, kMin},
        {kMax - 1, true, 1, CardResult::Ok, kMax},
        {kMax, true, 1, CardResult::OutOfRange, kMax},
        {kMin, false, 1, CardResult::OutOfRange, kMin},
        {0, false, kMin, CardResult::OutOfRange, 0},
        {1, true, kMax, CardResult::OutOfRange, 1},
        {-2, true, kMin, CardResult::OutOfRange, -2},
    };
    for (const Case& c : cases) {
        MifareCard card;
        ASSERT_EQ(card.WriteValue(9, kKey, c.start), CardResult::Ok);
        const MifareCard before = card;
        // A marker value, compared with the expected one when the operation succeeds, so a result
        // that was never filled in shows up.
        std::int32_t result = 12345;
        const CardResult r = c.increment ? card.Increment(9, kKey, c.operand, result)
                                         : card.Decrement(9, kKey, c.operand, result);
        EXPECT_EQ(r, c.result) << c.start << (c.increment ? " + " : " - ") << c.operand;
        std::int32_t stored = 0;
        // Read back separately from the operation's own result, because the value reported and the
        // value stored could differ.
        ASSERT_EQ(card.ReadValue(9, kKey, stored), CardResult::Ok);
        EXPECT_EQ(stored, c.after);
        if (r == CardResult::Ok) {
            EXPECT_EQ(result, c.after);
        } else {
            EXPECT_EQ(card, before);
        }
    }
}

// What key A may do under each condition: in a data block, and in the trailer.
struct ConditionRights {
    Condition condition;
    DataRights data;        // read, write, increment, decrement
    TrailerRights trailer;  // writeKeyA, readAccess, writeAccess, readKeyB, writeKeyB
};
// Covers all eight condition codes, with C1 as the high bit. The rights are filled in by position,
// so a change in the field order of DataRights or TrailerRights would shift their meaning here
// without a compile error. Key A can change something in the trailer under 000 and 001 alone, and
// the access bits under 001 alone.
constexpr ConditionRights kConditionRights[] = {
    {0b000, {true, true, true, true}, {true, true, false, true, true}},
    {0b010, {true, false, false, false}, {false, true, false, true, false}},
    {0b100, {true, false, false, false}, {false, true, false, false, false}},
    {0b110, {true, false, false, true}, {false, true, false, false, false}},
    {0b001, {true, false, false, true}, {true, true, true, true, true}},
    {0b011, {false, false, false, false}, {false, true, false, false, false}},
    {0b101, {false, false, false, false}, {false, true, false, false, false}},
    {0b111, {false, false, false, false}, {false, true, false, false, false}},
};

TEST(CardAccess, DataBlockConditionsForKeyA) {
    const auto expect = [](bool allowed) {
        return allowed ? CardResult::Ok : CardResult::AccessDenied;
    };
    for (const ConditionRights& row : kConditionRights) {
        SCOPED_TRACE(testing::Message() << "condition " << int(row.condition));
        const DataRights& c = row.data;
        // Sector 1, block 5 (group 1); blocks 4 and 6 keep condition 000.
        const MifareCard start = CardWithConditions(1, {0, row.condition, 0, 0b001});
        // Sector 33, blocks 149 to 153 form group 1 of a 16-block sector.
        const MifareCard big = CardWithConditions(33, {0, row.condition, 0, 0b001});
        // Holds a reference, so that the loop can copy the prepared card afresh for each target.
        // Sector 33 starts at block 144: 147 is in group 0 and 154 in group 2, on either side of
        // the group under test.
        struct Target {
            const MifareCard& card;
            int block, neighbour;  // the neighbour lies in another group
        };
        for (const Target& t :
             {Target{start, 5, 4}, Target{big, 149, 147}, Target{big, 153, 154}}) {
            // The operations below change the card, so each target works on its own copy with its
            // value still 0.
            MifareCard card = t.card;
            const int block = t.block;
            std::int32_t value = 0;
            EXPECT_EQ(card.ReadValue(block, kKey, value), expect(c.read));
            EXPECT_EQ(card.WriteValue(block, kKey, 50), expect(c.write));
            EXPECT_EQ(card.Increment(block, kKey, 3, value), expect(c.increment));
            EXPECT_EQ(card.Decrement(block, kKey, 1, value), expect(c.decrement));
            // Follows the calls above in order, starting from the default 0. Condition 000 gives
            // 50 + 3 - 1 = 52; 110 permits the decrement alone and gives -1; 010 leaves 0.
            const std::int32_t expected =
                (c.write ? 50 : 0) + (c.increment ? 3 : 0) - (c.decrement ? 1 : 0);
            // Looks at the raw block because under some conditions key A may not read the value
            // back.
            EXPECT_EQ(DecodeValueBlock(card.RawBlock(block)), expected);
            // Neighbours in other groups are untouched by the condition.
            EXPECT_EQ(card.WriteValue(t.neighbour, kKey, 1), CardResult::Ok);
        }
    }
}

TEST(CardAccess, TrailerConditionsForKeyA) {
    // Sector 2 covers blocks 8 to 11, the last being its trailer.
    const int sector = 2, trailer = 11;
    for (const ConditionRights& row : kConditionRights) {
        SCOPED_TRACE(testing::Message() << "condition " << int(row.condition));
        const TrailerRights& c = row.trailer;
        MifareCard card = CardWithConditions(sector, {0, 0, 0, row.condition});
        const AccessBytes oldAccess = card.AccessBits(sector);

        Block read;
        // Reading the trailer succeeds under each condition; whatever key A may not see comes back
        // as zeros instead of an error.
        ASSERT_EQ(card.ReadBlock(trailer, kKey, read), CardResult::Ok);
        Block expectedRead{};  // key A reads as zeros
        if (c.readAccess) {
            std::copy(oldAccess.begin(), oldAccess.end(), expectedRead.begin() + 6);
            expectedRead[9] = 0x69;
        }
        if (c.readKeyB)
            std::copy(kKey.begin(), kKey.end(), expectedRead.begin() + 10);
        EXPECT_EQ(read, expectedRead);

        // New keys, GP byte, and access bits that change group 0 but keep the trailer's condition.
        TrailerContents contents;
        contents.keyA = kOtherKey;
        // Keeping the trailer's own condition means the rights in this row still hold for the read
        // after the write.
        contents.access = EncodeAccessBits({0b010, 0, 0, row.condition});
        contents.generalPurpose = 0xAA;
        contents.keyB = {1, 2, 3, 4, 5, 6};
        const MifareCard before = card;
        Block back;
        const CardResult r = card.WriteTrailer(trailer, kKey, contents, back);
        // A trailer write is refused when none of its three parts may be written. If at least one
        // may, the call succeeds and the other parts silently keep their old contents: under 000
        // both keys change but the access bits don't.
        if (!c.writeKeyA && !c.writeAccess && !c.writeKeyB) {
            EXPECT_EQ(r, CardResult::AccessDenied);
            EXPECT_EQ(card, before);
            continue;
        }
        ASSERT_EQ(r, CardResult::Ok);
        EXPECT_EQ(card.KeyA(sector), c.writeKeyA ? kOtherKey : kKey);
        EXPECT_EQ(card.AccessBits(sector), c.writeAccess ? contents.access : oldAccess);
        // The general purpose byte has no right of its own; it changes together with the access
        // bits.
        EXPECT_EQ(card.GeneralPurposeByte(sector), c.writeAccess ? 0xAA : 0x69);
        EXPECT_EQ(card.KeyB(sector), c.writeKeyB ? contents.keyB : kKey);
        // The answer is the trailer as a card returns it.
        const Key keyNow = card.KeyA(sector);
        // Key A may just have been replaced, so the read must use the one now in force.
        ASSERT_EQ(card.ReadBlock(trailer, keyNow, read), CardResult::Ok);
        EXPECT_EQ(back, read);
        EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 6, [](auto b) { return b == 0; }));
        // Other sectors are untouched.
        for (int s = 0; s < kSectorCount; ++s) {
            if (s != sector) {
                // Trailers hold the keys and conditions, so comparing them shows that no other
                // sector's access changed.
                ASSERT_EQ(card.RawBlock(TrailerAddress(s)), before.RawBlock(TrailerAddress(s)));
            }
        }
    }
}

TEST(CardAccess, KeyAOfTheBlocksSectorOnly) {
    MifareCard card;
    Block back;
    // Replaces key A of sector 2 and keeps the transport access bits, so the failures below come
    // from the key and not from a condition.
    TrailerContents contents{kOtherKey, MifareCard::kTransportAccess, 0x69, kKey};
    ASSERT_EQ(card.WriteTrailer(11, kKey, contents, back), CardResult::Ok);
    const MifareCard before = card;
    std::int32_t value = 0;
    // Sector 2 now takes the new key only; sector 3 still the old one.
    EXPECT_EQ(card.ReadValue(9, kKey, value), CardResult::AuthFailed);
    EXPECT_EQ(card.WriteValue(9, kKey, 1), CardResult::AuthFailed);
    EXPECT_EQ(card.Increment(9, kKey, 1, value), CardResult::AuthFailed);
    EXPECT_EQ(card.Decrement(9, kKey, 1, value), CardResult::AuthFailed);
    // The trailer write needs the current key too: having set the new key doesn't let the old one
    // undo it.
    EXPECT_EQ(card.WriteTrailer(11, kKey, contents, back), CardResult::AuthFailed);
    EXPECT_EQ(card.ReadBlock(11, kKey, back), CardResult::AuthFailed);
    EXPECT_EQ(card, before);
    EXPECT_EQ(card.ReadValue(9, kOtherKey, value), CardResult::Ok);
    EXPECT_EQ(card.ReadValue(13, kOtherKey, value), CardResult::AuthFailed);
    EXPECT_EQ(card.ReadValue(13, kKey, value), CardResult::Ok);
}

TEST(CardAccess, WrongKindOfBlockAndAddressOutOfRange) {
    MifareCard card;
    const MifareCard before = card;
    std::int32_t value = 0;
    Block back;
    // Trailers of both sector sizes. The key is right, so the refusal is about the kind of block:
    // value operations don't apply to trailers.
    for (int block : {3, 7, 127, 143, 255}) {
        EXPECT_EQ(card.ReadValue(block, kKey, value), CardResult::BadBlock);
        EXPECT_EQ(card.WriteValue(block, kKey, 1), CardResult::BadBlock);
        EXPECT_EQ(card.Increment(block, kKey, 1, value), CardResult::BadBlock);
        EXPECT_EQ(card.Decrement(block, kKey, 1, value), CardResult::BadBlock);
    }
    // Block 0 gets BadBlock here, not the AccessDenied of a value write to it, because it isn't a
    // trailer in the first place.
    for (int block : {0, 5, 128, 254}) {
        EXPECT_EQ(card.WriteTrailer(block, kKey, {}, back), CardResult::BadBlock);
    }
    // One step beyond each end of the valid range, 0 to 255.
    for (int block : {-1, 256}) {
        EXPECT_EQ(card.ReadValue(block, kKey, value), CardResult::BadBlock);
        EXPECT_EQ(card.WriteValue(block, kKey, 1), CardResult::BadBlock);
        EXPECT_EQ(card.WriteTrailer(block, kKey, {}, back), CardResult::BadBlock);
    }
    EXPECT_EQ(card, before);
}

TEST(CardAccess, ManufacturerBlockIsReadOnly) {
    MifareCard card;
    const MifareCard before = card;
    std::int32_t value = 0;
    // Group 0 of the default card has condition 000, which would let key A write. The refusal
    // therefore comes from block 0 itself and takes precedence over the access bits.
    EXPECT_EQ(card.WriteValue(0, kKey, 1), CardResult::AccessDenied);
    // The block isn't in value format either, yet AccessDenied is the answer: the right to change
    // it is checked before its contents.
    EXPECT_EQ(card.Increment(0, kKey, 1, value), CardResult::AccessDenied);
    EXPECT_EQ(card.Decrement(0, kKey, 1, value), CardResult::AccessDenied);
    EXPECT_EQ(card.ReadValue(0, kKey, value), CardResult::NotValueBlock);
    Block read;
    ASSERT_EQ(card.ReadBlock(0, kKey, read), CardResult::Ok);
    EXPECT_EQ(read, before.RawBlock(0));
    EXPECT_EQ(card, before);
}

TEST(CardLock, InconsistentAccessBitsLockTheSectorForGood) {
    MifareCard card;
    ASSERT_EQ(card.WriteValue(13, kKey, 77), CardResult::Ok);
    Block back;
    // Setting bit 0 of byte 8 turns C2 of group 0 on while its inverse in byte 6 bit 4 is still on
    // too, so the pair contradicts itself.
    TrailerContents broken{kKey, {0xFF, 0x07, 0x81}, 0x69, kKey};  // C2 of group 0 has no match
    // The write is permitted and takes effect; Locked reports the state it leaves the sector in,
    // and no trailer is returned.
    EXPECT_EQ(card.WriteTrailer(15, kKey, broken, back), CardResult::Locked);
    EXPECT_EQ(back, Block{});
    EXPECT_TRUE(card.SectorLocked(3));
    EXPECT_EQ(card.AccessBits(3), broken.access);  // the bits were written as sent

    const MifareCard locked = card;
    // A correct trailer with the right key. It must fail as well, since a locked sector accepts no
    // write that could restore it.
    const TrailerContents repair{kKey, MifareCard::kTransportAccess, 0x69, kKey};
    std::int32_t value = 0;
    for (int block : {12, 13, 14}) {
        EXPECT_EQ(card.ReadValue(block, kKey, value), CardResult::Locked);
        EXPECT_EQ(card.WriteValue(block, kKey, 1), CardResult::Locked);
        EXPECT_EQ(card.Increment(block, kKey, 1, value), CardResult::Locked);
        EXPECT_EQ(card.Decrement(block, kKey, 1, value), CardResult::Locked);
        EXPECT_EQ(card.ReadBlock(block, kKey, back), CardResult::Locked);
    }
    EXPECT_EQ(card.WriteTrailer(15, kKey, repair, back), CardResult::Locked);
    EXPECT_EQ(card.ReadBlock(15, kKey, back), CardResult::Locked);
    EXPECT_EQ(card, locked);
    // Its neighbours work, and the lock survives a raw image.
    EXPECT_EQ(card.ReadValue(9, kKey, value), CardResult::Ok);
    EXPECT_EQ(card.ReadValue(17, kKey, value), CardResult::Ok);
    // The image is just the card's 4096 bytes, so the lock has to follow from the access bits in
    // the trailer rather than from a flag kept beside them.
    const auto copy = MifareCard::FromDump(card.Dump());
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(copy->SectorLocked(3));
}

TEST(CardDump, RawImageRoundTripAndFiles) {
    MifareCard card;
    ASSERT_EQ(card.WriteValue(200, kKey, -123456), CardResult::Ok);
    const CardDump dump = card.Dump();
    // Blocks in order, keys in the trailers.
    EXPECT_TRUE(std::equal(dump.begin() + 200 * 16, dump.begin() + 201 * 16,
                           EncodeValueBlock(-123456, 200).begin()));
    // Unlike a trailer read with ReadBlock, the image holds key A as it is, in the first six bytes
    // of the trailer.
    EXPECT_TRUE(std::equal(dump.begin() + 255 * 16, dump.begin() + 255 * 16 + 6, kKey.begin()));
    EXPECT_EQ(MifareCard::FromDump(dump), card);
    // One byte short is refused outright: an image must be complete to become a card.
    EXPECT_FALSE(MifareCard::FromDump(std::span(dump).first(4095)).has_value());

    const auto dir = std::filesystem::path(testing::TempDir()) / "card_dump_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "card.mfd").string();
    std::string error;
    ASSERT_TRUE(card.Save(path, &error)) << error;
    // The file is the bare image, 256 blocks of 16 bytes, with no header.
    EXPECT_EQ(std::filesystem::file_size(path), kCardBytes);
    const auto loaded = MifareCard::Load(path, &error);
    ASSERT_TRUE(loaded.has_value()) << error;
    EXPECT_EQ(*loaded, card);

    // The temporary stream closes at the end of the statement, so the extra byte is in the file
    // before Load runs. At 4097 bytes the load fails, and its message must name the expected size.
    std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
    EXPECT_FALSE(MifareCard::Load(path, &error).has_value());
    EXPECT_NE(error.find("4096"), std::string::npos) << error;
    EXPECT_FALSE(MifareCard::Load((dir / "missing.mfd").string(), &error).has_value());
    std::filesystem::remove_all(dir);
}

#ifndef _WIN32
// Saving replaces the file a path finally names: links stay links, the file keeps its mode, and
// no temporary is left behind.
TEST(CardFile, SaveThroughLinksKeepsLinksAndMode) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / "card_file_save_test";
    using fs::perms;
    // Saves a default card as the file that will be replaced, then sets its mode explicitly so
    // that the process's umask has no say. A failed ASSERT here leaves just this lambda, not the
    // test.
    const auto write = [&](const std::string& name, perms mode) {
        ASSERT_TRUE(MifareCard().Save((dir / name).string()));
        fs::permissions(dir / name, mode);
    };
    struct Case {
        std::string what;
        std::function<void()> setup;
        std::string path;                // the path saved to
        std::string holder;              // the file that gets the card
        std::vector<std::string> links;  // paths that stay symbolic links
        perms mode = perms::unknown;     // the holder's mode afterwards, where known
    };
    // Each setup runs in an emptied directory that has a data folder. Relative link targets
    // resolve from the folder that holds the link, not from the working directory; the chain mixes
    // a relative and an absolute link.
    const Case cases[] = {
        {"new file", [] {}, "card.mfd", "card.mfd", {}},
        {"existing file",
         [&] { write("card.mfd", perms(0640)); },
         "card.mfd",
         "card.mfd",
         {},
         perms(0640)},
        {"relative link",
         [&] {
             write("data/real.mfd", perms(0604));
             fs::create_symlink("data/real.mfd", dir / "card.mfd");
         },
         "card.mfd",
         "data/real.mfd",
         {"card.mfd"},
         perms(0604)},
        {"dangling link",
         [&] { fs::create_symlink("data/new.mfd", dir / "card.mfd"); },
         "card.mfd",
         "data/new.mfd",
         {"card.mfd"}},
        {"chain of links",
         [&] {
             write("data/real.mfd", perms(0600));
             fs::create_symlink("data/real.mfd", dir / "b.mfd");
             fs::create_symlink(dir / "b.mfd", dir / "a.mfd");
         },
         "a.mfd",
         "data/real.mfd",
         {"a.mfd", "b.mfd"},
         perms(0600)},
    };
    MifareCard card;
    // Makes this card differ from the default one that the setups save, so finding it in the
    // holder proves that the file was replaced.
    ASSERT_EQ(card.WriteValue(9, kKey, 77), CardResult::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        c.setup();
        std::string error;
        ASSERT_TRUE(card.Save((dir / c.path).string(), &error)) << error;
        // Load returns an optional; an empty one never equals a card, so a file that can't be
        // loaded fails here too.
        EXPECT_EQ(MifareCard::Load((dir / c.holder).string()), card);
        for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        if (c.mode != perms::unknown) {
            EXPECT_EQ(fs::status(dir / c.holder).permissions() & perms::mask, c.mode);
        }
        // Searches the whole tree, because a temporary could be left beside the link or beside the
        // file it names.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << entry.path();
        }
    }

    // Failures name the path and the reason; what was there stays.
    struct Failure {
        std::string what;
        std::function<void()> setup;
        std::string path;
        // The errno whose system text must appear in the error message.
        int err;
    };
    // Save doesn't create missing folders, doesn't replace a directory, and gives up on a link
    // that points to itself.
    const Failure failures[] = {
        {"no such folder", [] {}, "missing/card.mfd", ENOENT},
        {"a folder", [&] { fs::create_directories(dir / "card.mfd"); }, "card.mfd", EISDIR},
        {"a loop of links", [&] { fs::create_symlink("card.mfd", dir / "card.mfd"); }, "card.mfd",
         ELOOP},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        f.setup();
        // symlink_status looks at the path itself without following it, so it also works for the
        // link that loops. For the missing folder it reports not found, before and after.
        const auto before = fs::symlink_status(dir / f.path).type();
        std::string error;
        EXPECT_FALSE(card.Save((dir / f.path).string(), &error));
        EXPECT_NE(error.find(std::strerror(f.err)), std::string::npos) << error;
        EXPECT_NE(error.find(f.path), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(dir / f.path).type(), before);
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << entry.path();
        }
    }
    fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace torven::sim
