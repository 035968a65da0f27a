/*
 * Runs a device's alarm check against hand-set registers and alarm ids, then compares the calls it
 * makes to the host with the rows of the alarm table. Tests write words into the device's record
 * and ids into its map keyed by row name; run() starts the counter at 1 and makes one evaluation,
 * and reports() turns the observer's call log into ids, names, states and numbers. Record, map and
 * log last for a whole test, so one that evaluates repeatedly must clear the log and reset
 * whatever should not carry over.
 */
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "alarm_rig.h"
#include "support/probe.h"

namespace {

struct Report {
    std::string id, name;
    bool active;
    int seq;
};

class AlarmEvaluation : public ::testing::Test {
protected:
    DeviceFixture f;
    DeviceProbe p = f.probe;

    // As the end of a cycle runs it: the counter at 1, then through the virtual table.
    std::vector<Report> run() {
        // The check itself does not reset the counter, it numbers on from whatever it finds.
        p.checkSeq() = 1;
        static_cast<GenctlBase&>(f.device).RunCheckThreshold();
        return reports();
    }
    std::vector<Report> reports() const {
        std::vector<Report> out;
        // The whole log is read, so calls left from an earlier run would be reported again, and
        // any other host call fails the name check.
        for (const HostCall& c : f.observer.calls) {
            EXPECT_EQ(c.name, "CheckThresholdBool");
            EXPECT_EQ(c.args.size(), 7u);
            EXPECT_EQ(c.args[0], "2");
            EXPECT_EQ(c.args[1], c.args[2]);
            EXPECT_EQ(c.args[3], c.args[4]);
            out.push_back({c.args[1], c.args[3], c.args[5] == "1", std::stoi(c.args[6])});
        }
        return out;
    }
    // An id for every name; a name's id tells its first row.
    void configureAll() {
        // Rows are written from last to first so that a shared name ends with its first row: A284
        // is stored, then overwritten by A281.
        for (int r = kAlarmRowCount; r >= 1; --r) p.alarmIds()[nameOf(r)] = "A" + std::to_string(r);
    }
    // Adds to the ids already set; with a shared name the row listed last gives the id.
    void configure(std::initializer_list<int> rows) {
        for (int r : rows) p.alarmIds()[nameOf(r)] = "A" + std::to_string(r);
    }
    // The reports are these rows in this order, numbered from 1.
    static void expectRows(const std::vector<Report>& got, const std::vector<int>& rows) {
        // A failed ASSERT leaves only this helper, which is why callers that index the reports
        // check the size again.
        ASSERT_EQ(got.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(got[i].name, nameOf(rows[i])) << i;
            EXPECT_EQ(got[i].seq, static_cast<int>(i) + 1) << i;
        }
    }
};

TEST_F(AlarmEvaluation, OnlyModeOneReports) {
    configureAll();
    for (int mode : {0, 3, 5, 2, -1}) {
        SCOPED_TRACE(mode);
        p.mode() = mode;
        EXPECT_TRUE(run().empty());
        EXPECT_EQ(p.checkSeq(), 1);
    }
}

TEST_F(AlarmEvaluation, NoIdNoReport) {
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(p.checkSeq(), 1);
    // Empty ids and keys that name no row are as good as none.
    p.alarmIds()[nameOf(1)] = "";
    p.alarmIds()["no such alarm"] = "X";
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(p.checkSeq(), 1);
}

TEST_F(AlarmEvaluation, EveryRowInTableOrder) {
    configureAll();
    const auto got = run();
    ASSERT_EQ(got.size(), 678u);
    for (int r = 1; r <= kAlarmRowCount; ++r) {
        const Report& c = got[r - 1];
        EXPECT_EQ(c.name, nameOf(r));
        EXPECT_EQ(c.id, p.alarmIds().at(nameOf(r)));
        EXPECT_EQ(c.seq, r);
        EXPECT_FALSE(c.active);
    }
    EXPECT_EQ(p.checkSeq(), 679);
    // Both rows of a double name carry the one id its name has.
    EXPECT_EQ(got[280].id, "A281");
    EXPECT_EQ(got[283].id, "A281");
}

TEST_F(AlarmEvaluation, RowsWithoutIdTakeNoNumber) {
    configure({3, 10});
    // Row 5 is skipped without leaving a gap: row 3 gets 1, row 10 gets 2, and the counter stops
    // at 3.
    p.alarmIds()[nameOf(5)] = "";
    expectRows(run(), {3, 10});
    EXPECT_EQ(p.checkSeq(), 3);
}

TEST_F(AlarmEvaluation, WholeWordDecides) {
    configureAll();
    // Lowest bit, highest bit and all bits give the same picture: a nonzero value lights all 15
    // rows of word 1000, not a row per bit.
    for (int value : {1, 32768, 65535}) {
        SCOPED_TRACE(value);
        f.observer.calls.clear();
        setRegister(p.data(), 1000, static_cast<std::uint16_t>(value));
        const auto got = run();
        ASSERT_EQ(got.size(), 678u);
        for (int r = 1; r <= kAlarmRowCount; ++r) EXPECT_EQ(got[r - 1].active, r <= 15) << r;
    }
}

// Each word alone, with only its low or only its high byte set, lights its rows alone.
TEST_F(AlarmEvaluation, EachWordLightsItsOwnRows) {
    configureAll();
    for (const AlarmWord& w : alarmWords) {
        for (std::uint16_t value : {std::uint16_t{0x0001}, std::uint16_t{0x0100}}) {
            SCOPED_TRACE(std::to_string(w.address) + " = " + std::to_string(value));
            std::memset(&p.data(), 0, sizeof(genctl_Data_t));
            f.observer.calls.clear();
            setRegister(p.data(), w.address, value);
            const auto got = run();
            ASSERT_EQ(got.size(), 678u);
            for (int r = 1; r <= kAlarmRowCount; ++r) {
                // firstRow counts the rows before the word: 15 with 16 rows for word 1001 gives
                // rows 16 to 31.
                const bool onWord = r > w.firstRow && r <= w.firstRow + w.rowCount;
                ASSERT_EQ(got[r - 1].active, onWord) << r;
            }
        }
    }
}

TEST_F(AlarmEvaluation, RegistersWithoutRowsPlayNoPart) {
    configureAll();
    // Everything but the alarm words is set, so a row that read a wrong register would show as
    // active.
    std::memset(&p.data(), 0xFF, sizeof(genctl_Data_t));
    for (const AlarmWord& w : alarmWords) setRegister(p.data(), w.address, 0);
    const auto got = run();
    ASSERT_EQ(got.size(), 678u);
    for (const Report& c : got) EXPECT_FALSE(c.active) << c.name;
}

TEST_F(AlarmEvaluation, NameOnTwoRowsOfOneWord) {
    const std::string name = "Scania EMS 2 KWP2000 - 油压保护";
    p.alarmIds()[name] = "oil";
    setRegister(p.data(), 1026, 4);
    auto got = run();
    expectRows(got, {281, 284});
    for (const Report& c : got) {
        EXPECT_EQ(c.id, "oil");
        EXPECT_TRUE(c.active);
    }
    // Configured rows between them take the numbers in between.
    f.observer.calls.clear();
    configure({282, 283});
    expectRows(run(), {281, 282, 283, 284});
}

TEST_F(AlarmEvaluation, NameOnTwoWordsFollowsEachWord) {
    p.alarmIds()["CAN 2 离线 ID 1"] = "can";
    struct Case {
        std::uint16_t r1032, r1043;
    };
    // Row 313 hangs on word 1032 and row 418 on word 1043; one id and name serve both, but the
    // states are independent.
    for (const Case c : {Case{1, 0}, Case{0, 1}, Case{7, 9}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.r1032) + "/" + std::to_string(c.r1043));
        f.observer.calls.clear();
        setRegister(p.data(), 1032, c.r1032);
        setRegister(p.data(), 1043, c.r1043);
        const auto got = run();
        expectRows(got, {313, 418});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].active, c.r1032 != 0);
        EXPECT_EQ(got[1].active, c.r1043 != 0);
    }
}

