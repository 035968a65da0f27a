/*
 * Compares the constant alarm table and its word list with figures written out by hand: repeated
 * names, the rows of each register word, the blocks and sections they fall into, and the exact
 * bytes of names. Rows count from 1 here, while alarmSignalTable is indexed from 0 and a word's
 * firstRow is the number of rows before it. The tests share no changing state, but one row added
 * or removed shifts the rows behind it and so upsets the expectations of several tests.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "alarm_rig.h"
#include "device/genctl_data.h"

namespace {

TEST(AlarmTable, RowsAndDistinctNames) {
    std::map<std::string, std::vector<int>> rowsByName;
    for (int r = 1; r <= kAlarmRowCount; ++r) rowsByName[nameOf(r)].push_back(r);
    EXPECT_EQ(alarmSignalTable.size(), 678u);
    // 678 rows less 24 repeats: the four names listed below, six from the CAN 1 loop and fourteen
    // from the CAN 2 loop.
    EXPECT_EQ(rowsByName.size(), 654u);

    std::map<std::string, std::vector<int>> doubles;
    for (const auto& [name, rows] : rowsByName) {
        ASSERT_LE(rows.size(), 2u) << name;
        if (rows.size() == 2) doubles[name] = rows;
    }
    std::map<std::string, std::vector<int>> expected{
        {"Scania EMS 2 KWP2000 - 油压保护", {281, 284}},
        {"CAN 1 离线 ID 16", {312, 393}},
        {"CAN 2 离线 ID 16", {327, 433}},
        {"CAN 2 离线 ID 15", {328, 432}},
    };
    for (int n = 10; n <= 15; ++n)
        expected["CAN 1 离线 ID " + std::to_string(n)] = {296 + n, 377 + n};
    // The formula stops at 14, rows 326 and 431, because IDs 15 and 16 stand in opposite order in
    // the two words and are listed singly above.
    for (int n = 1; n <= 14; ++n)
        expected["CAN 2 离线 ID " + std::to_string(n)] = {312 + n, 417 + n};
    EXPECT_EQ(doubles, expected);
}

// Words as the table sections list them: register, first row, last row.
struct WordRows {
    int address, first, last;
};
// Row ranges join without gap or overlap from 1 to 678, while register addresses skip those
// without alarm rows.
const WordRows kWordRows[] = {
    {1000, 1, 15}, {1001, 16, 31}, {1002, 32, 47}, {1003, 48, 63}, {1004, 64, 76},
    {1005, 77, 88}, {1006, 89, 91}, {1007, 92, 103}, {1008, 104, 116}, {1009, 117, 130},
    {1010, 131, 137}, {1011, 138, 153}, {1012, 154, 165}, {1013, 166, 181}, {1014, 182, 187},
    {1015, 188, 201}, {1020, 202, 215}, {1021, 216, 221}, {1022, 222, 237}, {1023, 238, 253},
    {1024, 254, 269}, {1026, 270, 285}, {1027, 286, 301}, {1028, 302, 305}, {1031, 306, 311},
    {1032, 312, 326}, {1033, 327, 329}, {1034, 330, 344}, {1035, 345, 345}, {1036, 346, 356},
    {1037, 357, 361}, {1038, 362, 377}, {1040, 378, 393}, {1041, 394, 409}, {1042, 410, 417},
    {1043, 418, 433}, {1044, 434, 449}, {1045, 450, 457}, {1046, 458, 469}, {1053, 470, 485},
    {1054, 486, 493}, {1056, 494, 497}, {1057, 498, 506}, {1063, 507, 520}, {1074, 521, 526},
    {1130, 527, 542}, {1131, 543, 558}, {1132, 559, 574}, {1133, 575, 590}, {1134, 591, 606},
    {1135, 607, 622}, {1727, 623, 638}, {1728, 639, 646}, {1882, 647, 662}, {1883, 663, 678},
};

TEST(AlarmTable, WordsAndTheirRows) {
    ASSERT_EQ(std::size(kWordRows), alarmWords.size());
    for (std::size_t w = 0; w < alarmWords.size(); ++w) {
        const AlarmWord& word = alarmWords[w];
        SCOPED_TRACE(word.address);
        EXPECT_EQ(word.address, kWordRows[w].address);
        EXPECT_EQ(word.firstRow + 1, kWordRows[w].first);
        EXPECT_EQ(word.firstRow + word.rowCount, kWordRows[w].last);
        EXPECT_GE(word.rowCount, 1);
        EXPECT_LE(word.rowCount, 16);
        for (const AlarmSignal& row : rowsOf(word)) {
            EXPECT_EQ(row.address, word.address);
            EXPECT_EQ(row.block, word.block);
        }
        // The word is the register of its block at the record's own layout.
        const record::Block& b = record::kBlocks[word.block];
        EXPECT_EQ(b.function, 4);
        EXPECT_EQ(record::findBlock(4, b.address), word.block);
        // Offsets are in bytes and a register takes two: a word three registers into its block
        // lies six bytes past the block's offset.
        EXPECT_EQ(word.offset, b.offset + 2 * (word.address - b.address));
        EXPECT_LT(word.address, b.address + b.count);
        EXPECT_LE(b.bytes, kAlarmBlockMaxBytes);
    }
}

TEST(AlarmTable, BlocksAndSections) {
    struct Span {
        const char* block;
        int firstRow, lastRow, words;
    };
    const Span blocks[] = {
        {"ir_927", 1, 269, 21},    {"ir_1026", 270, 305, 3}, {"ir_1031", 306, 469, 15},
        {"ir_1050", 470, 493, 2},  {"ir_1056", 494, 520, 3}, {"ir_1068", 521, 526, 1},
        {"ir_1130", 527, 622, 6},  {"ir_1727", 623, 646, 2}, {"ir_1882", 647, 678, 2},
    };
    std::vector<std::string> seen;
    for (const AlarmWord& w : alarmWords) {
        const std::string name = record::kBlocks[w.block].name;
        // A name is added only when the block changes, so a block whose words are not adjacent
        // would turn up twice and break the count.
        if (seen.empty() || seen.back() != name) seen.push_back(name);
    }
    ASSERT_EQ(seen.size(), std::size(blocks));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i]);
        EXPECT_EQ(seen[i], blocks[i].block);
        int first = 0, last = 0, words = 0;
        for (const AlarmWord& w : alarmWords) {
            if (record::kBlocks[w.block].name != seen[i]) continue;
            if (!words++) first = w.firstRow + 1;
            last = w.firstRow + w.rowCount;
        }
        EXPECT_EQ(first, blocks[i].firstRow);
        EXPECT_EQ(last, blocks[i].lastRow);
        EXPECT_EQ(words, blocks[i].words);
    }

    // The table's sections: registers first to last carry exactly rows first to last.
    struct Section {
        int firstRegister, lastRegister, firstRow, lastRow;
    };
    const Section sections[] = {{1000, 1009, 1, 130},
                                {1010, 1024, 131, 269},
                                {1026, 1040, 270, 393},
                                {1041, 1074, 394, 526},
                                {1130, 1883, 527, 678}};
    for (const Section& s : sections) {
        SCOPED_TRACE(s.firstRegister);
        for (int r = 1; r <= kAlarmRowCount; ++r) {
            const int a = alarmSignalTable[r - 1].address;
            // Both sides must agree, so a row outside its section fails as surely as a foreign row
            // inside it. Row 131, at register 1010, is false on both sides for the first section
            // and true for the second.
            EXPECT_EQ(a >= s.firstRegister && a <= s.lastRegister,
                      r >= s.firstRow && r <= s.lastRow)
                << r;
        }
    }
}

bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        // Where char is signed, a byte such as 0xEF would be negative and pass for ASCII.
        const unsigned char c = s[i];
        // The leading bits give the sequence length: 0xEF >> 4 is 14, so three bytes; a
        // continuation byte in lead position gives 0 and fails.
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked first, so a name cut inside a character is rejected before the
        // bytes past its end are read.
        if (n == 0 || i + n > s.size()) return false;
        for (int k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

TEST(AlarmTable, NamesAreCleanUtf8) {
    for (int r = 1; r <= kAlarmRowCount; ++r) {
        const std::string n = nameOf(r);
        SCOPED_TRACE(r);
        // Lengths are in bytes, not characters; "Ut< 1" in row 72 is right at the lower bound.
        EXPECT_GE(n.size(), 5u);
        EXPECT_LE(n.size(), 63u);
        EXPECT_NE(n.front(), ' ');
        EXPECT_NE(n.back(), ' ');
        EXPECT_EQ(n.find('\0'), std::string::npos);
        EXPECT_TRUE(validUtf8(n)) << n;
    }
}

// Names whose bytes are easy to lose: mixed brackets, blanks, full-width punctuation.
TEST(AlarmTable, NamesByteForByte) {
    // Row 46 opens with an ASCII bracket and closes with a full-width one, row 506 the other way
    // round; making them match would break the lookup by name.
    const std::pair<int, const char*> names[] = {
        {1, "机组逆功1"},
        {8, "机组低电压过电流（G Iv>）"},
        {11, "发电机过电压 1"},
        {36, "df/dt (ROCOF) 频率突变"},
        {46, "机组欠励(逆无功或环流大）"},
        {67, "欠电压及低无功保护1（U and Q< 1）"},
        {71, "Ut< 1 监测激活"},
        {72, "Ut< 1"},
        {76, "随发电机功率变化的无功功率输出 (G P dep. Q>)"},
        {137, "数字量报警输入 118（急停）"},
        {205, "超速"},
        {254, "ECU 报警位 1"},
        {330, "外部MODBUS通信出错\xEF\xBC\x8C" "CAN ID 1"},
        {377, "外部数字输入 16/CIO 116 编号 1 数字输入 26"},
        {378, "CAN 1 离线 ID 1"},
        {494, "DAVR通信失败"},
        {495, "DAVR 报警"},
        {498, "故障类别：阻止起动+ 断路器合闸"},
        {501, "故障类别：GB跳闸+停机时冷机"},
        {506, "故障类别：受控停机（解列+ 冷却停机)"},
        {568, "CIO 116-2 数字量输入 20"},
        {583, "CIO 116-3 数字量输入 19"},
        {646, "外部MODBUS通信出错，CAN ID 40"},
        {678, "CIO 308-5 模拟量输入 29.2"},
    };
    for (const auto& [row, name] : names) EXPECT_EQ(nameOf(row), name) << row;
}

// Rows 623 to 646, the external Modbus errors of CAN IDs 17 to 40: the comma before
// "CAN ID" is the full-width one (EF BC 8C), in every row.
TEST(AlarmTable, ExternalModbusErrorsHoldTheFullWidthComma) {
    for (int row = 623; row <= 646; ++row) {
        // The literal is split after \x8C because a hex escape would take the C of "CAN" as a
        // further digit. Row 623 gives ID 17.
        EXPECT_EQ(nameOf(row),
                  "外部MODBUS通信出错\xEF\xBC\x8C" "CAN ID " + std::to_string(row - 606))
            << row;
    }
}

}  // namespace
