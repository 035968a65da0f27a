#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock_override.h"
#include "support/design_blocks.h"
#include "sim/controller_image.h"
#include "sim/memory_transport.h"
#include "support/probe.h"

namespace {

// Keeps what process_payload returned to the master, which ignores it, in call order
// (with inline replies the calls nest).
class WatchedDevice : public genctl {
public:
    std::vector<int> results;
    int process_payload(SPModbus::tab_type table, unsigned int length) override {
        const std::size_t call = results.size();
        results.push_back(-1);
        return results[call] = genctl::process_payload(table, length);
    }
};

boost::posix_time::ptime fixedTime() {
    return boost::posix_time::ptime(boost::gregorian::date(2026, 3, 14),
                                    boost::posix_time::time_duration(15, 9, 26));
}

bool IsRead(const host::ModbusRequest& r, const DesignBlock& b) {
    return r.function == b.function && r.address == b.address && r.count == b.count;
}

// The simulated controller, answering a read during a poll cycle only when it is the read of
// the block the step awaits. A device that sends a request before it moves its step on
// fails here, and its cycle stops instead of repeating the same request forever (with
// replies inside the request call, until the stack overflows).
class StepCheckingTransport : public host::ModbusTransport {
public:
    StepCheckingTransport(sim::ControllerImage& controller, const int& step)
        : controller_(controller), step_(step) {}

    bool execute(const host::ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override {
        const int block = step_ - kDesignFirstStep;
        if (block >= 0 && block < 89 && !IsRead(request, kDesignBlocks[block])) {
            ADD_FAILURE() << "step " << step_ << " awaits the read of block " << block + 1
                          << ", not function " << request.function << " at " << request.address;
            return false;
        }
        return sim::MemoryTransport(controller_).execute(request, bits, bitCapacity, registers,
                                                         registerCapacity);
    }

private:
    sim::ControllerImage& controller_;
    const int& step_;
};

struct PollFixture : DeviceRig<WatchedDevice> {
    sim::ControllerImage controller;
    StepCheckingTransport transport{controller, probe.pollStep()};
    ClockOverride clock{&fixedTime};

