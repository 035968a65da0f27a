// The analogue checks at the end of a cycle: threshold rules with hysteresis (mode 5) and
// the host's analogue report settings (mode 1). The caller holds the report lock.
#include <string>

#include <boost/lexical_cast.hpp>

#include "cycle/report_member.h"
#include "device/clock.h"
#include "device/genctl.h"

namespace {

// Writes enough digits to restore the float, so 0.1f reads 0.100000001.
std::string valueText(float v) { return boost::lexical_cast<std::string>(v); }

}  // namespace

template <class R, class P, int C>
void VorDataDevice<R, P, C>::CheckSignalThresholdMap(ThresholdMap& rules, bool high) {
    // The active flag is bound by reference into the map, so a rule's state carries over to the
    // next cycle.
    for (auto& [name, rule] : rules) {
        const Json::Value* member = cycle::numericMember(jsonData_, name);
        // A rule without a number this cycle keeps its flag and reports nothing.
        if (!member) continue;
        const float v = member->asFloat();
        auto& [ruleId, threshold, recovery, active, level] = rule;
        // Comparisons with NaN are false: a NaN neither raises nor clears.
        if (!active) {
            // With high set, threshold 90 and recovery 85, the rule turns active at 90, stays so
            // at 87 and clears at 85. Low rules mirror this.
            if (high ? threshold <= v : threshold >= v) active = true;
        } else {
            if (high ? recovery >= v : recovery <= v) active = false;
        }
        const std::string text = valueText(v);
        std::string message;
        if (active) {
            message = "当前值" + text + (high ? "高于阈值:" : "低于阈值:") + valueText(threshold);
        }
        // Called for inactive rules as well, with an empty message, so the host also gets the
        // cleared state.
        this->ZRNVDevice::CheckThresholdBool(level, name, ruleId, text, message, active, 1);
    }
}
template void GenctlBase::CheckSignalThresholdMap(ThresholdMap&, bool);

template <class R, class P, int C>
bool VorDataDevice<R, P, C>::CheckAOReport(const std::string& templateId,
                                           const std::string& signalId, float value) {
    auto& settings = this->aoSettingMap_;
    auto it = settings.find(signalId);
    if (it == settings.end()) {
        const auto from = settings.find(templateId);
        if (from == settings.end()) return false;
        // The signal gets its own copy of the template's settings, because the last value and time
        // below are kept per signal.
        it = settings.emplace(signalId, from->second).first;
    }
    BAOSetting& s = it->second;

    bool due = false;
    if (s.deltaEnable) {
        // With last value 50 and delta 2, 52.5 is due but exactly 52 is not.
        const float above = s.lastValue + s.delta;
        const float below = s.lastValue - s.delta;
        due = due || value > above || value < below;
    }
    if (s.percentEnable) {
        // With last value 200 and 10 percent, the limits are 220 and 180.
        const float above = s.lastValue * (s.percent + 100.0f) / 100.0f;
        const float below = s.lastValue * (100.0f - s.percent) / 100.0f;
        due = due || value > above || value < below;
    }
    if (s.periodEnable) {
        // Seconds since 1970 are beyond what single precision holds to the second.
        const double now = static_cast<double>(wallclock::Now());
        // A period of 5 minutes is due from the 301st second, as exactly 300 is not yet greater.
        due = due || now > static_cast<double>(s.lastTime) +
                               static_cast<double>(s.periodMinutes) * 60.0;
    }
    if (!due) return false;

    // Stored only when a report is due, so a slow drift adds up against the last reported value
    // until it crosses a limit.
    s.lastValue = value;
    s.lastTime = static_cast<std::uint32_t>(wallclock::Now());
    this->ZRNVDevice::CheckAOReport(signalId, value);
    return true;
}
template bool GenctlBase::CheckAOReport(const std::string&, const std::string&, float);
