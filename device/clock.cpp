/*
 * Reads the time through two replaceable function pointers, using the system clock while a pointer
 * is null. Each is set separately, so replacing one leaves the other clock real.
 */
#include "device/clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace wallclock {

namespace {
LocalTimeSource localTimeSource = nullptr;
NowSource nowSource = nullptr;
}  // namespace

boost::posix_time::ptime LocalTime() {
    return localTimeSource ? localTimeSource() : boost::posix_time::second_clock::local_time();
}

std::time_t Now() { return nowSource ? nowSource() : std::time(nullptr); }

void SetLocalTimeSource(LocalTimeSource source) { localTimeSource = source; }
void SetNowSource(NowSource source) { nowSource = source; }

}  // namespace wallclock
