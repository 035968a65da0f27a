// Helpers the alarm tests share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "device/genctl_data.h"

// The name of row `row`, counted from 1 as the table counts.
inline std::string nameOf(int row) { return std::string(alarmSignalTable.at(row - 1).name); }

// Input register `address` of a record image, wherever its block lies.
inline void setRegister(unsigned char* image, int address, std::uint16_t value) {
    const record::Block* b = record::blockHolding(4, address);
    ASSERT_NE(b, nullptr) << "no block holds input register " << address;
    std::memcpy(image + b->offset + 2 * (address - b->address), &value, sizeof value);
}
inline void setRegister(genctl_Data_t& data, int address, std::uint16_t value) {
    setRegister(record::bytes(data), address, value);
}
