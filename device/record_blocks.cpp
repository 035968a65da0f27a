#include "device/genctl_data.h"

namespace record {

int findBlock(int function, int address) {
    for (int i = 0; i < kBlockCount; ++i) {
        if (kBlocks[i].function == function && kBlocks[i].address == address) return i;
    }
    return -1;
}

}  // namespace record
