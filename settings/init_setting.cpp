/*
 * Writes the data id into the record, takes the mode from "appSetting" and runs the one loader
 * that belongs to it, then hands the same settings to the parent class P. The genctl override
 * first writes the id through its own data_, then calls the template.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "device/genctl.h"
#include "settings/settings_file.h"
#include "settings/threshold_settings.h"

namespace {

template <class Record>
void WriteDataId(Record& data, std::uint32_t id) {
    std::memcpy(&data.dataId, &id, sizeof id);
}

}  // namespace

// Nothing here catches: a settings error leaves as the library's exception, before the
// host has seen the settings, with whatever was stored up to then kept.
template <class R, class P, int C>
int VorDataDevice<R, P, C>::InitSetting(const Json::Value& settings) {
    const std::uint32_t id = this->DataId();
    WriteDataId(data_, id);
    const std::string dataId = std::to_string(id);

    const Json::Value& app = settings["appSetting"];
    // Without a b_mode entry the member keeps its value, and the switch below runs on that.
    if (app.isObject() && !app["b_mode"].isNull()) {
        // asString lets 3 and "3" both select mode 3; text with no leading number gives 0, which
        // loads nothing.
        b_mode_ = std::atoi(app["b_mode"].asString().c_str());
        std::cout << "InitSetting " << dataId << " b_mode_:" << b_mode_ << std::endl;
    }

    switch (b_mode_) {
    case 1:
        settings::LoadSettingsFile(dataId, this->DeviceType(), aiSignalMap_, alarmSignalIdMap_);
        break;
    case 3:
        settings::LoadIdentifierLists(settings, dataId, thresholdIdMap_, thresholdNameMap_,
                                      this->signalLevelMap_, this->signalValueMap_);
        break;
    case 5:
        settings::LoadThresholdRules(settings, upThresholdMap_, up2ThresholdMap_,
                                     lowThresholdMap_, low2ThresholdMap_);
        break;
    default:
        break;
    }
    return P::InitSetting(settings);
}
// The template's body is visible only here, so GenctlBase needs this explicit instantiation to
// link.
template int GenctlBase::InitSetting(const Json::Value&);

int genctl::InitSetting(const Json::Value& settings) {
    WriteDataId(data_, DataId());
    return GenctlBase::InitSetting(settings);
}
