/*
 * Pins the byte layout of genctl_Data_t, a 4888-byte image holding a 4-byte data id, the register
 * blocks and a 7-byte time stamp. The tests compare the struct's member offsets, the block table
 * that describes the same bytes, lookups in that table, the byte order of registers and the split
 * of a ptime into stamp fields. The offsets are literals, so a change to the struct or the table
 * shows up here.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "device/genctl_data.h"

namespace {

TEST(RecordLayout, FixedOffsetsOfTheImage) {
    EXPECT_EQ(sizeof(genctl_Data_t), 4888u);
    EXPECT_EQ(offsetof(genctl_Data_t, dataId), 0u);
    EXPECT_EQ(offsetof(genctl_Data_t, di_0), 4u);
    EXPECT_EQ(offsetof(genctl_Data_t, hr_58000), 271u);
    EXPECT_EQ(offsetof(genctl_Data_t, ir_500), 285u);
    EXPECT_EQ(offsetof(genctl_Data_t, ir_41397), 4875u);
    EXPECT_EQ(offsetof(genctl_Data_t, updateTime), 4881u);
}

TEST(RecordLayout, BlockTableIsContiguousAndMatchesTheRequests) {
    // End of the blocks seen so far, starting past the data id; a gap or overlap fails at the
    // first block out of place.
    std::size_t offset = 4;
    int inputs = 0, holding = 0, inputRegisters = 0, bitBlocks = 0, irBlocks = 0;
    for (int i = 0; i < record::kBlockCount; ++i) {
        const auto& b = record::kBlocks[i];
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.offset, offset);
        EXPECT_EQ(b.step(), i + 11);
        // A discrete input takes one byte in the record, a register two.
        const int element = b.function == 2 ? 1 : 2;
        EXPECT_EQ(b.bytes, b.count * element);
        EXPECT_LE(b.count, 125);
        const char* prefix = b.function == 2 ? "di_" : b.function == 3 ? "hr_" : "ir_";
        EXPECT_EQ(std::string(b.name), prefix + std::to_string(b.address));
        offset += b.bytes;
        if (b.function == 2) {
            inputs += b.count;
            ++bitBlocks;
        } else if (b.function == 3) {
            holding += b.count;
        } else {
            inputRegisters += b.count;
            ++irBlocks;
        }
        // Discrete inputs, then the holding registers, then input registers.
        if (i > 0) {
            EXPECT_GE(b.function, record::kBlocks[i - 1].function);
        }
    }
    // 4 + 267 inputs + 2 * 7 + 2 * 2298 = 4881, where updateTime begins.
    EXPECT_EQ(offset, 4881u);
    EXPECT_EQ(bitBlocks, 14);
    EXPECT_EQ(inputs, 267);
    EXPECT_EQ(holding, 7);
    EXPECT_EQ(irBlocks, 74);
    EXPECT_EQ(inputRegisters, 2298);
}

TEST(RecordLayout, FindBlockByFunctionAndAddress) {
    EXPECT_EQ(record::findBlock(2, 0), 0);
    EXPECT_EQ(record::findBlock(3, 58000), 14);
    EXPECT_EQ(record::findBlock(4, 41397), 88);
    EXPECT_EQ(record::findBlock(4, 565), -1);
    // Address 500 is a block of function 4, so the function must match too.
    EXPECT_EQ(record::findBlock(2, 500), -1);
}

// Registers are native little-endian 16-bit values at any offset, odd ones included.
TEST(RecordLayout, RegisterBytesAreLittleEndianAtAnyOffset) {
    genctl_Data_t data;
    std::memset(&data, 0, sizeof data);
    const unsigned char* raw = record::bytes(data);

    data.ir_925[0] = 0x1234;
    EXPECT_EQ(raw[945], 0x34);
    EXPECT_EQ(raw[946], 0x12);

    data.ir_1727[0] = 0xBEEF;
    data.ir_1727[1] = 0x0102;
    EXPECT_EQ(raw[1951], 0xEF);
    EXPECT_EQ(raw[1952], 0xBE);
    EXPECT_EQ(raw[1953], 0x02);
    EXPECT_EQ(record::wordAt(data, 1951), 0xBEEF);
    EXPECT_EQ(record::wordAt(data, 1953), 0x0102);

    // Blocks are packed despite gaps in their addresses: 23022 is byte 203 and 23025 byte 204.
    data.di_23022[0] = 1;
    data.di_23025[0] = 1;
    EXPECT_EQ(raw[203], 1);
    EXPECT_EQ(raw[204], 1);

    // 2026 is 0x07EA, stored low byte first.
    data.updateTime.year = 2026;
    EXPECT_EQ(raw[4881], 0xEA);
    EXPECT_EQ(raw[4882], 0x07);
}

TEST(RecordLayout, HostTimeStampLayout) {
    using namespace boost::posix_time;
    const ptime t(boost::gregorian::date(2026, 12, 21), hours(13) + minutes(5) + seconds(9));
    const ttime_t tt = get_ttime(t);
    EXPECT_EQ(tt.year, 2026);
    EXPECT_EQ(tt.month, 12);
    EXPECT_EQ(tt.day, 21);
    EXPECT_EQ(tt.hour, 13);
    EXPECT_EQ(tt.minute, 5);
    EXPECT_EQ(tt.second, 9);
}

}  // namespace
