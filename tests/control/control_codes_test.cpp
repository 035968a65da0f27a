#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/control_rig.h"
#include "sim/memory_transport.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::vector<unsigned char> words(std::initializer_list<std::uint16_t> ws) {
    std::vector<unsigned char> bytes(ws.size() * 2);
    std::size_t i = 0;
    for (std::uint16_t w : ws) {
        std::memcpy(&bytes[i], &w, 2);
        i += 2;
    }
    return bytes;
}

// The log line comes before anything the code does, and also when the code fails.
TEST(ControlCodes, LogLineFirst) {
    struct Case {
        int code;
        std::string in;
        int outLen;
        std::string hostPart;  // what the host calls print after the line
    };
    const std::string write206("\x64\x00\xDC\x05", 4);
    const std::vector<Case> cases = {
        {206, write206, 0, "[OpenPort][request]"},
        {206, "ab", 0, ""},                  // refused: too short
        {310, "not json", 0, "[OpenPort]"},  // refused: not JSON
        {310, "{}", 0, "[OpenPort][DeviceIoControl]"},
        {801, "", 0, ""},                    // too small for the report
        {803, "", 3, ""},                    // too small for the address
        {999, "", 0, "[DeviceIoControl]"},
        {-5, "", 0, "[DeviceIoControl]"},
    };
    for (const auto& c : cases) {
        ControlRig rig;
        rig.probe.mode() = 5;
        rig.observer.onCall = [](const HostCall& call) { std::cout << '[' << call.name << ']'; };
        char out[8] = {};
        CaptureStdout();
        rig.call(c.code, c.in, out, c.outLen);
        std::cout << std::flush;
        EXPECT_EQ(GetCapturedStdout(),
                  "genctl::DeviceIoControl " + std::to_string(c.code) + "\n" + c.hostPart)
            << c.code;
    }
}

TEST(ControlCodes, SingleRegisterWrite) {
    ControlRig rig;
    rig.probe.pollStep() = 50;
    rig.probe.ctrlResult() = 3;
    const unsigned char in[] = {0x64, 0x00, 0xDC, 0x05};
    unsigned char out[4] = {9, 9, 9, 9};
    int outRet = 77;
    EXPECT_EQ(rig.call(206, in, 4, out, 4, outRet), 0);
    EXPECT_EQ(rig.observer.names(), (std::vector<std::string>{"OpenPort", "request"}));
    ASSERT_EQ(rig.observer.requests.size(), 1u);
    const auto& r = rig.observer.requests[0];
    EXPECT_EQ(r.function, 6);
    EXPECT_EQ(r.address, 100);
    EXPECT_EQ(r.values, (std::vector<std::uint16_t>{1500}));
    EXPECT_EQ(rig.probe.pollStep(), 206);
    EXPECT_EQ(rig.probe.ctrlExpect(), 1500);
    EXPECT_EQ(rig.probe.ctrlResult(), -1);
    EXPECT_EQ(outRet, 77);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[3], 9);
}

// The count is inLen / 2 - 1; an odd last byte is ignored. The command sits at an odd
// address, as a caller's buffer may.
TEST(ControlCodes, MultiRegisterWrite) {
    struct Case {
        int inLen;
        std::vector<std::uint16_t> values;
    };
    const std::vector<Case> cases = {
        {10, {11, 22, 33, 44}},
        {11, {11, 22, 33, 44}},
        {4, {11}},
    };
    for (const auto& c : cases) {
        ControlRig rig;
        std::vector<unsigned char> buffer(1);
        const auto command = words({300, 11, 22, 33, 44});
        buffer.insert(buffer.end(), command.begin(), command.end());
        buffer.push_back(0xEE);  // the odd byte of inLen 11
        int outRet = 0;
        EXPECT_EQ(rig.call(210, buffer.data() + 1, c.inLen, nullptr, 0, outRet), 0) << c.inLen;
        ASSERT_EQ(rig.observer.requests.size(), 1u) << c.inLen;
        const auto& r = rig.observer.requests[0];
        EXPECT_EQ(r.function, 16);
        EXPECT_EQ(r.address, 300);
        EXPECT_EQ(r.count, static_cast<int>(c.values.size()));
        EXPECT_EQ(r.values, c.values) << c.inLen;
        EXPECT_EQ(rig.probe.ctrlExpect(), static_cast<int>(c.values.size()));
        EXPECT_EQ(rig.probe.pollStep(), 210);
        EXPECT_EQ(rig.probe.ctrlResult(), -1);
        EXPECT_EQ(rig.observer.count("OpenPort"), 1u);
    }
}

