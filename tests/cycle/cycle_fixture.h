// A device whose report and alarm hooks the cycle tests fill in, on a clock they set.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/clock_override.h"
#include "support/probe.h"

namespace cycletest {

inline boost::posix_time::ptime& localTime() {
    static boost::posix_time::ptime t(boost::gregorian::date(2026, 12, 21),
                                      boost::posix_time::time_duration(13, 5, 9));
    return t;
}
inline std::time_t& now() {
    static std::time_t t = 0;
    return t;
}

// Stands in for the alarm evaluation and the report rebuild; both note themselves in the
// observer's call list, so the test sees one sequence.
class HookedDevice : public genctl {
public:
    RecordingObserver* observer = nullptr;
    std::function<void(Json::Value&)> fillReport;
    bool reportLockFreeAtRebuild = true;
    std::uint16_t seqAtAlarms = 0;
    std::uint16_t seqAfterAlarms = 0;  // non-zero: where the alarms leave the counter
    bool resultAtAlarms = true;

    void RunCheckThreshold() override {
        seqAtAlarms = checkSeq_;
        if (seqAfterAlarms) checkSeq_ = seqAfterAlarms;
        resultAtAlarms = thresholdResult_;
        observer->calls.push_back({"RunCheckThreshold", {}});
    }
    void GenJsonData() override {
        std::unique_lock<std::mutex> lock(jsonMutex_, std::try_to_lock);
        reportLockFreeAtRebuild = reportLockFreeAtRebuild && lock.owns_lock();
        observer->calls.push_back({"GenJsonData", {}});
        if (fillReport) fillReport(jsonData_);
    }
};

struct CycleDevice : DeviceRig<HookedDevice> {
    ClockOverride clock{[] { return localTime(); }, [] { return now(); }};

    CycleDevice() {
        now() = 1766322309;  // a present-day time, between 2^30 and 2^31
        device.observer = &observer;
    }

    // Whether the report lock is held right now (by someone else).
    bool reportLocked() {
        if (!probe.reportMutex().try_lock()) return true;
        probe.reportMutex().unlock();
        return false;
    }
    std::vector<HostCall> callsNamed(const std::string& name) const {
        std::vector<HostCall> out;
        for (const auto& c : observer.calls) {
            if (c.name == name) out.push_back(c);
        }
        return out;
    }
};

}  // namespace cycletest
