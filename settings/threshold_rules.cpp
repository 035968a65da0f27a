/*
 * Turns each item of "thresholdSetting" into up to four threshold rules, one per level, each in
 * its own map under the item's signal name. LoadThresholdRules checks the item's ID and name once,
 * then calls LoadThresholdLevel with a Level that says which keys to read and which suffix marks
 * the rule's id. A level that is skipped does not affect the other three.
 */
#include <cstdlib>

#include "settings/threshold_settings.h"

namespace settings {
namespace {

// The first three fields are JSON keys to look up in an item, not values; the suffix is appended
// to the item's ID.
struct Level {
    const char* value;
    const char* recovery;
    const char* alarmLevel;
    const char* suffix;
};

// One level of one item; a level missing any of its keys, or with an empty text in
// any of them, is left alone.
void LoadThresholdLevel(const Json::Value& item, const std::string& name, const std::string& id,
                        const Level& level, ThresholdMap& rules) {
    for (const char* key : {level.value, level.recovery, level.alarmLevel}) {
        if (!Has(item, key)) return;
    }
    const std::string value = item[level.value].asString();
    if (value.empty()) return;
    const std::string recovery = item[level.recovery].asString();
    if (recovery.empty()) return;
    const std::string alarmLevel = item[level.alarmLevel].asString();
    if (alarmLevel.empty()) return;

    // ID "45" at the level with suffix "002" gives rule id "45002". Assignment by name means a
    // later item with the same SignalName replaces the earlier rule at this level.
    rules[name] = ThresholdRule(id + level.suffix, static_cast<float>(std::atof(value.c_str())),
                                static_cast<float>(std::atof(recovery.c_str())), false,
                                std::atoi(alarmLevel.c_str()));
}

}  // namespace

void LoadThresholdRules(const Json::Value& settings, ThresholdMap& up, ThresholdMap& up2,
                        ThresholdMap& low, ThresholdMap& low2) {
    // Cleared before the section is looked at, so settings without it leave no rules from an
    // earlier call.
    up.clear();
    up2.clear();
    low.clear();
    low2.clear();
    const Json::Value& items = settings["thresholdSetting"];
    if (!items.isObject()) return;

    static const Level kUp{"UpValue", "UpReconverValue", "UpAlarmLevel", "001"};
    static const Level kUp2{"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002"};
    static const Level kLow{"LowValue", "LowReconverValue", "LowAlarmLevel", "003"};
    static const Level kLow2{"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004"};

    for (const Json::Value& item : items) {
        // Has indexes by key, which the JSON library refuses on a value such as a number or text.
        if (!item.isObject()) continue;
        if (!Has(item, "ID") || item["ID"].asString().empty()) continue;
        if (!Has(item, "SignalName") || item["SignalName"].asString().empty()) continue;
        const std::string id = item["ID"].asString();
        const std::string name = item["SignalName"].asString();

        LoadThresholdLevel(item, name, id, kUp, up);
        LoadThresholdLevel(item, name, id, kUp2, up2);
        LoadThresholdLevel(item, name, id, kLow, low);
        LoadThresholdLevel(item, name, id, kLow2, low2);
    }
}

}  // namespace settings
