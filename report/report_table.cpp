#include "report/report_table.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "device/genctl_data.h"

namespace report {

// Every key once, in table order, without separators: a row finds its key by the
// lengths of the keys before it.
constexpr char reportKeys[] =
#define GENCTL_REPORT(block, address, kind, key) key
#define GENCTL_REPORT_ALARMS(block, address, rows)
#include "report/report_tables.def"
#undef GENCTL_REPORT
#undef GENCTL_REPORT_ALARMS
    ;

namespace {

struct Row {
    std::uint8_t block;  // index into record::kBlocks
    int address;
    ValueKind kind;
    std::size_t keyLength;
};

constexpr Row kRows[] = {
#define GENCTL_REPORT(block, address, kind, key) \
    {record::kBlock_##block, address, ValueKind::kind, sizeof(key) - 1},
#define GENCTL_REPORT_ALARMS(block, address, rows)
#include "report/report_tables.def"
#undef GENCTL_REPORT
#undef GENCTL_REPORT_ALARMS
};

struct AlarmRows {
    std::uint8_t block;
    int address;
    int rows;
};

constexpr AlarmRows kAlarmRows[] = {
#define GENCTL_REPORT(block, address, kind, key)
#define GENCTL_REPORT_ALARMS(block, address, rows) {record::kBlock_##block, address, rows},
#include "report/report_tables.def"
#undef GENCTL_REPORT
#undef GENCTL_REPORT_ALARMS
};

// The word of every row of the alarm table, which the report writes at the word's place.
constexpr int kAlarmTableWords[] = {
#define GENCTL_ALARM(block, address, name) address,
#include "alarms/alarm_signals.def"
#undef GENCTL_ALARM
};

constexpr std::size_t elementOffset(const record::Block& b, int address) {
    return b.offset + static_cast<std::size_t>(address - b.address) * (b.function == 2 ? 1 : 2);
}

constexpr bool inBlock(const record::Block& b, int address) {
    return address >= b.address && address < b.address + b.count;
}

// Each element lies in the block its row names, keys fit their start and length fields,
// discrete inputs are only ever raw, and the rows stand in record order.
constexpr bool rowsAreSound() {
    std::size_t keys = 0;
    std::size_t previous = 0;
    for (const Row& r : kRows) {
        const record::Block& b = record::kBlocks[r.block];
        if (!inBlock(b, r.address)) return false;
        if (r.keyLength == 0 || r.keyLength > 255) return false;
        if (b.function == 2 && r.kind != ValueKind::raw) return false;
        const std::size_t offset = elementOffset(b, r.address);
        if (offset < previous) return false;
        previous = offset;
        keys += r.keyLength;
    }
    return keys + 1 == sizeof reportKeys && keys < (std::size_t{1} << 24);
}
static_assert(rowsAreSound(), "report rows lie in their blocks, in record order");

// The alarm rows of the report tables are the alarm table's words in order, with as many
// rows each, and no numeric entry shares an element with an alarm word. Both lists stand
// in record order, so one pass over each does.
constexpr bool alarmRowsAgree() {
    int row = 0;
    std::size_t previous = 0;
    std::size_t numeric = 0;
    for (const AlarmRows& a : kAlarmRows) {
        const record::Block& b = record::kBlocks[a.block];
        if (b.function != 4 || !inBlock(b, a.address)) return false;
        const std::size_t offset = elementOffset(b, a.address);
        if (offset <= previous) return false;
        previous = offset;
        for (int i = 0; i < a.rows; ++i, ++row) {
            if (row >= static_cast<int>(std::size(kAlarmTableWords))) return false;
            if (kAlarmTableWords[row] != a.address) return false;
        }
        if (row < static_cast<int>(std::size(kAlarmTableWords)) && kAlarmTableWords[row] == a.address)
            return false;
        while (numeric < std::size(kRows) &&
               elementOffset(record::kBlocks[kRows[numeric].block], kRows[numeric].address) < offset)
            ++numeric;
        if (numeric < std::size(kRows) &&
            elementOffset(record::kBlocks[kRows[numeric].block], kRows[numeric].address) == offset)
            return false;
    }
    return row == static_cast<int>(std::size(kAlarmTableWords));
}
static_assert(alarmRowsAgree(), "report alarm rows are the alarm table's, word by word");

constexpr int kRowCount = static_cast<int>(std::size(kRows));

constexpr std::array<ReportSignal, kRowCount> makeTable() {
    std::array<ReportSignal, kRowCount> table{};
    std::uint32_t start = 0;
    for (int i = 0; i < kRowCount; ++i) {
        const Row& r = kRows[i];
        const record::Block& b = record::kBlocks[r.block];
        table[i] = {start, static_cast<std::uint32_t>(r.keyLength), r.kind, b.function == 2,
                    static_cast<std::uint16_t>(elementOffset(b, r.address))};
        start += static_cast<std::uint32_t>(r.keyLength);
    }
    return table;
}

constexpr std::array<ReportSignal, kRowCount> kTable = makeTable();

}  // namespace

constexpr ReportRows reportSignalTable{kTable.data(), kTable.data() + kTable.size()};

}  // namespace report
