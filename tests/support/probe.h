// Test access to a device's insides, and an observer that records every host call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/genctl.h"
#include "host/observer.h"

// Friend of genctl: reaches the members the driver and its host bases keep.
struct DeviceProbe {
    // A reference, so copies of a probe all reach the same device, and the device must outlive
    // them.
    genctl& d;
    explicit DeviceProbe(genctl& device) : d(device) {}

    // The accessors return references to the live members: a test can set up state through them,
    // and a reference it keeps shows later changes.
    genctl_Data_t& data() { return d.data_; }
    int& mode() { return d.b_mode_; }
    int& pollStep() { return d.pollStep_; }
    int& ctrlResult() { return d.ctrlResult_; }
    int& ctrlExpect() { return d.ctrlExpect_; }
    std::uint16_t& checkSeq() { return d.checkSeq_; }
    bool& dataReady() { return d.dataReady_; }
    bool& thresholdResult() { return d.thresholdResult_; }
    boost::posix_time::ptime& lastUpdate() { return d.lastUpdate_; }
    boost::posix_time::ptime& jsonTime() { return d.jsonTime_; }
    Json::Value& report() { return d.jsonData_; }
    // Handed out so that a test can hold the lock the device uses or check whether it is free.
    std::mutex& reportMutex() { return d.jsonMutex_; }
    std::vector<rule_value>& ruleValues() { return d.ruleValues_; }
    std::map<std::string, BAOSetting>& aoSettings() { return d.aoSettingMap_; }
    std::map<std::string, int>& signalLevels() { return d.signalLevelMap_; }
    std::map<std::string, float>& signalValues() { return d.signalValueMap_; }
    std::map<std::string, std::string>& alarmIds() { return d.alarmSignalIdMap_; }
    std::map<std::string, std::pair<std::string, std::string>>& aiSignals() {
        return d.aiSignalMap_;
    }
    std::map<std::string, std::string>& thresholdIds() { return d.thresholdIdMap_; }
    std::map<std::string, std::string>& thresholdNames() { return d.thresholdNameMap_; }
    ThresholdMap& up() { return d.upThresholdMap_; }
    ThresholdMap& up2() { return d.up2ThresholdMap_; }
    ThresholdMap& low() { return d.lowThresholdMap_; }
    ThresholdMap& low2() { return d.low2ThresholdMap_; }
    // Returned by value, as is the baud rate, so tests can read these two but not set them.
    std::uint8_t hostFlag() const { return d.hostFlag_; }
    int baudRate() const { return d.baudRate_; }
    // Points at the first element of the device's own buffer; the length is not passed along, so
    // the caller has to stay within it.
    std::uint8_t* replyBits() { return d.replyBits_; }
    std::uint16_t* replyRegisters() { return d.replyRegisters_; }

    // Forwards to the device's own check with the caller's map, which is passed by reference and
    // may be one of the four maps above.
    void checkSignalThresholdMap(ThresholdMap& rules, bool high) {
        d.CheckSignalThresholdMap(rules, high);
    }
    bool checkAOReport(const std::string& templateId, const std::string& signalId, float v) {
        return d.CheckAOReport(templateId, signalId, v);
    }
};

// One host call as the observer saw it: its name and its arguments as text.
struct HostCall {
    std::string name;
    std::vector<std::string> args;
};

class RecordingObserver : public host::HostObserver {
public:
    // Holds all calls in the order they arrived. The three lists below keep the full contents of
    // requests and records, which the text arguments only summarize.
    std::vector<HostCall> calls;
    std::vector<host::ModbusRequest> requests;
    std::vector<std::vector<unsigned char>> sentRecords;
    std::vector<std::vector<unsigned char>> savedRecords;

