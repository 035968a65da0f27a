// A device for the control tests: the report hook and the end of cycle are counted, and
// what the host base receives for a code that is passed on is kept.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/probe.h"

class WatchedDevice : public genctl {
public:
    int reportBuilds = 0;
    int rounds = 0;
    bool lockFreeInBuild = true;
    Json::Value nextReport;  // what a rebuild puts into the report

    void GenJsonData() override {
        ++reportBuilds;
        // A caller that held the lock would deadlock a plain lock here: the test fails instead.
        std::unique_lock<std::mutex> lock(jsonMutex_, std::try_to_lock);
        lockFreeInBuild = lockFreeInBuild && lock.owns_lock();
        if (!nextReport.isNull()) jsonData_ = nextReport;
    }
    void RoundDone() override { ++rounds; }
};

// What the host base saw of one passed-on call, at the moment it was made.
struct PassedOn {
    int code;
    const void* in;
    int inLen;
    void* out;
    int outLen;
    int* outRet;
    int outRetSeen;
    std::vector<unsigned char> outSeen;  // the first outLen bytes of out (at most 8)
};

class ControlObserver : public RecordingObserver {
public:
    std::vector<PassedOn> passedOn;
    int outRetFromHost = -1;  // >= 0: the host base sets outRet to this

    int deviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                        int& outRet) override {
        PassedOn p{code, in, inLen, out, outLen, &outRet, outRet, {}};
        if (out && outLen > 0) {
            const auto* bytes = static_cast<const unsigned char*>(out);
            p.outSeen.assign(bytes, bytes + (outLen < 8 ? outLen : 8));
        }
        passedOn.push_back(p);
        if (outRetFromHost >= 0) outRet = outRetFromHost;
        return RecordingObserver::deviceIoControl(code, in, inLen, out, outLen, outRet);
    }
};

struct ControlRig : DeviceRig<WatchedDevice, ControlObserver> {
    int call(int code, const void* in, int inLen, void* out, int outLen, int& outRet) {
        return device.DeviceIoControl(code, in, inLen, out, outLen, outRet);
    }
    int call(int code, const std::string& in, void* out = nullptr, int outLen = 0) {
        int outRet = -7;
        return call(code, in.data(), static_cast<int>(in.size()), out, outLen, outRet);
    }
};
