// The controller's alarm signals and the record words they stand on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int kAlarmRowCount = 678;
constexpr int kAlarmWordCount = 55;
// The largest record block that holds an alarm word (ir_927).
constexpr std::size_t kAlarmBlockMaxBytes = 196;

// One alarm signal: active when its whole alarm word is non-zero.
struct AlarmSignal {
    std::string_view name;  // byte for byte, the key of its alarm id in the settings
    std::uint16_t address;  // input register of its alarm word
    std::uint8_t block;     // index into record::kBlocks
};

// One alarm word with the consecutive rows of alarmSignalTable that stand on it.
struct AlarmWord {
    std::uint16_t address;   // input register
    std::uint8_t block;      // index into record::kBlocks
    std::uint16_t offset;    // byte offset of the word in the record
    std::uint16_t firstRow;  // index into alarmSignalTable
    std::uint16_t rowCount;
};

extern const std::array<AlarmSignal, kAlarmRowCount> alarmSignalTable;
// In table order, which is ascending register order and so record order.
extern const std::array<AlarmWord, kAlarmWordCount> alarmWords;

// The rows of one word, for range-for.
struct AlarmRows {
    const AlarmSignal* first;
    const AlarmSignal* last;
    const AlarmSignal* begin() const { return first; }
    const AlarmSignal* end() const { return last; }
};
inline AlarmRows rowsOf(const AlarmWord& word) {
    const AlarmSignal* first = alarmSignalTable.data() + word.firstRow;
    return {first, first + word.rowCount};
}
