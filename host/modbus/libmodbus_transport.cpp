/*
 * Carries Modbus requests to one slave through libmodbus and turns each failure into a readable
 * text. The factories build the context and set the slave; RTU also connects there, while TCP
 * waits for connect() or the first request. execute() reconnects if needed, then runs reads
 * through libmodbus's own calls and writes as raw frames. Failures reported through errno go to
 * failErrno(), which words the error and also decides whether the link is kept, flushed or closed.
 * The connected_ and answered_ flags carry that state from one request to the next.
 */
#include "host/modbus/libmodbus_transport.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <modbus.h>

namespace host {

namespace {

// Exception codes sit directly above MODBUS_ENOBASE. Both bounds are strict because libmodbus's
// own errors, EMBBADCRC first, begin at MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX and must not count
// as replies from the slave.
bool isException(int err) {
    return err > MODBUS_ENOBASE && err < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

std::string describe(const ModbusRequest& r) {
    return "function " + std::to_string(r.function) + " at " + std::to_string(r.address) +
           " count " + std::to_string(r.count);
}

// libmodbus resolves the name itself but reports a failure as "Connection refused".
bool resolves(const TcpEndpoint& endpoint, std::string& error) {
    std::string why;
    // The addresses found are freed at once; this is just a check, and libmodbus looks the name up
    // again when it connects.
    if (resolveTcp(endpoint, 0, why)) return true;
    error = "cannot resolve the host name " + endpoint.host + ": " + why;
    return false;
}

}  // namespace

TcpAddresses resolveTcp(const TcpEndpoint& endpoint, int flags, std::string& error) {
    addrinfo hints{};
    // Accepts IPv4 and IPv6 results alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    const int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno; other codes have their own text in
        // gai_strerror.
        error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return TcpAddresses(nullptr, &::freeaddrinfo);
    }
    return TcpAddresses(found, &::freeaddrinfo);
}

std::string lineSettings(const SerialLine& line) {
    // The parity letter must be appended to a std::string: added to the int dataBits it would
    // count as a number, and 8 + 'N' would give 86.
    return std::to_string(line.baud) + " " + std::to_string(line.dataBits) + line.parity +
           std::to_string(line.stopBits);
}

std::string endpointText(const TcpEndpoint& endpoint) {
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: "::1" with 502 becomes "[::1]:502".
    const bool colons = endpoint.host.find(':') != std::string::npos;
    return (colons ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
           std::to_string(endpoint.port);
}

// Takes ownership of ctx. The timeout is raised to at least 1 ms because libmodbus rejects a
// response timeout of zero.
LibmodbusTransport::LibmodbusTransport(modbus_t* ctx, bool tcp, int slave, int timeoutMs)
    : ctx_(ctx), tcp_(tcp), slave_(slave), timeoutMs_(timeoutMs > 0 ? timeoutMs : 1) {}

LibmodbusTransport::~LibmodbusTransport() {
    // Must come before modbus_free, which releases the context but does not close the line.
    disconnect();
    modbus_free(ctx_);
}

std::unique_ptr<LibmodbusTransport> LibmodbusTransport::rtu(const SerialLine& line, int slave,
                                                            int timeoutMs, std::string& error) {
    modbus_t* ctx = modbus_new_rtu(line.device.c_str(), line.baud, line.parity, line.dataBits,
                                   line.stopBits);
    if (!ctx) {
        error = "cannot use " + line.device + ": " + modbus_strerror(errno);
        return nullptr;
    }
    // From here the object owns ctx, so the early returns below free it through the destructor.
    std::unique_ptr<LibmodbusTransport> t(new LibmodbusTransport(ctx, false, slave, timeoutMs));
    // peer_ has to be set before connect(), which locks the device by this name and puts it in its
    // messages.
    t->peer_ = line.device;
    t->line_ = line;
    if (modbus_set_slave(ctx, slave) != 0) {
        error = "invalid slave id " + std::to_string(slave);
        return nullptr;
    }
    if (!t->connect(error)) return nullptr;
    return t;
}

std::unique_ptr<LibmodbusTransport> LibmodbusTransport::tcp(const TcpEndpoint& endpoint,
                                                            int slave, int timeoutMs,
                                                            std::string& error) {
    if (!resolves(endpoint, error)) return nullptr;
    const std::string port = std::to_string(endpoint.port);
    modbus_t* ctx = modbus_new_tcp_pi(endpoint.host.c_str(), port.c_str());
    const std::string peer = endpointText(endpoint);
    if (!ctx) {
        error = "cannot set up a Modbus link to " + peer + ": " + modbus_strerror(errno);
        return nullptr;
    }
    std::unique_ptr<LibmodbusTransport> t(new LibmodbusTransport(ctx, true, slave, timeoutMs));
    t->peer_ = peer;
    if (modbus_set_slave(ctx, slave) != 0) {
        error = "invalid slave id " + std::to_string(slave);
        return nullptr;
    }
    return t;
}

bool LibmodbusTransport::connect(std::string& error) {
    if (connected_) return true;
    // Split into seconds and microseconds, the latter below one million: 1500 ms becomes 1 and
    // 500000.
    modbus_set_response_timeout(ctx_, timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000);
    // The lock comes first, so that a busy line is not reconfigured under its owner.
    if (!tcp_ && !lock_.acquire(peer_, error)) return false;
    if (modbus_connect(ctx_) != 0) {
        // The text is built before the lock is released, because closing the descriptor may change
        // errno.
        error = (tcp_ ? "cannot reach " : "cannot open ") + peer_ + ": " + modbus_strerror(errno);
        lock_.release();
        return false;
    }
    // Has to follow modbus_connect: set earlier, exclusive mode could make libmodbus's own open of
    // the device fail as busy.
    if (!tcp_) SerialLock::keepOthersOut(modbus_get_socket(ctx_));
    connected_ = true;
    return true;
}

void LibmodbusTransport::disconnect() {
    // Closing restores the serial line's former settings, so it happens while the lock is still
    // held.
    if (connected_) modbus_close(ctx_);
    lock_.release();
    connected_ = false;
}

// Records the reason and leaves the link as it is; failures that need the link flushed or closed
// go through failErrno().
bool LibmodbusTransport::fail(const std::string& why) {
    lastError_ = why;
    return false;
}

// After a failure the line may still carry part of a reply, or a late one: a TCP link is
// opened afresh for the next request, a serial line is drained; a serial device that
// failed itself (unplugged, hung up) is opened again. An exception reply is a complete,
// well-formed answer and needs none of it.
bool LibmodbusTransport::failErrno() {
    // Copied first, since the calls below may overwrite errno.
    const int err = errno;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutMs_ / 1000.0);
    // answered_ is never cleared, so the list of usual causes appears just until the slave has
    // replied once; later timeouts get libmodbus's plain text.
    if (err == ETIMEDOUT && !answered_) {
        lastError_ = "no reply from slave " + std::to_string(slave_) +
                     (tcp_ ? " at " + peer_ : " on " + peer_ + " (" + lineSettings(line_) + ")") +
                     " within " + seconds + " s; usual causes: " +
                     (tcp_ ? "wrong slave (unit) id, a gateway that does not reach the "
                             "controller, controller off"
                           : "wrong slave id, baud rate or parity other than the "
                             "controller's, A/B wires swapped or loose, controller off");
    } else if (err == EMBBADCRC) {
        lastError_ = std::string(modbus_strerror(err)) + ": check that the baud rate and parity (" +
                     lineSettings(line_) + ") are the controller's";
    } else if (!tcp_ && err == ECONNRESET) {
        lastError_ = peer_ + " hung up";
    } else {
        lastError_ = modbus_strerror(err);
    }
    if (isException(err)) {
        answered_ = true;
    } else if (tcp_ || (err < MODBUS_ENOBASE && err != ETIMEDOUT)) {
        disconnect();
    } else {
        modbus_flush(ctx_);
    }
    return false;
}

bool LibmodbusTransport::execute(const ModbusRequest& request, std::uint8_t* bits,
                                 int bitCapacity, std::uint16_t* registers,
                                 int registerCapacity) {
    if (!connected_) {
        std::string why;
        if (!connect(why)) return fail(why);
    }
    // Read into scratch space so that a failed request leaves the reply buffers alone.
    std::uint8_t bitReply[MODBUS_MAX_READ_BITS];
    std::uint16_t registerReply[MODBUS_MAX_READ_REGISTERS];
    const int n = request.count;
    switch (request.function) {
        case 2: {
            // The count must fit both the caller's buffer and the scratch array, which libmodbus
            // fills without knowing its size.
            if (n < 1 || n > bitCapacity || n > MODBUS_MAX_READ_BITS)
                return fail("bad request: " + describe(request));
            const int rc = modbus_read_input_bits(ctx_, request.address, n, bitReply);
            if (rc < 0) return failErrno();
            answered_ = true;
            if (rc != n) return fail("short reply to " + describe(request));
            // libmodbus stores one byte per bit, so n bits are n bytes.
            std::memcpy(bits, bitReply, static_cast<std::size_t>(n));
            return true;
        }
        case 3:
        case 4: {
            if (n < 1 || n > registerCapacity || n > MODBUS_MAX_READ_REGISTERS)
                return fail("bad request: " + describe(request));
            const int rc = request.function == 3
                               ? modbus_read_registers(ctx_, request.address, n, registerReply)
                               : modbus_read_input_registers(ctx_, request.address, n,
                                                             registerReply);
            if (rc < 0) return failErrno();
            answered_ = true;
            if (rc != n) return fail("short reply to " + describe(request));
            std::memcpy(registers, registerReply, static_cast<std::size_t>(n) * 2);
            return true;
        }
        case 6:
        case 16:
            return write(request, registers, registerCapacity);
        default:
            return fail("unsupported " + describe(request));
    }
}

// libmodbus's write calls check the reply's shape but keep its contents, and the device
// judges the write by the echo. So the request goes out raw (libmodbus still frames it and
// checks the reply's CRC and length) and the echo is handed on as the slave sent it:
// the value for function 6; the function code and the register count for function 16.
bool LibmodbusTransport::write(const ModbusRequest& request, std::uint16_t* registers,
                               int registerCapacity) {
    // Function 6 writes a single register, whatever count says.
    const int n = request.function == 6 ? 1 : request.count;
    // Two reply registers are required even for function 6, which fills one; function 16 fills
    // both.
    if (n < 1 || n > MODBUS_MAX_WRITE_REGISTERS || static_cast<int>(request.values.size()) < n ||
        registerCapacity < 2 || request.address < 0 || request.address > 0xFFFF)
        return fail("bad request: " + describe(request));
    // Exactly large enough: 7 leading bytes plus 123 registers of 2 bytes make 253.
    std::uint8_t raw[MODBUS_MAX_PDU_LENGTH];
    int length = 0;
    raw[length++] = static_cast<std::uint8_t>(modbus_get_slave(ctx_));
    raw[length++] = static_cast<std::uint8_t>(request.function);
    // Modbus sends the high byte first: address 258 goes out as 1, 2 and the value 300 as 1, 44.
    raw[length++] = static_cast<std::uint8_t>(request.address >> 8);
    raw[length++] = static_cast<std::uint8_t>(request.address);
    if (request.function == 16) {
        raw[length++] = static_cast<std::uint8_t>(n >> 8);
        raw[length++] = static_cast<std::uint8_t>(n);
        // The byte count fits in one byte because n is at most 123, giving 246.
        raw[length++] = static_cast<std::uint8_t>(n * 2);
    }
    for (int i = 0; i < n; ++i) {
        raw[length++] = static_cast<std::uint8_t>(request.values[i] >> 8);
        raw[length++] = static_cast<std::uint8_t>(request.values[i]);
    }
    if (modbus_send_raw_request(ctx_, raw, length) < 0) return failErrno();

    std::uint8_t reply[MODBUS_MAX_ADU_LENGTH];
    const int rc = modbus_receive_confirmation(ctx_, reply);
    if (rc < 0) return failErrno();
    answered_ = true;
    // Index of the function code in the reply, past the slave id on RTU or the longer header on
    // TCP.
    const int at = modbus_get_header_length(ctx_);
    // A slave refuses a request by setting the top bit of the function code, so 6 comes back as
    // 0x86, followed by the exception code.
    if (rc >= at + 2 && reply[at] == (request.function | 0x80)) {
        const int code = reply[at + 1];
        return fail(std::string(modbus_strerror(MODBUS_ENOBASE + code)) + " (exception " +
                    std::to_string(code) + ")");
    }
    // A normal echo has five bytes from the function code on: the code, two for the address, two
    // for the value or count.
    if (rc < at + 5 || reply[at] != request.function) {
        // Leftover bytes on a serial line would otherwise be taken for the start of the next
        // reply.
        if (!tcp_) modbus_flush(ctx_);
        return fail("malformed reply to " + describe(request));
    }
    const std::uint16_t word = static_cast<std::uint16_t>((reply[at + 3] << 8) | reply[at + 4]);
    if (request.function == 6) {
        registers[0] = word;
    } else {
        registers[0] = 16;
        registers[1] = word;
    }
    return true;
}

}  // namespace host
