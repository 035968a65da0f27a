#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "sim/controller_image.h"
#include "sim/memory_transport.h"

namespace {

using cycletest::CycleDevice;
using Names = std::vector<std::string>;

struct RoundDoneSetup : CycleDevice {
    // One AI signal and one rule in each threshold map, all on the same report member,
    // with an analogue report setting that makes every value due.
    RoundDoneSetup() {
        device.fillReport = [](Json::Value& report) { report["电压"] = 230.1; };
        probe.aiSignals()["电压"] = {"ABCDEFGHIJ", "N"};
        BAOSetting ao;
        ao.deltaEnable = true;
        ao.delta = 1.0f;
        probe.aoSettings()["ABC6EFGH1J"] = ao;
        probe.up()["电压"] = ThresholdRule{"u", 200.0f, 190.0f, false, 1};
        probe.up2()["电压"] = ThresholdRule{"u2", 250.0f, 240.0f, false, 2};
        probe.low()["电压"] = ThresholdRule{"l", 180.0f, 190.0f, false, 3};
        probe.low2()["电压"] = ThresholdRule{"l2", 170.0f, 180.0f, false, 4};
        probe.ruleValues().resize(2);
        observer.onCall = [this](const HostCall& c) {
            if (reportLocked()) lockedDuring.push_back(c.name);
        };
    }

    std::string roundDone() {
        testing::internal::CaptureStdout();
        static_cast<VDeviceInterface&>(device).RoundDone();
        return testing::internal::GetCapturedStdout();
    }

