/*
 * Checks how the device turns its record of register values into the JSON report. A test puts
 * registers or inputs into the record through the rig, sets a cycle time and rebuilds, then reads
 * members back by key, with the alarm flags nested under "AlertArray". A rebuild does its work
 * only when the cycle time differs from the time kept with the report, so tests that rebuild one
 * rig repeatedly move the time on by a second. The last tests take the callers' route: RoundDone
 * ends a cycle, then DeviceIoControl code 801 returns the report as text and 803 a pointer to it.
 */
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "report_rig.h"
#include "support/clock_override.h"
#include "support/json_text.h"

namespace {

using boost::posix_time::not_a_date_time;
using reporttest::at;
using reporttest::ptime;
using reporttest::ReportRig;

// Two unset times count as equal, so the rebuild sees no new cycle: the value in register 504 is
// ignored and the report stays null instead of becoming an empty object.
TEST(ReportRebuild, NothingWhileBothTimesAreUnset) {
    ReportRig rig;
    rig.set({{4, 504, 7}});
    rig.rebuild();
    EXPECT_TRUE(rig.report().isNull());
    EXPECT_TRUE(rig.probe.jsonTime().is_not_a_date_time());
}

// What counts is that the two times differ, not that the new one is later. Going back from 7:00:00
// to 6:59:59 rebuilds, and so does a cycle time that becomes unset after a report was built.
TEST(ReportRebuild, OncePerCycleTime) {
    struct Case {
        const char* what;
        ptime first, second;
        bool rebuiltAgain;
    } cases[] = {
        {"same cycle", at(7), at(7), false},
        {"next cycle", at(7), at(7, 0, 1), true},
        {"clock set back", at(7), at(6, 59, 59), true},
        {"cycle time unset again", at(7), ptime(not_a_date_time), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        rig.set({{4, 504, 1}});
        rig.rebuildFor(c.first);
        EXPECT_EQ(rig.member("发电机电压 L1-N"), 1.0);
        EXPECT_EQ(rig.probe.jsonTime(), c.first);
        const Json::Value before = rig.report();

        // A measured value, an alarm and the time stamp all change here. In the same-cycle case
        // the comparison with the earlier copy would therefore show a rebuild that rewrote even
        // one of them.
        rig.set({{4, 504, 2}, {4, 1000, 1}});
        rig.probe.data().updateTime.second = 42;
        rig.rebuildFor(c.second);
        EXPECT_EQ(rig.probe.jsonTime(), c.second);
        if (c.rebuiltAgain) {
            EXPECT_EQ(rig.member("发电机电压 L1-N"), 2.0);
        } else {
            EXPECT_EQ(rig.report(), before);
        }
    }
}

// Exact doubles: the division is single precision and only its quotient is widened. The
// fourth value of each scaled kind comes out otherwise when multiplied by the reciprocal.
TEST(ReportValues, EveryKindBitForBit) {
    // An example of the difference: 9 / 10 in single precision is 0.89999997615814209, while 9 *
    // 0.1f rounds to the next float up, about 0.90000003576. Dividing in double precision would
    // fail too, as 1 / 10 would lack the digits of the widened float.
    struct Case {
        const char* key;
        int address;
        std::uint16_t value;
        double expected;
    } cases[] = {
        {"发电机电压 L1-N", 504, 65535, 65535.0},  // raw
        {"发电机电压 L1-N", 504, 1, 1.0},
        {"发电机电压 L1-N", 504, 2301, 2301.0},
        {"发电机电压相角 L1-L2", 510, 65535, 6553.5},  // /10
        {"发电机电压相角 L1-L2", 510, 1, 0.10000000149011612},
        {"发电机电压相角 L1-L2", 510, 2301, 230.10000610351562},
        {"发电机电压相角 L1-L2", 510, 9, 0.89999997615814209},
        {"发电机频率L1", 507, 65535, 655.3499755859375},  // /100
        {"发电机频率L1", 507, 1, 0.009999999776482582},
        {"发电机频率L1", 507, 4999, 49.9900016784668},
        {"发电机频率L1", 507, 5, 0.05000000074505806},
        {"空气过滤器压差", 625, 65535, 65.53500366210938},  // /1000
        {"空气过滤器压差", 625, 1, 0.0010000000474974513},
        {"空气过滤器压差", 625, 1234, 1.2339999675750732},
        {"空气过滤器压差", 625, 5, 0.004999999888241291},
        {"发动机机油密度", 1199, 65535, 6.553500175476074},  // /10000
        {"发动机机油密度", 1199, 1, 9.999999747378752e-05},
        {"发动机机油密度", 1199, 12345, 1.2345000505447388},
        {"发动机机油密度", 1199, 3, 0.00030000001424923539},
    };
    ReportRig rig;
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        rig.set({{4, c.address, c.value}});
        // Each case needs a time of its own. With a repeated time the rebuild would be skipped and
        // the member would still show the previous case's value.
        rig.rebuildFor(at(8, 0, ++second));
        const Json::Value& m = rig.member(c.key);
        // asDouble also converts integers, so a raw value such as 2301 stored as an integer would
        // pass the comparison below. Only the type tells the two apart.
        EXPECT_EQ(m.type(), Json::realValue);
        const double got = m.asDouble();
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
            << Json::Value(got).toStyledString();
    }
}

// An input enters the report as 1.0 or 0.0, unlike the alarm flags under "AlertArray", which are
// JSON booleans.
TEST(ReportValues, DiscreteInputsAreRealsToo) {
    ReportRig rig;
    rig.set({{2, 3, 1}});
    rig.rebuildFor(at(8));
    EXPECT_EQ(rig.member("正在运行").type(), Json::realValue);
    EXPECT_EQ(rig.member("正在运行").asDouble(), 1.0);
    EXPECT_EQ(rig.member("测试模式").type(), Json::realValue);
    EXPECT_EQ(rig.member("测试模式").asDouble(), 0.0);
    // As code 801 writes it: the library escapes the key, the number keeps its point.
    EXPECT_NE(Json::FastWriter().write(rig.report()).find(R"("\u6b63\u5728\u8fd0\u884c":1.0,)"),
              std::string::npos);
}

TEST(ReportAlarms, TextAndBooleanFromTheWholeWord) {
    // The test sets register 1000 but walks the rows of the first alarm word. If the table's order
    // changed, it would be checking rows that belong to another register.
    ASSERT_EQ(alarmWords[0].address, 1000);
    struct Case {
        std::uint16_t word;
        const char* text;
        bool active;
    } cases[] = {{0, "正常", false}, {1, "告警", true}, {32768, "告警", true}, {4, "告警", true}};
    ReportRig rig;
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        rig.set({{4, 1000, c.word}});
        rig.rebuildFor(at(9, 0, ++second));
        // The rows of a word share one state: it is active when the word is not zero, whichever
        // bit is set. The value 4 has only bit 2 set, yet each row here must report an alarm.
        for (const AlarmSignal& row : rowsOf(alarmWords[0])) {
            const std::string name(row.name);
            EXPECT_EQ(rig.member(name), c.text) << name;
            EXPECT_EQ(rig.alert(name), c.active) << name;
            EXPECT_TRUE(rig.alert(name).isBool());
        }
    }
}

