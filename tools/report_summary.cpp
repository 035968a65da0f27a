/*
 * Parses a data report and writes a short text about it: its size, its member count, a fixed
 * choice of values and the number of active alarms. Text that is no JSON object ends after the
 * first line.
 */
#include "tools/report_summary.h"

#include <memory>
#include <sstream>

#include <json/json.h>

namespace tools {

std::string reportSummary(const std::string& text) {
    std::ostringstream out;
    out << "report: " << text.size() << " bytes";
    Json::Value report;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const bool parsed = reader->parse(text.data(), text.data() + text.size(), &report, nullptr);
    if (!parsed || !report.isObject()) {
        out << (parsed && report.isNull()
                    ? ", null: no cycle has completed, so there is no report yet"
                    : ", not a JSON object")
            << "\n";
        return out.str();
    }
    // Written before the lookups below: operator[] on a non-const Json::Value adds a null member
    // for a missing name, which would raise the count.
    out << ", " << report.size() << " members\n";
    const char* names[] = {"更新时间",        "年（2003-2099）", "发电机电压 L1-L2",
                           "发电机电压 L1-N", "发电机频率L1",    "发电机电流 L1",
                           "发电机功率",      "发电机PF",        "直流电源端子1-2",
                           "绝对运行小时数"};
    for (const char* name : names) {
        // A missing name gives null, which is neither string nor number, so it gets no line.
        const Json::Value& v = report[name];
        if (v.isString()) {
            out << "  " << name << ": " << v.asString() << "\n";
        } else if (v.isNumeric()) {
            out << "  " << name << ": " << v.asDouble() << "\n";
        }
    }
    const Json::Value& alerts = report["AlertArray"];
    if (alerts.isObject()) {
        int active = 0;
        // Each true entry adds 1 and each false one 0.
        for (const auto& name : alerts.getMemberNames()) active += alerts[name].asBool();
        out << "  alarms active: " << active << " of " << alerts.size() << "\n";
    }
    return out.str();
}

}  // namespace tools
