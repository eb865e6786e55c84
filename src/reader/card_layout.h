// The layout of a MIFARE Classic 4K card: sectors 0 to 31 of 4 blocks, sectors 32 to 39 of 16
// blocks, 256 blocks in all; the last block of every sector is its sector trailer.
#pragma once

namespace torven {

inline constexpr int kSectorCount = 40;
inline constexpr int kBlockCount = 256;
inline constexpr int kBlockSize = 16;
inline constexpr int kSmallSectorCount = 32;

// 4 for sectors 0 to 31, 16 for the others.
int BlocksInSector(int sector);
// Absolute number of the first block of a sector.
int FirstBlockOfSector(int sector);
// Absolute number of a block within a sector; takes the numbers unchanged and tests no range.
int BlockAddress(int sector, int block);
// Absolute number of a sector's trailer (its last block).
int TrailerAddress(int sector);
// The sector that holds an absolute block number (0 to 255).
int SectorOfBlock(int absoluteBlock);
// True when the absolute block number is a sector trailer.
bool IsTrailerBlock(int absoluteBlock);

}  // namespace torven
