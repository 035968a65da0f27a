#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cycle_fixture.h"

namespace {

using cycletest::CycleDevice;
using Names = std::vector<std::string>;

struct Thresholds : ::testing::Test, CycleDevice {
    ThresholdMap rules;

    // One cycle of a rule on the report member "油温": the value as the report holds it.
    void check(const Json::Value& value, bool high) {
        probe.report()["油温"] = value;
        probe.checkSignalThresholdMap(rules, high);
    }
    bool active() { return std::get<3>(rules["油温"]); }
};

struct HysteresisCase {
    const char* name;
    bool high;
    float threshold, recovery;
    std::vector<double> values;
    std::vector<bool> flags;
    Names messages;
};

TEST_F(Thresholds, RaiseAndClearWithHysteresis) {
    const HysteresisCase cases[] = {
        {"high", true, 50, 45, {49, 50, 47, 45, 46}, {false, true, true, false, false},
         {"", "当前值50高于阈值:50", "当前值47高于阈值:50", "", ""}},
        {"low", false, 10, 12, {11, 10, 11.5, 12}, {false, true, true, false},
         {"", "当前值10低于阈值:10", "当前值11.5低于阈值:10", ""}},
        // The report's double becomes single precision before each comparison: 0.1 and
        // 0.7 meet their float thresholds exactly, where as doubles they would fall short
        // (0.1f is above 0.1, 0.7f below 0.7).
        {"high raised at 0.1f", true, 0.1f, 0.05f, {0.1}, {true},
         {"当前值0.100000001高于阈值:0.100000001"}},
        {"high cleared at 0.7f", true, 1, 0.7f, {2, 0.7}, {true, false},
         {"当前值2高于阈值:1", ""}},
        {"low raised at 0.7f", false, 0.7f, 2, {0.7}, {true},
         {"当前值0.699999988低于阈值:0.699999988"}},
        {"low cleared at 0.1f", false, 0.05f, 0.1f, {0.01, 0.1}, {true, false},
         {"当前值0.00999999978低于阈值:0.0500000007", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rules.clear();
        rules["油温"] = ThresholdRule{"R1", c.threshold, c.recovery, false, 3};
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            observer.calls.clear();
            check(c.values[i], c.high);
            EXPECT_EQ(active(), c.flags[i]) << "cycle " << i;
            ASSERT_EQ(observer.calls.size(), 1u);
            const auto& a = observer.calls[0].args;
            EXPECT_EQ(a, (Names{"3", "油温", "R1", RecordingObserver::floatText(float(c.values[i])),
                                c.messages[i], c.flags[i] ? "1" : "0", "1"}));
        }
    }
}

TEST_F(Thresholds, NaNNeitherRaisesNorClears) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool start : {false, true}) {
        for (bool high : {true, false}) {
            rules["油温"] = ThresholdRule{"R1", 50, 45, start, 1};
            observer.calls.clear();
            check(nan, high);
            EXPECT_EQ(active(), start);
            ASSERT_EQ(observer.calls.size(), 1u);
            EXPECT_EQ(observer.calls[0].args[3], "nan");
        }
    }
}

TEST_F(Thresholds, MissingOrTextMemberIsSkipped) {
    rules["油温"] = ThresholdRule{"R1", 50, 45, true, 1};
    check("告警", true);
    probe.report().removeMember("油温");
    probe.checkSignalThresholdMap(rules, true);
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_TRUE(active());
}

TEST_F(Thresholds, ValueTextsKeepSinglePrecisionDigits) {
    rules["油温"] = ThresholdRule{"R1", 0.1f, 0.0f, false, 1};
    check(230.1, true);
    ASSERT_EQ(observer.calls.size(), 1u);
    EXPECT_EQ(observer.calls[0].args[3], "230.100006");
    EXPECT_EQ(observer.calls[0].args[4], "当前值230.100006高于阈值:0.100000001");
}

struct AOReport : ::testing::Test, CycleDevice {
    // Checks `value` for signal "SIG" against a fresh copy of `setting` under "TPL".
    bool due(const BAOSetting& setting, float value) {
        probe.aoSettings().clear();
        probe.aoSettings()["TPL"] = setting;
        observer.calls.clear();
        return probe.checkAOReport("TPL", "SIG", value);
    }
};

TEST_F(AOReport, WithoutSettingNothingHappens) {
    EXPECT_FALSE(probe.checkAOReport("TPL", "SIG", 5.0f));
    EXPECT_TRUE(probe.aoSettings().empty());
    EXPECT_TRUE(observer.calls.empty());
}

