// A MIFARE Classic 4K card as the simulated reader sees it: 256 blocks of 16 bytes in 40 sectors
// (0 to 31 of 4 blocks, 32 to 39 of 16 blocks), the last block of each sector its trailer.
//
// Every operation authenticates with key A of the sector that holds the addressed block and then
// obeys the sector's access conditions for key A, as a real card does. The card keeps nothing but
// its 4096 bytes: a sector whose access bits disagree with their inverted copies is locked for
// good, because nothing can ever be written to it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace torven::sim {

inline constexpr std::size_t kCardBytes = 4096;

using Block = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 6>;
using AccessBytes = std::array<std::uint8_t, 3>;
// The raw image of a card: the blocks in order, keys in the trailers.
using CardDump = std::array<std::uint8_t, kCardBytes>;

// The access condition of one block group as the three bits C1 C2 C3, written C1 << 2 | C2 << 1 |
// C3 (so 0b100 is C1 = 1, C2 = 0, C3 = 0).
using Condition = std::uint8_t;
// The conditions of the four block groups of a sector; index 3 is the trailer.
using SectorConditions = std::array<Condition, 4>;

// Bytes 6-8 of a trailer for the given conditions, inverted copies included.
AccessBytes EncodeAccessBits(const SectorConditions& conditions);
// The conditions held in bytes 6-8 of a trailer; nothing when they disagree with their inverted
// copies.
std::optional<SectorConditions> DecodeAccessBits(const AccessBytes& bytes);

// The block group (0 to 3) that a block of a sector belongs to: in 4-block sectors the block's
// own index, in 16-block sectors blocks 0-4, 5-9 and 10-14 form groups 0, 1 and 2; the trailer
// is group 3.
int BlockGroup(int absoluteBlock);

// What key A may do with a data block under a condition.
struct DataRights {
    bool read, write, increment, decrement;  // decrement includes transfer and restore
};
DataRights DataRightsForKeyA(Condition condition);

// What key A may do with the parts of a trailer under the trailer's condition. Key A itself is
// never readable. The general-purpose byte goes with the access bits.
struct TrailerRights {
    bool writeKeyA, readAccess, writeAccess, readKeyB, writeKeyB;
};
TrailerRights TrailerRightsForKeyA(Condition condition);

// 16 bytes of a value block: value (little-endian), its inverse, value, then address, inverse,
// address, inverse.
Block EncodeValueBlock(std::int32_t value, std::uint8_t address);
// The value of a block in value-block format; nothing when the block is not in that format.
std::optional<std::int32_t> DecodeValueBlock(const Block& block);

enum class CardResult {
    Ok,
    AuthFailed,     // the key is not key A of the block's sector
    AccessDenied,   // the access conditions do not let key A do this (or block 0 is written)
    Locked,         // the sector's access bits are inconsistent: every access is refused
    NotValueBlock,  // the block is not in value-block format
    OutOfRange,     // the result would leave the signed 32-bit range
    BadBlock,       // a value operation on a trailer, a trailer write on a data block, or an
                    // address outside 0-255
};

// The new contents of a sector trailer.
struct TrailerContents {
    Key keyA{};
    AccessBytes access{};
    std::uint8_t generalPurpose = 0;
    Key keyB{};
};

class MifareCard {
  public:
    static constexpr const char* kDefaultKeyText = "3C9E51D7B284";
    static constexpr Key kDefaultKey = {0x3C, 0x9E, 0x51, 0xD7, 0xB2, 0x84};
    static constexpr AccessBytes kTransportAccess = {0xFF, 0x07, 0x80};
    static constexpr std::uint8_t kDefaultGeneralPurpose = 0x69;
    static constexpr std::array<std::uint8_t, 4> kDefaultUid = {0x5A, 0x3C, 0x91, 0xE7};

    // The default card: block 0 with UID, BCC and manufacturer bytes; every other data block a
    // value block holding 0; every trailer key A = key B = 3C9E51D7B284, access FF 07 80, GP 69.
    MifareCard();

    // A card from its raw image; nothing when the image is not 4096 bytes.
    static std::optional<MifareCard> FromDump(std::span<const std::uint8_t> bytes);
    CardDump Dump() const;

    // Raw image files (4096 bytes, blocks in order, keys in the trailers).
    static std::optional<MifareCard> Load(const std::string& path, std::string* error = nullptr);
    // Writes the image through a temporary file renamed into place: whoever reads the file, and
    // a reader killed at any moment, finds the old card or the new one, whole. The file is not
    // forced to the disk here (Sync does that): a busy disk can take half a second for it, and
    // a reader that waited for it would answer that late.
    bool Save(const std::string& path, std::string* error = nullptr) const;
    // Forces the file at `path` (through symbolic links) and its folder's entry to the disk.
    static bool Sync(const std::string& path, std::string* error = nullptr);

    // Operations as the reader carries them out: authenticate with key A of the block's sector,
    // check the access conditions, then act. A refused operation leaves the card unchanged.
    CardResult ReadValue(int block, const Key& keyA, std::int32_t& value) const;
    CardResult WriteValue(int block, const Key& keyA, std::int32_t value);
    // Increment or decrement, then transfer into the same block. `result` is the new value.
    CardResult Increment(int block, const Key& keyA, std::int32_t operand, std::int32_t& result);
    CardResult Decrement(int block, const Key& keyA, std::int32_t operand, std::int32_t& result);
    // A block as a card returns it: a trailer with key A as zeros, and the access bits, GP byte
    // and key B as zeros where key A may not read them.
    CardResult ReadBlock(int block, const Key& keyA, Block& out) const;
    // Writes a trailer: each part only where the conditions let key A write it (refused when key A
    // may write no part). `readBack` is the trailer read back afterwards. Access bits that
    // disagree with their inverted copies are stored as they are and lock the sector; the result
    // is then Locked (the trailer has been written, but it can no longer be read).
    CardResult WriteTrailer(int trailerBlock, const Key& keyA, const TrailerContents& contents,
                            Block& readBack);

    // Direct access, no rules applied (for tools and tests).
    const Block& RawBlock(int block) const;
    void SetRawBlock(int block, const Block& data);
    Key KeyA(int sector) const;
    Key KeyB(int sector) const;
    AccessBytes AccessBits(int sector) const;
    void SetAccessBits(int sector, const AccessBytes& bytes);
    std::uint8_t GeneralPurposeByte(int sector) const;
    // The conditions of a sector; nothing for a locked sector.
    std::optional<SectorConditions> Conditions(int sector) const;
    bool SectorLocked(int sector) const { return !Conditions(sector).has_value(); }

    friend bool operator==(const MifareCard&, const MifareCard&) = default;

  private:
    // Authentication and lock check for an operation on `block`.
    CardResult Enter(int block, const Key& keyA, Condition& condition) const;
    // The same for a value operation, which a trailer never takes (BadBlock).
    CardResult EnterDataBlock(int block, const Key& keyA, Condition& condition) const;
    CardResult ChangeValue(int block, const Key& keyA, std::int64_t delta, bool increment,
                           std::int32_t& result);
    Block TrailerAsRead(int sector, const SectorConditions& conditions) const;

    std::array<Block, 256> blocks_{};
};

}  // namespace torven::sim
