// The report tables against the counts and the cases of the design, and the rebuilt
// report against its tables.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "report/report_table.h"
#include "report_rig.h"
#include "table_writes.h"

namespace {

using report::ReportSignal;
using reporttest::blockIndex;
using reporttest::tableWrites;
using reporttest::Write;
using reporttest::at;
using reporttest::Element;
using reporttest::ReportRig;

// What the design states of each report table, by the blocks it covers.
struct TableCounts {
    const char* what;
    // The range is half open: firstBlock belongs to the table, nextBlock is where the following
    // one starts.
    const char* firstBlock;
    const char* nextBlock;  // null: to the end of the record
    // These count writes, not keys. A key written by two registers adds two here but one to
    // distinctKeys: power management has 658 + 24 = 682 writes on 662 keys.
    int raw, div10, div100, div1000, div10000;
    int alarmRows;
    int distinctKeys;  // top level, alarm names included
    int newKeys;       // of those, the ones no earlier table writes
};
// Each row starts at the block where the row before it ends, so a block moved from one table to
// another changes the counts of both. Rows need to stay in record order for newKeys to mean what
// it says. That column adds up to 6554, so a key added here also changes the report size that the
// poll test expects.
const TableCounts kTables[] = {
    {"discrete inputs", "di_0", "hr_58000", 267, 0, 0, 0, 0, 0, 267, 267},
    // Six keys written twice within the table.
    {"clock and measurements", "hr_58000", "ir_927", 293, 33, 26, 1, 0, 0, 347, 347},
    // 178 numeric keys and 502 alarm names; sixteen keys the discrete inputs wrote.
    {"engine values, alarm and status words", "ir_927", "ir_1085", 141, 33, 4, 0, 0, 526, 680,
     664},
    {"controller states, module alarms, logic outputs", "ir_1085", "ir_1363", 481, 2, 4, 2, 2,
     96, 587, 587},
    {"trouble codes and plant totals", "ir_1363", "ir_1510", 94, 0, 0, 0, 0, 0, 92, 92},
    // 638 numeric keys and 24 alarm names.
    {"power management units, breakers, busbars", "ir_1510", "ir_1743", 658, 0, 0, 0, 0, 24,
     662, 662},
    {"unit states, load groups, module inputs", "ir_1743", "ir_26000", 838, 0, 0, 0, 0, 32, 870,
     870},
    {"engine data", "ir_26000", "ir_26900", 561, 64, 45, 3, 2, 0, 672, 610},
    {"engine data validity", "ir_26900", "ir_40000", 446, 0, 0, 0, 1, 0, 428, 423},
    {"genset presence, states, versions, rated power", "ir_40000", "ir_40504", 1016, 0, 0, 0, 0,
     0, 1016, 1016},
    {"genset power, priority, mode, state", "ir_40504", nullptr, 1016, 0, 0, 0, 0, 0, 1016, 1016},
};

TEST(ReportTables, CountsOfEachTable) {
    for (const TableCounts& t : kTables) {
        SCOPED_TRACE(t.what);
        const int first = blockIndex(t.firstBlock);
        // Null stands for the block count, one past the last index, so the last table is open to
        // the end of the record.
        const int next = t.nextBlock ? blockIndex(t.nextBlock) : record::kBlockCount;
        // A negative index has to stop the test here. As first it would pull all the blocks before
        // next into the count and leave the earlier keys empty; as next it would count nothing.
        ASSERT_GE(first, 0);
        ASSERT_GE(next, 0);
        // Looking up a kind that was never written gives 0, so a table without, say, /1000 values
        // needs no special case below.
        std::map<std::string, int> kinds;
        std::set<std::string> keys, earlier;
        int writes = 0;
        for (const Write& w : tableWrites()) {
            // Keys of preceding tables are gathered before the range check drops their writes. The
            // choice rests on the block index alone, so the order in which the writes are listed
            // doesn't matter.
            if (w.block < first) earlier.insert(w.key);
            if (w.block < first || w.block >= next) continue;
            ++kinds[w.kind];
            keys.insert(w.key);
            ++writes;
        }
        int fresh = 0;
        // A key counts as new only if no earlier block writes it. Engine data has 672 distinct
        // keys and 610 new ones, so 62 of its keys replace a value that an earlier table has
        // already put in the report.
        for (const std::string& k : keys) fresh += earlier.count(k) == 0;
        EXPECT_EQ(fresh, t.newKeys);
        EXPECT_EQ(kinds["raw"], t.raw);
        EXPECT_EQ(kinds["/10"], t.div10);
        EXPECT_EQ(kinds["/100"], t.div100);
        EXPECT_EQ(kinds["/1000"], t.div1000);
        EXPECT_EQ(kinds["/10000"], t.div10000);
        EXPECT_EQ(kinds["alarm"], t.alarmRows);
        // The checks above look only at the kinds they name. A write of some other kind would pass
        // them all, but it makes the total too large here.
        EXPECT_EQ(writes, t.raw + t.div10 + t.div100 + t.div1000 + t.div10000 + t.alarmRows);
        EXPECT_EQ(static_cast<int>(keys.size()), t.distinctKeys);
    }
}

// Well-formed UTF-8: shortest forms, no surrogates, nothing past U+10FFFF, no NUL.
bool validUtf8(const std::string& s) {
    // The empty string is well-formed UTF-8, but it is refused here because it can't serve as a
    // key.
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The number of bytes that follow, taken from the lead byte's top bits: 0xxxxxxx none,
        // 110xxxxx one, 1110xxxx two, 11110xxx three. A continuation byte in the lead position, or
        // 0xf8 and above, gives -1.
        const int more = c < 0x80 ? 0 : c >> 5 == 6 ? 1 : c >> 4 == 14 ? 2 : c >> 3 == 30 ? 3 : -1;
        // The test for more < 0 must come before the sum, where -1 would be converted to unsigned.
        // A sequence fits if its last index, i + more, is below the size: "\xe5\xb8" has more = 2
        // and size 2, so it is cut short. The extra 1 for a single byte changes nothing, as i is
        // already inside the string.
        if (c == 0 || more < 0 || i + more >= s.size() + (more == 0 ? 1 : 0)) return false;
        // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for one, two or three
        // following bytes.
        unsigned cp = more == 0 ? c : c & (0x3fu >> more);
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            // Following bytes must look like 10xxxxxx; each adds six bits to the code point.
            if (d >> 6 != 2) return false;
            cp = cp << 6 | (d & 0x3fu);
        }
        // The smallest code point that needs each length, indexed by more. "\xc0\x80" decodes to
        // 0, below the 0x80 for two bytes, so it is overlong. "\xed\xa0\x80" decodes to 0xd800,
        // the first surrogate.
        const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

TEST(ReportTables, KeysAreUtf8AndNotTheBuildersOwn) {
    EXPECT_TRUE(validUtf8("市电（主网）同步禁止    "));
    EXPECT_FALSE(validUtf8("\xe5\xb8"));      // cut short
    EXPECT_FALSE(validUtf8("\xc0\x80"));      // overlong
    EXPECT_FALSE(validUtf8("\xed\xa0\x80"));  // surrogate
    for (const ReportSignal& s : report::reportSignalTable) {
        const std::string key(report::keyOf(s));
        EXPECT_TRUE(validUtf8(key)) << key;
        // The report puts these two members beside the table's keys at the top level, so a row
        // with either name would clash with them.
        EXPECT_NE(key, "AlertArray");
        EXPECT_NE(key, "更新时间");
    }
}

// The cases the design calls out for each table, from a zero record with only the given
// elements set.
TEST(ReportTables, CasesOfTheDesign) {
    struct Expect {
        const char* key;
        Json::Value value;  // null: the report has no such member
    };
    struct Case {
        const char* what;
        // The list doesn't own its elements. They live as long as the cases array, so a Case
        // copied out of this function would refer to dead storage.
        std::initializer_list<Element> set;
        std::vector<Expect> expect;
        // The number should be one that no unrelated member holds. Zero would be useless, since a
        // record that is otherwise zero fills the report with it.
        double tally = 0;     // with tallied > 0: how many top-level members hold this number
        int tallied = 0;
    };
    const Json::Value none;
    // Blocks are written in record order and a later write to the same key replaces the earlier
    // one. With input 0 at 1 and register 1018 at 5, GB 位置合闸 ends at 5.0; with 1018 left at zero
    // it ends at 0.0, although the input is set. Scaled values are spelled as the double nearest
    // to the float quotient: 1234 / 1000 is 1.2339999675750732, not 1.234.
    const Case cases[] = {
        {"inputs are reals", {{2, 3, 1}}, {{"正在运行", 1.0}, {"发电机电压/频率OK", 0.0}}},
        {"input numbers do not follow the addresses",
         {{2, 22500, 1}, {2, 22541, 1}, {2, 22591, 1}},
         {{"数字量输入 97", 1.0}, {"数字量输入 23", 1.0}, {"数字量输入 108", 1.0},
          {"数字量输入 96", 0.0}}},
        {"blanks belong to the key", {{2, 53, 1}, {2, 54, 1}},
         {{"市电（主网）同步禁止    ", 1.0}, {"任一市电（主网）同步禁止  ", 1.0},
          {"市电（主网）同步禁止", none}, {"任一市电（主网）同步禁止", none}}},
        {"breaker inputs end with register 1018", {{2, 0, 1}, {2, 11, 1}, {4, 1018, 5}},
         {{"GB 位置合闸", 5.0}, {"MB 位置合闸（单机）", 5.0}, {"GB 位置分闸", 5.0},
          {"市电故障 (单机)", 5.0}, {"烘干模式", 5.0}}},
        {"discrete input 0 set, register 1018 zero", {{2, 0, 1}}, {{"GB 位置合闸", 0.0}}},
        {"modes end with register 1019, relay 5 with 1016, start preparation with 1017",
         {{2, 6, 1}, {2, 19, 1}, {2, 23025, 1}, {2, 23050, 1}, {4, 1019, 3}, {4, 1016, 4},
          {4, 1017, 6}},
         {{"阻止模式", 3.0}, {"功率管理", 3.0}, {"继电器 5", 4.0}, {"起动准备", 6.0}}},
        {"battery test ends as alarm text", {{2, 29, 1}, {4, 1015, 2}},
         {{"蓄电池测试", "告警"}}},
        {"battery test ends as alarm text, word zero", {{2, 29, 1}}, {{"蓄电池测试", "正常"}}},
        {"measurements", {{4, 507, 5000}, {4, 510, 1200}, {4, 538, 95}, {4, 625, 1234}},
         {{"发电机频率L1", 50.0}, {"发电机电压相角 L1-L2", 120.0}, {"发电机PF", 0.949999988079071},
          {"空气过滤器压差", 1.2339999675750732}}},
        {"later registers of the same key",
         {{4, 639, 5000}, {4, 904, 1234}, {4, 634, 1}, {4, 635, 2}, {4, 611, 3}, {4, 909, 4}},
         {{"发动机燃料总用量", 1234.0}, {"Auxiliary_Analog_Info", 2.0}, {"发动机小时数", 4.0}}},
        {"a register without entry changes nothing", {{4, 529, 77}}, {}},
        {"the 870 lamp key of its own", {{4, 870, 9}}, {{"MTU 限灯点亮（2Hz 闪烁）", 9.0}}},
        {"keys ending in one blank", {{4, 660, 1}, {4, 871, 2}},
         {{"外部模拟量输入 1/CIO 308 编号 1。输入点8 [可配置] ", 1.0},
          {"外部模拟量输入 1/CIO 308 编号 1。输入点8 [可配置]", none},
          {"后处理 1 柴油机尾气处理液平均消耗量 ", 2.0}, {"后处理 1 柴油机尾气处理液平均消耗量", none}}},
        {"status words", {{4, 1051, 257}, {4, 1071, 65535}},
         {{"虚拟事件 1-16", 257.0}, {"MTU 发动机控制器错误代码", 65535.0}}},
        {"exhaust port and fuel pressure", {{4, 947, 2301}, {4, 967, 12345}},
         {{"排气端口温度 01 EPT1", 230.10000610351562}, {"发动机过滤燃油输送压力", 123.44999694824219}}},
        {"keys ending in a blank", {},
         {{"后处理 1 SCR 催化剂出气温度 ", 0.0}, {"后处理 2 出口 NOx ", 0.0},
          {"后处理 1 SCR 催化剂出气温度", none}, {"后处理 2 出口 NOx", none}}},
        {"CAN 1 ID 10 follows register 1040", {{4, 1031, 1}},
         {{"CAN 1 离线 ID 10", "正常"}}},
        {"logic outputs", {{4, 1150, 1}, {4, 1175, 65535}},
         {{"M-Logic 输出评估第 1 行", 1.0}, {"M-Logic 输出评估第 16 行", 1.0},
          {"M-Logic 输出评估 AOP2_4 中继 1", 65535.0}, {"M-Logic 输出评估 AOP2_5 中继 3", 65535.0}}},
        {"health channels and module outputs", {{4, 1213, 1024}, {4, 1136, 3}},
         {{"FMS 健康状况 1 通道 1", 1024.0}, {"FMS 健康状况 1 通道 10", 1024.0},
          {"FMS 健康状况 2 VDC 输出状态", 1024.0}, {"CIO 208-3 数字量输出 9", 3.0},
          {"CIO 208-3 数字量输出 27", 3.0}}},
        {"oil values", {{4, 1199, 8500}, {4, 1200, 2345}, {4, 1201, 905}, {4, 1190, 65535}},
         {{"发动机机油密度", 0.85000002384185791}, {"发动机机油相对介电系数（高分辨率）", 2.3450000286102295},
          {"发动机机油温度 1", 90.5}, {"FMS 机油过滤器压差（扩展范围）", 655.3499755859375}}},
        {"a resolution in the key is not applied", {{4, 1192, 7}, {4, 26244, 40}},
         {{"FMS 空气滤清器 1 压差（原始值，0.05kPa/位）", 40.0}}},
        {"engine data writes again", {{4, 1193, 500}, {4, 860, 30}, {4, 26143, 4}},
         {{"FMS 冷却液过滤器压差", 0.0}, {"尿素液位（Scania 和 Isuzu）", 4.0}}},
        {"distinct members that look alike", {{4, 1086, 1}, {4, 1199, 2}, {4, 1191, 3}, {4, 1194, 4}},
         {{"湿度降额百分比", 1.0}, {"湿度降额百分比 (Perkins/CAT)", 0.0}, {"发动机机油密度", 0.00019999999494757503},
          {"发动机机油密度 (SPN 5056)", 0.0}, {"FMS 机油过滤器压差", 0.029999999329447746},
          {"FMS 机油过滤器差压", 0.0}, {"FMS 燃油与水分离器（第 1 阶段燃油）", 0.039999999105930328},
          {"FMS 燃油与水分离器", 0.0}}},
        {"module input alarms", {{4, 1130, 32768}},
         {{"CIO 308-2 模拟量输入 8.1", "告警"}, {"CIO 308-2 模拟量输入 29.2", "告警"},
          {"CIO 308-3 模拟量输入 8.1", "正常"}}},
        {"DM lists", {{4, 1370, 1234}, {4, 1380, 5}, {4, 1411, 6}, {4, 1410, 7}},
         {{"激活的诊断代码 (DM1/SPN)：低位字 #1", 1234.0}, {"激活的诊断代码 (DM1/SPN)：高位字 #1", 5.0},
          {"激活的诊断代码 (DM2/SPN)：低位字 #1", 0.0}, {"激活的故障模式标识符 (DM1/FMI)：  #10", 6.0},
          {"激活的故障模式标识符 (DM1/FMI)：   #9", 7.0}, {"激活的故障模式标识符 (DM1/FMI)：   #10", none}}},
        {"regulator alarm words end with 1368", {{4, 1366, 7}, {4, 1367, 9}},
         {{"数字调压板报警词请参阅DRH", 0.0}}},
        {"regulator alarm words end with 1368, set", {{4, 1368, 4}},
         {{"数字调压板报警词请参阅DRH", 4.0}}},
        {"plant totals are unsigned", {{4, 1364, 99}, {4, 1505, 65535}},
         {{"应用中的发电机组数量", 65535.0}}},
        {"a state register gives each ID the whole value", {{4, 1701, 5}},
         {{"GB 位置合闸 ID 1", 5.0}, {"GB 位置合闸 ID 16", 5.0}}, 5.0, 16},
        {"group states are unsigned", {{4, 1700, 65535}}, {}, 65535.0, 12},
        {"powers of IDs 17 to 20 end with their second register", {{4, 1560, 100}, {4, 1569, 250}},
         {{"有功功率ID 17", 250.0}}},
        {"single mains OK and IDs 17 to 20", {{4, 1704, 1}},
         {{"主网(市电) OK, 单一主网(市电)", 1.0}, {"主网(市电) OK，ID 17", 0.0},
          {"主网(市电) OK，ID 20", 0.0}}},
        {"keys that look alike", {{4, 1706, 1}, {4, 1713, 2}},
         {{"主网(市电)不在半自动, 单一主网(市电)", 1.0}, {"主网（市电）不在半自动，ID 17", 1.0},
          {"主网(市电)不在半自动 17", 2.0}, {"有功功率ID 1", 0.0}, {"额定功率 ID 1", 0.0},
          {"无功功率 ID 1", 0.0}}},
        {"communication alarms of IDs 17 to 32 and 33 to 40", {{4, 1727, 1}},
         {{"外部MODBUS通信出错，CAN ID 17", "告警"}, {"外部MODBUS通信出错，CAN ID 32", "告警"},
          {"外部MODBUS通信出错，CAN ID 33", "正常"}, {"外部MODBUS通信出错，CAN ID 40", "正常"}}},
        {"backup present", {{4, 1743, 5}, {4, 1745, 3}},
         {{"冗余备份存在 ID1", 5.0}, {"冗余备份存在 ID16", 5.0}, {"冗余备份存在 ID33", 3.0},
          {"冗余备份存在 ID40", 3.0}, {"冗余备份存在 ID17", 0.0}}, 3.0, 8},
        {"solar states of IDs 33 to 40 and 25 to 32", {{4, 1771, 65535}},
         {{"太阳能正在运行 / LG断路器之一闭合，ID 33", 65535.0},
          {"太阳能正在运行 / LG断路器之一闭合，ID 25", 65535.0},
          {"太阳能正在运行 / LG断路器之一闭合，ID 24", none}}, 65535.0, 16},
        {"drying mode", {{4, 1749, 1}},
         {{"烘干模式在 ID16 上处于激活状态", 1.0}, {"烘干模式在 ID17 上处于激活状态", 0.0},
          {"烘干模式在 ID33 上处于激活状态", none}}},
        {"tie breaker closed", {{4, 1760, 1}},
         {{"TB 位置合闸，ID 1", 1.0}, {"TB 位置合闸，ID 16", 1.0}, {"TB 位置合闸，ID 17", 0.0}}},
        {"module analogue alarms", {{4, 1882, 2}},
         {{"CIO 308-4 模拟量输入 8.1", "告警"}, {"CIO 308-4 模拟量输入 29.2", "告警"},
          {"CIO 308-5 模拟量输入 8.1", "正常"}, {"CIO 308-5 模拟量输入 29.2", "正常"}}},
        {"blanks at both ends", {{4, 1900, 6}, {4, 1892, 7}},
         {{" 通用 PID 1 优先输入 ", 6.0}, {"通用 PID 1 优先输入", none},
          {"CIO 308 编号 5。输入点 8 [可配置] ", 7.0}, {"CIO 308 编号 5。输入点8 [可配置]", none},
          {"CIO 308 编号 5。输入点 8 [可配置]", none}}},
        {"engine data scaled", {{4, 26002, 412}, {4, 26029, 25}, {4, 26059, 25}, {4, 26230, 65535},
                                {4, 26000, 65535}},
         {{"发动机油压 (SPN 100)", 4.119999885559082},
          {"发动机空气过滤器 1 压差 (SPN 107)", 0.02500000037252903},
          {"发动机空气过滤器 2 压差 (SPN 2809)", 0.25},
          {"发动机机油密度 (SPN 5056)", 6.553500175476074}, {"发动机转速 (SPN 190)", 65535.0}}},
        {"lamp registers end with the engine data's", {{4, 868, 1}, {4, 869, 2}, {4, 870, 3},
                                                       {4, 26296, 5}},
         {{"DPF 灯熄灭", 5.0}, {"MTU 限灯熄灭", 0.0}, {"MTU 限灯点亮（2Hz 闪烁）", 3.0}}, 5.0, 16},
        {"keys the engine data writes again", {{4, 26038, 1}, {4, 26039, 2}, {4, 26371, 3},
                                               {4, 26372, 4}, {4, 26127, 9}, {4, 26907, 8}},
         {{"辅助_模拟_信息 (ADEC)", 2.0}, {"Weichai 发动机油压", 4.0},
          {"后处理 2 柴油机尾气处理液定量添加器 1 绝对压力 (SPN 4387)", 8.0}}},
        {"engine registers without entry", {{4, 26019, 1}, {4, 26148, 2}, {4, 26496, 3}}, {}},
        {"four trailing blanks", {},
         {{"Yanmar 第 5 阶段 DPF 再生确认灯    ", 0.0}, {"Yanmar 第 5 阶段 DPF 再生确认灯", none}}},
        {"a validity word gives all its keys the whole value", {{4, 26904, 65535}}, {}, 65535.0,
         16},
        {"oil density validity is scaled", {{4, 26914, 40000}},
         {{"发动机机油密度 (SPN 5056) 有效性", 4.0}, {"发动机冷却液液位 1 (SPN 111) 有效性", 40000.0}},
         40000.0, 15},
        {"oil density validity of one", {{4, 26914, 1}},
         {{"发动机机油密度 (SPN 5056) 有效性", 9.999999747378752e-05}}, 1.0, 15},
        {"validity keys end with their last register",
         {{4, 26900, 5}, {4, 26918, 6}, {4, 26919, 7}, {4, 26161, 1}, {4, 26910, 2}, {4, 26923, 3}},
         {{"发动机冷却液液位 1 (SPN 111) 有效性", 0.0}, {"为 BOOL 型保留", 0.0},
          {"发动机需求-扭矩百分比 (SPN 2432)", 2.0}, {"Weichai 发动机机油压力有效性", 3.0}}},
        {"the reserved key ends with register 26922", {{4, 26922, 7}},
         {{"为 BOOL 型保留", 7.0}, {"Weichai 发动机机油压力有效性", 0.0}}, 7.0, 15},
        {"genset state words", {{4, 40000, 5}, {4, 40007, 6}},
         {{"ID 存在 DG1 (PMS lite)", 5.0}, {"ID 存在 DG16 (PMS lite)", 5.0},
          {"ID 存在 DG113 (PMS lite)", 6.0}, {"ID 存在 DG127 (PMS lite)", 6.0},
          {"ID 存在 DG128 (PMS lite)", none}}, 6.0, 15},
        {"versions", {{4, 40312, 300}, {4, 40375, 4}, {4, 40376, 8}},
         {{"PMS lite 版本 DG1", 300.0}, {"PMS lite 版本 DG2 (PMS lite)", 300.0},
          {"PMS lite 版本 DG1 (PMS lite)", none}, {"PMS lite 版本 DG2", none},
          {"PMS lite 版本 DG127", 4.0}, {"PMS lite 版本 DG127 (PMS lite)", none},
          {"额定功率 DG1 (PMS lite)", 8.0}}},
        {"rated power across two blocks", {{4, 40436, 61}, {4, 40437, 62}},
         {{"额定功率 DG61 (PMS lite)", 61.0}, {"额定功率 DG62 (PMS lite)", 62.0}}},
        {"activated keys without a blank", {{4, 40008, 9}},
         {{"ID 已激活（GB 合闸和负载分配）DG1 (PMS lite)", 9.0},
          {"ID 已激活（GB 合闸和负载分配） DG1 (PMS lite)", none}}},
        {"multi-start", {{4, 40992, 5}, {4, 40999, 65535}},
         {{"多点启动已启用 DG1 (PMS lite)", 5.0}, {"多点启动已启用 DG16 (PMS lite)", 5.0},
          {"多点启动已启用 DG113 (PMS lite)", 65535.0}, {"多点启动已启用 DG127 (PMS lite)", 65535.0}},
         65535.0, 15},
        {"paired gensets", {{4, 41000, 7}, {4, 41063, 8}, {4, 41143, 9}, {4, 41335, 10},
                            {4, 41399, 11}},
         {{"已保留 ID DG1", 7.0}, {"已保留 ID DG2 (PMS lite)", 7.0},
          {"已保留 ID DG1 (PMS lite)", none}, {"已保留 ID DG2", none},
          {"已保留 ID DG127 (PMS lite)", 8.0}, {"已保留 ID DG127", none},
          {"优先级 DG127 (PMS lite)", 9.0}, {"DG 模式 DG127 (PMS lite)", 10.0},
          {"DG 状态 DG127 (PMS lite)", 11.0}}},
        {"genset values across blocks", {{4, 40629, 126}, {4, 41205, 62}, {4, 41397, 123}},
         {{"有功功率 DG126 (PMS lite)", 126.0}, {"有功功率 (%) DG62 (PMS lite)", 62.0},
          {"DG 状态 DG123", 123.0}, {"DG 状态 DG124 (PMS lite)", 123.0}}},
    };
    // A register without an entry leaves the report as a zero record makes it.
    ReportRig zero;
    // Built for the same hour as the cases below, because whole reports are compared and a
    // different update time would make them unequal.
    zero.rebuildFor(at(14));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        // A new rig for each case keeps values from leaking into the next one. The elements must
        // be set before the rebuild, which reads the record as it stands at that moment.
        rig.set(c.set);
        rig.rebuildFor(at(14));
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(e.key);
            if (e.value.isNull()) {
                // isMember and not member(), which reads as null both for a missing key and for
                // one present with a null value.
                EXPECT_FALSE(rig.report().isMember(e.key));
            } else {
                // Compared on its own so that an integer 1 in place of the real 1.0, or a number
                // in place of an alarm text, is reported as a wrong type and not only as unequal
                // values.
                EXPECT_EQ(rig.member(e.key).type(), e.value.type());
                // Exact, with no tolerance, so a change in how a value is divided or rounded shows
                // here.
                EXPECT_EQ(rig.member(e.key), e.value);
            }
        }
        // A case with no expectations and no tally claims that its registers have no effect, so
        // the whole report is compared. Register 529 at 77 must leave no trace under any key.
        if (c.expect.empty() && c.tallied == 0) {
            EXPECT_EQ(rig.report(), zero.report());
        }
        if (c.tallied > 0) {
            int n = 0;
            // Counts top-level members only, so values inside AlertArray are left out. Register
            // 26914 at 40000 gives 15 keys the raw 40000.0, while the oil density key is divided
            // to 4.0 and is not counted.
            for (const auto& m : rig.report()) n += m.isDouble() && m.asDouble() == c.tally;
            // An exact count catches a key that misses its register as well as one wrongly fed by
            // it, without naming all the keys in the case.
            EXPECT_EQ(n, c.tallied);
        }
    }
}

}  // namespace