TEST_F(AOReport, DeltaCopiesTheTemplateAndReportsOnceDue) {
    BAOSetting t;
    t.deltaEnable = true;
    t.delta = 1.0f;
    t.lastValue = 10.0f;
    t.lastTime = 1000;
    probe.aoSettings()["TPL"] = t;

    EXPECT_FALSE(probe.checkAOReport("TPL", "SIG", 10.5f));
    ASSERT_EQ(probe.aoSettings().count("SIG"), 1u);
    EXPECT_EQ(probe.aoSettings()["SIG"].lastValue, 10.0f);
    EXPECT_TRUE(observer.calls.empty());

    EXPECT_TRUE(probe.checkAOReport("TPL", "SIG", 11.5f));
    const BAOSetting& s = probe.aoSettings()["SIG"];
    EXPECT_EQ(s.lastValue, 11.5f);
    EXPECT_EQ(s.lastTime, static_cast<std::uint32_t>(cycletest::now()));
    EXPECT_EQ(probe.aoSettings()["TPL"].lastValue, 10.0f);
    ASSERT_EQ(observer.calls.size(), 1u);
    EXPECT_EQ(observer.calls[0].args, (Names{"SIG", "11.5"}));

    EXPECT_TRUE(probe.checkAOReport("TPL", "SIG", 10.4f));  // below the band
}

BAOSetting DeltaBand(float delta, float lastValue) {
    BAOSetting s;
    s.deltaEnable = true;
    s.delta = delta;
    s.lastValue = lastValue;
    return s;
}
BAOSetting PercentBand(float percent, float lastValue, BAOSetting s = {}) {
    s.percentEnable = true;
    s.percent = percent;
    s.lastValue = lastValue;
    return s;
}

TEST_F(AOReport, BandsInSinglePrecision) {
    const BAOSetting delta = DeltaBand(1.0f, 10.0f);
    const BAOSetting percent = PercentBand(10.0f, 200.0f);
    BAOSetting none;  // nothing enabled
    // In single precision 0.1f + 0.2f is 0.3f, so 0.3f is inside the band; in double it
    // would be outside.
    const BAOSetting fineDelta = DeltaBand(0.2f, 0.1f);
    // The factor first, then times the last value, then over 100: 0.1f * 104 / 100 is
    // 0.104f exactly, where 0.1f * (104 / 100) or double precision lies below it; and
    // 0.1f * 97 / 100 is the float just below 0.097f, which they put above it.
    const BAOSetting finePercent = PercentBand(4.0f, 0.1f);
    const BAOSetting fineBelow = PercentBand(3.0f, 0.1f);
    // Both tests enabled: either one makes the value due.
    const BAOSetting both = PercentBand(10.0f, 200.0f, DeltaBand(1.0f, 200.0f));
    const BAOSetting wideDelta = PercentBand(10.0f, 200.0f, DeltaBand(50.0f, 200.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const BAOSetting& setting;
        float value;
        bool due;
    } cases[] = {
        {delta, 11.0f, false}, {delta, 9.0f, false},    {delta, 8.9f, true},
        {delta, nan, false},   {percent, 220.0f, false}, {percent, 220.5f, true},
        {percent, 180.0f, false}, {percent, 179.5f, true}, {percent, nan, false},
        {none, 1e9f, false},
        {fineDelta, 0.3f, false},
        {finePercent, 0.104f, false},
        {fineBelow, std::nextafter(0.097f, 0.0f), false},
        {both, 205.0f, true},       // outside the delta band, inside the percent band
        {wideDelta, 225.0f, true},  // inside the delta band, outside the percent band
        {both, 200.5f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(due(c.setting, c.value), c.due);
        EXPECT_EQ(observer.calls.size(), c.due ? 1u : 0u);
    }
}

TEST_F(AOReport, PeriodIsExactToTheSecondWithPresentDayTimes) {
    // 1,766,000,000 is a multiple of 128, so in single precision the next 63 seconds
    // round back onto it: the exact test tells them apart.
    const std::uint32_t last = 1766000000u;
    struct Case {
        float minutes;
        std::uint32_t after;
        bool due;
    } cases[] = {
        {1, 60, false}, {1, 61, true}, {5, 300, false}, {5, 301, true}, {0.5f, 31, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " min, +" + std::to_string(c.after));
        BAOSetting s;
        s.periodEnable = true;
        s.periodMinutes = c.minutes;
        s.lastTime = last;
        s.lastValue = 7.0f;
        cycletest::now() = last + c.after;
        EXPECT_EQ(due(s, 7.0f), c.due);
        EXPECT_EQ(probe.aoSettings()["SIG"].lastTime, c.due ? last + c.after : last);
    }
}

}  // namespace
