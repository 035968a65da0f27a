// The host's settings value through InitSetting, with the device in any mode beforehand.
// The first byte picks that mode; the rest is the value as JSON text (text that is not JSON
// becomes the text of "b_mode").
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <json/json.h>

#include "fuzz/fuzz_support.h"
#include "support/probe.h"

namespace {

constexpr std::uint32_t kDataId = 4711;
constexpr int kHostResult = 23;
const int kModes[] = {1, 3, 5, 0, 2, -7};

bool ReadJson(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const Json::Exception&) {
        return false;  // nested too deep for the reader
    }
}

// A key counts when present and not null; its text as the JSON library gives it, false
// where the library refuses (an array or an object).
bool Text(const Json::Value& item, const char* key, std::string& text) {
    const Json::Value& v = item[key];
    if (v.isNull() || v.isArray() || v.isObject()) return false;
    text = v.asString();
    return true;
}

struct Level {
    const char* prefix;
    const char* suffix;
};
const Level kLevels[] = {{"Up", "001"}, {"Up2", "002"}, {"Low", "003"}, {"Low2", "004"}};

// Mode 5 as the design reads "thresholdSetting": the maps it must leave, or false when the
// library must refuse some text on the way.
bool ExpectedRules(const Json::Value& settings, ThresholdMap (&maps)[4]) {
    const Json::Value& items = settings["thresholdSetting"];
    if (!items.isObject()) return true;
    for (const Json::Value& item : items) {
        if (!item.isObject()) continue;
        std::string id, name;
        if (item["ID"].isNull()) continue;
        if (!Text(item, "ID", id)) return false;
        if (id.empty()) continue;
        if (item["SignalName"].isNull()) continue;
        if (!Text(item, "SignalName", name)) return false;
        if (name.empty()) continue;
        for (int l = 0; l < 4; ++l) {
            const std::string p = kLevels[l].prefix;
            const std::string keys[3] = {p + "Value", p + "ReconverValue", p + "AlarmLevel"};
            bool present = true;
            for (const auto& k : keys) present = present && !item[k].isNull();
            if (!present) continue;
            std::string texts[3];
            bool empty = false;
            for (int k = 0; k < 3 && !empty; ++k) {
                if (!Text(item, keys[k].c_str(), texts[k])) return false;
                empty = texts[k].empty();
            }
            if (empty) continue;
            maps[l][name] = ThresholdRule(id + kLevels[l].suffix,
                                          static_cast<float>(std::atof(texts[0].c_str())),
                                          static_cast<float>(std::atof(texts[1].c_str())),
                                          false, std::atoi(texts[2].c_str()));
        }
    }
    return true;
}

// Rules alike to the bit: a NaN threshold (atof of "nan") equals itself.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameRules(const ThresholdMap& a, const ThresholdMap& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        const auto& [id, threshold, recovery, active, level] = x->second;
        if (x->first != y->first || id != std::get<0>(y->second) ||
            !SameFloat(threshold, std::get<1>(y->second)) ||
            !SameFloat(recovery, std::get<2>(y->second)) || active != std::get<3>(y->second) ||
            level != std::get<4>(y->second)) {
            return false;
        }
    }
    return true;
}

