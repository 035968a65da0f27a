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

namespace {

using report::ReportSignal;
using report::ValueKind;
using reporttest::at;
using reporttest::Element;
using reporttest::ReportRig;

// One write of a rebuild as the tables give it.
struct Write {
    std::string key;
    int block;  // index into record::kBlocks
    int element;
    std::string kind;  // raw, /10, /100, /1000, /10000 or alarm
};

int blockAt(std::size_t offset) {
    for (int i = 0; i < record::kBlockCount; ++i) {
        const record::Block& b = record::kBlocks[i];
        if (offset >= b.offset && offset < std::size_t{b.offset} + b.bytes) return i;
    }
    ADD_FAILURE() << "no block at offset " << offset;
    return -1;
}

const char* kindName(ValueKind k) {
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
const std::vector<Write>& tableWrites() {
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

int blockIndex(const std::string& name) {
    for (int i = 0; i < record::kBlockCount; ++i) {
        if (name == record::kBlocks[i].name) return i;
    }
    ADD_FAILURE() << "no block " << name;
    return -1;
}

// What the design states of each report table, by the blocks it covers.
struct TableCounts {
    const char* what;
    const char* firstBlock;
    const char* nextBlock;  // null: to the end of the record
    int raw, div10, div100, div1000, div10000;
    int alarmRows;
    int distinctKeys;  // top level, alarm names included
};
const TableCounts kTables[] = {
    {"discrete inputs", "di_0", "hr_58000", 267, 0, 0, 0, 0, 0, 267},
    // Six keys written twice within the table.
    {"clock and measurements", "hr_58000", "ir_927", 293, 33, 26, 1, 0, 0, 347},
    // 178 numeric keys and 502 alarm names.
    {"engine values, alarm and status words", "ir_927", "ir_1085", 141, 33, 4, 0, 0, 526, 680},
    {"controller states, module alarms, logic outputs", "ir_1085", "ir_1363", 481, 2, 4, 2, 2,
     96, 587},
    {"trouble codes and plant totals", "ir_1363", "ir_1510", 94, 0, 0, 0, 0, 0, 92},
};

TEST(ReportTables, CountsOfEachTable) {
    for (const TableCounts& t : kTables) {
        SCOPED_TRACE(t.what);
        const int first = blockIndex(t.firstBlock);
        const int next = t.nextBlock ? blockIndex(t.nextBlock) : record::kBlockCount;
        std::map<std::string, int> kinds;
        std::set<std::string> keys;
        int writes = 0;
        for (const Write& w : tableWrites()) {
            if (w.block < first || w.block >= next) continue;
            ++kinds[w.kind];
            keys.insert(w.key);
            ++writes;
        }
        EXPECT_EQ(kinds["raw"], t.raw);
        EXPECT_EQ(kinds["/10"], t.div10);
        EXPECT_EQ(kinds["/100"], t.div100);
        EXPECT_EQ(kinds["/1000"], t.div1000);
        EXPECT_EQ(kinds["/10000"], t.div10000);
        EXPECT_EQ(kinds["alarm"], t.alarmRows);
        EXPECT_EQ(writes, t.raw + t.div10 + t.div100 + t.div1000 + t.div10000 + t.alarmRows);
        EXPECT_EQ(static_cast<int>(keys.size()), t.distinctKeys);
    }
}

// Well-formed UTF-8: shortest forms, no surrogates, nothing past U+10FFFF, no NUL.
bool validUtf8(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int more = c < 0x80 ? 0 : c >> 5 == 6 ? 1 : c >> 4 == 14 ? 2 : c >> 3 == 30 ? 3 : -1;
        if (c == 0 || more < 0 || i + more >= s.size() + (more == 0 ? 1 : 0)) return false;
        unsigned cp = more == 0 ? c : c & (0x3fu >> more);
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if (d >> 6 != 2) return false;
            cp = cp << 6 | (d & 0x3fu);
        }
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
        std::initializer_list<Element> set;
        std::vector<Expect> expect;
    };
    const Json::Value none;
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
        {"a resolution in the key is not applied", {{4, 1192, 40}},
         {{"FMS 空气滤清器 1 压差（原始值，0.05kPa/位）", 40.0}}},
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
    };
    // A register without an entry leaves the report as a zero record makes it.
    ReportRig zero;
    zero.rebuildFor(at(14));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        rig.set(c.set);
        rig.rebuildFor(at(14));
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(e.key);
            if (e.value.isNull()) {
                EXPECT_FALSE(rig.report().isMember(e.key));
            } else {
                EXPECT_EQ(rig.member(e.key).type(), e.value.type());
                EXPECT_EQ(rig.member(e.key), e.value);
            }
        }
        if (c.expect.empty()) {
            EXPECT_EQ(rig.report(), zero.report());
        }
    }
}

}  // namespace
