// Stand-in for the host framework's device interface and its generic device base.
#pragma once

#include "host/api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/json.h>

// A declaration is enough, since this header names the controller just as the argument of a
// std::weak_ptr.
class ZRNController;
class ZRNVDevice;

namespace host {
class HostObserver;
}

// One rule result the host's check operations collect during a cycle.
struct rule_value {
    std::string ruleId;
    std::string signalId;
    float value = 0.0f;
    bool state = false;
};

// The host's analogue report setting of one signal.
struct BAOSetting {
    bool deltaEnable;
    float delta;
    bool percentEnable;
    float percent;
    bool periodEnable;
    float periodMinutes;
    std::uint32_t lastTime;
    float lastValue;

    // aoSettingMap_[id] with an unknown id inserts one of these: all three enable flags false and
    // every number zero, so a lookup cannot yield uninitialised limits.
    BAOSetting()
        : deltaEnable(false), delta(0.0f), percentEnable(false), percent(0.0f),
          periodEnable(false), periodMinutes(0.0f), lastTime(0), lastValue(0.0f) {}
};

class HOST_API VDeviceInterface {
public:
    VDeviceInterface();

    // The base holds no values, so a read throws until a subclass overrides this; callers need to
    // be ready for std::out_of_range.
    virtual double Get_Value(unsigned int, const std::string&) const {
        throw std::out_of_range("数据未就绪");
    }
    // Passes the bytes with their size, so zero bytes inside the image survive. A subclass that
    // overrides one overload hides the other by name on its own type, unless it adds a
    // using-declaration.
    virtual bool LoadFromCache(const std::string& image) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()),
                             static_cast<int>(image.size()));
    }
    virtual bool LoadFromCache(const unsigned char* image, int length) = 0;
    virtual std::uint32_t DataId() const { return dataId_; }
    virtual const std::string& DeviceType() const { return deviceType_; }
    virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                                int& outRet) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return useControllerDb_; }
    virtual ~VDeviceInterface();

    // Host side: the data id is given before the settings are applied.
    void SetDataId(std::uint32_t id) { dataId_ = id; }

protected:
    // Written by SetDataId and again by InitV and ZRNSPDevice::Init; the last call wins.
    std::uint32_t dataId_ = 0;
    // Empty until a subclass fills it. IsSupportDevice compares against it exactly, upper and
    // lower case included.
    std::string deviceType_;
    bool useControllerDb_ = false;
};

class HOST_API ZRNVDevice : public VDeviceInterface {
public:
    ZRNVDevice();
    ~ZRNVDevice() override;

    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                        int& outRet) override;

    virtual void Reset() = 0;
    virtual int InitV(ZRNVDevice* parent, unsigned int dataId, const Json::Value& settings);
    virtual int Init(std::weak_ptr<ZRNController> controller, unsigned int dataId,
                     const Json::Value& settings) = 0;
    virtual int InitSetting(const Json::Value& settings) = 0;
    virtual bool IsSupportDevice(const std::string& type) const;
    // No children by default: the pointer is empty, so test it before use, and the list from the
    // next method has no entries.
    virtual std::shared_ptr<ZRNVDevice> GetChildVDevice(unsigned int) { return {}; }
    virtual std::vector<std::shared_ptr<ZRNVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int code, const unsigned char* data, unsigned int length, bool delay);
    virtual int SendDelayData(int code);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual double Get_SP_Value(unsigned int id, const std::string& name);

    // Host services the driver calls directly.
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);
    int CheckThreshold(const std::string& id, const std::string& name, const float& value,
                       int kind);
    int CheckAOReport(const std::string& id, float value);
    int CheckThresholdBool(int level, const std::string& id, const std::string& id2,
                           const std::string& name, const std::string& name2, bool state,
                           unsigned short seq);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

    // Host side: where every service call of this device is reported.
    void SetHostObserver(host::HostObserver* observer) { observer_ = observer; }
    // Inside this class the plain name HostObserver means this method, so the type has to be
    // written host::HostObserver.
    host::HostObserver* HostObserver() const { return observer_; }

protected:
    std::map<std::string, BAOSetting> aoSettingMap_;
    // As wide as the seq argument of CheckThresholdBool; counting past 65535 wraps to 0.
    std::uint16_t checkSeq_ = 0;
    // Starts as not_a_date_time, which get_ttime turns into an all-zero stamp.
    boost::posix_time::ptime lastUpdate_;
    bool dataReady_ = false;
    std::vector<rule_value> ruleValues_;
    bool thresholdResult_ = false;
    std::map<std::string, int> signalLevelMap_;
    std::map<std::string, float> signalValueMap_;

private:
    // Not owned: the destructor leaves it alone, so the observer has to outlive the device's calls
    // or be cleared with SetHostObserver(nullptr). While it is null, the service calls report
    // nothing and return 0 or false.
    host::HostObserver* observer_ = nullptr;
};
