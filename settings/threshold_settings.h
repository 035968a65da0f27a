// Modes 3 and 5: identifier lists and threshold rules from "thresholdSetting".
#pragma once

#include <map>
#include <string>

#include <json/json.h>

#include "device/vor_data_device.h"

namespace settings {

// A key an item does not carry, or carries as null, counts as absent.
inline bool Has(const Json::Value& item, const char* key) { return !item[key].isNull(); }

// Mode 3: per member k, the signal name under k in `names` and the joined identifier
// "NMAlarmID;ID;SignalNumber;" under k in `ids`. The host's level and value maps gain
// an entry for k when they have none. Nothing is cleared.
void LoadIdentifierLists(const Json::Value& settings, const std::string& dataId,
                         std::map<std::string, std::string>& ids,
                         std::map<std::string, std::string>& names,
                         std::map<std::string, int>& hostLevels,
                         std::map<std::string, float>& hostValues);

// Mode 5: the four maps are cleared, then filled per signal name and level.
void LoadThresholdRules(const Json::Value& settings, ThresholdMap& up, ThresholdMap& up2,
                        ThresholdMap& low, ThresholdMap& low2);

}  // namespace settings
