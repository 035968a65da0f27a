#include "device/genctl_data.h"

namespace record {

const Block kBlocks[kBlockCount] = {
#define GENCTL_BLOCK(name, offset, function, address, count) \
    {#name, offset, static_cast<std::uint16_t>((count) * ((function) == 2 ? 1 : 2)), function, address, count},
#include "device/record_blocks.def"
#undef GENCTL_BLOCK
};

int Block::step() const { return static_cast<int>(this - kBlocks) + 11; }

int findBlock(int function, int address) {
    for (int i = 0; i < kBlockCount; ++i) {
        if (kBlocks[i].function == function && kBlocks[i].address == address) return i;
    }
    return -1;
}

}  // namespace record
