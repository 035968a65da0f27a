// Control-code sequences between poll steps: any code with any command bytes, inLen, out
// buffer and outLen, register writes in the middle of a cycle, replies delivered one at a
// time, and failed requests. The first byte picks the mode and how the master delivers.
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "control/control_rig.h"
#include "fuzz/cycle_model.h"
#include "fuzz/fuzz_support.h"
#include "sim/controller_image.h"
#include "support/probe.h"

namespace {

// Differs from 0 and -1, the results the checks expect from the device itself, so an 8 shows that
// the host base's answer came through.
constexpr int kHostResult = 8;
const int kModes[] = {1, 3, 5};

// Copies instead of casting, because the offset may be misaligned for a 16-bit read. The byte
// order is the machine's own: 34 12 gives 0x1234 on a little-endian one. The caller must make sure
// that offset + 2 lies within the bytes.
std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint16_t w;
    std::memcpy(&w, bytes.data() + offset, sizeof w);
    return w;
}

// Codes 310 and 320 take a command that the JSON reader reads as an object (or null).
bool IsObjectCommand(const void* in, int inLen) {
    // Turned away before any pointer arithmetic: a negative length, or a null buffer that claims
    // to hold bytes. Null with length 0 goes on and is parsed as empty text.
    if (inLen < 0 || (!in && inLen > 0)) return false;
    const char* text = static_cast<const char*>(in);
    Json::Reader reader;
    Json::Value v;
    // The reader can throw instead of returning false, for example on nesting beyond its stack
    // limit; that counts as a refused command too.
    try {
        return reader.parse(text, text + inLen, v, true) && (v.isObject() || v.isNull());
    } catch (const Json::Exception&) {
        return false;
    }
}

// One fuzz run: the device in its rig, the model that predicts it and the controller that answers
// it. Member order matters: line refers to model and controller, and the device in rig points to
// line, so each is declared after what it uses and destroyed before it.
struct Run {
    fuzz::Input& input;
    int mode;
    fuzz::CycleModel model;
    sim::ControllerImage controller;
    bool failNext = false;
    fuzz::ModelledLine line{model, [this](const host::ModbusRequest& r, std::uint8_t* bits,
                                          int bitCapacity, std::uint16_t* registers,
                                          int registerCapacity) {
                                // The flag is used up by a single request. ModelledLine shows the
                                // model successful replies only, so after a failure the model's
                                // step stays where it was.
                                if (failNext) {
                                    failNext = false;
                                    return false;
                                }
                                return controller.answer(r, bits, bitCapacity, registers,
                                                         registerCapacity)
                                    .ok();
                            }};
    DeviceRig<genctl, fuzz::ModelledHost<ControlObserver>> rig;
    DeviceProbe& p = rig.probe;
    fuzz::CapturedStdout captured;

    Run(fuzz::Input& in, int m, bool inlineReplies) : input(in), mode(m) {
        controller.fillPattern(in.byte());
        rig.observer.model = &model;
        rig.observer.ioControlResult = kHostResult;
        rig.device.SetTransport(&line);
        rig.device.SetDeliverInline(inlineReplies);
        p.mode() = mode;
    }

    // Compares device and model after an operation. blocksMatch() covers bytes 4 to 4880 of the
    // record, and each end of cycle in the model must have sent one record.
    void checkState() {
        FUZZ_CHECK(p.pollStep() == model.step);
        FUZZ_CHECK(p.ctrlResult() == model.ctrlResult);
        FUZZ_CHECK(p.ctrlExpect() == model.ctrlExpect);
        FUZZ_CHECK(model.blocksMatch(record::bytes(p.data())));
        FUZZ_CHECK(rig.observer.sentRecords.size() == static_cast<std::size_t>(model.cycles));
    }

