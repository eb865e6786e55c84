/*
 * Turns sector and block numbers into absolute block numbers and back by plain arithmetic, without
 * range tests.
 */
#include "reader/card_layout.h"

namespace torven {

int BlocksInSector(int sector) {
    return sector < kSmallSectorCount ? 4 : 16;
}

int FirstBlockOfSector(int sector) {
    return BlockAddress(sector, 0);
}

int BlockAddress(int sector, int block) {
    // Sector 32 starts at block 128, but 32 * 16 is 512, hence the 384 taken off.
    return sector < kSmallSectorCount ? sector * 4 + block : sector * 16 + block - 384;
}

int TrailerAddress(int sector) {
    return BlockAddress(sector, BlocksInSector(sector) - 1);
}

int SectorOfBlock(int absoluteBlock) {
    return absoluteBlock < 128 ? absoluteBlock / 4 : kSmallSectorCount + (absoluteBlock - 128) / 16;
}

bool IsTrailerBlock(int absoluteBlock) {
    return absoluteBlock == TrailerAddress(SectorOfBlock(absoluteBlock));
}

}  // namespace torven
