// The poller's back-off between failed connects and the summary line that ends a run.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tools/poll_run.h"

namespace {

// Doubling from the interval (1 s at the least) to 60 s; an interval beyond 60 s stays.
TEST(PollRun, BackoffDoublesFromTheIntervalUpToAMinute) {
    const struct {
        double interval;
        double waits[8];  // after the 1st to the 8th failed connect in a row
    } cases[] = {
        {0, {1, 2, 4, 8, 16, 32, 60, 60}},
        {1, {1, 2, 4, 8, 16, 32, 60, 60}},
        {0.2, {1, 2, 4, 8, 16, 32, 60, 60}},
        {5, {5, 10, 20, 40, 60, 60, 60, 60}},
        {45, {45, 60, 60, 60, 60, 60, 60, 60}},
        {300, {300, 300, 300, 300, 300, 300, 300, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        for (int n = 1; n <= 8; ++n) {
            EXPECT_EQ(tools::backoffSeconds(n, c.interval), c.waits[n - 1]) << n;
        }
    }
    EXPECT_EQ(tools::backoffSeconds(1000, 1), 60);
}

TEST(PollRun, SummaryAndExitStatusFollowTheLastCycle) {
    const struct {
        std::vector<std::pair<bool, std::string>> cycles;  // complete, error
        std::string summary;
        int status;
    } cases[] = {
        {{}, "0 cycles: 0 complete, 0 failed", 3},
        {{{true, ""}}, "1 cycle: 1 complete, 0 failed", 0},
        {{{false, "a"}, {true, ""}}, "2 cycles: 1 complete, 1 failed; last error: a", 0},
        {{{false, "a"}, {false, "b"}, {true, ""}, {false, "c"}},
         "4 cycles: 1 complete, 3 failed; last error: c", 3},
        {{{false, "a"}, {false, "b"}}, "2 cycles: 0 complete, 2 failed; last error: b", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        tools::PollTally tally;
        for (const auto& [complete, error] : c.cycles) tally.add(complete, error);
        EXPECT_EQ(tally.summary(), c.summary);
        EXPECT_EQ(tally.exitStatus(), c.status);
    }
}

}  // namespace