// Mode 3: the printed lines and the two lists, or false when some text is refused.
bool ExpectedLists(const Json::Value& settings, std::string& out,
                   std::map<std::string, std::string>& ids,
                   std::map<std::string, std::string>& names) {
    out = "here 1\n";
    const Json::Value& items = settings["thresholdSetting"];
    if (items.isNull()) return true;
    out += "here 2\n";
    for (auto it = items.begin(); it != items.end(); ++it) {
        const std::string k = it.key().asString();
        out += "here " + k + "\n";
        const Json::Value& item = *it;
        if (!item.isObject()) continue;
        std::string text;
        if (!item["SignalName"].isNull()) {
            if (!Text(item, "SignalName", text)) return false;
            names[k] = text;
        }
        std::string joined;
        for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
            if (item[part].isNull()) {
                out += std::to_string(kDataId) + " " + part + " is missing\n";
            } else {
                if (!Text(item, part, text)) return false;
                joined += text;
            }
            joined += ';';
        }
        out += "tolvan:" + k + ":" + joined + " level:0 value:0\n";
        ids[k] = joined;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const int startMode = kModes[input.pick(std::size(kModes))];
    const std::string text = input.rest();
    Json::Value settings;
    if (!ReadJson(text, settings)) {
        settings = Json::Value();
        settings["appSetting"]["b_mode"] = text;
    }

    DeviceFixture rig(kDataId);
    DeviceProbe& p = rig.probe;
    p.mode() = startMode;
    rig.observer.initSettingResult = kHostResult;
    ZRNVDevice& host = rig.device;

    const fuzz::ScratchDirectory::Inside noSettingsFiles;
    fuzz::CapturedStdout captured;
    int result = 0;
    const bool threw =
        fuzz::ThrowsOnly<Json::LogicError>([&] { result = host.InitSetting(settings); });
    std::string out = captured.take();

    // The data id is written first, whatever follows; the host sees only settings that
    // were taken whole.
    FUZZ_CHECK(p.data().dataId == kDataId);
    FUZZ_CHECK(rig.observer.count("InitSetting") == (threw ? 0u : 1u));
    FUZZ_CHECK(threw || result == kHostResult);

    // The top level is read as an object without a test: anything else is refused.
    if (!settings.isObject() && !settings.isNull()) {
        FUZZ_CHECK(threw && out.empty() && p.mode() == startMode);
        return 0;
    }
    const Json::Value& app = settings["appSetting"];
    const bool carriesMode = app.isObject() && !app["b_mode"].isNull();
    if (carriesMode && (app["b_mode"].isArray() || app["b_mode"].isObject())) {
        FUZZ_CHECK(threw && out.empty() && p.mode() == startMode);
        return 0;
    }
    const int mode = p.mode();
    if (carriesMode) {
        FUZZ_CHECK(mode == std::atoi(app["b_mode"].asString().c_str()));
        const std::string line = "InitSetting 4711 b_mode_:" + std::to_string(mode) + "\n";
        FUZZ_CHECK(fuzz::StartsWith(out, line));
        out.erase(0, line.size());
    } else {
        FUZZ_CHECK(mode == startMode);
    }

    // Each mode loads its own maps and no other.
    const bool rulesEmpty = p.up().empty() && p.up2().empty() && p.low().empty() &&
                            p.low2().empty();
    const bool listsEmpty = p.thresholdIds().empty() && p.thresholdNames().empty();
    const bool fileMapsEmpty = p.aiSignals().empty() && p.alarmIds().empty();
    FUZZ_CHECK(fileMapsEmpty);
    FUZZ_CHECK(mode == 3 || listsEmpty);
    FUZZ_CHECK(mode == 5 || rulesEmpty);
    switch (mode) {
    case 1:
        FUZZ_CHECK(!threw);
        FUZZ_CHECK(out == "data_id:4711 model:genctl b ini not found\n"
                          "parse ini/yaml filename:\n");
        break;
    case 3: {
        std::string lines;
        std::map<std::string, std::string> ids, names;
        const bool readable = ExpectedLists(settings, lines, ids, names);
        FUZZ_CHECK(threw == !readable);
        if (readable) {
            FUZZ_CHECK(out == lines);
            FUZZ_CHECK(p.thresholdIds() == ids);
            FUZZ_CHECK(p.thresholdNames() == names);
        }
        for (const auto& entry : p.thresholdIds()) {
            FUZZ_CHECK(p.signalLevels().count(entry.first) == 1);
            FUZZ_CHECK(p.signalValues().count(entry.first) == 1);
        }
        break;
    }
    case 5: {
        ThresholdMap expected[4];
        const bool readable = ExpectedRules(settings, expected);
        FUZZ_CHECK(threw == !readable);
        FUZZ_CHECK(out.empty());
        if (readable) {
            FUZZ_CHECK(SameRules(p.up(), expected[0]));
            FUZZ_CHECK(SameRules(p.up2(), expected[1]));
            FUZZ_CHECK(SameRules(p.low(), expected[2]));
            FUZZ_CHECK(SameRules(p.low2(), expected[3]));
        }
        break;
    }
    default:
        FUZZ_CHECK(!threw && out.empty());
        break;
    }
    return 0;
}
