// The writes of one rebuild as the report tables give them, for tests and fuzz targets to
// count and to check a report against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "alarms/alarm_table.h"
#include "device/genctl_data.h"
#include "report/report_table.h"

namespace reporttest {

using report::ReportSignal;
using report::ValueKind;

// One write of a rebuild as the tables give it.
struct Write {
    std::string key;
    int block;  // index into record::kBlocks
    int element;
    std::string kind;  // raw, /10, /100, /1000, /10000 or alarm
};

// The block that holds a byte offset of the record, or -1.
inline int blockAt(std::size_t offset) {
    for (int i = 0; i < record::kBlockCount; ++i) {
        const record::Block& b = record::kBlocks[i];
        if (offset >= b.offset && offset < std::size_t{b.offset} + b.bytes) return i;
    }
    return -1;
}

inline const char* kindName(ValueKind k) {
    switch (k) {
    case ValueKind::raw: return "raw";
    case ValueKind::div10: return "/10";
    case ValueKind::div100: return "/100";
    case ValueKind::div1000: return "/1000";
    case ValueKind::div10000: return "/10000";
    }
    return "?";
}

// The numeric rows and, at each alarm word's place in the record, its alarm rows.
inline const std::vector<Write>& tableWrites() {
    static const std::vector<Write> writes = [] {
        std::vector<Write> out;
        auto word = alarmWords.begin();
        auto alarms = [&out](const AlarmWord& w) {
            for (const AlarmSignal& row : rowsOf(w))
                out.push_back({std::string(row.name), w.block, w.address, "alarm"});
        };
        for (const ReportSignal& s : report::reportSignalTable) {
            for (; word != alarmWords.end() && word->offset < s.offset; ++word) alarms(*word);
            const int b = blockAt(s.offset);
            if (b < 0) continue;  // the table is checked to lie in the record when built
            const record::Block& block = record::kBlocks[b];
            const int element = block.address + static_cast<int>(s.offset - block.offset) /
                                                    (block.function == 2 ? 1 : 2);
            out.push_back({std::string(report::keyOf(s)), b, element, kindName(s.kind)});
        }
        for (; word != alarmWords.end(); ++word) alarms(*word);
        return out;
    }();
    return writes;
}

// What a write gives its member by the design's rules, from the record as it stands.
inline Json::Value valueOf(const Write& w, const genctl_Data_t& data) {
    const record::Block& b = record::kBlocks[w.block];
    const unsigned char* at = record::bytes(data) + b.offset;
    if (b.function == 2) return Json::Value(static_cast<double>(at[w.element - b.address]));
    const std::uint16_t v = record::wordAt(at, 2 * static_cast<std::size_t>(w.element - b.address));
    if (w.kind == "alarm") return Json::Value(v != 0 ? "告警" : "正常");
    const float divisor = w.kind == "raw"     ? 1.0f
                          : w.kind == "/10"   ? 10.0f
                          : w.kind == "/100"  ? 100.0f
                          : w.kind == "/1000" ? 1000.0f
                                              : 10000.0f;
    const float q = w.kind == "raw" ? static_cast<float>(v) : static_cast<float>(v) / divisor;
    return Json::Value(static_cast<double>(q));
}

// The last write of every key, which decides its member.
inline std::map<std::string, Write> lastWrites() {
    std::map<std::string, Write> last;
    for (const Write& w : tableWrites()) last.insert_or_assign(w.key, w);
    return last;
}

// The index of the block named `name`, or -1.
inline int blockIndex(const std::string& name) {
    for (int i = 0; i < record::kBlockCount; ++i) {
        if (name == record::kBlocks[i].name) return i;
    }
    return -1;
}

}  // namespace reporttest
