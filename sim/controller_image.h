// A simulated generator-set controller: serves the reads of the poll table from one
// 4,888-byte record image and takes register writes, the way a Modbus server would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "host/modbus_request.h"

namespace sim {

using host::ModbusRequest;

// Modbus exception codes a server answers with.
enum : std::uint8_t {
    kIllegalFunction = 0x01,
    kIllegalDataAddress = 0x02,
    kIllegalDataValue = 0x03,
    kServerDeviceFailure = 0x04,
};

// What the server does with a request: answer it, answer with an exception, or say nothing
// (the master times out).
struct ModbusAnswer {
    enum Kind { Data, Exception, Silence };
    Kind kind = Data;
    std::uint8_t exceptionCode = 0;  // with Exception

    bool ok() const { return kind == Data; }
};

// A failure to inject; the default is a server device failure exception.
struct ModbusFault {
    ModbusAnswer::Kind kind = ModbusAnswer::Exception;
    std::uint8_t exceptionCode = kServerDeviceFailure;
};

class ControllerImage {
public:
    static constexpr std::size_t kImageSize = 4888;
    static constexpr int kMaxBits = 2000;
    static constexpr int kMaxRegisters = 125;
    static constexpr int kMaxWriteRegisters = 123;

    ControllerImage();  // all zero

    // The record image, laid out as the driver's record (blocks at their offsets).
    const unsigned char* image() const { return image_.data(); }
    unsigned char* image() { return image_.data(); }
    // Replaces the image; false (and nothing changed) unless length is kImageSize.
    bool setImage(const unsigned char* data, std::size_t length);
    // A deterministic image with distinct values: inputs 0 or 1, registers any 16-bit
    // value. The head and the time stamp, which no read serves, stay zero.
    void fillPattern(std::uint32_t seed);

    // Answers one request. Reads of function 2, 3 or 4 must lie inside one block of the
    // record read with that function; the data goes to the start of `bits` (one byte,
    // 0 or 1, per input) or `registers` (native 16-bit values). Writes 06 and 16 go to the
    // holding-register store; the echo goes to `registers`: the value written (06), or 16
    // and the count (16). Every request counts, answered or not.
    ModbusAnswer answer(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                        std::uint16_t* registers, int registerCapacity);

    // Failures: the n-th request counted from the last resetCount() (1 is the first), once;
    // and every request whose first address is `address`, until cleared.
    void failRequest(int n, ModbusFault fault = {});
    void failAddress(int address, ModbusFault fault = {});
    void clearFailures();
    void resetCount() { requestCount_ = 0; }
    int requestCount() const { return requestCount_; }

    // The holding-register store that writes land in; 0 where nothing was written.
    std::uint16_t writtenRegister(int address) const;
    const std::map<int, std::uint16_t>& writtenRegisters() const { return written_; }

private:
    ModbusAnswer read(const ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                      std::uint16_t* registers, int registerCapacity) const;
    ModbusAnswer write(const ModbusRequest& request, std::uint16_t* registers,
                       int registerCapacity);

    std::vector<unsigned char> image_;
    std::map<int, std::uint16_t> written_;
    std::map<int, ModbusFault> failAt_;        // by request number
    std::map<int, ModbusFault> failAddress_;   // by first address
    int requestCount_ = 0;
};

}  // namespace sim
