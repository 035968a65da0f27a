/*
 * Pins down which out_of_range message Get_Value gives before data is ready and then at chosen
 * data ages, using a settable clock.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock_override.h"
#include "support/probe.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Other exception types pass through and fail the test; a normal return gives text no test
// expects.
std::string messageOf(const genctl& device) {
    try {
        device.Get_Value(1, "电压");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no exception";
}

const ptime cycleEnd{boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(10)};
// Has static storage because the fixture's captureless clock lambda could not reach a member.
ptime testClock;

struct ValueQuery : testing::Test {
    DeviceFixture f;
    ClockOverride clock{[] { return testClock; }};

    ValueQuery() { testClock = cycleEnd; }
};

TEST_F(ValueQuery, NotReady) {
    // Makes the age zero, so staleness cannot explain the message.
    f.probe.lastUpdate() = cycleEnd;
    EXPECT_EQ(messageOf(f.device), "数据未就绪");
}

// Always an exception: stale from 61 s on, otherwise not offered this way.
TEST_F(ValueQuery, ByAgeOfTheData) {
    struct Case {
        long age;
        const char* message;
    };
    const std::vector<Case> cases = {
        {0, "不支持变量"},  {60, "不支持变量"},     {61, "数据已超时"},
        {3600, "数据已超时"}, {-30, "不支持变量"},  // clock set back
    };
    f.probe.dataReady() = true;
    f.probe.lastUpdate() = cycleEnd;
    for (const auto& c : cases) {
        // Age 61 puts the clock at 10:01:01; -30 puts it at 09:59:30, before the update.
        testClock = cycleEnd + seconds(c.age);
        EXPECT_EQ(messageOf(f.device), c.message) << c.age;
    }
}

}  // namespace
