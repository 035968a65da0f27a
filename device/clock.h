// The wall clock as the driver reads it; tests put their own in its place.
#pragma once

#include <ctime>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace wallclock {

using LocalTimeSource = boost::posix_time::ptime (*)();
using NowSource = std::time_t (*)();

// Local time in whole seconds (second_clock::local_time).
boost::posix_time::ptime LocalTime();
// Seconds since the epoch (time).
std::time_t Now();

// Replace the sources; null puts the system clock back.
void SetLocalTimeSource(LocalTimeSource source);
void SetNowSource(NowSource source);

}  // namespace wallclock
