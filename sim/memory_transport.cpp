/*
 * Answers a Modbus request by a direct call into the controller and keeps only the reply's ok()
 * flag.
 */
#include "sim/memory_transport.h"

namespace sim {

bool MemoryTransport::execute(const ModbusRequest& request, std::uint8_t* bits,
                              int bitCapacity, std::uint16_t* registers,
                              int registerCapacity) {
    return controller_.answer(request, bits, bitCapacity, registers, registerCapacity).ok();
}

}  // namespace sim
