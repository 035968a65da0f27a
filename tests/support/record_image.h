// Elements of a record image, found by their Modbus address wherever their block lies.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "device/genctl_data.h"

// Input register `address` of a record image.
inline void setRegister(unsigned char* image, int address, std::uint16_t value) {
    const record::Block* b = record::blockHolding(4, address);
    ASSERT_NE(b, nullptr) << "no block holds input register " << address;
    std::memcpy(image + b->offset + 2 * (address - b->address), &value, sizeof value);
}
inline void setRegister(genctl_Data_t& data, int address, std::uint16_t value) {
    setRegister(record::bytes(data), address, value);
}

// Discrete input `address`: one byte, as the poll stores it.
inline void setInput(genctl_Data_t& data, int address, std::uint8_t value) {
    const record::Block* b = record::blockHolding(2, address);
    ASSERT_NE(b, nullptr) << "no block holds discrete input " << address;
    record::bytes(data)[b->offset + (address - b->address)] = value;
}
