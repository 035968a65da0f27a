/*
 * Walks the members of "thresholdSetting" and, for each object among them, stores its signal name
 * and a joined identifier under the member's own key.
 */
#include <iostream>

#include "settings/threshold_settings.h"

namespace settings {

void LoadIdentifierLists(const Json::Value& settings, const std::string& dataId,
                         std::map<std::string, std::string>& ids,
                         std::map<std::string, std::string>& names,
                         std::map<std::string, int>& hostLevels,
                         std::map<std::string, float>& hostValues) {
    std::cout << "here 1" << std::endl;
    const Json::Value& items = settings["thresholdSetting"];
    if (items.isNull()) return;
    std::cout << "here 2" << std::endl;

    for (auto it = items.begin(); it != items.end(); ++it) {
        const std::string k = it.key().asString();
        std::cout << "here " << k << std::endl;
        const Json::Value& item = *it;
        if (!item.isObject()) continue;

        // Without a SignalName, a name stored for this key by an earlier call stays.
        if (Has(item, "SignalName")) names[k] = item["SignalName"].asString();

        std::string joined;
        for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
            if (Has(item, part)) {
                joined += item[part].asString();
            } else {
                std::cout << dataId << " " << part << " is missing" << std::endl;
            }
            // The separator is added for a missing part too, so positions stay fixed: "7", no ID
            // and "3" give "7;;3;".
            joined += ';';
        }
        // operator[] inserts 0 for a key the host's maps lack, so this output line also creates
        // the entries.
        std::cout << "tolvan:" << k << ":" << joined << " level:" << hostLevels[k]
                  << " value:" << hostValues[k] << std::endl;
        ids[k] = joined;
    }
}

}  // namespace settings
