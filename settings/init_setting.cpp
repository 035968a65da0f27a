// Placeholder until the settings land: only the data id and the host's own settings.
#include <cstring>

#include "device/genctl.h"

template <class R, class P, int C>
int VorDataDevice<R, P, C>::InitSetting(const Json::Value& settings) {
    const std::uint32_t id = this->DataId();
    std::memcpy(&data_.dataId, &id, sizeof id);
    return P::InitSetting(settings);
}
template int GenctlBase::InitSetting(const Json::Value&);

int genctl::InitSetting(const Json::Value& settings) {
    const std::uint32_t id = DataId();
    std::memcpy(&data_.dataId, &id, sizeof id);
    return GenctlBase::InitSetting(settings);
}
