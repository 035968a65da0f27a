// The Modbus master's transport to a simulated controller in the same process.
#pragma once

#include "host/modbus_request.h"
#include "sim/controller_image.h"

namespace sim {

using host::ModbusRequest;
using host::ModbusTransport;

class MemoryTransport : public ModbusTransport {
public:
    explicit MemoryTransport(ControllerImage& controller) : controller_(controller) {}

    // An exception reply and silence both fail the request.
    bool execute(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override;

private:
    ControllerImage& controller_;
};

}  // namespace sim
