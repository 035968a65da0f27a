// The data report: every entry of the record under its display name, rebuilt at most
// once per completed cycle.
#include <cstdio>
#include <mutex>
#include <string_view>

#include "alarms/alarm_table.h"
#include "device/genctl.h"
#include "report/report_table.h"

namespace {

using report::ReportSignal;
using report::ValueKind;

constexpr std::string_view kAlertArray = "AlertArray";
constexpr std::string_view kUpdateTime = "更新时间";

// The member named `key`, made null when missing; the first look-up makes a null report
// an object. Any other type is the JSON library's own error, which the caller gets.
Json::Value& member(Json::Value& object, std::string_view key) {
    return *object.demand(key.data(), key.data() + key.size());
}

// The division is done in single precision and only its quotient widened.
double valueOf(const ReportSignal& s, const unsigned char* record) {
    const float v = s.input ? record[s.offset] : record::wordAt(record, s.offset);
    float q = v;
    switch (s.kind) {
    case ValueKind::raw: break;
    case ValueKind::div10: q = v / 10.0f; break;
    case ValueKind::div100: q = v / 100.0f; break;
    case ValueKind::div1000: q = v / 1000.0f; break;
    case ValueKind::div10000: q = v / 10000.0f; break;
    }
    return static_cast<double>(q);
}

void writeAlarms(Json::Value& report, const AlarmWord& word, const unsigned char* record) {
    const bool active = record::wordAt(record, word.offset) != 0;
    for (const AlarmSignal& row : rowsOf(word)) {
        member(report, row.name) = Json::Value(active ? "告警" : "正常");
        member(member(report, kAlertArray), row.name) = Json::Value(active);
    }
}

}  // namespace

void genctl::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (lastUpdate_ == jsonTime_) return;
    // Set first: a rebuild that fails part-way is not tried again for the same cycle.
    jsonTime_ = lastUpdate_;

    const unsigned char* record = record::bytes(data_);
    const AlarmWord* word = alarmWords.begin();
    for (const ReportSignal& s : report::reportSignalTable) {
        for (; word != alarmWords.end() && word->offset < s.offset; ++word)
            writeAlarms(jsonData_, *word, record);
        Json::Value& m = member(jsonData_, report::keyOf(s));
        m = Json::Value(valueOf(s, record));
    }
    for (; word != alarmWords.end(); ++word) writeAlarms(jsonData_, *word, record);

    const ttime_t t = data_.updateTime;
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", unsigned{t.year},
                                unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                                unsigned{t.minute}, unsigned{t.second});
    member(jsonData_, kUpdateTime) = Json::Value(text, text + n);
}
