// The driver's clock as a test sets it, for as long as the override lives: an assertion
// that leaves a test early cannot hand the fake clock on to the next one.
#pragma once

#include "device/clock.h"

class ClockOverride {
public:
    explicit ClockOverride(wallclock::LocalTimeSource localTime,
                           wallclock::NowSource now = nullptr) {
        wallclock::SetLocalTimeSource(localTime);
        wallclock::SetNowSource(now);
    }
    ~ClockOverride() {
        wallclock::SetLocalTimeSource(nullptr);
        wallclock::SetNowSource(nullptr);
    }
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;
};
