// The host's 7-byte time stamp as records carry it.
#pragma once

#include "host/api.h"

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#pragma pack(push, 1)
struct ttime_t {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(ttime_t) == 7, "ttime_t is 7 bytes");

HOST_API ttime_t get_ttime(boost::posix_time::ptime time);
