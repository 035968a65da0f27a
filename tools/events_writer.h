// The host services a device calls, one JSON object per line, in call order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/observer.h"

namespace tools {

// Field names are part of the tools' interface (README, "Events").
class EventsWriter : public host::HostObserver {
public:
    // Writes nothing when `out` is null.
    explicit EventsWriter(std::ostream* out) : out_(out) {}

    void sendSP(int code, const unsigned char* data, unsigned int length, bool delay) override;
    void saveDeviceHistory(const unsigned char* data, unsigned int length) override;
    void reset() override;
    void openPort() override;
    void refreshStatus() override;
    void checkThreshold(const std::string& id, const std::string& name, float value,
                        int kind) override;
    void checkAOReport(const std::string& id, float value) override;
    void checkThresholdBool(int level, const std::string& id, const std::string& id2,
                            const std::string& name, const std::string& name2, bool state,
                            unsigned short seq) override;
    bool doBatchCheckThreshold(const std::vector<rule_value>& rules) override;
    int initSetting(const Json::Value& settings) override;
    int deviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                        int& outRet) override;
    void request(const host::ModbusRequest& request) override;

private:
    class Line;
    std::ostream* out_;
};

// A JSON string literal for UTF-8 text: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text);

}  // namespace tools
