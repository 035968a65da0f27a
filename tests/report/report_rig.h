// A device whose report the tests rebuild for cycles of their choosing.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "support/probe.h"
#include "support/record_image.h"

namespace reporttest {

using boost::posix_time::ptime;

// A cycle time on 2024-03-05.
inline ptime at(int hour, int minute = 0, int second = 0) {
    return ptime(boost::gregorian::date(2024, 3, 5),
                 boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                     boost::posix_time::seconds(second));
}

// One element of the record: a discrete input (function 2) or an input register (4).
struct Element {
    int function;
    int address;
    std::uint16_t value;
};

// Registers that all differ (and none is zero), inputs alternately 0 and 1.
inline void fillDistinct(unsigned char* image) {
    std::uint16_t next = 1;
    for (const record::Block& b : record::kBlocks) {
        unsigned char* at = image + b.offset;
        for (int i = 0; i < b.count; ++i, next = static_cast<std::uint16_t>(next + 13)) {
            if (b.function == 2) {
                at[i] = static_cast<unsigned char>((b.address + i) % 2);
            } else {
                std::memcpy(at + 2 * i, &next, sizeof next);
            }
        }
    }
}

inline void fillDistinct(genctl_Data_t& data) { fillDistinct(record::bytes(data)); }

struct ReportRig : DeviceFixture {
    Json::Value& report() { return probe.report(); }

    // The rebuild as the end of a cycle that ended at `time` calls it.
    void rebuildFor(ptime time) {
        probe.lastUpdate() = time;
        rebuild();
    }
    void rebuild() { static_cast<GenctlBase&>(device).GenJsonData(); }

    void set(std::initializer_list<Element> elements) {
        for (const Element& e : elements) {
            if (e.function == 2) {
                setInput(probe.data(), e.address, static_cast<std::uint8_t>(e.value));
            } else {
                setRegister(probe.data(), e.address, e.value);
            }
        }
    }

    // Look-ups that add nothing: a missing member reads as null.
    const Json::Value& member(const std::string& key) {
        const Json::Value& r = probe.report();
        return r[key];
    }
    const Json::Value& alert(const std::string& name) { return member("AlertArray")[name]; }
};

}  // namespace reporttest
