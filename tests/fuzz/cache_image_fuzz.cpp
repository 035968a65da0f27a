// Cache images of any length, through the byte form or the host's text form of
// LoadFromCache. The first byte picks the mode and the form; the rest is the image.
#include <cstring>
#include <string>
#include <vector>

#include "alarms/alarm_table.h"
#include "device/clock.h"
#include "fuzz/fuzz_support.h"
#include "support/probe.h"

namespace {

const int kModes[] = {1, 3, 5, 0};

boost::posix_time::ptime LoadTime() {
    return {boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(8)};
}

// An alarm id for every row, so that mode 1 evaluates the whole table on the image.
const std::map<std::string, std::string>& EveryAlarm() {
    static const auto ids = [] {
        std::map<std::string, std::string> m;
        for (const AlarmSignal& row : alarmSignalTable) m[std::string(row.name)] = "A";
        return m;
    }();
    return ids;
}

// A host that keeps only what the checks read: the order of its services, the records and
// the alarm numbers (a full recording would make the runs slow).
class Host : public host::HostObserver {
public:
    std::vector<const char*> order;
    std::vector<std::vector<unsigned char>> sent, saved;
    std::vector<unsigned short> alarmNumbers;

    void sendSP(int code, const unsigned char* data, unsigned int length, bool delay) override {
        FUZZ_CHECK(code == 5156 && length == record::kSize && !delay);
        order.push_back("SendSP");
        sent.emplace_back(data, data + length);
    }
    void saveDeviceHistory(const unsigned char* data, unsigned int length) override {
        order.push_back("SaveDeviceHistory");
        saved.emplace_back(data, data + length);
    }
    void reset() override { order.push_back("Reset"); }
    void checkThresholdBool(int, const std::string&, const std::string&, const std::string&,
                            const std::string&, bool, unsigned short seq) override {
        order.push_back("CheckThresholdBool");
        alarmNumbers.push_back(seq);
    }
    bool doBatchCheckThreshold(const std::vector<rule_value>&) override {
        order.push_back("DoBatchCheckThreshold");
        return false;
    }
    void checkThreshold(const std::string&, const std::string&, float, int) override {
        order.push_back("CheckThreshold");
    }
    void checkAOReport(const std::string&, float) override { order.push_back("CheckAOReport"); }
    void request(const host::ModbusRequest&) override { order.push_back("request"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t setup = input.byte();
    const int mode = kModes[setup % 4];
    const bool textForm = setup & 4u;
    const std::string image = input.rest();

    wallclock::SetLocalTimeSource(&LoadTime);
    DeviceRig<genctl, Host> rig(99);
    DeviceProbe& p = rig.probe;
    p.mode() = mode;
    if (mode == 1) p.alarmIds() = EveryAlarm();
    p.up()["x"] = ThresholdRule("r", 1.0f, 0.0f, false, 1);  // mode 5 has rules to check
    std::memset(record::bytes(p.data()), 0x5A, record::kSize);
    const std::vector<unsigned char> before(record::bytes(p.data()),
                                            record::bytes(p.data()) + record::kSize);
    VDeviceInterface& host = rig.device;

    fuzz::CapturedStdout captured;
    bool taken = false;
    fuzz::ThrowsOnly<>([&] {
        taken = textForm ? host.LoadFromCache(image)
                         : host.LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()),
                                              static_cast<int>(image.size()));
    });
    const std::string out = captured.take();
    const unsigned char* record = record::bytes(p.data());

    FUZZ_CHECK(taken == (image.size() == record::kSize));
    if (!taken) {
        // Refused: nothing changes and no cycle ends.
        FUZZ_CHECK(std::memcmp(record, before.data(), record::kSize) == 0);
        FUZZ_CHECK(rig.observer.order.empty() && out.empty());
        FUZZ_CHECK(!p.dataReady() && p.lastUpdate().is_not_a_date_time());
        wallclock::SetLocalTimeSource(nullptr);
        return 0;
    }
    // Taken whole, data id included; stamped with the load time, handed over and stored.
    FUZZ_CHECK(std::memcmp(record, image.data(), 4881) == 0);
    const ttime_t stamp = get_ttime(LoadTime());
    FUZZ_CHECK(std::memcmp(record + 4881, &stamp, sizeof stamp) == 0);
    FUZZ_CHECK(p.dataReady() && p.lastUpdate() == LoadTime());
    FUZZ_CHECK(rig.observer.sent.size() == 1 && rig.observer.saved.size() == 1);
    FUZZ_CHECK(std::memcmp(rig.observer.sent[0].data(), record, record::kSize) == 0);
    FUZZ_CHECK(rig.observer.saved[0] == rig.observer.sent[0]);
    FUZZ_CHECK(out == "rvSize is 0\n");

    // The end of a cycle in its order, with every alarm row of mode 1 numbered in turn.
    const std::vector<const char*>& order = rig.observer.order;
    const std::size_t alarms = mode == 1 ? alarmSignalTable.size() : 0;
    FUZZ_CHECK(order.size() == 4 + alarms);
    FUZZ_CHECK(order[0] == std::string("SendSP") && order[1] == std::string("Reset"));
    for (std::size_t i = 0; i < alarms; ++i) {
        FUZZ_CHECK(order[2 + i] == std::string("CheckThresholdBool"));
        FUZZ_CHECK(rig.observer.alarmNumbers[i] == i + 1);
    }
    FUZZ_CHECK(order[2 + alarms] == std::string("DoBatchCheckThreshold"));
    FUZZ_CHECK(order[3 + alarms] == std::string("SaveDeviceHistory"));
    wallclock::SetLocalTimeSource(nullptr);
    return 0;
}