// A write command without its address (and value) words is refused untouched.
TEST(ControlCodes, ShortWriteCommandsAreRefused) {
    const unsigned char bytes[4] = {0x64, 0x00, 0xDC, 0x05};
    struct Case {
        int code;
        const void* in;
        int inLen;
    };
    const std::vector<Case> cases = {
        {206, bytes, 3}, {206, bytes, 0}, {206, bytes, -4}, {206, nullptr, 4},
        {210, bytes, 3}, {210, bytes, 1}, {210, bytes, -1}, {210, nullptr, 10},
    };
    for (const auto& c : cases) {
        ControlRig rig;
        rig.probe.pollStep() = 57;
        rig.probe.ctrlResult() = 1;
        rig.probe.ctrlExpect() = 1500;
        int outRet = 5;
        EXPECT_EQ(rig.call(c.code, c.in, c.inLen, nullptr, 0, outRet), -1);
        EXPECT_TRUE(rig.observer.calls.empty()) << c.code << " " << c.inLen;
        EXPECT_EQ(rig.probe.pollStep(), 57);
        EXPECT_EQ(rig.probe.ctrlResult(), 1);
        EXPECT_EQ(rig.probe.ctrlExpect(), 1500);
        EXPECT_EQ(outRet, 5);
    }
}

// Every code not handled here hands back the last write's result, then goes on to the
// host base with the six arguments as they came.
TEST(ControlCodes, OtherCodesHandBackTheWriteResult) {
    for (int code : {999, 802, 804, 0, -1, 207}) {
        ControlRig rig;
        rig.probe.ctrlResult() = 1;  // a confirmed write
        rig.observer.ioControlResult = 42;
        const char in[] = "x";
        std::array<unsigned char, 4> out{};
        out.fill(0xAB);
        int outRet = -9;
        EXPECT_EQ(rig.call(code, in, 1, out.data(), 4, outRet), 42) << code;
        ASSERT_EQ(rig.observer.passedOn.size(), 1u) << code;
        const PassedOn& p = rig.observer.passedOn[0];
        EXPECT_EQ(p.code, code);
        EXPECT_EQ(p.in, in);
        EXPECT_EQ(p.inLen, 1);
        EXPECT_EQ(p.out, out.data());
        EXPECT_EQ(p.outLen, 4);
        EXPECT_EQ(p.outRet, &outRet);
        EXPECT_EQ(p.outRetSeen, 4);
        EXPECT_EQ(p.outSeen, (std::vector<unsigned char>{1, 0, 0, 0})) << code;
        EXPECT_EQ(outRet, 4);
        EXPECT_EQ(rig.probe.ctrlResult(), 1);  // read, not changed
        EXPECT_EQ(rig.observer.names(), std::vector<std::string>{"DeviceIoControl"});
    }
}

