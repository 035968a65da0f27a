// The host's Modbus master on a real line: RTU over a serial device or TCP, on libmodbus.
#pragma once

#include "host/api.h"

#include <memory>
#include <string>

#include "host/modbus/serial_lock.h"
#include "host/modbus_request.h"

struct _modbus;
struct addrinfo;

namespace host {

struct SerialLine {
    std::string device;
    int baud = 9600;  // the device constructor's setting, 8N1
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
};

// "9600 8N1"
std::string lineSettings(const SerialLine& line);

struct TcpEndpoint {
    std::string host = "127.0.0.1";
    int port = 502;
};

// "127.0.0.1:502", "[::1]:502": as --tcp takes it.
std::string endpointText(const TcpEndpoint& endpoint);

// The addresses of a TCP endpoint, in the order to try them.
using TcpAddresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;
// Resolves the endpoint for a stream socket, with these getaddrinfo flags. Null with
// `error` set to the resolver's reason when the name does not resolve.
TcpAddresses resolveTcp(const TcpEndpoint& endpoint, int flags, std::string& error);

// One connection to one slave. A request that fails in any way (timeout, CRC, exception
// reply, short or malformed reply, lost link) returns false and leaves the reply buffers
// as they were; the master then reports it to the device as an error. A lost link (TCP
// closed, serial device gone) is connected again by connect() or the next request.
class HOST_API LibmodbusTransport : public ModbusTransport {
public:
    // Opens the serial device now, and for this program alone: opening it is setting up,
    // not polling. Null with `error` set when it cannot be opened or is busy.
    static std::unique_ptr<LibmodbusTransport> rtu(const SerialLine& line, int slave,
                                                   int timeoutMs, std::string& error);
    // Resolves the host name now; connects on connect() or the first request. Null with
    // `error` set when the name does not resolve.
    static std::unique_ptr<LibmodbusTransport> tcp(const TcpEndpoint& endpoint, int slave,
                                                   int timeoutMs, std::string& error);
    ~LibmodbusTransport() override;
    LibmodbusTransport(const LibmodbusTransport&) = delete;
    LibmodbusTransport& operator=(const LibmodbusTransport&) = delete;

    bool connected() const { return connected_; }
    // Connects when not connected; false with `error` set ("cannot reach …").
    bool connect(std::string& error);

    bool execute(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override;

    // Why the last failed request failed: a timeout before the slave ever answered names
    // the slave, the line and the usual causes; a CRC error points at the line settings.
    const std::string& lastError() const { return lastError_; }

private:
    LibmodbusTransport(_modbus* ctx, bool tcp, int slave, int timeoutMs);
    bool fail(const std::string& why);
    bool failErrno();
    void disconnect();
    bool write(const ModbusRequest& request, std::uint16_t* registers, int registerCapacity);

    _modbus* ctx_;
    bool tcp_;
    int slave_;
    int timeoutMs_;
    std::string peer_;      // "127.0.0.1:502" or the serial device
    SerialLine line_;       // with RTU
    SerialLock lock_;       // with RTU, while connected
    bool connected_ = false;
    bool answered_ = false;  // the slave has answered at least once
    std::string lastError_;
};

}  // namespace host
