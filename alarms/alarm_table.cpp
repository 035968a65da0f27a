/*
 * Expands the alarm list into one row per signal at compile time, then folds neighbouring rows
 * with the same register into words that carry a record offset and a row range. The evaluation
 * walks the words and reaches their rows through that range, so rows of one register must stand
 * together in the list. Static assertions stop the build when the counts, the order or a block no
 * longer match.
 */
#include "alarms/alarm_table.h"

#include "device/genctl_data.h"

namespace {

// An entry expands to +1, so a list of three gives 0 +1 +1 +1 = 3.
constexpr int kDefinedRows = 0
#define GENCTL_ALARM(block, address, name) +1
#include "alarms/alarm_signals.def"
#undef GENCTL_ALARM
    ;
// Too few entries would otherwise still compile and leave empty rows at the end of the array.
static_assert(kDefinedRows == kAlarmRowCount, "alarm rows");

}  // namespace

constexpr std::array<AlarmSignal, kAlarmRowCount> alarmSignalTable = {{
#define GENCTL_ALARM(block, address, name) {std::string_view(name, sizeof(name) - 1), address, record::kBlock_##block},
#include "alarms/alarm_signals.def"
#undef GENCTL_ALARM
}};

namespace {

constexpr int wordCount() {
    int n = 0;
    for (int r = 0; r < kAlarmRowCount; ++r) {
        n += r == 0 || alarmSignalTable[r].address != alarmSignalTable[r - 1].address;
    }
    return n;
}
static_assert(wordCount() == kAlarmWordCount, "alarm words");

constexpr std::array<AlarmWord, kAlarmWordCount> makeWords() {
    std::array<AlarmWord, kAlarmWordCount> words{};
    int n = 0;
    for (int r = 0; r < kAlarmRowCount; ++r) {
        const AlarmSignal& row = alarmSignalTable[r];
        if (n == 0 || words[n - 1].address != row.address) {
            const record::Block& b = record::kBlocks[row.block];
            // A register is two bytes: the one 3 past the block's first address lies 6 bytes past
            // the block's offset. The row count starts at 0 because the opening row is counted
            // below like the others.
            words[n++] = {row.address, row.block,
                          static_cast<std::uint16_t>(b.offset + 2 * (row.address - b.address)),
                          static_cast<std::uint16_t>(r), 0};
        }
        ++words[n - 1].rowCount;
    }
    return words;
}

// Every word is an input register inside the block its rows name, the words rise, and
// each alarm block fits the evaluation's copy.
constexpr bool wordsAreSound(const std::array<AlarmWord, kAlarmWordCount>& words) {
    for (int w = 0; w < kAlarmWordCount; ++w) {
        const AlarmWord& word = words[w];
        const record::Block& b = record::kBlocks[word.block];
        if (b.function != 4 || word.address < b.address || word.address >= b.address + b.count)
            return false;
        if (b.bytes > kAlarmBlockMaxBytes) return false;
        // Strictly rising, so a register whose rows are split into two runs fails here too.
        if (w > 0 && words[w - 1].address >= word.address) return false;
        for (int r = word.firstRow; r < word.firstRow + word.rowCount; ++r) {
            if (alarmSignalTable[r].block != word.block) return false;
        }
    }
    return true;
}

}  // namespace

constexpr std::array<AlarmWord, kAlarmWordCount> alarmWords = makeWords();
static_assert(wordsAreSound(alarmWords), "alarm words lie in their blocks, in register order");
