// The end of a poll cycle: the record goes to the host and its history, with the checks
// of the cycle in between.
#include <cstring>
#include <iostream>

#include "cycle/report_member.h"
#include "device/clock.h"
#include "device/genctl.h"
#include "host/ttime.h"

namespace {

// The analogue checks report under the signal id with two digits replaced; an id too
// short to hold them has no check id.
bool makeCheckId(const std::string& id, std::string& checkId) {
    if (id.size() < 9) return false;
    checkId = id;
    checkId[3] = '6';
    checkId[8] = '1';
    return true;
}

// No lock: the host serialises cycle ends with the poll and the cache load.
// tests/tsan.supp names this function, so these writes stay in it.
template <class Record>
void stampCycleEnd(Record& data, bool& dataReady, boost::posix_time::ptime& lastUpdate) {
    dataReady = true;
    lastUpdate = wallclock::LocalTime();
    const ttime_t stamp = get_ttime(lastUpdate);
    std::memcpy(&data.updateTime, &stamp, sizeof stamp);
}

}  // namespace

template <class R, class P, int C>
void VorDataDevice<R, P, C>::RoundDone() {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(&data_);

    stampCycleEnd(data_, this->dataReady_, this->lastUpdate_);
    this->ZRNVDevice::SendSP(recordCode, record, sizeof data_, false);
    this->Reset();
    this->checkSeq_ = 1;
    this->thresholdResult_ = false;
    this->RunCheckThreshold();

    if (b_mode_ == 1) {
        this->GenJsonData();
        std::lock_guard<std::mutex> lock(jsonMutex_);
        std::string checkId;
        for (const auto& [key, signal] : aiSignalMap_) {
            const auto& [id, name] = signal;
            if (!makeCheckId(id, checkId)) continue;
            const Json::Value* member = cycle::numericMember(jsonData_, key);
            if (!member) continue;
            const float value = member->asFloat();
            this->ZRNVDevice::CheckThreshold(checkId, name, value, 1);
            CheckAOReport(checkId, id, value);
        }
    } else if (b_mode_ == 5) {
        this->GenJsonData();
        std::lock_guard<std::mutex> lock(jsonMutex_);
        CheckSignalThresholdMap(upThresholdMap_, true);
        CheckSignalThresholdMap(up2ThresholdMap_, true);
        CheckSignalThresholdMap(lowThresholdMap_, false);
        CheckSignalThresholdMap(low2ThresholdMap_, false);
    }

    std::cout << "rvSize is " << this->ruleValues_.size() << std::endl;
    const bool batch = this->ZRNVDevice::DoBatchCheckThreshold(this->ruleValues_);
    this->thresholdResult_ = this->thresholdResult_ || batch;
    this->ZRNVDevice::SaveDeviceHistory(record, sizeof data_);
    this->ruleValues_.clear();
}
template void GenctlBase::RoundDone();
