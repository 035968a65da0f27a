// The poll sequence as the design states it, kept beside a device: its step, its write
// result, and the record its replies must make, block by block at the design's offsets.
// The line between master and controller tells the model every reply as the device gets it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/modbus_request.h"
#include "support/design_blocks.h"
#include "support/probe.h"

namespace fuzz {

struct CycleModel {
    static constexpr int kLastStep = kDesignFirstStep + 88;

    int step = 0;  // as the host gives it
    int ctrlResult = -1;
    int ctrlExpect = -1;
    int cycles = 0;  // ends of cycle
    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(4888, 0);

    // Set before the call: a master may answer inside it.
    void refresh() { step = kDesignFirstStep; }
    void takeStep(int code) {
        step = code;
        ctrlResult = -1;
    }

    // A reply as the device is about to take it, with the master's buffers as they hold it.
    void reply(const host::ModbusRequest& request, const std::uint8_t* bits,
               const std::uint16_t* registers) {
        if (step >= kDesignFirstStep && step <= kLastStep) {
            const DesignBlock& b = kDesignBlocks[step - kDesignFirstStep];
            // Each step's request is its block's read; the reply goes in by the step alone.
            FUZZ_CHECK(request.function == b.function && request.address == b.address &&
                       request.count == b.count);
            std::memcpy(record.data() + b.offset,
                        b.function == 2 ? static_cast<const void*>(bits) : registers, b.bytes());
            if (step == kLastStep) {
                ++cycles;
            } else {
                ++step;
            }
        } else if (step == 206) {
            ctrlResult = registers[0] == ctrlExpect ? 1 : 3;
        } else if (step == 210) {
            ctrlResult = registers[0] == 16 && registers[1] == ctrlExpect ? 1 : 3;
        }
    }

    // The blocks of the device's record are the model's.
    bool blocksMatch(const unsigned char* deviceRecord) const {
        return std::memcmp(deviceRecord + 4, record.data() + 4, 4881 - 4) == 0;
    }
};

// The master's transport: answers as `answer` says and shows the model each reply.
class ModelledLine : public host::ModbusTransport {
public:
    using Answer = std::function<bool(const host::ModbusRequest&, std::uint8_t*, int,
                                      std::uint16_t*, int)>;

    ModelledLine(CycleModel& model, Answer answer) : model_(model), answer_(std::move(answer)) {}

    bool execute(const host::ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override {
        const bool ok = answer_(request, bits, bitCapacity, registers, registerCapacity);
        if (ok) model_.reply(request, bits, registers);
        ++requests;
        return ok;
    }

    int requests = 0;

private:
    CycleModel& model_;
    Answer answer_;
};

// A host that holds every record handed over against the model at that moment.
template <class Recorder = RecordingObserver>
class ModelledHost : public Recorder {
public:
    const CycleModel* model = nullptr;

    void sendSP(int code, const unsigned char* data, unsigned int length, bool delay) override {
        FUZZ_CHECK(code == 5156 && length == 4888 && !delay);
        FUZZ_CHECK(model && model->blocksMatch(data));
        Recorder::sendSP(code, data, length, delay);
    }
};

}  // namespace fuzz
