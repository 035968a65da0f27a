// Runs the plug-in the way the unit's host process does: loads it, creates the device,
// drives its poll cycles over a transport and fetches its data report.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "host/modbus_request.h"
#include "host/provider.h"
#include "host/spmodbus.h"
#include "tools/events_writer.h"

namespace tools {

// A failure that ends the program: one line for standard error and the exit status.
struct HostError : std::runtime_error {
    HostError(const std::string& message, int status = 1)
        : std::runtime_error(message), status(status) {}
    int status;
};

class PluginDevice {
public:
    // dlopen, get_providers, create; throws HostError.
    explicit PluginDevice(const std::string& library);
    ~PluginDevice();
    PluginDevice(const PluginDevice&) = delete;
    PluginDevice& operator=(const PluginDevice&) = delete;

    SPModbus& device() { return *modbus_; }

    // The data report as control code 801 delivers it: JSON text; throws HostError.
    std::string report();

private:
    void* handle_ = nullptr;
    std::vector<std::shared_ptr<Provider>> providers_;
    std::unique_ptr<ZRNVDevice> device_;
    SPModbus* modbus_ = nullptr;
};

// Passes requests on and counts them, for the progress line.
class CountingTransport : public host::ModbusTransport {
public:
    // `why` tells why the last request of `inner` failed.
    explicit CountingTransport(host::ModbusTransport& inner,
                               std::function<std::string()> why = nullptr)
        : inner_(inner), why_(std::move(why)) {}

    bool execute(const host::ModbusRequest& request, std::uint8_t* bits, int bitCapacity,
                 std::uint16_t* registers, int registerCapacity) override;

    int requests = 0;
    int errors = 0;
    std::string firstError;

private:
    host::ModbusTransport& inner_;
    std::function<std::string()> why_;
};

// Writes the events and keeps the last record the device handed over: a cycle that hands
// one over is complete.
class RecordKeeper : public EventsWriter {
public:
    using EventsWriter::EventsWriter;
    void sendSP(int code, const unsigned char* data, unsigned int length, bool delay) override;

    std::vector<unsigned char> record;
    int handedOver = 0;
};

struct CycleResult {
    int requests = 0;
    int errors = 0;
    std::string firstError;
    double seconds = 0;
    bool interrupted = false;  // `stop` came before the device asked for nothing more
};

// One poll cycle: RefreshStatus, then every reply or error until no request is left, or
// until `stop` is set.
CycleResult runCycle(SPModbus& device, CountingTransport& transport,
                     const std::atomic<bool>* stop = nullptr);

// "cycle 2/3" of a run of 3 cycles; "cycle 2" of a run until stopped (0 cycles).
std::string cycleLabel(int cycle, int cycles);
// "cycle 2/3: 89 requests, 0 errors, 0.412 s"
std::string progressLine(int cycle, int cycles, const CycleResult& result);

// The settings value: `path` empty gives the default {"appSetting":{"b_mode":1}}.
Json::Value loadSettings(const std::string& path);

}  // namespace tools