// A write through the control codes, answered by the simulated controller, and its
// result read back with code 999.
TEST(ControlCodes, WriteResultAfterTheReply) {
    struct Case {
        int code;
        std::vector<unsigned char> command;
        bool fail;
        std::int32_t result;
        bool inlineReply = false;  // the master answers inside the request call
    };
    const std::vector<Case> cases = {
        {206, words({58002, 1500}), false, 1},
        {210, words({58003, 1, 2, 3, 4}), false, 1},
        {206, words({58002, 1500}), true, -1},  // no reply: still pending
        {206, words({58002, 40000}), false, 1},  // the value is unsigned: the echo matches
        // The echo is judged against what was just sent, also when it comes at once.
        {206, words({58002, 1500}), false, 1, true},
        {210, words({58003, 1, 2, 3, 4}), false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.inlineReply ? " inline" : ""));
        ControlRig rig;
        sim::ControllerImage controller;
        sim::MemoryTransport transport(controller);
        rig.device.SetTransport(&transport);
        rig.device.SetDeliverInline(c.inlineReply);
        if (c.fail) controller.failRequest(1);
        int outRet = 0;
        CaptureStdout();
        ASSERT_EQ(rig.call(c.code, c.command.data(), static_cast<int>(c.command.size()),
                           nullptr, 0, outRet),
                  0);
        EXPECT_EQ(rig.device.DeliverAll(), c.inlineReply ? 0 : 1);
        GetCapturedStdout();
        EXPECT_EQ(rig.observer.count("Reset"), c.fail ? 0u : 1u);

        std::int32_t out = 0x55555555;
        EXPECT_EQ(rig.call(999, nullptr, 0, &out, 4, outRet), 0);
        EXPECT_EQ(out, c.result) << c.code;
        EXPECT_EQ(outRet, 4);
        out = 0x55555555;
        rig.call(999, nullptr, 0, &out, 3, outRet);
        EXPECT_EQ(out, 0x55555555);
        EXPECT_EQ(outRet, 0);
    }
}

TEST(ControlCodes, OtherCodesWithoutRoomForTheResult) {
    struct Case {
        int outLen;
        bool nullOut;
    };
    for (const Case c : {Case{3, false}, Case{0, false}, Case{-1, false}, Case{4, true}}) {
        ControlRig rig;
        rig.probe.ctrlResult() = 3;
        std::array<unsigned char, 4> out{};
        out.fill(0xAB);
        void* outPtr = c.nullOut ? nullptr : out.data();
        int outRet = -9;
        EXPECT_EQ(rig.call(999, nullptr, 0, outPtr, c.outLen, outRet), 0);
        ASSERT_EQ(rig.observer.passedOn.size(), 1u);
        EXPECT_EQ(rig.observer.passedOn[0].outRetSeen, 0) << c.outLen;
        EXPECT_EQ(rig.observer.passedOn[0].outLen, c.outLen);
        EXPECT_EQ(rig.observer.passedOn[0].out, outPtr);
        EXPECT_EQ(outRet, 0);
        EXPECT_EQ(out, (std::array<unsigned char, 4>{0xAB, 0xAB, 0xAB, 0xAB})) << c.outLen;
    }
}

TEST(ControlCodes, HostBaseHasTheLastWordOnOutRet) {
    ControlRig rig;
    rig.observer.outRetFromHost = 12;
    std::array<unsigned char, 4> out{};
    int outRet = 0;
    rig.call(999, nullptr, 0, out.data(), 4, outRet);
    EXPECT_EQ(outRet, 12);
}

// An object holding `depth` nested arrays; open ones are never closed.
std::string nestedCommand(int depth, bool closed) {
    return "{\"signal_id\":" + std::string(depth, '[') +
           (closed ? std::string(depth, ']') + "}" : "");
}