    explicit PollFixture(bool inlineReplies) {
        controller.fillPattern(42);
        device.SetTransport(&transport);
        device.SetDeliverInline(inlineReplies);
        probe.data().dataId = 0x01020304;  // as the settings write it
        probe.mode() = 3;                   // no report, no analogue checks
    }
    void runCycle() {
        EXPECT_EQ(device.RefreshStatus(), 1);
        device.DeliverAll();
    }
    bool blockMatches(const record::Block& b) {
        return std::memcmp(record::bytes(probe.data()) + b.offset,
                           controller.image() + b.offset, b.bytes) == 0;
    }
};

// Replies queued by the master, and replies delivered inside the request call.
class PollCycle : public ::testing::TestWithParam<bool> {};

TEST_P(PollCycle, FullCycleReadsEveryBlockInTableOrder) {
    PollFixture f(GetParam());
    f.observer.requests.clear();
    f.runCycle();

    ASSERT_EQ(f.observer.requests.size(), 89u);
    for (int i = 0; i < record::kBlockCount; ++i) {
        const auto& b = record::kBlocks[i];
        const auto& r = f.observer.requests[i];
        SCOPED_TRACE(b.name);
        EXPECT_EQ(r.function, b.function);
        EXPECT_EQ(r.address, b.address);
        EXPECT_EQ(r.count, b.count);
        EXPECT_TRUE(f.blockMatches(b));
        // The poll table as the design gives it, not as the driver's table says.
        const DesignBlock& d = kDesignBlocks[i];
        EXPECT_TRUE(IsRead(r, d)) << "function " << r.function << " at " << r.address
                                  << " count " << r.count;
        EXPECT_EQ(b.offset, d.offset);
    }
    std::vector<int> expected(89, 1);
    expected.back() = 0;
    EXPECT_EQ(f.device.results, expected);
    EXPECT_EQ(f.probe.pollStep(), 99);
    EXPECT_EQ(f.device.PendingRequests(), 0u);

    EXPECT_EQ(f.probe.data().dataId, 0x01020304u);
    const ttime_t stamp = get_ttime(fixedTime());
    EXPECT_EQ(std::memcmp(&f.probe.data().updateTime, &stamp, sizeof stamp), 0);
    EXPECT_EQ(f.probe.lastUpdate(), fixedTime());
    EXPECT_TRUE(f.probe.dataReady());

    // The record handed over is the one the cycle filled.
    ASSERT_EQ(f.observer.sentRecords.size(), 1u);
    ASSERT_EQ(f.observer.savedRecords.size(), 1u);
    const auto* image = record::bytes(f.probe.data());
    EXPECT_EQ(f.observer.sentRecords[0], std::vector<unsigned char>(image, image + 4888));
    EXPECT_EQ(f.observer.savedRecords[0], f.observer.sentRecords[0]);
}

TEST_P(PollCycle, FailedRequestStopsTheCycleAndTheNextOneStartsOver) {
    PollFixture f(GetParam());
    f.controller.failRequest(40);  // block 40, awaited at step 50
    f.observer.requests.clear();
    testing::internal::CaptureStdout();
    f.runCycle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");

    EXPECT_EQ(f.probe.pollStep(), 50);
    EXPECT_EQ(f.observer.requests.size(), 40u);
    EXPECT_EQ(f.device.PendingRequests(), 0u);
    EXPECT_EQ(f.observer.count("SendSP"), 0u);
    EXPECT_FALSE(f.probe.dataReady());
    EXPECT_TRUE(f.probe.lastUpdate().is_not_a_date_time());
    for (int i = 0; i < 39; ++i) EXPECT_TRUE(f.blockMatches(record::kBlocks[i]));
    for (int i = 39; i < record::kBlockCount; ++i) {
        const auto& b = record::kBlocks[i];
        const auto* p = record::bytes(f.probe.data()) + b.offset;
        EXPECT_EQ(std::vector<unsigned char>(p, p + b.bytes),
                  std::vector<unsigned char>(b.bytes, 0))
            << b.name;
    }

    f.observer.requests.clear();
    f.runCycle();
    EXPECT_EQ(f.observer.requests.size(), 89u);
    EXPECT_EQ(f.observer.count("SendSP"), 1u);
    for (const auto& b : record::kBlocks) EXPECT_TRUE(f.blockMatches(b)) << b.name;
}

// An error at each of the 89 steps in turn, in a cycle that follows a complete one: the
// blocks before it hold the new values, the rest the complete cycle's, no cycle ends, and
// the next cycle completes with the new values throughout.
TEST_P(PollCycle, ErrorAtAnyStepKeepsTheRestAndTheNextCycleCompletes) {
    for (int k = 0; k < 89; ++k) {
        SCOPED_TRACE("error at step " + std::to_string(kDesignFirstStep + k));
        PollFixture f(GetParam());
        testing::internal::CaptureStdout();
        f.runCycle();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(f.observer.count("SendSP"), 1u);
        const genctl_Data_t complete = f.probe.data();
        // Every block of the new image differs from the complete cycle's.
        for (const DesignBlock& b : kDesignBlocks) {
            unsigned char* p = f.controller.image() + b.offset;
            for (std::size_t i = 0; i < b.bytes(); ++i) p[i] ^= b.function == 2 ? 1 : 0xFF;
        }
        f.controller.resetCount();
        f.controller.failRequest(k + 1);
        f.observer.calls.clear();

        testing::internal::CaptureStdout();
        f.runCycle();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
        EXPECT_EQ(f.probe.pollStep(), kDesignFirstStep + k);
        EXPECT_EQ(f.controller.requestCount(), k + 1);
        EXPECT_EQ(f.device.PendingRequests(), 0u);
        EXPECT_EQ(f.observer.count("SendSP"), 0u);
        EXPECT_EQ(f.observer.count("SaveDeviceHistory"), 0u);
        EXPECT_EQ(f.observer.count("Reset"), 0u);
        for (int j = 0; j < 89; ++j) {
            const DesignBlock& b = kDesignBlocks[j];
            const unsigned char* want =
                j < k ? f.controller.image() + b.offset : record::bytes(complete) + b.offset;
            EXPECT_EQ(std::memcmp(record::bytes(f.probe.data()) + b.offset, want, b.bytes()), 0)
                << "block " << j + 1;
        }

        f.observer.calls.clear();
        testing::internal::CaptureStdout();
        f.runCycle();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
        EXPECT_EQ(f.observer.count("SendSP"), 1u);
        EXPECT_EQ(f.observer.count("SaveDeviceHistory"), 1u);
        for (const DesignBlock& b : kDesignBlocks) {
            EXPECT_EQ(std::memcmp(record::bytes(f.probe.data()) + b.offset,
                                  f.controller.image() + b.offset, b.bytes()),
                      0);
        }
    }
}

TEST(PollStart, RefreshStatusRestartsFromAnyStep) {
    for (int step : {50, 99, 206, 310}) {
        PollFixture f(false);
        f.probe.pollStep() = step;
        f.observer.calls.clear();
        f.observer.requests.clear();
        EXPECT_EQ(f.device.RefreshStatus(), 1);
        EXPECT_EQ(f.probe.pollStep(), 11);
        ASSERT_EQ(f.observer.requests.size(), 1u);
        EXPECT_EQ(f.observer.requests[0].function, 2);
        EXPECT_EQ(f.observer.requests[0].address, 0);
        EXPECT_EQ(f.observer.requests[0].count, 2);
        EXPECT_EQ(f.observer.names(), (std::vector<std::string>{"RefreshStatus", "request"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Delivery, PollCycle, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Inline" : "Queued"; });

struct WriteReplyCase {
    int step;
    int expect;
    std::uint16_t reply0, reply1;
    int result;
};

TEST(PollWriteReply, ChecksTheEchoAndResets) {
    const WriteReplyCase cases[] = {
        {206, 1500, 1500, 0, 1}, {206, 1500, 1501, 0, 3},  {206, 65535, 0xFFFF, 0, 1},
        {206, -1, 0xFFFF, 0, 3}, {210, 4, 16, 4, 1},       {210, 4, 16, 5, 3},
        {210, 4, 15, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + " expect " + std::to_string(c.expect) + " reply " +
                     std::to_string(c.reply0) + "," + std::to_string(c.reply1));
        DeviceFixture f;
        auto p = f.probe;
        const genctl_Data_t before = p.data();
        p.pollStep() = c.step;
        p.ctrlExpect() = c.expect;
        p.replyRegisters()[0] = c.reply0;
        p.replyRegisters()[1] = c.reply1;
        EXPECT_EQ(f.device.process_payload(SPModbus::TAB_REGISTERS, 1), 0);
        EXPECT_EQ(p.ctrlResult(), c.result);
        EXPECT_EQ(p.pollStep(), c.step);
        EXPECT_EQ(f.observer.names(), std::vector<std::string>{"Reset"});
        EXPECT_EQ(std::memcmp(&before, &p.data(), sizeof before), 0);
    }
}

TEST(PollWriteReply, EchoesFromTheSimulatedController) {
    sim::ControllerImage controller;
    sim::MemoryTransport transport(controller);
    DeviceFixture f;
    auto p = f.probe;
    f.device.SetTransport(&transport);

    p.pollStep() = 206;
    p.ctrlExpect() = 1500;
    f.device.modbus_write_register(58002, 1500);
    f.device.DeliverAll();
    EXPECT_EQ(p.ctrlResult(), 1);

    const unsigned short values[4] = {1, 2, 3, 4};
    p.pollStep() = 210;
    p.ctrlExpect() = 4;
    p.ctrlResult() = -1;
    f.device.modbus_write_registers(58003, 4, values);
    f.device.DeliverAll();
    EXPECT_EQ(p.ctrlResult(), 1);
    EXPECT_EQ(f.observer.count("Reset"), 2u);

    // A failed write leaves the result pending and the step where it was.
    controller.failRequest(3);
    p.ctrlResult() = -1;
    testing::internal::CaptureStdout();
    f.device.modbus_write_registers(58003, 4, values);
    f.device.DeliverAll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
    EXPECT_EQ(p.ctrlResult(), -1);
    EXPECT_EQ(p.pollStep(), 210);
}

// A write command in the middle of a cycle: the read reply already queued is taken as the
// write reply, the cycle is abandoned, and the next one starts over and completes.
TEST(PollWriteDuringCycle, FirstReplyCountsAsTheWriteReply) {
    const struct {
        int repliesBefore;    // read replies delivered before the command
        bool readEchoes;      // the pending read's first register holds the written value
        int resultAfterRead;  // ctrlResult_ once the pending read's reply is in
    } cases[] = {
        {3, false, 3},   // pending: a discrete-input read; the registers hold nothing of it
        {20, true, 1},   // pending: an input-register read that happens to show 1500
        {20, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.repliesBefore) + (c.readEchoes ? " echoing" : ""));
        PollFixture f(false);
        const record::Block& pending = record::kBlocks[c.repliesBefore];
        const std::uint16_t value = 1500;
        if (c.readEchoes) std::memcpy(f.controller.image() + pending.offset, &value, 2);

        f.device.RefreshStatus();
        for (int i = 0; i < c.repliesBefore; ++i) ASSERT_TRUE(f.device.DeliverNext());
        ASSERT_EQ(f.probe.pollStep(), 11 + c.repliesBefore);
        const genctl_Data_t before = f.probe.data();
        f.observer.requests.clear();
        f.device.results.clear();

        const std::uint16_t command[] = {58002, value};
        int outRet = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(f.device.DeviceIoControl(206, command, 4, nullptr, 0, outRet), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(f.device.PendingRequests(), 2u);

        ASSERT_TRUE(f.device.DeliverNext());  // the read of block (repliesBefore + 1)
        EXPECT_EQ(f.probe.ctrlResult(), c.resultAfterRead);
        EXPECT_EQ(f.observer.count("Reset"), 1u);
        EXPECT_EQ(f.device.DeliverAll(), 1);  // the write's own echo, evaluated again
        EXPECT_EQ(f.probe.ctrlResult(), 1);
        EXPECT_EQ(f.observer.count("Reset"), 2u);

        EXPECT_EQ(f.device.results, (std::vector<int>{0, 0}));
        EXPECT_EQ(f.probe.pollStep(), 206);
        EXPECT_EQ(std::memcmp(&before, &f.probe.data(), sizeof before), 0);
        ASSERT_EQ(f.observer.requests.size(), 1u);  // the write, no further read
        EXPECT_EQ(f.observer.requests[0].function, 6);
        EXPECT_EQ(f.observer.count("SendSP"), 0u);
        EXPECT_FALSE(f.probe.dataReady());

        f.observer.requests.clear();
        testing::internal::CaptureStdout();
        f.runCycle();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
        EXPECT_EQ(f.observer.requests.size(), 89u);
        EXPECT_EQ(f.observer.count("SendSP"), 1u);
        for (const auto& b : record::kBlocks) EXPECT_TRUE(f.blockMatches(b)) << b.name;
        EXPECT_EQ(f.probe.ctrlResult(), 1);  // a poll cycle leaves the write result alone
    }
}

// Reset and RoundDone go through the virtual table, so a device that overrides them is the
// one that runs.
class DispatchDevice : public genctl {
public:
    int resets = 0;
    int rounds = 0;
    void Reset() override { ++resets; }
    void RoundDone() override {
        ++rounds;
        genctl::RoundDone();
    }
};

struct DispatchFixture : DeviceRig<DispatchDevice> {
    DispatchFixture() { probe.mode() = 3; }
};

TEST(PollDispatch, CycleEndResetsThroughTheVirtualTable) {
    DispatchFixture f;
    testing::internal::CaptureStdout();
    f.device.GenctlBase::RoundDone();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.device.resets, 1);
    EXPECT_EQ(f.observer.count("Reset"), 0u);
    EXPECT_EQ(f.observer.count("SendSP"), 1u);
}

TEST(PollDispatch, WriteReplyResetsThroughTheVirtualTable) {
    for (int step : {206, 210}) {
        DispatchFixture f;
        f.probe.pollStep() = step;
        EXPECT_EQ(f.device.process_payload(SPModbus::TAB_REGISTERS, 1), 0) << step;
        EXPECT_EQ(f.device.resets, 1) << step;
        EXPECT_EQ(f.observer.count("Reset"), 0u) << step;
    }
}

TEST(PollDispatch, LastBlockEndsTheCycleThroughTheVirtualTable) {
    DispatchFixture f;
    f.probe.pollStep() = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.device.process_payload(SPModbus::TAB_INPUT_REGISTERS, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
    EXPECT_EQ(f.device.rounds, 1);
    EXPECT_EQ(f.device.resets, 1);
    EXPECT_EQ(f.observer.count("SendSP"), 1u);
    EXPECT_TRUE(f.observer.requests.empty());
}

TEST(PollIgnoredSteps, ChangeNothing) {
    for (int step : {0, 10, 100, 205, 207, 209, 211, 310, 320, -1}) {
        SCOPED_TRACE(step);
        DeviceFixture f;
        auto p = f.probe;
        p.pollStep() = step;
        p.ctrlExpect() = 7;
        std::memset(p.replyBits(), 1, 100);
        p.replyRegisters()[0] = 7;
        p.replyRegisters()[1] = 16;
        EXPECT_EQ(f.device.process_payload(SPModbus::TAB_INPUT_REGISTERS, 3), 1);
        EXPECT_EQ(p.pollStep(), step);
        EXPECT_EQ(p.ctrlResult(), -1);
        EXPECT_TRUE(f.observer.calls.empty());
        EXPECT_EQ(f.device.PendingRequests(), 0u);
        const genctl_Data_t zero{};
        EXPECT_EQ(std::memcmp(&zero, &p.data(), sizeof zero), 0);
    }
}

}  // namespace
