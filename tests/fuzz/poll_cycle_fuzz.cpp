// Poll cycles fed arbitrary replies and errors at arbitrary steps. The first byte picks how
// the master delivers (queued, or inside the request call) and the mode; then, request by
// request, one byte says whether it fails, and how the controller fills the reply.
#include <cstring>
#include <string>

#include "device/clock.h"
#include "fuzz/cycle_model.h"
#include "fuzz/fuzz_support.h"
#include "support/probe.h"

namespace {

constexpr std::uint32_t kDataId = 0x01020304;
constexpr int kMaxCycles = 6;

boost::posix_time::ptime CycleTime() {
    return {boost::gregorian::date(2026, 3, 14), boost::posix_time::time_duration(15, 9, 26)};
}

// Alarm rows with a name of their own, and the record offset of their word by the design:
// input registers 1000 (ir_927), 1034 (ir_1031) and 1727 (ir_1727).
const struct {
    const char* name;
    std::size_t wordOffset;
} kAlarms[] = {
    {"机组逆功1", 947 + 2 * (1000 - 927)},
    {"外部MODBUS通信出错\xEF\xBC\x8C" "CAN ID 1", 1149 + 2 * (1034 - 1031)},
    {"外部MODBUS通信出错\xEF\xBC\x8C" "CAN ID 17", 1951},
};

// The controller's side of one request.
bool Answer(fuzz::Input& input, const host::ModbusRequest& request, std::uint8_t* bits,
            std::uint16_t* registers) {
    if (input.empty()) return false;
    const bool isBits = request.function == 2;
    unsigned char* buffer = isBits ? bits : reinterpret_cast<unsigned char*>(registers);
    const std::size_t element = isBits ? 1 : 2;
    const std::size_t whole = element * static_cast<std::size_t>(request.count);
    switch (input.byte() % 8) {
    case 0:  // a timeout, an exception reply, a bad CRC: the master says error
        return false;
    case 1: {  // data from the input, as much as there is
        const auto data = input.bytes(whole);
        if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
        return true;
    }
    case 2: {  // a short reply: the rest of the buffer keeps what it held
        const std::size_t n = element * (input.byte() % request.count);
        const auto data = input.bytes(n);
        if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
        return true;
    }
    default: {  // a pattern, so that cycles complete on short inputs
        std::uint32_t x = input.byte() * 2654435761u + 1;
        for (std::size_t i = 0; i < whole; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            buffer[i] = static_cast<unsigned char>(isBits ? x & 1u : x);
        }
        return true;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t setup = input.byte();
    const bool inlineReplies = setup & 1u;
    const int mode = setup & 2u ? 1 : 3;

    wallclock::SetLocalTimeSource(&CycleTime);
    fuzz::CycleModel model;
    fuzz::ModelledLine line(model, [&](const host::ModbusRequest& r, std::uint8_t* bits, int,
                                       std::uint16_t* registers, int) {
        return Answer(input, r, bits, registers);
    });
    DeviceRig<genctl, fuzz::ModelledHost<>> rig{kDataId};
    genctl& device = rig.device;
    DeviceProbe& p = rig.probe;
    rig.observer.model = &model;
    device.SetTransport(&line);
    device.SetDeliverInline(inlineReplies);
    p.mode() = mode;
    std::memcpy(record::bytes(p.data()), &kDataId, sizeof kDataId);
    if (mode == 1) {
        for (const auto& alarm : kAlarms) p.alarmIds()[alarm.name] = alarm.name;
    }
    const unsigned char* recordBytes = record::bytes(p.data());
    fuzz::CapturedStdout captured;

    for (int cycle = 0; cycle < kMaxCycles && !input.empty(); ++cycle) {
        const int endsBefore = model.cycles;
        const bool readyBefore = p.dataReady();
        const auto lastBefore = p.lastUpdate();
        const std::size_t boolChecksBefore = rig.observer.count("CheckThresholdBool");

        model.refresh();
        FUZZ_CHECK(device.RefreshStatus() == 1);
        device.DeliverAll(1000);
        const std::string out = captured.take();

        // Every cycle ends, complete or at its first error, with nothing left to send.
        FUZZ_CHECK(device.PendingRequests() == 0);
        FUZZ_CHECK(p.pollStep() == model.step);
        FUZZ_CHECK(model.blocksMatch(recordBytes));
        FUZZ_CHECK(rig.observer.sentRecords.size() == static_cast<std::size_t>(model.cycles));
        FUZZ_CHECK(rig.observer.savedRecords.size() == static_cast<std::size_t>(model.cycles));

        if (model.cycles == endsBefore) {
            // An error ends the cycle there: no end of cycle, the blocks after it as they were.
            FUZZ_CHECK(out == "SPModbus get error\n");
            FUZZ_CHECK(p.dataReady() == readyBefore && p.lastUpdate() == lastBefore);
            FUZZ_CHECK(rig.observer.count("CheckThresholdBool") == boolChecksBefore);
            continue;
        }
        // A complete cycle hands over the record of its replies, stamped, and stores it.
        FUZZ_CHECK(model.cycles == endsBefore + 1);
        FUZZ_CHECK(out == "rvSize is 0\n");
        FUZZ_CHECK(p.pollStep() == fuzz::CycleModel::kLastStep);
        FUZZ_CHECK(p.dataReady() && p.lastUpdate() == CycleTime());
        const ttime_t stamp = get_ttime(CycleTime());
        FUZZ_CHECK(std::memcmp(recordBytes + 4881, &stamp, sizeof stamp) == 0);
        FUZZ_CHECK(std::memcmp(recordBytes, &kDataId, sizeof kDataId) == 0);
        const auto& sent = rig.observer.sentRecords.back();
        FUZZ_CHECK(std::memcmp(sent.data(), recordBytes, 4888) == 0);
        FUZZ_CHECK(rig.observer.savedRecords.back() == sent);

        // In mode 1 each configured alarm is reported with its word in this record.
        std::vector<HostCall> checks;
        for (const HostCall& c : rig.observer.calls) {
            if (c.name == "CheckThresholdBool") checks.push_back(c);
        }
        FUZZ_CHECK(checks.size() == boolChecksBefore + (mode == 1 ? std::size(kAlarms) : 0));
        if (mode != 1) continue;
        for (std::size_t i = 0; i < std::size(kAlarms); ++i) {
            const HostCall& c = checks[boolChecksBefore + i];
            std::uint16_t word;
            std::memcpy(&word, recordBytes + kAlarms[i].wordOffset, sizeof word);
            FUZZ_CHECK(c.args[3] == kAlarms[i].name);
            FUZZ_CHECK(c.args[5] == (word != 0 ? "1" : "0"));
            FUZZ_CHECK(c.args[6] == std::to_string(i + 1));
        }
    }
    wallclock::SetLocalTimeSource(nullptr);
    return 0;
}
