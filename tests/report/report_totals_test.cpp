// The whole report: its totals, on the tables and on a rebuilt report, and every key
// written more than once with its writes in order.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_rig.h"
#include "table_writes.h"

namespace {

using reporttest::at;
using reporttest::ReportRig;
using reporttest::tableWrites;
using reporttest::Write;

// Tallies the writes that tableWrites() derives from the tables, so these totals need no rig and
// no rebuild. The figures depend on each other: a row added to a table moves the count of its
// kind, the sums of writes and, when its key is new, the count of distinct keys.
TEST(ReportTotals, OnTheTables) {
    std::map<std::string, int> kinds;
    std::map<std::string, int> timesWritten;
    std::set<std::string> alarmNames;
    int inputs = 0;
    for (const Write& w : tableWrites()) {
        ++kinds[w.kind];
        ++timesWritten[w.key];
        if (w.kind == "alarm") alarmNames.insert(w.key);
        // The comparison adds 1 for a write from a block with function 2 and 0 otherwise. Such
        // blocks hold one byte per element, the others two.
        inputs += record::kBlocks[w.block].function == 2;
    }
    // The raw count includes the function 2 elements, so 5811 splits into 267 of those and 5544
    // unscaled 16-bit registers.
    EXPECT_EQ(kinds["raw"], 5811);
    EXPECT_EQ(inputs, 267);
    EXPECT_EQ(kinds["raw"] - inputs, 5544);
    EXPECT_EQ(kinds["/10"], 132);
    EXPECT_EQ(kinds["/100"], 79);
    EXPECT_EQ(kinds["/1000"], 6);
    EXPECT_EQ(kinds["/10000"], 5);
    EXPECT_EQ(kinds["alarm"], 678);
    // The five numeric kinds add up to the table size: 5811 + 132 + 79 + 6 + 5 = 6033.
    // tableWrites() skips a row whose offset lies in no block, so the match also shows that no row
    // was dropped.
    EXPECT_EQ(report::reportSignalTable.size(), 6033);

    // Two writes for an alarm entry and one for the time.
    EXPECT_EQ(report::reportSignalTable.size() + 2 * kinds["alarm"] + 1, 7390);
    // 6033 numeric writes and 678 alarm writes make 6711, and the update time adds one. The second
    // write of an alarm entry goes below the top level and is left out here.
    const int topLevelWrites = static_cast<int>(tableWrites().size()) + 1;
    EXPECT_EQ(topLevelWrites, 6712);
    // This counts distinct keys, again with the time added. It has to come before the lookups by
    // name further down, because operator[] on the map inserts a missing key and would raise the
    // size.
    EXPECT_EQ(static_cast<int>(timesWritten.size()) + 1, 6555);
    // 678 alarm writes give 654 names, so 24 of them repeat a name that an earlier alarm write
    // already used.
    EXPECT_EQ(alarmNames.size(), 654u);

    // Turns the tally round: how many keys are written twice, three times and so on. Keys written
    // once are left out to keep the expected map short.
    std::map<int, int> repeats;  // times written -> keys
    for (const auto& [key, n] : timesWritten) {
        if (n > 1) ++repeats[n];
    }
    // Ties the totals together: the writes beyond the first are 136 * 1 + 2 * 2 + 1 * 17 = 157,
    // and 6711 writes less 157 leaves the 6554 distinct keys from the tables.
    EXPECT_EQ(repeats, (std::map<int, int>{{2, 136}, {3, 2}, {18, 1}}));
    EXPECT_EQ(timesWritten["为 BOOL 型保留"], 18);
    EXPECT_EQ(timesWritten["手动清除 ECU"], 3);
    EXPECT_EQ(timesWritten["数字调压板报警词请参阅DRH"], 3);

    // Counts keys that begin or end with a plain space. The spaces are part of the member name, so
    // trimming a name in the tables would rename a member and lower this count. A key with a space
    // at both ends counts once, and front() and back() need a non-empty key.
    int blanks = 0;
    for (const auto& [key, n] : timesWritten) {
        blanks += key.front() == ' ' || key.back() == ' ';
    }
    EXPECT_EQ(blanks, 52);
}

// Checks the same totals on a real report, where repeated keys have collapsed into one member
// each: 6554 keys from the tables, the update time and AlertArray make 6556.
TEST(ReportTotals, OnARebuiltReport) {
    ReportRig rig;
    rig.rebuildFor(at(16));
    // r is read again after the second rebuild, so the last two checks depend on it referring to
    // the rig's own report. Being const, its operator[] returns null for a missing name and does
    // not insert one, so the lookups cannot change the sizes under test.
    const Json::Value& r = rig.report();
    ASSERT_TRUE(r.isObject());
    EXPECT_EQ(r.size(), 6556u);
    int numbers = 0, texts = 0;
    for (const auto& name : r.getMemberNames()) {
        // These two members do not come from the table rows. The time is a string as well and
        // would make the text count 655.
        if (name == "AlertArray" || name == "更新时间") continue;
        // JsonCpp's isDouble() also accepts integer values, so this counts numbers of either
        // storage type.
        numbers += r[name].isDouble();
        texts += r[name].isString();
    }
    // 5900 and 654 add up to 6554, which leaves no table member that is null, boolean or nested.
    EXPECT_EQ(numbers, 5900);
    EXPECT_EQ(texts, 654);
    EXPECT_TRUE(r["更新时间"].isString());
    ASSERT_TRUE(r["AlertArray"].isObject());
    EXPECT_EQ(r["AlertArray"].size(), 654u);
    // Each alarm name must also be a text member at the top level. With 654 on both sides, the two
    // sets of names are then the same, and no alarm text has been overwritten by a later number.
    for (const auto& name : r["AlertArray"].getMemberNames()) {
        EXPECT_TRUE(r[name].isString()) << name;
    }
    // A later rebuild adds nothing.
    rig.rebuildFor(at(16, 0, 1));
    EXPECT_EQ(r.size(), 6556u);
    EXPECT_EQ(r["AlertArray"].size(), 654u);
}

// Every member ends with its last write, from a record whose registers all differ.
TEST(ReportTotals, EveryMemberFollowsItsLastWrite) {
    ReportRig rig;
    // The record is filled before the rebuild that reads it. With an all-zero record, two raw
    // writes of one key would both give 0, and a wrong order of writes would go unnoticed.
    reporttest::fillDistinct(rig.probe.data());
    rig.rebuildFor(at(17));
    for (const auto& [key, w] : reporttest::lastWrites()) {
        // The comparison is exact, so the report has to divide in float and then widen, as valueOf
        // does: a word of 123 under /10 gives the float nearest 12.3, about 12.3000002 as a
        // double. JsonCpp values of different types are unequal, so a number in place of an alarm
        // text fails too.
        EXPECT_EQ(rig.member(key), reporttest::valueOf(w, rig.probe.data())) << key;
        // Here w is the key's last write, so a key that starts as a number and ends as an alarm is
        // checked for its alert as well.
        if (w.kind == "alarm") {
            EXPECT_EQ(rig.alert(key), rig.member(key) == "告警") << key;
        }
    }
}

// The keys written more than once, in the order of their first writes: each write as
// block, first and last element (a range gives the keys one element each, in order), kind
// and how many times.
struct Writes {
    // Name looked up with blockIndex(); a misspelt one gives -1 and fails the comparison of
    // blocks.
    const char* block;
    // When both are equal, all keys of the group share that element. Otherwise key j takes first +
    // j, so last - first + 1 must equal the number of keys.
    int first, last;
    // Spelled as in Write::kind, since the two are compared as strings.
    const char* kind;
    // Consecutive writes of a key from the same element, as when several rows read one word: 8, 7
    // and 3 make the 18 writes of the key counted in OnTheTables.
    int times;
};
// A group of keys that follow one another in order of first write and share one pattern of writes.
struct Repeated {
    std::vector<std::string> keys;
    std::vector<Writes> writes;
    // Kind of the final write, which decides whether the member ends as a plain number, a scaled
    // one or an alarm text. A key written as /10 and then raw ends raw.
    const char* lastKind;
};
// The order of groups, and of keys within a group, is itself checked, so a new entry belongs where
// its first write falls. The groups hold 139 keys, matching 136 + 2 + 1 in the tally of repeats.
const Repeated kRepeated[] = {
        {{"GB 位置合闸", "MB 位置合闸（单机）"},
         {{"di_0", 0, 1, "raw", 1}, {"ir_927", 1018, 1018, "raw", 1}},
         "raw"},
        {{"市电故障 (单机)"},
         {{"di_3", 5, 5, "raw", 1}, {"ir_927", 1018, 1018, "raw", 1}},
         "raw"},
        {{"阻止模式", "手动模式", "半自动模式", "自动模式"},
         {{"di_3", 6, 9, "raw", 1}, {"ir_927", 1019, 1019, "raw", 1}},
         "raw"},
        {{"GB 位置分闸", "MB 位置分闸"},
         {{"di_3", 11, 12, "raw", 1}, {"ir_927", 1018, 1018, "raw", 1}},
         "raw"},
        {{"孤岛"},
         {{"di_3", 13, 13, "raw", 1}, {"ir_927", 1019, 1019, "raw", 1}},
         "raw"},
        {{"调峰", "固定功率"},
         {{"di_3", 15, 16, "raw", 1}, {"ir_927", 1019, 1019, "raw", 1}},
         "raw"},
        {{"功率管理"},
         {{"di_3", 19, 19, "raw", 1}, {"ir_927", 1019, 1019, "raw", 1}},
         "raw"},
        {{"蓄电池测试"},
         {{"di_3", 29, 29, "raw", 1}, {"ir_927", 1015, 1015, "alarm", 1}},
         "alarm"},
        {{"继电器 5"},
         {{"di_23025", 23025, 23025, "raw", 1}, {"ir_927", 1016, 1016, "raw", 1}},
         "raw"},
        {{"起动准备"},
         {{"di_23047", 23050, 23050, "raw", 1}, {"ir_927", 1017, 1017, "raw", 1}},
         "raw"},
        {{"发动机小时数"},
         {{"ir_592", 611, 611, "raw", 1}, {"ir_850", 909, 909, "raw", 1}},
         "raw"},
        {{"机油过滤器压差"},
         {{"ir_592", 612, 612, "/100", 1}, {"ir_850", 915, 915, "/100", 1}},
         "/100"},
        {{"Auxiliary_Analog_Info"},
         {{"ir_592", 634, 634, "raw", 1}, {"ir_592", 635, 635, "raw", 1}},
         "raw"},
        {{"发动机行程燃料"},
         {{"ir_592", 638, 638, "raw", 1}, {"ir_850", 902, 902, "raw", 1}},
         "raw"},
        {{"发动机燃料总用量"},
         {{"ir_592", 639, 639, "/10", 1}, {"ir_850", 904, 904, "raw", 1}},
         "raw"},
        {{"尿素液位（Scania 和 Isuzu）"},
         {{"ir_850", 860, 860, "/10", 1}, {"ir_26125", 26143, 26143, "raw", 1}},
         "raw"},
        {{"DPF 灯熄灭", "DPF 灯点亮（常亮）", "DPF 灯点亮（闪烁）", "DPF 主动再生未激活", "DPF 主动再生已激活", "需要 DPF 主动再生", "不需要 DPF 再生", "需要 DPF 最低级别再生"},
         {{"ir_850", 868, 868, "raw", 1}, {"ir_26224", 26296, 26296, "raw", 1}},
         "raw"},
        {{"需要 DPF 中等级别再生", "需要 DPF 最高级别再生", "DPF 再生未被抑制", "DPF 再生被抑制", "排气系统高温指示灯熄灭", "排气系统高温指示灯亮起"},
         {{"ir_850", 868, 868, "raw", 1}, {"ir_26224", 26297, 26297, "raw", 1}},
         "raw"},
        {{"运行后状态"},
         {{"ir_850", 868, 868, "raw", 1}, {"ir_26224", 26298, 26298, "raw", 1}},
         "raw"},
        {{"MTU 限灯熄灭", "MTU 限灯点亮（常亮）"},
         {{"ir_850", 869, 869, "raw", 1}, {"ir_26224", 26297, 26297, "raw", 1}},
         "raw"},
        {{"MTU 限灯点亮（1Hz 闪烁）", "DEF 低液位指示灯熄灭", "DEF 低液位指示灯点亮（常亮）", "DEF 低液位指示灯点亮（闪烁）", "Volvo Penta Scr 诱导未激活", "Volvo Penta Scr 诱导警告"},
         {{"ir_850", 869, 869, "raw", 1}, {"ir_26224", 26298, 26298, "raw", 1}},
         "raw"},
        {{"Volvo Penta Scr 降额已激活", "Volvo Penta 严重降额预警告", "Volvo Penta 严重降额", "Volvo Penta 温度越控降额", "Volvo Penta Scr 诱导原因正常", "Volvo Penta 试剂罐低液位", "Volvo Penta 试剂质量不良", "Volvo Penta 未定量添加试剂"},
         {{"ir_850", 869, 869, "raw", 1}, {"ir_26224", 26299, 26299, "raw", 1}},
         "raw"},
        {{"MTU TIER4 灯点亮（2Hz 闪烁）", "MTU 蜂鸣器灯熄灭", "MTU 蜂鸣器灯点亮（常亮）", "MTU 蜂鸣器灯点亮（1Hz 闪烁）", "MTU 蜂鸣器灯点亮（2Hz 闪烁）", "黄色报警灯熄灭", "黄色报警灯点亮", "红色报警灯熄灭"},
         {{"ir_850", 870, 870, "raw", 1}, {"ir_26224", 26300, 26300, "raw", 1}},
         "raw"},
        {{"红色报警灯点亮", "发动机保护系统关闭", "发动机超速测试", "发动机报警确认"},
         {{"ir_850", 870, 870, "raw", 1}, {"ir_26224", 26301, 26301, "raw", 1}},
         "raw"},
        {{"手动清除 ECU"},
         {{"ir_850", 870, 870, "raw", 1}, {"ir_26224", 26302, 26302, "raw", 2}},
         "raw"},
        {{"手动清除 EIDSS", "强制清除"},
         {{"ir_850", 870, 870, "raw", 1}, {"ir_26224", 26302, 26302, "raw", 1}},
         "raw"},
        {{"行程平均燃料消耗"},
         {{"ir_850", 900, 900, "raw", 1}, {"ir_850", 906, 906, "raw", 1}},
         "raw"},
        {{"Scania EMS 2 KWP2000 - 油压保护"},
         {{"ir_1026", 1026, 1026, "alarm", 2}},
         "alarm"},
        {{"CAN 1 离线 ID 10", "CAN 1 离线 ID 11", "CAN 1 离线 ID 12", "CAN 1 离线 ID 13", "CAN 1 离线 ID 14", "CAN 1 离线 ID 15"},
         {{"ir_1031", 1031, 1031, "alarm", 1}, {"ir_1031", 1040, 1040, "alarm", 1}},
         "alarm"},
        {{"CAN 1 离线 ID 16"},
         {{"ir_1031", 1032, 1032, "alarm", 1}, {"ir_1031", 1040, 1040, "alarm", 1}},
         "alarm"},
        {{"CAN 2 离线 ID 1", "CAN 2 离线 ID 2", "CAN 2 离线 ID 3", "CAN 2 离线 ID 4", "CAN 2 离线 ID 5", "CAN 2 离线 ID 6", "CAN 2 离线 ID 7", "CAN 2 离线 ID 8", "CAN 2 离线 ID 9", "CAN 2 离线 ID 10", "CAN 2 离线 ID 11", "CAN 2 离线 ID 12", "CAN 2 离线 ID 13", "CAN 2 离线 ID 14"},
         {{"ir_1031", 1032, 1032, "alarm", 1}, {"ir_1031", 1043, 1043, "alarm", 1}},
         "alarm"},
        {{"CAN 2 离线 ID 16", "CAN 2 离线 ID 15"},
         {{"ir_1031", 1033, 1033, "alarm", 1}, {"ir_1031", 1043, 1043, "alarm", 1}},
         "alarm"},
        {{"后处理 1 柴油氧化催化剂进气温度 (SPN 4765)"},
         {{"ir_1099", 1099, 1099, "raw", 1}, {"ir_26210", 26220, 26220, "raw", 1}},
         "raw"},
        {{"FMS 空气滤清器 1 压差（原始值，0.05kPa/位）"},
         {{"ir_1190", 1192, 1192, "raw", 1}, {"ir_26224", 26244, 26244, "raw", 1}},
         "raw"},
        {{"FMS 冷却液过滤器压差"},
         {{"ir_1190", 1193, 1193, "/100", 1}, {"ir_26224", 26245, 26245, "/100", 1}},
         "/100"},
        {{"FMS 空气滤清器 2 压差（原始值，0.05kPa/位）", "FMS 空气滤清器 3 压差（原始值，0.05kPa/位）", "FMS 空气滤清器 4 压差（原始值，0.05kPa/位）"},
         {{"ir_1190", 1195, 1197, "raw", 1}, {"ir_26224", 26249, 26251, "raw", 1}},
         "raw"},
        {{"发动机机油粘度（原始值，0.015625 mPa/s/位）"},
         {{"ir_1190", 1198, 1198, "raw", 1}, {"ir_26224", 26229, 26229, "raw", 1}},
         "raw"},
        {{"FMS 机油传感器诊断", "发动机燃油粘度（原始值，0.015625 mPa/s/位）"},
         {{"ir_1190", 1202, 1203, "raw", 1}, {"ir_26224", 26233, 26234, "raw", 1}},
         "raw"},
        {{"FMS 燃油传感器诊断", "FMS 第 1 阶段燃油压差高级分辨率（原始值，0.01kPa/位）", "FMS 第 2 阶段燃油压差高级分辨率（原始值，0.01kPa/位）", "FMS 润滑油压差扩展范围高级分辨率（原始值，0.02kPa/位）", "FMS 空气滤清器 5 压差（原始值，0.05kPa/位）", "FMS 空气滤清器 6 压差（原始值，0.05kPa/位）"},
         {{"ir_1190", 1207, 1212, "raw", 1}, {"ir_26224", 26238, 26243, "raw", 1}},
         "raw"},
        {{"数字调压板报警词请参阅DRH"},
         {{"ir_1363", 1366, 1366, "raw", 1}, {"ir_1363", 1367, 1367, "raw", 1}, {"ir_1363", 1368, 1368, "raw", 1}},
         "raw"},
        {{"有功功率ID 17", "有功功率ID 18", "有功功率ID 19", "有功功率ID 20"},
         {{"ir_1560", 1560, 1563, "raw", 1}, {"ir_1565", 1569, 1572, "raw", 1}},
         "raw"},
        {{"无功功率 ID 17", "无功功率 ID 18", "无功功率 ID 19", "无功功率 ID 20"},
         {{"ir_1565", 1565, 1568, "raw", 1}, {"ir_1565", 1585, 1588, "raw", 1}},
         "raw"},
        {{"主网(市电) OK，ID 17", "主网(市电) OK，ID 18", "主网(市电) OK，ID 19", "主网(市电) OK，ID 20"},
         {{"ir_1696", 1704, 1704, "raw", 1}, {"ir_1696", 1712, 1712, "raw", 1}},
         "raw"},
        {{"MB 位置合闸，ID 17", "MB 位置合闸，ID 18", "MB 位置合闸，ID 19", "MB 位置合闸，ID 20"},
         {{"ir_1696", 1710, 1710, "raw", 1}, {"ir_1696", 1715, 1715, "raw", 1}},
         "raw"},
        {{"MB 位置分闸，ID 17", "MB 位置分闸，ID 18", "MB 位置分闸，ID 19", "MB 位置分闸，ID 20"},
         {{"ir_1696", 1710, 1710, "raw", 1}, {"ir_1696", 1716, 1716, "raw", 1}},
         "raw"},
        {{"辅助_模拟_信息 (ADEC)"},
         {{"ir_26000", 26038, 26038, "raw", 1}, {"ir_26000", 26039, 26039, "raw", 1}},
         "raw"},
        {{"柴油颗粒过滤器指示灯命令 (SPN 3697)"},
         {{"ir_26000", 26054, 26054, "raw", 1}, {"ir_26900", 26903, 26903, "raw", 1}},
         "raw"},
        {{"排气系统高温指示灯命令 (SPN 3698)"},
         {{"ir_26000", 26058, 26058, "raw", 1}, {"ir_26900", 26903, 26903, "raw", 1}},
         "raw"},
        {{"后处理 2 柴油机尾气处理液定量添加器 1 绝对压力 (SPN 4387)"},
         {{"ir_26125", 26127, 26127, "/100", 1}, {"ir_26900", 26907, 26907, "raw", 1}},
         "raw"},
        {{"发动机需求-扭矩百分比 (SPN 2432)"},
         {{"ir_26125", 26161, 26161, "raw", 1}, {"ir_26900", 26910, 26910, "raw", 1}},
         "raw"},
        {{"后处理 1 柴油微粒过滤器烟尘负荷百分比 (SPN 3720)"},
         {{"ir_26224", 26258, 26258, "raw", 1}, {"ir_26900", 26916, 26916, "raw", 1}},
         "raw"},
        {{"Weichai 发动机油压"},
         {{"ir_26346", 26371, 26371, "raw", 1}, {"ir_26346", 26372, 26372, "raw", 1}},
         "raw"},
        {{"发动机冷却液液位 1 (SPN 111) 有效性"},
         {{"ir_26900", 26900, 26900, "raw", 1}, {"ir_26900", 26914, 26914, "raw", 1}},
         "raw"},
        {{"为 BOOL 型保留"},
         {{"ir_26900", 26918, 26918, "raw", 8}, {"ir_26900", 26919, 26919, "raw", 7}, {"ir_26921", 26922, 26922, "raw", 3}},
         "raw"},
        {{"Weichai 发动机机油压力有效性"},
         {{"ir_26921", 26922, 26922, "raw", 1}, {"ir_26921", 26923, 26923, "raw", 1}},
         "raw"},
};

// Works in two directions: the loop over kRepeated compares each listed key's writes, and the
// final comparison shows that the list has no repeated key missing, none extra and none out of
// place.
TEST(ReportTotals, KeysWrittenMoreThanOnce) {
    std::map<std::string, std::vector<Write>> byKey;
    std::vector<std::string> firstWrites;
    for (const Write& w : tableWrites()) {
        auto& list = byKey[w.key];
        // Must run before the push below, as an empty list is what marks a key's first write.
        if (list.empty()) firstWrites.push_back(w.key);
        list.push_back(w);
    }
    std::vector<std::string> expectedOrder;
    for (const Repeated& r : kRepeated) {
        for (std::size_t j = 0; j < r.keys.size(); ++j) {
            const std::string& key = r.keys[j];
            SCOPED_TRACE(key);
            expectedOrder.push_back(key);
            std::vector<Write> expected;
            for (const Writes& w : r.writes) {
                // For the range 1195 to 1197, the second key (j = 1) gets element 1196.
                const int element = w.first == w.last ? w.first : w.first + static_cast<int>(j);
                for (int t = 0; t < w.times; ++t) {
                    expected.push_back({key, reporttest::blockIndex(w.block), element, w.kind});
                }
            }
            // A key that no table writes gets an empty list here, which the size check then
            // reports.
            const auto& got = byKey[key];
            // Stops the test on a mismatch, because the loop indexes both lists together and
            // back() needs a non-empty list.
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].block, expected[i].block) << i;
                EXPECT_EQ(got[i].element, expected[i].element) << i;
                EXPECT_EQ(got[i].kind, expected[i].kind) << i;
            }
            EXPECT_EQ(got.back().kind, r.lastKind);
        }
    }
    // firstWrites names each key once, in table order, so filtering it keeps that order for the
    // comparison with kRepeated.
    std::vector<std::string> repeatedInOrder;
    for (const std::string& key : firstWrites) {
        if (byKey[key].size() > 1) repeatedInOrder.push_back(key);
    }
    EXPECT_EQ(repeatedInOrder, expectedOrder);
}

}  // namespace