TEST_F(AlarmEvaluation, TwoNamesSwapOrderBetweenWords) {
    p.alarmIds()["CAN 2 离线 ID 15"] = "15";
    p.alarmIds()["CAN 2 离线 ID 16"] = "16";
    setRegister(p.data(), 1043, 1);
    const auto got = run();
    expectRows(got, {327, 328, 432, 433});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, "16");
    EXPECT_EQ(got[1].id, "15");
    EXPECT_EQ(got[2].id, "15");
    EXPECT_EQ(got[3].id, "16");
    EXPECT_FALSE(got[0].active || got[1].active);
    EXPECT_TRUE(got[2].active && got[3].active);
}

// A key reaches the row of exactly that name: no trimming, no prefixes, no look-alikes.
TEST_F(AlarmEvaluation, KeysMatchByteForByte) {
    struct Case {
        const char* key;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"机组逆功1", {1}},
        {"机组逆功 1", {}},
        {"机组逆功1 ", {}},
        {" 机组逆功1", {}},
        {"发电机过电压  1", {}},
        {"发电机过电压1", {}},
        {"数字量报警输入 118(急停)", {}},
        {"机组欠励（逆无功或环流大）", {}},
        {"故障类别：受控停机（解列+ 冷却停机）", {}},
        {"故障类别：阻止起动+断路器合闸", {}},
        {"DAVR 通信失败", {}},
        {"外部MODBUS通信出错,CAN ID 1", {}},
        {"外部MODBUS通信出错， CAN ID 1", {}},
        {"外部MODBUS通信出错，CAN ID 1", {330}},
        {"Ut< 1", {72}},
        {"Ut< 1 监测激活", {71}},
        {"超速", {205}},
        {"ECU 报警位 1", {254}},
        {"CAN 1 离线 ID 1", {378}},
        {"can 1 离线 id 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        f.observer.calls.clear();
        p.alarmIds().clear();
        p.alarmIds()[c.key] = "x";
        expectRows(run(), c.rows);
    }
}