    Names lockedDuring;
};

TEST(RoundDone, CallOrderByMode) {
    const Names head = {"SendSP", "Reset", "RunCheckThreshold"};
    const Names tail = {"DoBatchCheckThreshold", "SaveDeviceHistory"};
    struct Case {
        int mode;
        Names checks;  // between the alarm hook and the batch
        Names locked;  // host calls made under the report lock
    } cases[] = {
        {1, {"GenJsonData", "CheckThreshold", "CheckAOReport"}, {"CheckThreshold", "CheckAOReport"}},
        {5, {"GenJsonData", "CheckThresholdBool", "CheckThresholdBool", "CheckThresholdBool",
             "CheckThresholdBool"}, {"CheckThresholdBool", "CheckThresholdBool",
             "CheckThresholdBool", "CheckThresholdBool"}},
        {3, {}, {}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RoundDoneSetup t;
        t.probe.mode() = c.mode;
        t.device.seqAfterAlarms = 40;  // as an alarm evaluation of 39 reports leaves it
        const auto watch = t.observer.onCall;
        t.observer.onCall = [&](const HostCall& call) {
            watch(call);
            if (call.name == "DoBatchCheckThreshold") std::cout << "[batch]" << std::flush;
        };
        // The rule count is printed before the batch is checked.
        EXPECT_EQ(t.roundDone(), "rvSize is 2\n[batch]");
        // Mode 5's checks pass 1 and leave the alarms' counter alone.
        EXPECT_EQ(t.probe.checkSeq(), 40);
        for (const auto& check : t.callsNamed("CheckThresholdBool")) EXPECT_EQ(check.args[6], "1");

        Names expected = head;
        expected.insert(expected.end(), c.checks.begin(), c.checks.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(t.observer.names(), expected);
        EXPECT_EQ(t.lockedDuring, c.locked);
        EXPECT_TRUE(t.device.reportLockFreeAtRebuild);
        EXPECT_EQ(t.callsNamed("SendSP")[0].args, (Names{"5156", "4888", "0"}));
        EXPECT_EQ(t.callsNamed("DoBatchCheckThreshold")[0].args, Names{"2"});
        EXPECT_TRUE(t.probe.ruleValues().empty());
    }
}

TEST(RoundDone, ModeFiveChecksUpThenLowMaps) {
    RoundDoneSetup t;
    t.probe.mode() = 5;
    t.roundDone();
    Names ids, high, states;
    for (const auto& c : t.callsNamed("CheckThresholdBool")) {
        ids.push_back(c.args[2]);
        high.push_back(c.args[4].find("高于") != std::string::npos ? "high" : "");
        states.push_back(c.args[5]);
    }
    EXPECT_EQ(ids, (Names{"u", "u2", "l", "l2"}));
    // 230.1 is above the first high threshold only.
    EXPECT_EQ(high, (Names{"high", "", "", ""}));
    // Each map checked the other way round would flip its state: 250 as a low limit and
    // 180 or 170 as high limits would all be reached by 230.1.
    EXPECT_EQ(states, (Names{"1", "0", "0", "0"}));
}

TEST(RoundDone, StampsHandsOverAndResetsTheChecks) {
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch);
        RoundDoneSetup t;
        t.probe.mode() = 3;
        t.probe.thresholdResult() = true;
        t.probe.checkSeq() = 77;
        t.probe.data().dataId = 0xA1B2C3D4;
        t.probe.data().ir_500[3] = 0x1234;
        t.observer.batchResult = batch;
        t.roundDone();

        EXPECT_EQ(t.device.seqAtAlarms, 1);
        EXPECT_FALSE(t.device.resultAtAlarms);
        EXPECT_EQ(t.probe.thresholdResult(), batch);
        EXPECT_TRUE(t.probe.dataReady());
        EXPECT_EQ(t.probe.lastUpdate(), cycletest::localTime());
        const ttime_t stamp = get_ttime(cycletest::localTime());
        EXPECT_EQ(std::memcmp(&t.probe.data().updateTime, &stamp, sizeof stamp), 0);

        const auto* raw = record::bytes(t.probe.data());
        const std::vector<unsigned char> image(raw, raw + 4888);
        ASSERT_EQ(t.observer.sentRecords.size(), 1u);
        EXPECT_EQ(t.observer.sentRecords[0], image);
        EXPECT_EQ(t.observer.savedRecords, t.observer.sentRecords);
    }
}

// The host check that each mode makes while it holds the report lock.
const struct {
    int mode;
    const char* check;
} kLockedChecks[] = {{1, "CheckThreshold"}, {5, "CheckThresholdBool"}};

// What the host's checks set during the cycle survives a batch check that finds nothing.
TEST(RoundDone, BatchResultAddsToWhatTheChecksSet) {
    for (const auto& c : kLockedChecks) {
        for (bool batch : {false, true}) {
            SCOPED_TRACE(std::string(c.check) + (batch ? " batch true" : " batch false"));
            RoundDoneSetup t;
            t.probe.mode() = c.mode;
            t.observer.batchResult = batch;
            const auto watch = t.observer.onCall;
            t.observer.onCall = [&](const HostCall& call) {
                watch(call);
                if (call.name == c.check) t.probe.thresholdResult() = true;
            };
            t.roundDone();
            EXPECT_GE(t.observer.count(c.check), 1u);
            EXPECT_FALSE(t.device.resultAtAlarms);
            EXPECT_TRUE(t.probe.thresholdResult());
        }
    }
}

// A host check that throws while the report lock is held: the exception leaves the cycle
// end, the lock is released, and nothing after the checks runs.
TEST(RoundDone, ThrowingCheckReleasesTheLockAndEndsThere) {
    for (const auto& c : kLockedChecks) {
        SCOPED_TRACE(c.check);
        RoundDoneSetup t;
        t.probe.mode() = c.mode;
        t.observer.onCall = [&](const HostCall& call) {
            if (call.name == c.check) {
                EXPECT_TRUE(t.reportLocked());
                throw std::runtime_error("check failed");
            }
        };
        testing::internal::CaptureStdout();
        EXPECT_THROW(static_cast<VDeviceInterface&>(t.device).RoundDone(), std::runtime_error);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(t.reportLocked());
        EXPECT_EQ(t.observer.names(),
                  (Names{"SendSP", "Reset", "RunCheckThreshold", "GenJsonData"}));
        EXPECT_EQ(t.probe.ruleValues().size(), 2u);  // not passed on, not emptied
    }
}

// A host service that throws at the end of a polled cycle: the exception leaves through the
// reply's delivery, the report lock is free afterwards, and the next cycle runs whole.
TEST(RoundDone, ThrowingHostServiceLeavesTheDeviceUsable) {
    const struct {
        int mode;
        const char* service;
    } cases[] = {
        {1, "SendSP"},         {1, "Reset"},
        {1, "CheckThreshold"}, {1, "CheckAOReport"},
        {5, "CheckThresholdBool"}, {1, "DoBatchCheckThreshold"},
        {1, "SaveDeviceHistory"}, {3, "SaveDeviceHistory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.service);
        RoundDoneSetup t;
        t.probe.mode() = c.mode;
        sim::ControllerImage controller;
        sim::MemoryTransport transport(controller);
        t.device.SetTransport(&transport);
        bool thrown = false;
        t.observer.onCall = [&](const HostCall& call) {
            if (!thrown && call.name == c.service) {
                thrown = true;
                throw std::runtime_error("host service failed");
            }
        };
        testing::internal::CaptureStdout();
        t.device.RefreshStatus();
        EXPECT_THROW(t.device.DeliverAll(), std::runtime_error);
        ASSERT_TRUE(thrown);
        EXPECT_FALSE(t.reportLocked());

        t.observer.calls.clear();
        t.device.RefreshStatus();
        t.device.DeliverAll();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.observer.count("request"), 89u);
        EXPECT_EQ(t.observer.count("SendSP"), 1u);
        EXPECT_EQ(t.observer.count("DoBatchCheckThreshold"), 1u);
        EXPECT_EQ(t.observer.names().back(), "SaveDeviceHistory");
        EXPECT_FALSE(t.reportLocked());
    }
}

TEST(RoundDone, ModeOneChecksNumericMembersOnly) {
    RoundDoneSetup t;
    t.probe.mode() = 1;
    t.device.fillReport = [](Json::Value& report) {
        report["电压"] = 230.1;
        report["频率"] = 50.0;
        report["状态"] = "告警";
        report["更新时间"] = "2026-12-21 13:05:09";
        report["AlertArray"]["状态"] = true;
        report["空值"] = Json::Value();
        report["短"] = 1.0;
    };
    auto& ai = t.probe.aiSignals();
    ai["电压"] = {"ABCDEFGHIJ", "N"};
    ai["频率"] = {"ABCDEFGHI", "F"};      // nine characters: the shortest that has a check id
    ai["状态"] = {"ABCDEFGHIJ", "S"};
    ai["更新时间"] = {"ABCDEFGHIJ", "T"};
    ai["AlertArray"] = {"ABCDEFGHIJ", "A"};
    ai["空值"] = {"ABCDEFGHIJ", "Z"};
    ai["缺少"] = {"ABCDEFGHIJ", "M"};     // not in the report
    ai["短"] = {"ABCDEFGH", "H"};         // too short for a check id

    t.roundDone();

    Names checked;
    for (const auto& c : t.callsNamed("CheckThreshold")) checked.push_back(c.args[0] + " " + c.args[1]);
    // Key order: 电 (E7 94) before 频 (E9 A2).
    EXPECT_EQ(checked, (Names{"ABC6EFGH1J N", "ABC6EFGH1 F"}));
    EXPECT_EQ(t.callsNamed("CheckThreshold")[0].args, (Names{"ABC6EFGH1J", "N", "230.100006", "1"}));
    // The analogue report: the template's setting copied under the signal id, then due.
    ASSERT_EQ(t.callsNamed("CheckAOReport").size(), 1u);
    EXPECT_EQ(t.callsNamed("CheckAOReport")[0].args, (Names{"ABCDEFGHIJ", "230.100006"}));
    ASSERT_EQ(t.probe.aoSettings().count("ABCDEFGHIJ"), 1u);
    EXPECT_EQ(t.probe.aoSettings()["ABCDEFGHIJ"].lastValue, 230.1f);
    // The record still reaches the host's history, and the report gained nothing.
    EXPECT_EQ(t.observer.count("DoBatchCheckThreshold"), 1u);
    EXPECT_EQ(t.observer.count("SaveDeviceHistory"), 1u);
    EXPECT_FALSE(t.probe.report().isMember("缺少"));
}

TEST(RoundDone, ModeOneWithoutAISignalsRebuildsAndChecksNothing) {
    RoundDoneSetup t;
    t.probe.mode() = 1;
    t.probe.aiSignals().clear();
    t.roundDone();
    EXPECT_EQ(t.observer.count("GenJsonData"), 1u);
    EXPECT_EQ(t.observer.count("CheckThreshold"), 0u);
    EXPECT_EQ(t.observer.count("SaveDeviceHistory"), 1u);
}

}  // namespace
