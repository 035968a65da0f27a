// The packed data record: data id, the 89 blocks of one poll cycle, the cycle time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/ttime.h"

namespace record {

// Discrete inputs take one byte each, registers one native 16-bit value.
template <int Function>
struct Element {
    using type = std::uint16_t;
};
template <>
struct Element<2> {
    using type = std::uint8_t;
};

}  // namespace record

#pragma pack(push, 1)
struct genctl_Data_t {
    std::uint32_t dataId;
#define GENCTL_BLOCK(name, offset, function, address, count) \
    record::Element<function>::type name[count];
#include "device/record_blocks.def"
#undef GENCTL_BLOCK
    ttime_t updateTime;
};
#pragma pack(pop)

static_assert(sizeof(genctl_Data_t) == 4888, "the record image is 4,888 bytes");
static_assert(offsetof(genctl_Data_t, dataId) == 0, "dataId leads the record");
#define GENCTL_BLOCK(name, offset, function, address, count) \
    static_assert(offsetof(genctl_Data_t, name) == (offset), #name " offset");
#include "device/record_blocks.def"
#undef GENCTL_BLOCK
static_assert(offsetof(genctl_Data_t, updateTime) == 4881, "updateTime ends the record");

namespace record {

constexpr std::size_t kSize = sizeof(genctl_Data_t);
constexpr int kBlockCount = 89;
constexpr int kFirstPollStep = 11;  // the poll step of the first block

// One block of the record, which is also one read request of the poll cycle.
struct Block {
    const char* name;
    std::uint16_t offset;
    std::uint16_t bytes;
    int function;  // Modbus function code: 2, 3 or 4
    int address;   // first address
    int count;     // inputs or registers
    constexpr int step() const;  // poll step while this block's reply is awaited
};

// In the header so that other tables can be checked against it at compile time.
inline constexpr Block kBlocks[kBlockCount] = {
#define GENCTL_BLOCK(name, offset, function, address, count)                                  \
    {#name, offset, static_cast<std::uint16_t>((count) * sizeof(Element<function>::type)), \
     function, address, count},
#include "device/record_blocks.def"
#undef GENCTL_BLOCK
};

// Block names as indices into kBlocks, for the tables that name the block of a row.
enum BlockIndex : std::uint8_t {
#define GENCTL_BLOCK(name, offset, function, address, count) kBlock_##name,
#include "device/record_blocks.def"
#undef GENCTL_BLOCK
};

constexpr int Block::step() const { return static_cast<int>(this - kBlocks) + kFirstPollStep; }

// Index into kBlocks of the block named by function and first address, or -1.
int findBlock(int function, int address);
// The block read with `function` that holds addresses [address, address + count), or null.
const Block* blockHolding(int function, int address, int count = 1);

inline const unsigned char* bytes(const genctl_Data_t& data) {
    return reinterpret_cast<const unsigned char*>(&data);
}
inline unsigned char* bytes(genctl_Data_t& data) { return reinterpret_cast<unsigned char*>(&data); }

// A native 16-bit value at a byte offset: records and the buffers callers hand in have no
// alignment.
inline std::uint16_t wordAt(const void* buffer, std::size_t offset) {
    std::uint16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(buffer) + offset, sizeof v);
    return v;
}
inline std::uint16_t wordAt(const genctl_Data_t& data, std::size_t offset) {
    return wordAt(bytes(data), offset);
}

}  // namespace record
