/*
 * Generic device base whose host services are forwarded to an optional observer. Most results are
 * fixed at 0; just DeviceIoControl and DoBatchCheckThreshold return what the observer answers. The
 * output calls and input reads have neutral defaults for drivers without such channels.
 */
#include "host/vdevice.h"

#include "host/observer.h"

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

ZRNVDevice::ZRNVDevice() = default;
ZRNVDevice::~ZRNVDevice() = default;

int ZRNVDevice::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                                int& outRet) {
    // Without an observer, out and outRet are left untouched, so the caller should initialise
    // them.
    return observer_ ? observer_->deviceIoControl(code, in, inLen, out, outLen, outRet) : 0;
}

int ZRNVDevice::InitV(ZRNVDevice*, unsigned int dataId, const Json::Value& settings) {
    dataId_ = dataId;
    // Runs after the id is stored, so the subclass's InitSetting can use it; its result is
    // returned unchanged. The parent is ignored.
    return InitSetting(settings);
}

bool ZRNVDevice::IsSupportDevice(const std::string& type) const { return type == deviceType_; }

int ZRNVDevice::SendSP(int code, const unsigned char* data, unsigned int length, bool delay) {
    // The return value is 0 whether or not anyone was told, so it does not show that data was
    // sent.
    if (observer_) observer_->sendSP(code, data, length, delay);
    return 0;
}

int ZRNVDevice::SendDelayData(int) { return 0; }
int ZRNVDevice::SendDoData(int, char) { return 0; }
int ZRNVDevice::ReadDi(int) { return 0; }
float ZRNVDevice::ReadAi(int) { return 0.0f; }
double ZRNVDevice::Get_SP_Value(unsigned int, const std::string&) {
    // Throws instead of returning a number that could pass for a reading.
    throw std::out_of_range("不支持变量");
}

int ZRNVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    if (observer_) observer_->saveDeviceHistory(data, length);
    return 0;
}

int ZRNVDevice::CheckThreshold(const std::string& id, const std::string& name,
                               const float& value, int kind) {
    if (observer_) observer_->checkThreshold(id, name, value, kind);
    return 0;
}

int ZRNVDevice::CheckAOReport(const std::string& id, float value) {
    if (observer_) observer_->checkAOReport(id, value);
    return 0;
}

int ZRNVDevice::CheckThresholdBool(int level, const std::string& id, const std::string& id2,
                                   const std::string& name, const std::string& name2,
                                   bool state, unsigned short seq) {
    if (observer_) observer_->checkThresholdBool(level, id, id2, name, name2, state, seq);
    return 0;
}

bool ZRNVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    // With no observer the batch result is false.
    return observer_ ? observer_->doBatchCheckThreshold(rules) : false;
}
