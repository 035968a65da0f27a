// The numbered control codes: register writes, JSON commands, the data report, and the
// result of the last write for every other code.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "device/genctl.h"

namespace {

// A command that is not JSON text, or is JSON but not an object (whose "signal_id" the
// host would read), is refused. Null reads like an empty object and passes.
bool isJsonCommand(const void* in, int inLen) {
    if (inLen < 0 || (in == nullptr && inLen > 0)) return false;
    const char* begin = static_cast<const char*>(in);
    Json::Reader reader;
    Json::Value command;
    try {
        if (!reader.parse(begin, begin + inLen, command, true)) return false;
    } catch (const Json::RuntimeError&) {
        // The reader's nesting limit: the host's text must not throw through the driver.
        return false;
    }
    return command.isObject() || command.isNull();
}

}  // namespace

int genctl::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                            int& outRet) {
    std::cout << "genctl::DeviceIoControl " << code << std::endl;

    switch (code) {
    case 206:
    case 210: {
        // Both need the address word, 206 also its value word: a shorter command is
        // refused before it touches the step, the result or the port.
        if (in == nullptr || inLen < 4) return -1;
        pollStep_ = code;
        ctrlResult_ = -1;
        ZRNSPDevice::OpenPort();
        const int address = record::wordAt(in, 0);
        if (code == 206) {
            ctrlExpect_ = record::wordAt(in, 2);
            modbus_write_register(address, ctrlExpect_);
        } else {
            const int count = inLen / 2 - 1;
            ctrlExpect_ = count;
            // Copied so the master reads aligned values whatever the caller's buffer.
            std::vector<unsigned short> values(count);
            std::memcpy(values.data(), static_cast<const unsigned char*>(in) + 2,
                        values.size() * sizeof(unsigned short));
            modbus_write_registers(address, count, values.data());
        }
        return 0;
    }
    case 310:
    case 320:
        pollStep_ = code;
        ctrlResult_ = -1;
        ZRNSPDevice::OpenPort();
        if ((code == 310 || b_mode_ != 1) && !isJsonCommand(in, inLen)) return -1;
        return ZRNVDevice::DeviceIoControl(code, in, inLen, out, outLen, outRet);
    case 801: {
        GenJsonData();  // takes the report lock itself
        std::lock_guard<std::mutex> lock(jsonMutex_);
        const std::string text = Json::FastWriter().write(jsonData_);
        outRet = static_cast<int>(text.size());
        if (out == nullptr || outLen < outRet) return -1;
        std::memcpy(out, text.data(), text.size());
        return 0;
    }
    case 803: {
        GenJsonData();
        const Json::Value* report = &jsonData_;
        outRet = static_cast<int>(sizeof report);
        if (out == nullptr || outLen < outRet) return -1;
        std::memcpy(out, &report, sizeof report);
        return 0;
    }
    default:
        if (out != nullptr && outLen >= 4) {
            const std::int32_t result = ctrlResult_;
            std::memcpy(out, &result, sizeof result);
            outRet = 4;
        } else {
            outRet = 0;
        }
        return ZRNVDevice::DeviceIoControl(code, in, inLen, out, outLen, outRet);
    }
}
