/*
 * Searches kBlocks in table order and returns the first match, by exact first address or by
 * containment.
 */
#include "device/genctl_data.h"

namespace record {

int findBlock(int function, int address) {
    for (int i = 0; i < kBlockCount; ++i) {
        if (kBlocks[i].function == function && kBlocks[i].address == address) return i;
    }
    return -1;
}

const Block* blockHolding(int function, int address, int count) {
    for (const Block& b : kBlocks) {
        // The whole range must fit one block: 10 registers from 100 hold 108 with count 2, but not
        // 109.
        if (b.function == function && address >= b.address &&
            address + count <= b.address + b.count) {
            return &b;
        }
    }
    return nullptr;
}

}  // namespace record
