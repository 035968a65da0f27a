// Reading the data report for the analogue checks.
#pragma once

#include <string>

#include <json/json.h>

namespace cycle {

// The member of the report named `key` when it holds a number, else null: a missing
// member, an alarm text, the time text or "AlertArray" has no value to check. Adds nothing
// to the report.
inline const Json::Value* numericMember(const Json::Value& report, const std::string& key) {
    if (!report.isObject()) return nullptr;
    const Json::Value* member = report.find(key.data(), key.data() + key.size());
    return member && member->isNumeric() ? member : nullptr;
}

}  // namespace cycle
