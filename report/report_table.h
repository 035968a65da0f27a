// The data report's numeric entries: one row per member write, in write order.
#pragma once

#include <cstdint>
#include <string_view>

namespace report {

// How an entry's value is formed from its element.
enum class ValueKind : std::uint8_t { raw, div10, div100, div1000, div10000 };

// One numeric entry, 8 bytes. The keys share one text, so the table holds no pointers and
// the plug-in no load-time relocations for it.
struct ReportSignal {
    std::uint32_t keyStart : 24;  // into reportKeys
    std::uint32_t keyLength : 8;
    ValueKind kind;
    bool input;            // a discrete input's byte, else a native 16-bit register
    std::uint16_t offset;  // byte offset of the element in the record
};
static_assert(sizeof(ReportSignal) == 8, "a report row is 8 bytes");

// The table's rows, for range-for.
struct ReportRows {
    const ReportSignal* first;
    const ReportSignal* last;
    const ReportSignal* begin() const { return first; }
    const ReportSignal* end() const { return last; }
    int size() const { return static_cast<int>(last - first); }
};

extern const char reportKeys[];
extern const ReportRows reportSignalTable;

inline std::string_view keyOf(const ReportSignal& s) {
    return {reportKeys + s.keyStart, s.keyLength};
}

}  // namespace report
