/*
 * Plays the controller's side of the Modbus exchange in memory. answer() counts the request, lets
 * an injected failure take precedence, then passes it to read() or write() by function code. Reads
 * are served from image_, while writes land in the separate written_ map, so a written value does
 * not show up in a later read. Failures and the request count persist between calls until they are
 * used up, cleared or reset.
 */
#include "sim/controller_image.h"

#include <algorithm>
#include <cstring>

#include "device/genctl_data.h"

// Block offsets from record::kBlocks index straight into image_, so the two sizes must match.
static_assert(sim::ControllerImage::kImageSize == record::kSize,
              "the controller serves the driver's record image");

namespace sim {

namespace {

ModbusAnswer exception(std::uint8_t code) { return {ModbusAnswer::Exception, code}; }

ModbusAnswer injected(const ModbusFault& fault) {
    return fault.kind == ModbusAnswer::Silence ? ModbusAnswer{ModbusAnswer::Silence, 0}
                                               : exception(fault.exceptionCode);
}

}  // namespace

ControllerImage::ControllerImage() : image_(kImageSize, 0) {}

bool ControllerImage::setImage(const unsigned char* data, std::size_t length) {
    if (!data || length != kImageSize) return false;
    std::memcpy(image_.data(), data, kImageSize);
    return true;
}

void ControllerImage::fillPattern(std::uint32_t seed) {
    // Bytes outside the blocks are not written below, so this keeps them zero whatever the image
    // held before.
    std::fill(image_.begin(), image_.end(), 0);
    // Seed 0 starts from the added constant, not from zero, a state the xorshift steps below could
    // never leave. The arithmetic wraps at 32 bits, so a seed gives the same image each time.
    std::uint32_t x = seed * 2654435761u + 0x9e3779b9u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (const auto& b : record::kBlocks) {
        unsigned char* p = image_.data() + b.offset;
        for (int i = 0; i < b.count; ++i) {
            if (b.function == 2) {
                p[i] = static_cast<unsigned char>(next() & 1u);
            } else {
                const auto v = static_cast<std::uint16_t>(next());
                std::memcpy(p + 2 * i, &v, sizeof v);
            }
        }
    }
}

ModbusAnswer ControllerImage::answer(const ModbusRequest& request, std::uint8_t* bits,
                                     int bitCapacity, std::uint16_t* registers,
                                     int registerCapacity) {
    // Counted before any check, so refused and silent requests use up a number as well.
    const int n = ++requestCount_;
    const auto nth = failAt_.find(n);
    if (nth != failAt_.end()) {
        // Copied out because erase destroys the map's entry. With failRequest(2) the second
        // request fails and the third is answered normally; an address failure that also matched
        // stays in place.
        const ModbusFault fault = nth->second;
        failAt_.erase(nth);
        return injected(fault);
    }
    const auto at = failAddress_.find(request.address);
    if (at != failAddress_.end()) return injected(at->second);

    switch (request.function) {
    case 2:
    case 3:
    case 4:
        return read(request, bits, bitCapacity, registers, registerCapacity);
    case 6:
    case 16:
        return write(request, registers, registerCapacity);
    default:
        return exception(kIllegalFunction);
    }
}

ModbusAnswer ControllerImage::read(const ModbusRequest& request, std::uint8_t* bits,
                                   int bitCapacity, std::uint16_t* registers,
                                   int registerCapacity) const {
    const bool isBits = request.function == 2;
    const int limit = isBits ? std::min(kMaxBits, bitCapacity)
                             : std::min(kMaxRegisters, registerCapacity);
    // Count and buffer are checked before the address, so a request wrong in both gets the data
    // value exception.
    if (request.count < 1 || request.count > limit || (isBits ? !bits : !registers)) {
        return exception(kIllegalDataValue);
    }
    const record::Block* b = record::blockHolding(request.function, request.address, request.count);
    if (!b) return exception(kIllegalDataAddress);

    // For a block at address 100, a read from 103 gives first = 3: 3 bytes into the block for
    // inputs, 6 for registers.
    const int first = request.address - b->address;
    if (isBits) {
        const unsigned char* src = image_.data() + b->offset + first;
        for (int i = 0; i < request.count; ++i) bits[i] = src[i] ? 1 : 0;
    } else {
        std::memcpy(registers, image_.data() + b->offset + 2 * first,
                    2 * static_cast<std::size_t>(request.count));
    }
    return {};
}

ModbusAnswer ControllerImage::write(const ModbusRequest& request, std::uint16_t* registers,
                                    int registerCapacity) {
    const bool single = request.function == 6;
    const int count = single ? 1 : request.count;
    // Both functions need room for two registers, though the echo of function 6 fills just one.
    if (count < 1 || count > kMaxWriteRegisters || request.values.size() != std::size_t(count) ||
        !registers || registerCapacity < 2) {
        return exception(kIllegalDataValue);
    }
    // The last register is 65535: one value there fits, two give the data address exception.
    if (request.address < 0 || request.address + count > 65536) {
        return exception(kIllegalDataAddress);
    }
    for (int i = 0; i < count; ++i) written_[request.address + i] = request.values[i];
    if (single) {
        registers[0] = request.values[0];
    } else {
        // process_payload checks for this same pair, 16 and then the count, in its step 210.
        registers[0] = 16;
        registers[1] = static_cast<std::uint16_t>(count);
    }
    return {};
}

void ControllerImage::failRequest(int n, ModbusFault fault) { failAt_[n] = fault; }

void ControllerImage::failAddress(int address, ModbusFault fault) {
    failAddress_[address] = fault;
}

void ControllerImage::clearFailures() {
    failAt_.clear();
    failAddress_.clear();
}

std::uint16_t ControllerImage::writtenRegister(int address) const {
    const auto it = written_.find(address);
    // A register written with 0 looks the same as an unwritten one here; writtenRegisters() tells
    // them apart.
    return it == written_.end() ? 0 : it->second;
}

}  // namespace sim