TEST_F(AlarmEvaluation, MapIsOnlySearched) {
    configure({1, 200, 313});
    p.alarmIds()[nameOf(2)] = "";
    p.alarmIds()["not a row"] = "9";
    // A lookup with operator[] would insert an empty id for each name missing from the map, which
    // this copy exposes.
    const auto before = p.alarmIds();
    run();
    EXPECT_EQ(p.alarmIds(), before);
}

TEST_F(AlarmEvaluation, HostFailureStopsTheWalk) {
    configureAll();
    for (int k : {1, 2, 300, 678}) {
        SCOPED_TRACE(k);
        f.observer.calls.clear();
        int seen = 0;
        // The hook holds a reference to this pass's counter, so it must be removed before a later
        // evaluation outside the loop.
        f.observer.onCall = [&](const HostCall&) {
            if (++seen == k) throw std::runtime_error("host check failed");
        };
        p.checkSeq() = 1;
        EXPECT_THROW(f.device.RunCheckThreshold(), std::runtime_error);
        EXPECT_EQ(seen, k);
        // The observer logs a call only after its hook returns, so the throwing call is missing
        // here.
        expectRows(reports(), [&] {
            std::vector<int> rows;
            for (int r = 1; r < k; ++r) rows.push_back(r);
            return rows;
        }());
        // The number is taken before the host is called: when call 300 throws, 299 reports are
        // logged but the counter already stands at 301.
        EXPECT_EQ(p.checkSeq(), k + 1);
    }
    // The next evaluation starts over from row 1.
    f.observer.onCall = nullptr;
    f.observer.calls.clear();
    EXPECT_EQ(run().size(), 678u);
    EXPECT_EQ(p.checkSeq(), 679);
}

TEST_F(AlarmEvaluation, CounterWrapsInSixteenBits) {
    configure({1, 2, 3});
    p.checkSeq() = 65535;
    // Called directly because run() would set the counter back to 1. The numbers go 65535, 0, 1
    // and leave 2.
    f.device.RunCheckThreshold();
    const auto got = reports();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].seq, 65535);
    EXPECT_EQ(got[1].seq, 0);
    EXPECT_EQ(got[2].seq, 1);
    EXPECT_EQ(p.checkSeq(), 2);
}

// A block is read once, when the walk reaches it: a change made while the walk is inside
// a block is not seen there, a change to a later block is.
TEST_F(AlarmEvaluation, EachBlockIsReadWhenReached) {
    configure({313, 418, 527});
    f.observer.onCall = [&](const HostCall& c) {
        // Row 418 has the same name as row 313, so the number 1 is needed to act on the first
        // report alone.
        if (c.args.at(3) == nameOf(313) && c.args.at(6) == "1") {
            setRegister(p.data(), 1043, 1);  // same block ir_1031, later word
            setRegister(p.data(), 1130, 1);  // block ir_1130, not reached yet
        }
    };
    const auto got = run();
    expectRows(got, {313, 418, 527});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].active);
    // Word 1043 is 1 in the record by now, but the walk works on the state it took before row
    // 313's report.
    EXPECT_FALSE(got[1].active);
    EXPECT_TRUE(got[2].active);
}

}  // namespace
