// Rebuilds of the data report while another party, holding code 803's reference, changes,
// adds and removes members and changes the type of the report or of "AlertArray". The
// first bytes fill the record; the rest is a run of steps.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "fuzz/fuzz_support.h"
#include "report/table_writes.h"
#include "support/probe.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Every key the builder writes, with the write that decides it.
const std::vector<std::pair<std::string, reporttest::Write>>& LastWrites() {
    static const auto last = [] {
        const auto m = reporttest::lastWrites();
        return std::vector<std::pair<std::string, reporttest::Write>>(m.begin(), m.end());
    }();
    return last;
}

const std::set<std::string>& BuilderKeys() {
    static const auto keys = [] {
        std::set<std::string> k{"AlertArray", "更新时间"};
        for (const auto& [key, w] : LastWrites()) k.insert(key);
        return k;
    }();
    return keys;
}

// Keys a party may touch: the builder's own names, keys of each kind and of nobody.
const std::string& PickKey(fuzz::Input& in) {
    static const auto keys = [] {
        std::vector<std::string> k = {"AlertArray", "更新时间", "外部成员", "",
                                      "为 BOOL 型保留", "蓄电池测试", "GB 位置合闸",
                                      "市电（主网）同步禁止", "市电（主网）同步禁止    "};
        const auto& writes = reporttest::tableWrites();
        for (std::size_t i = 0; i < writes.size(); i += 211) k.push_back(writes[i].key);
        return k;
    }();
    return keys[in.pick(static_cast<unsigned>(keys.size()))];
}

Json::Value PickValue(fuzz::Input& in) {
    switch (in.pick(8)) {
    case 0: return Json::Value();
    case 1: {
        Json::Value a(Json::arrayValue);
        a.append(in.byte());
        return a;
    }
    case 2: {
        Json::Value o(Json::objectValue);
        o["成员"] = in.byte();
        return o;
    }
    case 3: return Json::Value(in.value<std::int32_t>());
    case 4: {
        // Not NaN, which equals nothing, not even itself, and would fail the comparisons.
        const float f = in.value<float>();
        return Json::Value(f == f ? static_cast<double>(f) : 0.5);
    }
    case 5: return Json::Value("文本");
    case 6: return Json::Value(Json::objectValue);
    default: return Json::Value(in.flag());
    }
}

bool ObjectOrNull(const Json::Value& v) { return v.isObject() || v.isNull(); }

struct Run {
    fuzz::Input& input;
    DeviceRig<genctl, host::HostObserver> rig;
    DeviceProbe& p = rig.probe;
    fuzz::CapturedStdout captured;
    ptime cycle{boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(8)};

    explicit Run(fuzz::Input& in) : input(in) {
        const auto head = input.bytes(input.byte() * 16u);
        if (!head.empty()) std::memcpy(record::bytes(p.data()) + 4, head.data(), head.size());
    }
    Json::Value& report() { return p.report(); }

    // What another party does with the report it holds.
    void party() {
        Json::Value& r = report();
        switch (input.pick(5)) {
        case 0:
            if (ObjectOrNull(r)) r[PickKey(input)] = PickValue(input);
            break;
        case 1:
            if (ObjectOrNull(r) && ObjectOrNull(r["AlertArray"]))
                r["AlertArray"][PickKey(input)] = PickValue(input);
            break;
        case 2:
            if (ObjectOrNull(r)) r["AlertArray"] = PickValue(input);
            break;
        case 3:
            if (r.isObject()) r.removeMember(PickKey(input));
            break;
        default:
            r = PickValue(input);
        }
    }

    void changeRecord() {
        const std::size_t offset = 4 + input.value<std::uint16_t>() % (record::kSize - 4);
        record::bytes(p.data())[offset] = input.byte();
    }

    void nextCycle() {
        switch (input.pick(4)) {
        case 0: break;  // the same cycle
        case 1: cycle -= seconds(input.byte() + 1); break;  // the clock set back
        default: cycle += seconds(input.byte() + 1);
        }
        p.lastUpdate() = cycle;
    }

