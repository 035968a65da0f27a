/*
 * Loads a plug-in library, has its first provider create a device, and drives that device through
 * poll cycles. Requests made through CountingTransport are counted on their way to the real
 * transport; runCycle resets those counts, delivers until nothing is pending and copies them into
 * the CycleResult that progressLine prints. RecordKeeper stores the record the device hands over,
 * and its counter lets a caller see that a cycle completed. What fails while loading, fetching the
 * report or reading settings leaves as a HostError.
 */
#include "tools/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "tools/cli.h"

namespace tools {

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

}  // namespace

PluginDevice::PluginDevice(const std::string& library) {
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the load instead of a
    // later call in mid-cycle.
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw HostError(std::string("cannot load the plug-in: ") + dlerror());
    auto get = reinterpret_cast<GetProviders>(dlsym(handle_, "get_providers"));
    if (!get) throw HostError(library + " exports no get_providers");
    providers_ = get();
    auto* provider = providers_.empty()
                         ? nullptr
                         : dynamic_cast<ZRNSPDeviceProvider*>(providers_[0].get());
    if (!provider) throw HostError(library + " offers no device provider");
    device_.reset(provider->create());
    // Points into the object that device_ owns: modbus_ is not deleted itself and is valid only
    // while device_ holds the device.
    modbus_ = dynamic_cast<SPModbus*>(device_.get());
    if (!modbus_) throw HostError(library + " created no Modbus device");
}

PluginDevice::~PluginDevice() {
    // The device and the providers run code of the library: they go before it does.
    device_.reset();
    providers_.clear();
    if (handle_) dlclose(handle_);
}

// Starts with a buffer of 1 MiB (1,048,576 bytes). If the device returns -1 and a size above that,
// say 1,500,000, the buffer grows to this size and the second attempt fetches the text. Any other
// failure, or a second one, ends in the HostError.
std::string PluginDevice::report() {
    std::vector<char> text(1 << 20);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int size = 0;
        const int rc = modbus_->DeviceIoControl(801, nullptr, 0, text.data(),
                                                static_cast<int>(text.size()), size);
        if (rc == 0 && size >= 0 && static_cast<std::size_t>(size) <= text.size()) {
            return std::string(text.data(), static_cast<std::size_t>(size));
        }
        if (rc != -1 || size <= static_cast<int>(text.size())) break;
        text.resize(static_cast<std::size_t>(size));
    }
    throw HostError("the plug-in delivered no data report (control code 801)");
}

bool CountingTransport::execute(const host::ModbusRequest& request, std::uint8_t* bits,
                                int bitCapacity, std::uint16_t* registers,
                                int registerCapacity) {
    ++requests;
    const bool ok = inner_.execute(request, bits, bitCapacity, registers, registerCapacity);
    // Every failure is counted, but only the first since the last reset is described. why_ is
    // asked right away, since it tells of the last request and the next one may change its answer.
    if (!ok && errors++ == 0) {
        std::ostringstream what;
        // Functions 6 and 16 are the Modbus register writes, so a failed function 4 at address 500
        // gives "read 4 at 500", then the reason.
        what << (request.function == 6 || request.function == 16 ? "write " : "read ")
             << request.function << " at " << request.address;
        if (why_) what << ": " << why_();
        firstError = what.str();
    }
    return ok;
}

void RecordKeeper::sendSP(int code, const unsigned char* data, unsigned int length,
                          bool delay) {
    // The bytes are copied over the previous record, so they stay readable after this call. The
    // counter rises even when an identical record arrives, which comparing records would not show.
    if (code == 5156 && data) {
        record.assign(data, data + length);
        ++handedOver;
    }
    EventsWriter::sendSP(code, data, length, delay);
}

CycleResult runCycle(SPModbus& device, CountingTransport& transport,
                     const std::atomic<bool>* stop) {
    // One transport serves many cycles, so the counts and the first error must start afresh for
    // each.
    transport.requests = transport.errors = 0;
    transport.firstError.clear();
    const auto start = std::chrono::steady_clock::now();
    CycleResult r;
    device.RefreshStatus();
    while (device.PendingRequests() > 0) {
        // Looked at between deliveries only: a request already under way finishes first, and the
        // counts so far still reach the result.
        if (stop && *stop) {
            r.interrupted = true;
            break;
        }
        device.DeliverNext();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.requests = transport.requests;
    r.errors = transport.errors;
    r.firstError = transport.firstError;
    return r;
}

std::string cycleLabel(int cycle, int cycles) {
    std::string label = "cycle " + std::to_string(cycle);
    if (cycles > 0) label += "/" + std::to_string(cycles);
    return label;
}

std::string progressLine(int cycle, int cycles, const CycleResult& r) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f s", r.seconds);
    std::ostringstream line;
    line << cycleLabel(cycle, cycles) << ": " << r.requests
         << (r.requests == 1 ? " request, " : " requests, ") << r.errors
         << (r.errors == 1 ? " error" : " errors");
    // The first error stands in brackets after the counts, before the time: "2 requests, 1 error
    // (read 4 at 500), 0.412 s".
    if (!r.firstError.empty()) line << " (" << r.firstError << ")";
    line << ", " << time;
    return line.str();
}

namespace {

// jsoncpp's reasons as one line: "* Line 1, Column 2\n  Missing '}' …\n" for each error
// becomes "Line 1, Column 2: Missing '}' …", the errors joined by "; ".
std::string oneLine(const std::string& errors) {
    std::string line;
    std::istringstream in(errors);
    bool placed = true;  // the current error has its position and a reason
    for (std::string part; std::getline(in, part);) {
        const auto first = part.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        part = part.substr(first);
        if (part.rfind("* ", 0) == 0) {
            if (!line.empty()) line += "; ";
            line += part.substr(2);
            placed = false;
        } else {
            // The first line after a position is its reason and follows ": "; further lines of the
            // same error follow a space.
            line += (placed ? " " : ": ") + part;
            placed = true;
        }
    }
    return line;
}

}  // namespace

Json::Value loadSettings(const std::string& path) {
    std::string text = R"({"appSetting":{"b_mode":1}})";
    if (!path.empty()) {
        try {
            text = readFile(path);
        } catch (const std::runtime_error& e) {
            // Settings that cannot be read or parsed end with status 2, not the default 1 of the
            // plug-in failures.
            throw HostError(e.what(), 2);
        }
    }
    // A second value would be dropped without a word: what follows the first is refused.
    // jsoncpp ends the text at a NUL byte, which JSON text never holds.
    const auto nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto lineStart = text.rfind('\n', nul);
        const auto column = lineStart == std::string::npos ? nul + 1 : nul - lineStart;
        throw HostError(path + " is not JSON: Line " +
                            std::to_string(1 + std::count(text.begin(), text.begin() + nul, '\n')) +
                            ", Column " + std::to_string(column) + ": a NUL byte",
                        2);
    }
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value settings;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &settings, &errors)) {
        throw HostError(path + " is not JSON: " + oneLine(errors), 2);
    }
    return settings;
}

}  // namespace tools
