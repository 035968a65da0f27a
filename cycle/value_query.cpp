// The single-value query, which this device answers only with why it has no value.
#include <cstdint>
#include <stdexcept>

#include "device/clock.h"
#include "device/genctl.h"

double genctl::Get_Value(unsigned int, const std::string&) const {
    if (!dataReady_) throw std::out_of_range("数据未就绪");
    const boost::posix_time::time_duration age = wallclock::LocalTime() - lastUpdate_;
    const std::int64_t seconds = age.ticks() / age.ticks_per_second();
    if (seconds >= 61) throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}