// Both rows write to the same key in table order, so the row for register 1040 replaces what the
// row for 1031 wrote. With 1031 at 1 and 1040 at 0 the report says normal; the two states are not
// combined.
TEST(ReportAlarms, ANameOnTwoWordsFollowsTheLaterRow) {
    struct Case {
        std::uint16_t r1031, r1040;
        const char* text;
        bool active;
    } cases[] = {{1, 0, "正常", false}, {0, 1, "告警", true}, {1, 1, "告警", true}};
    ReportRig rig;
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r1031) + "/" + std::to_string(c.r1040));
        rig.set({{4, 1031, c.r1031}, {4, 1040, c.r1040}});
        rig.rebuildFor(at(9, 0, ++second));
        EXPECT_EQ(rig.member("CAN 1 离线 ID 10"), c.text);
        EXPECT_EQ(rig.alert("CAN 1 离线 ID 10"), c.active);
    }
}

// The fields are printed as numbers without a check that they form a date. In the last stamp, 200
// and 128 would turn negative if printed as signed bytes, and 9 and 10 would become a tab and a
// line feed if written as characters.
TEST(ReportUpdateTime, PlainUnsignedFieldsWithoutLeadingZeros) {
    struct Case {
        ttime_t stamp;
        const char* text;
    } cases[] = {
        {{2024, 3, 5, 7, 8, 9}, "2024-3-5 7:8:9"},
        {{2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
        {{0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
        {{65535, 255, 200, 128, 9, 10}, "65535-255-200 128:9:10"},
    };
    ReportRig rig;
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rig.probe.data().updateTime = c.stamp;
        rig.rebuildFor(at(10, 0, ++second));
        EXPECT_EQ(rig.member("更新时间"), c.text);
    }
}

// A rebuild assigns its own keys in the existing object and does not clear it first. Foreign
// members therefore survive, while a changed value under one of the report's own keys is replaced
// from the record.
TEST(ReportMembers, OverwrittenInPlaceAndNeverRemoved) {
    ReportRig rig;
    rig.set({{4, 504, 5}});
    rig.rebuildFor(at(11));
    const std::size_t size = rig.report().size();
    // Another party, holding the reference of code 803, adds and changes members.
    rig.report()["本地备注"] = "保留";
    rig.report()["AlertArray"]["本地告警"] = true;
    rig.report()["发电机电压 L1-N"] = "改过";
    rig.rebuildFor(at(11, 0, 1));
    EXPECT_EQ(rig.member("本地备注"), "保留");
    EXPECT_EQ(rig.alert("本地告警"), true);
    EXPECT_EQ(rig.member("发电机电压 L1-N"), 5.0);
    // Only one member is new at the top level: the added alarm sits inside "AlertArray", and the
    // changed voltage already had its key.
    EXPECT_EQ(rig.report().size(), size + 1);
}

// What another party may leave in place of an object: the library's own error reaches the
// caller, the lock is free again, and the cycle is not rebuilt a second time.
TEST(ReportFailure, ForeignTypesPassTheLibrarysError) {
    // In jsoncpp a string key works on an object or on a null value, which then becomes an object.
    // On an array, a number or a string it throws Json::LogicError, and these cases depend on
    // that.
    struct Case {
        const char* what;
        void (*spoil)(Json::Value& report);
        bool alarmsReached;  // the failure comes at the first alarm entry
    } cases[] = {
        {"AlertArray an array", [](Json::Value& r) { r["AlertArray"] = Json::arrayValue; }, true},
        {"AlertArray a number", [](Json::Value& r) { r["AlertArray"] = 3; }, true},
        {"report an array", [](Json::Value& r) { r = Json::Value(Json::arrayValue); }, false},
        {"report a string", [](Json::Value& r) { r = "报告"; }, false},
    };
    const std::string firstAlarm(alarmSignalTable[0].name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        rig.probe.data().updateTime = {2024, 1, 1, 0, 0, 0};
        rig.rebuildFor(at(12));
        c.spoil(rig.report());
        const Json::Value spoiled = rig.report();

        rig.set({{4, 504, 9}, {4, 1000, 1}, {4, 1500, 9}});
        rig.probe.data().updateTime = {2024, 1, 1, 0, 0, 1};
        rig.probe.lastUpdate() = at(12, 0, 1);
        EXPECT_THROW(rig.rebuild(), Json::LogicError);
        // The report's time has already moved to the new cycle although the rebuild failed, so a
        // partly written report stays as it is until the cycle time changes again.
        EXPECT_EQ(rig.probe.jsonTime(), at(12, 0, 1));
        std::unique_lock<std::mutex> lock(rig.probe.reportMutex(), std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
        // Released before the next rebuild, because a std::mutex is not recursive and this same
        // thread may need it there.
        if (lock.owns_lock()) lock.unlock();

        // With only "AlertArray" spoiled, writing goes on until the first alarm's boolean, after
        // its text is in place. With the report itself spoiled the first write already throws, so
        // it must equal the copy taken after spoiling.
        if (c.alarmsReached) {
            // Written before the failure: the entries up to the first alarm text.
            EXPECT_EQ(rig.member("发电机电压 L1-N"), 9.0);
            EXPECT_EQ(rig.member(firstAlarm), "告警");
            // Not reached: later entries and the time keep the previous rebuild's values.
            EXPECT_EQ(rig.member("总功率"), 0.0);
            EXPECT_EQ(rig.member("更新时间"), "2024-1-1 0:0:0");
        } else {
            EXPECT_EQ(rig.report(), spoiled);
        }
        const Json::Value after = rig.report();
        // The spoiled value is still in place, so writing again would throw again. No exception
        // shows that the matching time ends the call before it writes.
        EXPECT_NO_THROW(rig.rebuild());
        EXPECT_EQ(rig.report(), after);
    }
}

// A failure at a word's first boolean leaves that word's later rows as they were: each
// row writes its text and then its boolean, so only the first row's text is new.
TEST(ReportFailure, AWordsLaterRowsKeepTheirText) {
    ReportRig rig;
    rig.rebuildFor(at(12));
    Json::Value* handed = nullptr;
    int size = 0;
    testing::internal::CaptureStdout();
    // Code 803 fills the output buffer with a pointer to the device's own report, not a copy, so
    // the assignment through it below changes what the next rebuild works on.
    ASSERT_EQ(rig.device.DeviceIoControl(803, nullptr, 0, &handed, sizeof handed, size), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(handed, &rig.report());
    (*handed)["AlertArray"] = "被改";

    rig.set({{4, 1000, 1}});
    // Without a new cycle time the rebuild would return early and never meet the spoiled member.
    rig.probe.lastUpdate() = at(12, 0, 1);
    EXPECT_THROW(rig.rebuild(), Json::LogicError);
    EXPECT_EQ(rig.member("机组逆功1"), "告警");
    // The other rows of register 1000, in the alarm table's order.
    for (const char* later : {"机组逆功2", "机组过电流1", "机组过电流2", "机组过电流3",
                              "机组过电流4", "机组反时限过电流", "机组低电压过电流（G Iv>）",
                              "机组超大过电流1", "机组超大过电流2", "发电机过电压 1",
                              "发电机过电压 2", "发电机欠压 1", "发电机欠压 2", "发电机欠压 3"})
        EXPECT_EQ(rig.member(later), "正常") << later;
    EXPECT_EQ(rig.report()["AlertArray"], "被改");
}

// The end of a cycle rebuilds in modes 1 and 5; in the others the first request for the
// report after a cycle does, from the record as it is then.
TEST(ReportCallers, EndOfCycleOrFirstRequest) {
    // Being static, this can be read by a lambda without a capture, which keeps the lambda
    // convertible to a plain function pointer. Assigning to it moves the device's clock.
    static ptime now;
    ClockOverride clock([] { return now; });
    for (int mode : {1, 5, 3, 0}) {
        SCOPED_TRACE(mode);
        ReportRig rig;
        rig.probe.mode() = mode;
        rig.set({{4, 504, 230}});
        now = at(13);
        testing::internal::CaptureStdout();
        // The end of the cycle takes the clock's time as the cycle time in each mode, which is
        // what later makes a request find the report out of date in modes 3 and 0.
        static_cast<VDeviceInterface&>(rig.device).RoundDone();
        const bool endOfCycleBuilds = mode == 1 || mode == 5;
        EXPECT_EQ(rig.report().isObject(), endOfCycleBuilds);

        rig.set({{4, 504, 231}});
        std::vector<char> text(1 << 20);
        int size = -1;
        EXPECT_EQ(rig.device.DeviceIoControl(801, nullptr, 0, text.data(),
                                             static_cast<int>(text.size()), size),
                  0);
        ASSERT_GT(size, 0);
        const Json::Value sent = ParseJson(std::string(text.data(), static_cast<std::size_t>(size)));
        EXPECT_EQ(sent, rig.report());
        // In modes 1 and 5 the report was built with 230 and is current for this cycle, so 801
        // does not look at the record again. In modes 3 and 0 the 801 request builds it and picks
        // up 231.
        EXPECT_EQ(rig.member("发电机电压 L1-N"), endOfCycleBuilds ? 230.0 : 231.0);

        // The same cycle: 803 hands out the report as 801 left it.
        rig.set({{4, 504, 232}});
        const Json::Value* handed = nullptr;
        int refSize = -1;
        EXPECT_EQ(rig.device.DeviceIoControl(803, nullptr, 0, &handed, sizeof handed, refSize), 0);
        testing::internal::GetCapturedStdout();
        // The size returned is that of the pointer, not of the report behind it.
        EXPECT_EQ(refSize, static_cast<int>(sizeof handed));
        EXPECT_EQ(handed, &rig.report());
        EXPECT_EQ(*handed, sent);
    }
}

// Outside modes 1 and 5 only 801 and 803 rebuild: any other code, also one the device
// passes on, leaves the report as the last rebuild left it, null before the first.
TEST(ReportCallers, OtherCodesDoNotRebuild) {
    static ptime now;
    ClockOverride clock([] { return now; });
    ReportRig rig;
    rig.probe.mode() = 3;
    const std::string command = R"({"signal_id":"1"})";
    // Codes 310 and 320 are given a JSON command as input; the others get a null pointer and
    // length 0.
    auto others = [&] {
        for (int code : {802, 804, 999, 0, -1, 310, 320}) {
            char out[8] = {};
            int outRet = 0;
            const bool json = code == 310 || code == 320;
            rig.device.DeviceIoControl(code, json ? command.data() : nullptr,
                                       json ? static_cast<int>(command.size()) : 0, out,
                                       sizeof out, outRet);
        }
    };
    auto text801 = [&] {
        std::vector<char> text(1 << 20);
        int size = -1;
        EXPECT_EQ(rig.device.DeviceIoControl(801, nullptr, 0, text.data(),
                                             static_cast<int>(text.size()), size),
                  0);
        // The size starts at -1, and a negative one must not be cast to an unsigned length, where
        // it would become huge; it gives an empty text instead.
        return ParseJson(std::string(text.data(), static_cast<std::size_t>(size > 0 ? size : 0)));
    };
    testing::internal::CaptureStdout();

    rig.set({{4, 504, 230}});
    now = at(13);
    static_cast<VDeviceInterface&>(rig.device).RoundDone();
    others();
    EXPECT_TRUE(rig.report().isNull());
    EXPECT_TRUE(rig.probe.jsonTime().is_not_a_date_time());
    // This request is the first to build the report, five lines of the record's life later than
    // the end of the cycle itself.
    EXPECT_EQ(text801()["发电机电压 L1-N"], 230.0);

    rig.set({{4, 504, 231}});
    now = at(14);
    static_cast<VDeviceInterface&>(rig.device).RoundDone();
    const Json::Value before = rig.report();
    others();
    EXPECT_EQ(rig.report(), before);
    // The report still carries 13:00 although the second cycle ended at 14:00. That difference
    // makes the 801 request below rebuild and return 231.
    EXPECT_EQ(rig.probe.jsonTime(), at(13));
    EXPECT_EQ(text801()["发电机电压 L1-N"], 231.0);
    testing::internal::GetCapturedStdout();
}

}  // namespace
