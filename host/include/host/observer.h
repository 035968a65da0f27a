// The one seam through which every host service a device calls can be seen.
#pragma once

#include "host/api.h"

#include <string>
#include <vector>

#include <json/json.h>

#include "host/modbus_request.h"
#include "host/vdevice.h"

namespace host {

// Every call is made after the host has done its own part. The defaults do nothing and
// give the results a quiet host gives; a test overrides what it wants to see or steer.
class HOST_API HostObserver {
public:
    virtual ~HostObserver() = default;

    virtual void sendSP(int /*code*/, const unsigned char* /*data*/, unsigned int /*length*/,
                        bool /*delay*/) {}
    virtual void saveDeviceHistory(const unsigned char* /*data*/, unsigned int /*length*/) {}
    virtual void reset() {}
    virtual void openPort() {}
    virtual void refreshStatus() {}
    virtual void checkThreshold(const std::string& /*id*/, const std::string& /*name*/,
                                float /*value*/, int /*kind*/) {}
    virtual void checkAOReport(const std::string& /*id*/, float /*value*/) {}
    virtual void checkThresholdBool(int /*level*/, const std::string& /*id*/,
                                    const std::string& /*id2*/, const std::string& /*name*/,
                                    const std::string& /*name2*/, bool /*state*/,
                                    unsigned short /*seq*/) {}
    virtual bool doBatchCheckThreshold(const std::vector<rule_value>& /*rules*/) {
        return false;
    }
    virtual int initSetting(const Json::Value& /*settings*/) { return 0; }
    virtual int deviceIoControl(int /*code*/, const void* /*in*/, int /*inLen*/, void* /*out*/,
                                int /*outLen*/, int& /*outRet*/) {
        return 0;
    }
    virtual void request(const ModbusRequest& /*request*/) {}
};

}  // namespace host