// The JSON codes take the step and open the port, then check the command (320 not in
// mode 1) and pass it on unchanged or refuse it.
TEST(ControlCodes, JsonCommands) {
    struct Case {
        int code;
        int mode;
        std::string text;
        bool passed;
    };
    const std::vector<Case> cases = {
        {310, 1, R"({"signal_id":"0101001"})", true},
        {310, 5, "not json", false},
        {310, 1, "not json", false},
        {310, 3, "", false},
        {310, 1, "null", true},
        {310, 1, "// note\n{\"signal_id\":1}", true},
        {320, 1, "not json", true},  // mode 1 does not check
        {320, 1, "[1,2]", true},
        {320, 5, "not json", false},
        {320, 3, R"({"signal_id":"x"})", true},
        // every mode but 1 checks, also those that load no settings
        {320, 3, "not json", false},
        {320, 0, "not json", false},
        {320, 7, "{\"signal_id\":", false},
        // valid JSON, but not an object
        {310, 1, "[1,2]", false},
        {310, 1, "42", false},
        {310, 5, "\"text\"", false},
        {320, 5, "[]", false},
        {320, 5, "true", false},
        // nested deeper than the reader goes: refused like any text that does not parse
        {310, 1, std::string(1000, '['), false},
        {320, 5, std::string(100000, '['), false},
        {310, 3, nestedCommand(1000, false), false},
        {310, 5, nestedCommand(1000, true), false},
        {310, 5, nestedCommand(500, true), true},
        {320, 1, std::string(1000, '['), true},  // mode 1 does not check
    };
    for (const auto& c : cases) {
        ControlRig rig;
        rig.probe.mode() = c.mode;
        rig.probe.pollStep() = 40;
        rig.probe.ctrlResult() = 1;
        rig.observer.ioControlResult = 8;
        int outRet = -3;
        const int result = rig.call(c.code, c.text.data(), static_cast<int>(c.text.size()),
                                    nullptr, 0, outRet);
        const std::string what = std::to_string(c.code) + " mode " +
                                 std::to_string(c.mode) + " " + c.text.substr(0, 40);
        EXPECT_EQ(result, c.passed ? 8 : -1) << what;
        EXPECT_EQ(rig.probe.pollStep(), c.code) << what;
        EXPECT_EQ(rig.probe.ctrlResult(), -1) << what;
        EXPECT_EQ(rig.observer.count("OpenPort"), 1u) << what;
        ASSERT_EQ(rig.observer.passedOn.size(), c.passed ? 1u : 0u) << what;
        if (c.passed) {
            const PassedOn& p = rig.observer.passedOn[0];
            EXPECT_EQ(p.in, c.text.data());
            EXPECT_EQ(p.inLen, static_cast<int>(c.text.size()));
            EXPECT_EQ(p.outRet, &outRet);
        }
    }
}

// Only inLen bytes are the command: no terminating zero is looked for, and an object cut
// short by inLen is not JSON even though the buffer goes on to close it.
TEST(ControlCodes, JsonCommandIsInLenBytes) {
    const std::string buffer = R"({"signal_id":"1"})";
    const int len = static_cast<int>(buffer.size());
    for (int code : {310, 320}) {
        ControlRig rig;
        rig.probe.mode() = 5;
        int outRet = 0;
        EXPECT_EQ(rig.call(code, buffer.data(), len, nullptr, 0, outRet), 0);
        EXPECT_EQ(rig.call(code, buffer.data(), len - 1, nullptr, 0, outRet), -1);
    }
}

TEST(ControlCodes, JsonCommandWithoutItsBytesIsRefused) {
    struct Case {
        int code;
        const char* in;
        int inLen;
    };
    for (const Case c : {Case{310, "{}", -1}, Case{320, "{}", -2}, Case{310, nullptr, 2},
                         Case{320, nullptr, 2}, Case{310, nullptr, 0}}) {
        ControlRig rig;
        rig.probe.mode() = 5;
        int outRet = 0;
        EXPECT_EQ(rig.call(c.code, c.in, c.inLen, nullptr, 0, outRet), -1) << c.inLen;
        EXPECT_TRUE(rig.observer.passedOn.empty());
    }
}