    void control() {
        static const int kCodes[] = {206, 210, 310, 320, 801, 803, 802, 999};
        // Picks from nine choices for eight listed codes: 0 to 7 take a listed code, 8 reads a
        // whole int from the input, which may be any code.
        const unsigned choice = input.pick(std::size(kCodes) + 1);
        const int code = choice < std::size(kCodes) ? kCodes[choice] : input.value<int>();

        // The caller's buffers, exactly as large as it says, or null.
        const unsigned sizeByte = input.byte();  // long commands reach the reader's limits
        // Below 200 the byte is the size itself; from there it counts in steps of 64, so 200 gives
        // 0 and 255 gives 3520. The input may end sooner, which is why inSize is taken from the
        // vector.
        std::vector<std::uint8_t> inBytes =
            input.bytes(sizeByte < 200 ? sizeByte : (sizeByte - 200) * 64);
        const bool inNull = input.pick(8) == 0;
        const int inSize = static_cast<int>(inBytes.size());
        // No length exceeds the real buffer, so an overread is the device's own doing. An empty
        // buffer turns inSize - 1 into -1. Only a null buffer may be given a false positive
        // length.
        const int inLens[] = {inSize, inSize - 1, inSize / 2, -1 - input.byte(), 0};
        int inLen = inLens[input.pick(std::size(inLens))];
        if (inNull && input.flag()) inLen = input.byte();
        const void* in = inNull ? nullptr : inBytes.data();

        const int outSize = input.byte() % 24;
        // The 0xA5 fill, the copy in outBefore and the odd start value of outRet make stray writes
        // visible.
        std::vector<std::uint8_t> outBytes(outSize, 0xA5);
        const bool outNull = input.pick(8) == 0;
        const int outLens[] = {outSize, outSize - 1, -1 - input.byte(), 0};
        int outLen = outLens[input.pick(std::size(outLens))];
        if (outNull && input.flag()) outLen = input.byte();
        void* out = outNull ? nullptr : outBytes.data();
        const std::vector<std::uint8_t> outBefore = outBytes;
        int outRet = -12345;

        // A write needs at least four bytes: one word for the address and one for a value.
        const bool writes = (code == 206 || code == 210) && in && inLen >= 4;
        // The model moves before the device is called, because with inline delivery the reply
        // arrives inside that call. Code 206 expects its value echoed, 210 the register count:
        // inLen 8 gives 8 / 2 - 1 = 3, and inLen 7 gives 2, the odd byte being dropped.
        if (writes) {
            model.takeStep(code);
            model.ctrlExpect = code == 206 ? Word(inBytes, 2) : inLen / 2 - 1;
        }
        // The step is taken even if the command is then refused. The model's reply() has no case
        // for these steps, so ctrlResult stays at -1 until a later write is answered.
        if (code == 310 || code == 320) model.takeStep(code);
        const int resultBefore = model.ctrlResult;
        // The report as 801 must write it: rebuilt first when a cycle has ended since.
        std::string report;
        if (code == 801) {
            rig.device.GenJsonData();
            report = Json::FastWriter().write(p.report());
        }
        // Sizes before the call, so that the checks below judge only what this call added.
        const std::size_t callsBefore = rig.observer.calls.size();
        const std::size_t requestsBefore = rig.observer.requests.size();
        const std::size_t passedBefore = rig.observer.passedOn.size();

        int result = 0;
        fuzz::ThrowsOnly<>(
            [&] { result = rig.device.DeviceIoControl(code, in, inLen, out, outLen, outRet); });
        const std::string printed = captured.take();
        const std::string logLine = "genctl::DeviceIoControl " + std::to_string(code) + "\n";
        FUZZ_CHECK(fuzz::StartsWith(printed, logLine));
        checkState();

        const bool passed = rig.observer.passedOn.size() == passedBefore + 1;
        if (passed) {
            const PassedOn& seen = rig.observer.passedOn.back();
            FUZZ_CHECK(seen.code == code && seen.in == in && seen.inLen == inLen &&
                       seen.out == out && seen.outLen == outLen && seen.outRet == &outRet);
        }
        const bool outUntouched = outBytes == outBefore;

        switch (code) {
        case 206:
        case 210: {
            FUZZ_CHECK(!passed && outUntouched && outRet == -12345);
            // A null or short command must fail without a single call to the host.
            if (!writes) {
                FUZZ_CHECK(result == -1 && rig.observer.calls.size() == callsBefore);
                break;
            }
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(rig.observer.requests.size() == requestsBefore + 1);
            const host::ModbusRequest& r = rig.observer.requests.back();
            FUZZ_CHECK(r.address == Word(inBytes, 0));
            if (code == 206) {
                FUZZ_CHECK(r.function == 6 && r.values.size() == 1 &&
                           r.values[0] == Word(inBytes, 2));
            } else {
                const int count = inLen / 2 - 1;
                FUZZ_CHECK(r.function == 16 && r.count == count);
                // Values follow the address word, so value i starts at byte 2 + 2 * i.
                for (int i = 0; i < count; ++i) FUZZ_CHECK(r.values[i] == Word(inBytes, 2 + 2 * i));
            }
            break;
        }
        case 310:
        case 320: {
            // The first new host call must be OpenPort, whether or not the command is passed on.
            FUZZ_CHECK(rig.observer.calls[callsBefore].name == "OpenPort");
            // Code 320 has its command checked in modes 3 and 5 only; in mode 1 it is passed on
            // whatever it holds.
            const bool checked = code == 310 || mode != 1;
            const bool expectPassed = !checked || IsObjectCommand(in, inLen);
            FUZZ_CHECK(passed == expectPassed);
            FUZZ_CHECK(result == (passed ? kHostResult : -1));
            if (!passed) FUZZ_CHECK(outUntouched && outRet == -12345);
            break;
        }
        case 801: {
            FUZZ_CHECK(!passed && rig.observer.calls.size() == callsBefore);
            // outRet gives the full size even when the report does not fit, so a caller can learn
            // how much room it needs.
            FUZZ_CHECK(outRet == static_cast<int>(report.size()));
            const bool fits = out && outLen >= outRet;
            FUZZ_CHECK(result == (fits ? 0 : -1));
            if (fits) {
                FUZZ_CHECK(std::memcmp(outBytes.data(), report.data(), report.size()) == 0);
                FUZZ_CHECK(std::equal(outBytes.begin() + outRet, outBytes.end(),
                                      outBefore.begin() + outRet));
            } else {
                FUZZ_CHECK(outUntouched);
            }
            // The lock must be free after success and failure alike; a lock still held would make
            // try_lock fail here.
            FUZZ_CHECK(p.reportMutex().try_lock());
            p.reportMutex().unlock();
            break;
        }
        case 803: {
            FUZZ_CHECK(!passed && rig.observer.calls.size() == callsBefore);
            constexpr int kPointer = static_cast<int>(sizeof(void*));
            FUZZ_CHECK(outRet == kPointer);
            const bool fits = out && outLen >= kPointer;
            FUZZ_CHECK(result == (fits ? 0 : -1));
            if (fits) {
                // Code 803 hands out the address of the device's own report, not a copy, so the
                // bytes in the buffer must equal that pointer.
                const Json::Value* address = nullptr;
                std::memcpy(&address, outBytes.data(), sizeof address);
                FUZZ_CHECK(address == &p.report());
                FUZZ_CHECK(std::equal(outBytes.begin() + kPointer, outBytes.end(),
                                      outBefore.begin() + kPointer));
            } else {
                FUZZ_CHECK(outUntouched);
            }
            break;
        }
        default: {
            // The last write's result, then the host base with the arguments as they came.
            FUZZ_CHECK(passed && result == kHostResult);
            FUZZ_CHECK(model.ctrlResult == resultBefore);
            if (out && outLen >= 4) {
                const std::int32_t written = resultBefore;
                FUZZ_CHECK(outRet == 4 && std::memcmp(outBytes.data(), &written, 4) == 0);
                FUZZ_CHECK(std::equal(outBytes.begin() + 4, outBytes.end(), outBefore.begin() + 4));
            } else {
                // Without room for four bytes nothing is written and outRet becomes 0, yet the
                // call is still passed on.
                FUZZ_CHECK(outRet == 0 && outUntouched);
            }
            break;
        }
        }
    }

