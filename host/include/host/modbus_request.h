// A Modbus request as the host's master queues it, and the transport that answers it.
#pragma once

#include "host/api.h"

#include <cstdint>
#include <vector>

namespace host {

struct ModbusRequest {
    int function = 0;  // 2, 3, 4, 6 or 16
    int address = 0;
    int count = 0;     // inputs or registers; 1 for function 6
    std::vector<std::uint16_t> values;  // what functions 6 and 16 write
};

// Answers one request at a time. On success the data is at the start of `bits`
// (function 2) or `registers` (the others), as a Modbus master lays it out.
class HOST_API ModbusTransport {
public:
    virtual ~ModbusTransport() = default;
    virtual bool execute(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                         std::uint16_t* registers, int registerCapacity) = 0;
};

}  // namespace host
