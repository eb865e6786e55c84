/*
 * Encodes and decodes the access bits and value blocks of a simulated card, and carries out the
 * reader's operations on its 4096 bytes. Reads, value changes and trailer writes all pass through
 * Enter, which checks address, key and lock in that order and hands back the condition of the
 * block's group. The operation then turns that condition into rights for key A and only afterwards
 * touches the block. Nothing is cached between calls: keys and conditions are taken from the
 * trailer bytes each time, so a trailer write governs the very next operation. The raw accessors
 * bypass these checks and rely on the caller for a valid block or sector.
 */
#include "sim/card.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "reader/card_layout.h"
#include "sim/errno_text.h"

namespace torven::sim {
namespace {

bool ValidBlock(int block) {
    return block >= 0 && block < kBlockCount;
}

bool Bit(std::uint8_t byte, int bit) {
    return (byte >> bit) & 1;
}

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not shift into the sign bit of an int.
std::int32_t ReadLe32(const std::uint8_t* p) {
    const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                            std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    return static_cast<std::int32_t>(v);
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Transposes the conditions: each nibble gathers one of the bits C1, C2 or C3 for all four groups,
// with group g at bit g. For conditions 0, 0, 0, 1 the nibbles are c1 = 0, c2 = 0, c3 = 8, which
// gives FF 07 80, the same bytes as kTransportAccess.
AccessBytes EncodeAccessBits(const SectorConditions& conditions) {
    std::uint8_t c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= static_cast<std::uint8_t>(((conditions[g] >> 2) & 1) << g);
        c2 |= static_cast<std::uint8_t>(((conditions[g] >> 1) & 1) << g);
        c3 |= static_cast<std::uint8_t>((conditions[g] & 1) << g);
    }
    const auto inv = [](std::uint8_t nibble) { return static_cast<std::uint8_t>(~nibble & 0x0F); };
    return {static_cast<std::uint8_t>(inv(c2) << 4 | inv(c1)),
            static_cast<std::uint8_t>(c1 << 4 | inv(c3)), static_cast<std::uint8_t>(c3 << 4 | c2)};
}

std::optional<SectorConditions> DecodeAccessBits(const AccessBytes& bytes) {
    const std::uint8_t c1 = bytes[1] >> 4, c2 = bytes[2] & 0x0F, c3 = bytes[2] >> 4;
    const std::uint8_t notC1 = bytes[0] & 0x0F, notC2 = bytes[0] >> 4, notC3 = bytes[1] & 0x0F;
    // A nibble XORed with its inverted copy gives 0x0F only when all four bits differ, so a single
    // wrong bit in any group rejects the whole sector, not just that group.
    if ((c1 ^ notC1) != 0x0F || (c2 ^ notC2) != 0x0F || (c3 ^ notC3) != 0x0F)
        return std::nullopt;
    SectorConditions conditions{};
    for (int g = 0; g < 4; ++g) {
        conditions[g] = static_cast<Condition>(Bit(c1, g) << 2 | Bit(c2, g) << 1 | Bit(c3, g));
    }
    return conditions;
}

int BlockGroup(int absoluteBlock) {
    if (IsTrailerBlock(absoluteBlock))
        return 3;
    // The index counts from the start of the sector. Block 135 lies in sector 32, which starts at
    // block 128, so its index is 7 and its group 7 / 5 = 1.
    const int index = absoluteBlock - FirstBlockOfSector(SectorOfBlock(absoluteBlock));
    return BlocksInSector(SectorOfBlock(absoluteBlock)) == 4 ? index : index / 5;
}

DataRights DataRightsForKeyA(Condition condition) {
    // Only the low three bits count, so a stray higher bit in the condition cannot change the case
    // chosen.
    switch (condition & 7) {
        case 0b000:
            return {true, true, true, true};
        case 0b010:
            return {true, false, false, false};
        case 0b100:
            return {true, false, false, false};  // write needs key B
        case 0b110:
            return {true, false, false, true};  // write and increment need key B
        case 0b001:
            return {true, false, false, true};
        default:
            return {false, false, false, false};  // 011, 101, 111: key B or never
    }
}

TrailerRights TrailerRightsForKeyA(Condition condition) {
    switch (condition & 7) {
        case 0b000:
            return {true, true, false, true, true};
        case 0b010:
            return {false, true, false, true, false};
        case 0b001:
            return {true, true, true, true, true};  // transport configuration
        default:
            return {false, true, false, false, false};  // 100, 110, 011, 101, 111
    }
}

// Value 100 with address 5 becomes 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA 05 FA. The work is
// done on the unsigned form, so negative values keep their two's complement bits.
Block EncodeValueBlock(std::int32_t value, std::uint8_t address) {
    Block b{};
    const auto v = static_cast<std::uint32_t>(value);
    WriteLe32(&b[0], v);
    WriteLe32(&b[4], ~v);
    WriteLe32(&b[8], v);
    b[12] = address;
    b[13] = static_cast<std::uint8_t>(~address);
    b[14] = address;
    b[15] = static_cast<std::uint8_t>(~address);
    return b;
}

// All three copies of the value and all four address bytes must agree. The address is not compared
// with the block's own position, so a value block that carries another block's address still
// decodes.
std::optional<std::int32_t> DecodeValueBlock(const Block& b) {
    const auto v = static_cast<std::uint32_t>(ReadLe32(&b[0]));
    if (static_cast<std::uint32_t>(ReadLe32(&b[4])) != ~v)
        return std::nullopt;
    if (static_cast<std::uint32_t>(ReadLe32(&b[8])) != v)
        return std::nullopt;
    if (b[12] != b[14] || b[13] != b[15] || static_cast<std::uint8_t>(~b[12]) != b[13]) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

// Fills the data blocks first, then the trailers, and block 0 last; the first loop starts at 1
// because block 0 holds manufacturer data and not a value.
MifareCard::MifareCard() {
    for (int block = 1; block < kBlockCount; ++block) {
        if (IsTrailerBlock(block))
            continue;
        SetRawBlock(block, EncodeValueBlock(0, static_cast<std::uint8_t>(block)));
    }
    Block trailer{};
    std::copy(kDefaultKey.begin(), kDefaultKey.end(), trailer.begin());
    // Trailer layout used throughout: key A in bytes 0-5, access bits in 6-8, the general-purpose
    // byte in 9, key B in 10-15.
    std::copy(kTransportAccess.begin(), kTransportAccess.end(), trailer.begin() + 6);
    trailer[9] = kDefaultGeneralPurpose;
    std::copy(kDefaultKey.begin(), kDefaultKey.end(), trailer.begin() + 10);
    for (int sector = 0; sector < kSectorCount; ++sector) {
        SetRawBlock(TrailerAddress(sector), trailer);
    }

    // Block 0: UID, BCC, SAK 18 (4K), ATQA 02 00, manufacturer data.
    Block zero{};
    // The check byte is the XOR of the four UID bytes: 5A ^ 3C ^ 91 ^ E7 = 10.
    std::uint8_t bcc = 0;
    for (int i = 0; i < 4; ++i) {
        zero[i] = kDefaultUid[i];
        bcc ^= kDefaultUid[i];
    }
    zero[4] = bcc;
    zero[5] = 0x18;
    zero[6] = 0x02;
    zero[7] = 0x00;
    static constexpr std::uint8_t kMaker[] = {0x46, 0x1D, 0x12, 0x35, 0x17, 0x09, 0x14, 0x90};
    std::copy(std::begin(kMaker), std::end(kMaker), zero.begin() + 8);
    SetRawBlock(0, zero);
}

// The size is checked before any copying, so the loop cannot run past the end of the image. The
// contents are taken as they are: a sector with inconsistent access bits is accepted and is then
// locked.
std::optional<MifareCard> MifareCard::FromDump(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kCardBytes)
        return std::nullopt;
    MifareCard card;
    for (int block = 0; block < kBlockCount; ++block) {
        std::copy_n(bytes.begin() + block * kBlockSize, kBlockSize, card.blocks_[block].begin());
    }
    return card;
}

CardDump MifareCard::Dump() const {
    CardDump dump{};
    for (int block = 0; block < kBlockCount; ++block) {
        std::copy(blocks_[block].begin(), blocks_[block].end(), dump.begin() + block * kBlockSize);
    }
    return dump;
}

std::optional<MifareCard> MifareCard::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = ErrnoText(path);
        return std::nullopt;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    auto card = FromDump(data);
    if (!card && error) {
        *error =
            path + ": a card image has 4096 bytes, this file has " + std::to_string(data.size());
    }
    return card;
}

// Returns a reference into the card, so a later write to the block shows through it. The index is
// not checked here.
const Block& MifareCard::RawBlock(int block) const {
    return blocks_[block];
}

void MifareCard::SetRawBlock(int block, const Block& data) {
    blocks_[block] = data;
}

Key MifareCard::KeyA(int sector) const {
    Key k;
    std::copy_n(RawBlock(TrailerAddress(sector)).begin(), 6, k.begin());
    return k;
}

Key MifareCard::KeyB(int sector) const {
    Key k;
    std::copy_n(RawBlock(TrailerAddress(sector)).begin() + 10, 6, k.begin());
    return k;
}

AccessBytes MifareCard::AccessBits(int sector) const {
    AccessBytes a;
    std::copy_n(RawBlock(TrailerAddress(sector)).begin() + 6, 3, a.begin());
    return a;
}

// Replaces bytes 6-8 only and leaves both keys and the general-purpose byte alone. The bytes are
// not checked for consistency, so this can also lock a sector.
void MifareCard::SetAccessBits(int sector, const AccessBytes& bytes) {
    Block trailer = RawBlock(TrailerAddress(sector));
    std::copy(bytes.begin(), bytes.end(), trailer.begin() + 6);
    SetRawBlock(TrailerAddress(sector), trailer);
}

std::uint8_t MifareCard::GeneralPurposeByte(int sector) const {
    return RawBlock(TrailerAddress(sector))[9];
}

std::optional<SectorConditions> MifareCard::Conditions(int sector) const {
    return DecodeAccessBits(AccessBits(sector));
}

// `condition` is set only when the result is Ok. Because the key is compared before the access
// bits are decoded, a wrong key on a locked sector gives AuthFailed, and only the right key gives
// Locked.
CardResult MifareCard::Enter(int block, const Key& keyA, Condition& condition) const {
    if (!ValidBlock(block))
        return CardResult::BadBlock;
    const int sector = SectorOfBlock(block);
    if (KeyA(sector) != keyA)
        return CardResult::AuthFailed;
    const auto conditions = Conditions(sector);
    if (!conditions)
        return CardResult::Locked;
    condition = (*conditions)[BlockGroup(block)];
    return CardResult::Ok;
}

CardResult MifareCard::EnterDataBlock(int block, const Key& keyA, Condition& condition) const {
    // The range test comes first so that IsTrailerBlock is asked only about real blocks; an
    // address outside the range goes on to Enter, which answers BadBlock as well.
    if (ValidBlock(block) && IsTrailerBlock(block))
        return CardResult::BadBlock;
    return Enter(block, keyA, condition);
}

CardResult MifareCard::ReadValue(int block, const Key& keyA, std::int32_t& value) const {
    Condition condition = 0;
    if (const auto r = EnterDataBlock(block, keyA, condition); r != CardResult::Ok)
        return r;
    if (!DataRightsForKeyA(condition).read)
        return CardResult::AccessDenied;
    const auto decoded = DecodeValueBlock(RawBlock(block));
    if (!decoded)
        return CardResult::NotValueBlock;
    value = *decoded;
    return CardResult::Ok;
}

// The old contents need not be a value block, so this is also how a block is first put into that
// format. The address bytes become the block's own number.
CardResult MifareCard::WriteValue(int block, const Key& keyA, std::int32_t value) {
    Condition condition = 0;
    if (const auto r = EnterDataBlock(block, keyA, condition); r != CardResult::Ok)
        return r;
    if (block == 0 || !DataRightsForKeyA(condition).write)
        return CardResult::AccessDenied;
    SetRawBlock(block, EncodeValueBlock(value, static_cast<std::uint8_t>(block)));
    return CardResult::Ok;
}

// `increment` chooses which right is needed, and the sign of `delta` plays no part in that: a
// negative operand to Increment lowers the value but still needs the increment right. `result` is
// left alone unless the operation succeeds.
CardResult MifareCard::ChangeValue(int block, const Key& keyA, std::int64_t delta, bool increment,
                                   std::int32_t& result) {
    Condition condition = 0;
    if (const auto r = EnterDataBlock(block, keyA, condition); r != CardResult::Ok)
        return r;
    const DataRights rights = DataRightsForKeyA(condition);
    // The operation is followed by a transfer into the same block, which block 0 never takes.
    if (block == 0 || !(increment ? rights.increment : rights.decrement)) {
        return CardResult::AccessDenied;
    }
    // This refers to the block that is overwritten below. The new block is built completely,
    // address byte included, before the old one is replaced.
    const Block& current = RawBlock(block);
    const auto value = DecodeValueBlock(current);
    if (!value)
        return CardResult::NotValueBlock;
    // The sum is formed in 64 bits so that it can be tested before narrowing: 2147483647 + 1 gives
    // 2147483648, which is refused and leaves the block as it was.
    const std::int64_t next = std::int64_t{*value} + delta;
    if (next < std::numeric_limits<std::int32_t>::min() ||
        next > std::numeric_limits<std::int32_t>::max()) {
        return CardResult::OutOfRange;
    }
    result = static_cast<std::int32_t>(next);
    // The transfer keeps the address bytes of the block the value came from.
    SetRawBlock(block, EncodeValueBlock(result, current[12]));
    return CardResult::Ok;
}

CardResult MifareCard::Increment(int block, const Key& keyA, std::int32_t operand,
                                 std::int32_t& result) {
    return ChangeValue(block, keyA, operand, true, result);
}

CardResult MifareCard::Decrement(int block, const Key& keyA, std::int32_t operand,
                                 std::int32_t& result) {
    // The operand is widened before it is negated, because the negative of -2147483648 does not
    // fit in 32 bits.
    return ChangeValue(block, keyA, -std::int64_t{operand}, false, result);
}

Block MifareCard::TrailerAsRead(int sector, const SectorConditions& conditions) const {
    const TrailerRights rights = TrailerRightsForKeyA(conditions[3]);
    const Block& raw = RawBlock(TrailerAddress(sector));
    Block out{};  // key A is never readable
    // Four bytes, not three: the general-purpose byte is read under the same right as the access
    // bits.
    if (rights.readAccess)
        std::copy_n(raw.begin() + 6, 4, out.begin() + 6);
    if (rights.readKeyB)
        std::copy_n(raw.begin() + 10, 6, out.begin() + 10);
    return out;
}

CardResult MifareCard::ReadBlock(int block, const Key& keyA, Block& out) const {
    Condition condition = 0;
    if (const auto r = Enter(block, keyA, condition); r != CardResult::Ok)
        return r;
    const int sector = SectorOfBlock(block);
    if (IsTrailerBlock(block)) {
        // Enter returned Ok, which means the sector's conditions decoded, so the optional holds a
        // value here. A trailer read succeeds even when parts of it come back as zeros.
        out = TrailerAsRead(sector, *Conditions(sector));
        return CardResult::Ok;
    }
    if (!DataRightsForKeyA(condition).read)
        return CardResult::AccessDenied;
    out = RawBlock(block);
    return CardResult::Ok;
}

CardResult MifareCard::WriteTrailer(int trailerBlock, const Key& keyA,
                                    const TrailerContents& contents, Block& readBack) {
    if (!ValidBlock(trailerBlock) || !IsTrailerBlock(trailerBlock))
        return CardResult::BadBlock;
    Condition condition = 0;
    if (const auto r = Enter(trailerBlock, keyA, condition); r != CardResult::Ok)
        return r;
    // The rights come from the condition in force before the write, so new access bits do not
    // affect which parts this call may store. Under condition 000, for example, both keys are
    // replaced while the access bits and general-purpose byte stay.
    const TrailerRights rights = TrailerRightsForKeyA(condition);
    if (!rights.writeKeyA && !rights.writeAccess && !rights.writeKeyB) {
        return CardResult::AccessDenied;
    }
    Block& raw = blocks_[trailerBlock];
    if (rights.writeKeyA)
        std::copy(contents.keyA.begin(), contents.keyA.end(), raw.begin());
    if (rights.writeAccess) {
        std::copy(contents.access.begin(), contents.access.end(), raw.begin() + 6);
        raw[9] = contents.generalPurpose;
    }
    if (rights.writeKeyB)
        std::copy(contents.keyB.begin(), contents.keyB.end(), raw.begin() + 10);

    const int sector = SectorOfBlock(trailerBlock);
    // Decoded afresh from the bytes just stored, so the read-back follows the new conditions: a
    // change from 001 to 011 returns the access bits but shows key B as zeros.
    const auto conditions = Conditions(sector);
    if (!conditions) {
        readBack = Block{};
        return CardResult::Locked;
    }
    readBack = TrailerAsRead(sector, *conditions);
    return CardResult::Ok;
}

}  // namespace torven::sim