    // Results the observer gives back to the device; a test sets them before the call to play a
    // host that accepts or refuses.
    bool batchResult = false;
    int initSettingResult = 0;
    int ioControlResult = 0;
    // Called before a call is recorded; may throw to make the host call fail.
    std::function<void(const HostCall&)> onCall;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.name);
        return out;
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        // The comparison yields 0 or 1, so the sum is the number of calls with exactly this name.
        for (const auto& c : calls) n += c.name == name;
        return n;
    }

    void sendSP(int code, const unsigned char* data, unsigned int length, bool delay) override {
        // Recorded before the bytes are stored, so when onCall throws, neither list gains an
        // entry.
        record({"SendSP", {std::to_string(code), std::to_string(length), delay ? "1" : "0"}});
        // Copies the bytes, since the pointer belongs to the caller and its buffer may be reused
        // after the call.
        sentRecords.emplace_back(data, data + length);
    }
    void saveDeviceHistory(const unsigned char* data, unsigned int length) override {
        record({"SaveDeviceHistory", {std::to_string(length)}});
        savedRecords.emplace_back(data, data + length);
    }
    void reset() override { record({"Reset", {}}); }
    void openPort() override { record({"OpenPort", {}}); }
    void refreshStatus() override { record({"RefreshStatus", {}}); }
    void checkThreshold(const std::string& id, const std::string& name, float value,
                        int kind) override {
        // The float is stored as text, so tests compare it with the form floatText gives, such as
        // "12.5".
        record({"CheckThreshold", {id, name, floatText(value), std::to_string(kind)}});
    }
    void checkAOReport(const std::string& id, float value) override {
        record({"CheckAOReport", {id, floatText(value)}});
    }
    void checkThresholdBool(int level, const std::string& id, const std::string& id2,
                            const std::string& name, const std::string& name2, bool state,
                            unsigned short seq) override {
        record({"CheckThresholdBool",
                {std::to_string(level), id, id2, name, name2, state ? "1" : "0",
                 std::to_string(seq)}});
    }
    bool doBatchCheckThreshold(const std::vector<rule_value>& rules) override {
        record({"DoBatchCheckThreshold", {std::to_string(rules.size())}});
        return batchResult;
    }
    int initSetting(const Json::Value&) override {
        record({"InitSetting", {}});
        return initSettingResult;
    }
    int deviceIoControl(int code, const void*, int inLen, void*, int outLen, int&) override {
        // Only the code and the two lengths are kept. The buffers and the final int reference are
        // left untouched, so the caller sees its own values there.
        record({"DeviceIoControl", {std::to_string(code), std::to_string(inLen),
                                    std::to_string(outLen)}});
        return ioControlResult;
    }
    void request(const host::ModbusRequest& r) override {
        // The text shows function, address and count; the full request goes to requests for tests
        // that need its other fields.
        record({"request", {std::to_string(r.function), std::to_string(r.address),
                            std::to_string(r.count)}});
        requests.push_back(r);
    }

    static std::string floatText(float v) {
        char buf[32];
        // Nine significant digits tell any two different floats apart: 0.1f becomes "0.100000001",
        // while 12.5f stays "12.5".
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        return buf;
    }

private:
    void record(HostCall call) {
        // The hook runs first, so a call it makes fail by throwing is not in calls and does not
        // count.
        if (onCall) onCall(call);
        calls.push_back(std::move(call));
    }
};

// A device watched by a recording observer. Tests that override hooks of the device or
// of the observer name their own types.
template <class Device = genctl, class Observer = RecordingObserver>
struct DeviceRig {
    // Declared before the probe, which takes a reference to it; members are built in this order.
    Device device;
    Observer observer;
    DeviceProbe probe{device};

    explicit DeviceRig(std::uint32_t dataId = 0) {
        // The observer is attached before the data id is set, so the device is already watched
        // when a test first uses it. The device gets only the observer's address, so both live
        // together in the rig.
        device.SetHostObserver(&observer);
        device.SetDataId(dataId);
    }
};
using DeviceFixture = DeviceRig<>;
