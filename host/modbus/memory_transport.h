// The Modbus master's transport to a simulated controller in the same process.
#pragma once

#include "host/api.h"

#include "host/modbus/controller_image.h"
#include "host/modbus_request.h"

namespace host {

class HOST_API MemoryTransport : public ModbusTransport {
public:
    explicit MemoryTransport(ControllerImage& controller) : controller_(controller) {}

    // An exception reply and silence both fail the request.
    bool execute(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override;

private:
    ControllerImage& controller_;
};

}  // namespace host
