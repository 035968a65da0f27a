// The generic data device: one packed record polled over Modbus, handed to the host
// whole at the end of every cycle, with the settings, checks and report around it.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/json.h>

#include "host/spmodbus.h"

// rule id, threshold, recovery value, active flag, alarm level
using ThresholdRule = std::tuple<std::string, float, float, bool, int>;
using ThresholdMap = std::map<std::string, ThresholdRule>;

template <class Record, class Protocol, int RecordCode>
class VorDataDevice : public Protocol {
public:
    static constexpr int recordCode = RecordCode;

    VorDataDevice() {
        std::memset(&data_, 0, sizeof data_);
        b_mode_ = 1;
    }
    ~VorDataDevice() override = default;

    bool LoadFromCache(const unsigned char* image, int length) override;
    void RoundDone() override;
    int InitSetting(const Json::Value& settings) override;

    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

protected:
    void CheckSignalThresholdMap(ThresholdMap& rules, bool high);
    bool CheckAOReport(const std::string& templateId, const std::string& signalId, float value);

    Record data_;
    int b_mode_ = 1;
    std::map<std::string, std::string> thresholdIdMap_;
    std::map<std::string, std::string> thresholdNameMap_;
    std::map<std::string, std::string> alarmSignalIdMap_;
    ThresholdMap upThresholdMap_;
    ThresholdMap up2ThresholdMap_;
    ThresholdMap lowThresholdMap_;
    ThresholdMap low2ThresholdMap_;
    boost::posix_time::ptime jsonTime_;
    std::mutex jsonMutex_;
    Json::Value jsonData_;
    std::map<std::string, std::pair<std::string, std::string>> aiSignalMap_;
};