    // A rebuild by any of its callers, checked against the record and the report before it.
    void rebuild() {
        nextCycle();
        const Json::Value before = report();
        const ptime builtFor = p.jsonTime();
        const bool due = p.lastUpdate() != builtFor;
        const unsigned how = input.pick(3);
        std::vector<char> text(how == 1 ? 1 << 20 : 0);
        int size = -1;
        const Json::Value* handed = nullptr;
        const bool threw = fuzz::ThrowsOnly<Json::LogicError>([&] {
            if (how == 0) {
                static_cast<GenctlBase&>(rig.device).GenJsonData();
            } else if (how == 1) {
                FUZZ_CHECK(rig.device.DeviceIoControl(801, nullptr, 0, text.data(),
                                                      static_cast<int>(text.size()), size) == 0);
            } else {
                FUZZ_CHECK(rig.device.DeviceIoControl(803, nullptr, 0, &handed, sizeof handed,
                                                      size) == 0);
            }
        });
        captured.take();

        // The lock is free on every path, and the cycle is never tried twice.
        std::unique_lock<std::mutex> lock(p.reportMutex(), std::try_to_lock);
        FUZZ_CHECK(lock.owns_lock());
        lock.unlock();
        FUZZ_CHECK(p.jsonTime() == p.lastUpdate());

        const bool reportFails = !ObjectOrNull(before);
        const bool alertsFail = !reportFails && before.isObject() &&
                                !ObjectOrNull(before["AlertArray"]);
        FUZZ_CHECK(threw == (due && (reportFails || alertsFail)));
        if (!due || reportFails) {
            FUZZ_CHECK(report() == before);
        } else if (alertsFail) {
            // Stopped at the first alarm entry: the time text is the earlier one.
            FUZZ_CHECK(report()["更新时间"] == before["更新时间"]);
            FUZZ_CHECK(report()["AlertArray"] == before["AlertArray"]);
        } else {
            checkBuilt(before);
        }
        if (!threw && how == 1) {
            FUZZ_CHECK(std::string(text.data(), static_cast<std::size_t>(size)) ==
                       Json::FastWriter().write(report()));
        }
        if (!threw && how == 2) FUZZ_CHECK(handed == &report());

        if (threw) {
            // The same cycle again: nothing more happens.
            const Json::Value after = report();
            FUZZ_CHECK(!fuzz::ThrowsOnly<>([&] {
                static_cast<GenctlBase&>(rig.device).GenJsonData();
            }));
            FUZZ_CHECK(report() == after);
        }
    }

    // Every member follows the record; what the party added and the builder does not
    // write is as the party left it.
    void checkBuilt(const Json::Value& before) {
        const Json::Value& r = report();
        FUZZ_CHECK(r.isObject());
        // The members and the keys side by side, both in byte order: no look-ups, which
        // would make most of a run's time.
        const Json::Value& alerts = r["AlertArray"];
        auto member = r.begin();
        auto alert = alerts.begin();
        for (const auto& [key, w] : LastWrites()) {
            while (member != r.end() && member.name() < key) ++member;
            FUZZ_CHECK(member != r.end() && member.name() == key);
            FUZZ_CHECK(*member == reporttest::valueOf(w, p.data()));
            if (w.kind != "alarm") continue;
            while (alert != alerts.end() && alert.name() < key) ++alert;
            FUZZ_CHECK(alert != alerts.end() && alert.name() == key);
            FUZZ_CHECK(*alert == (*member == "告警"));
        }
        const ttime_t t = p.data().updateTime;
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%u-%u-%u %u:%u:%u", unsigned{t.year},
                      unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                      unsigned{t.second});
        FUZZ_CHECK(r["更新时间"] == stamp);

        std::size_t kept = 0;
        if (before.isObject()) {
            for (const auto& name : before.getMemberNames()) {
                if (BuilderKeys().count(name)) continue;
                FUZZ_CHECK(r[name] == before[name]);
                ++kept;
            }
            const Json::Value& alerts = before["AlertArray"];
            if (alerts.isObject()) {
                for (const auto& name : alerts.getMemberNames()) {
                    if (BuilderKeys().count(name)) continue;
                    FUZZ_CHECK(r["AlertArray"][name] == alerts[name]);
                }
            }
        }
        FUZZ_CHECK(r.size() == BuilderKeys().size() + kept);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    Run run(input);
    for (int rebuilds = 0; rebuilds < 3 && !input.empty();) {
        switch (input.pick(4)) {
        case 0: run.party(); break;
        case 1: run.changeRecord(); break;
        default:
            run.rebuild();
            ++rebuilds;
        }
    }
    return 0;
}