// 801 and 803 rebuild the report through the device's own hook, with the lock free.
TEST(ControlCodes, ReportAsText) {
    ControlRig rig;
    rig.device.nextReport["电压"] = 230.5;
    rig.device.nextReport["AlertArray"]["告警1"] = true;
    const std::string text = Json::FastWriter().write(rig.device.nextReport);
    const int len = static_cast<int>(text.size());
    ASSERT_EQ(text.back(), '\n');

    std::vector<char> out(len + 1, '#');
    int outRet = 0;
    EXPECT_EQ(rig.call(801, nullptr, 0, out.data(), len, outRet), 0);
    EXPECT_EQ(outRet, len);
    EXPECT_EQ(std::string(out.data(), len), text);
    EXPECT_EQ(out[len], '#');  // no terminating zero

    std::vector<char> small(len, '#');
    outRet = 0;
    EXPECT_EQ(rig.call(801, nullptr, 0, small.data(), len - 1, outRet), -1);
    EXPECT_EQ(outRet, len);
    EXPECT_EQ(small, std::vector<char>(len, '#'));

    outRet = 0;
    EXPECT_EQ(rig.call(801, nullptr, 0, nullptr, 1 << 20, outRet), -1);
    EXPECT_EQ(outRet, len);

    EXPECT_EQ(rig.device.reportBuilds, 3);
    EXPECT_TRUE(rig.device.lockFreeInBuild);
    EXPECT_TRUE(rig.probe.reportMutex().try_lock());
    rig.probe.reportMutex().unlock();
    EXPECT_TRUE(rig.observer.calls.empty());
}

// The text is written while the report lock is held: a holder of the lock on another
// thread makes 801 wait. The rebuild here takes no lock, so the wait is the write's, and
// it tells when 801 has come that far: the wait is timed from there, however late the
// caller's thread starts.
class NoRebuild : public genctl {
public:
    std::atomic<bool> reached{false};
    void GenJsonData() override { reached = true; }
};

TEST(ControlCodes, ReportTextWaitsForTheLock) {
    DeviceRig<NoRebuild> rig;
    std::unique_lock<std::mutex> held(rig.probe.reportMutex());
    std::atomic<bool> returned{false};
    int result = 1;
    CaptureStdout();
    std::thread caller([&] {
        char out[16];
        int outRet = 0;
        result = rig.device.DeviceIoControl(801, nullptr, 0, out, sizeof out, outRet);
        returned = true;
    });
    while (!rig.device.reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "801 wrote the report without the lock";
    held.unlock();
    caller.join();
    GetCapturedStdout();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 0);
}

TEST(ControlCodes, ReportBeforeAnyRebuildIsNull) {
    ControlRig rig;
    char out[16] = {};
    int outRet = 0;
    EXPECT_EQ(rig.call(801, nullptr, 0, out, sizeof out, outRet), 0);
    EXPECT_EQ(std::string(out, outRet), "null\n");
}

// The address takes a pointer's size: 4 bytes on the unit.
TEST(ControlCodes, ReportAddress) {
    constexpr int kPointer = static_cast<int>(sizeof(void*));
    struct Case {
        int outLen;
        bool nullOut;
        int result;
    };
    const std::vector<Case> cases = {
        {3, false, -1},
        {4, false, kPointer == 4 ? 0 : -1},
        {kPointer, false, 0},
        {16, false, 0},
        {16, true, -1},
    };
    for (const auto& c : cases) {
        ControlRig rig;
        std::array<unsigned char, 16> out{};
        out.fill(0xCD);
        int outRet = 0;
        EXPECT_EQ(rig.call(803, nullptr, 0, c.nullOut ? nullptr : out.data(), c.outLen, outRet),
                  c.result)
            << c.outLen;
        EXPECT_EQ(outRet, kPointer);
        EXPECT_EQ(rig.device.reportBuilds, 1);
        EXPECT_TRUE(rig.device.lockFreeInBuild);
        if (c.result == 0) {
            const Json::Value* address = nullptr;
            std::memcpy(&address, out.data(), sizeof address);
            EXPECT_EQ(address, &rig.probe.report());
            EXPECT_EQ(out[kPointer], 0xCD);
        } else {
            EXPECT_EQ(out[0], 0xCD);
        }
    }
#if defined(__arm__)
    EXPECT_EQ(kPointer, 4);
#endif
}

}  // namespace
