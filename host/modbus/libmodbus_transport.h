// The host's Modbus master on a real line: RTU over a serial device or TCP, on libmodbus.
#pragma once

#include "host/api.h"

#include <memory>
#include <string>

#include "host/modbus_request.h"

struct _modbus;

namespace host {

struct SerialLine {
    std::string device;
    int baud = 9600;  // the device constructor's setting, 8N1
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
};

struct TcpEndpoint {
    std::string host = "127.0.0.1";
    int port = 502;
};

// One connection to one slave. A request that fails in any way (timeout, CRC, exception
// reply, short or malformed reply, lost link) returns false and leaves the reply buffers
// as they were; the master then reports it to the device as an error.
class HOST_API LibmodbusTransport : public ModbusTransport {
public:
    // Null with `error` set when the line cannot be opened or the peer not reached.
    static std::unique_ptr<LibmodbusTransport> rtu(const SerialLine& line, int slave,
                                                   int timeoutMs, std::string& error);
    static std::unique_ptr<LibmodbusTransport> tcp(const TcpEndpoint& endpoint, int slave,
                                                   int timeoutMs, std::string& error);
    ~LibmodbusTransport() override;
    LibmodbusTransport(const LibmodbusTransport&) = delete;
    LibmodbusTransport& operator=(const LibmodbusTransport&) = delete;

    bool execute(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override;

    // Why the last failed request failed.
    const std::string& lastError() const { return lastError_; }

private:
    LibmodbusTransport(_modbus* ctx, bool tcp);
    static std::unique_ptr<LibmodbusTransport> open(_modbus* ctx, bool tcp, int slave,
                                                    int timeoutMs, const std::string& what,
                                                    std::string& error);
    bool fail(const std::string& why);
    bool failErrno();
    bool write(const ModbusRequest& request, std::uint16_t* registers, int registerCapacity);

    _modbus* ctx_;
    bool tcp_;
    bool connected_ = false;
    std::string lastError_;
};

}  // namespace host