    // Control codes get two of the six choices. Delivering one reply at a time can leave a cycle
    // half done, so that the next code lands in its middle.
    void step() {
        switch (input.pick(6)) {
        case 0:
        case 1:
            control();
            return;
        case 2:
            // The host starts a cycle only when nothing is outstanding.
            if (rig.device.PendingRequests() != 0) return;
            model.refresh();
            FUZZ_CHECK(rig.device.RefreshStatus() == 1);
            break;
        case 3:
            rig.device.DeliverNext();
            break;
        case 4:
            rig.device.DeliverAll(1000);
            break;
        default:
            // Only arms the failure for the next request that reaches the line; the device is not
            // called, so there is nothing to compare.
            failNext = true;
            return;
        }
        // Drops what this step printed, since control() expects its own log line at the very start
        // of the captured text.
        captured.take();
        checkState();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t setup = input.byte();
    // The low bits are used twice: setup 5 gives 5 % 3 = 2, which is mode 5, and has bit 4 set, so
    // replies come inline.
    Run run(input, kModes[setup % 3], setup & 4u);
    // Stops at the end of the input, after which every read would give zeros and repeat the same
    // step; 64 bounds the time of a run.
    for (int i = 0; i < 64 && !input.empty(); ++i) run.step();
    return 0;
}
