/*
 * Converts a Boost time to the packed seven-byte stamp, dropping fractions of a second.
 */
#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

ttime_t get_ttime(boost::posix_time::ptime time) {
    ttime_t t{};
    // Special values such as not_a_date_time have no calendar fields to read, so they give all
    // zeros.
    if (time.is_special()) return t;
    const auto date = time.date();
    const auto tod = time.time_of_day();
    t.year = static_cast<std::uint16_t>(date.year());
    t.month = static_cast<std::uint8_t>(date.month());
    t.day = static_cast<std::uint8_t>(date.day());
    t.hour = static_cast<std::uint8_t>(tod.hours());
    t.minute = static_cast<std::uint8_t>(tod.minutes());
    t.second = static_cast<std::uint8_t>(tod.seconds());
    return t;
}
