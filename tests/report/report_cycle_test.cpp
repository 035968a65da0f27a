// The report after a real poll cycle, against the simulated controller, and after the
// replay of the same image from the cache.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "report_rig.h"
#include "sim/controller_image.h"
#include "sim/memory_transport.h"
#include "support/clock_override.h"

namespace {

using reporttest::at;
using reporttest::ptime;
using reporttest::ReportRig;

// Reads the controller's own word, so the test takes its expected value from the image and not
// from a report. Registers are two bytes wide: an address 4 past its block's start is read 8 bytes
// into that block. An address no block holds records a failure and gives 0.
std::uint16_t registerOf(const sim::ControllerImage& c, int address) {
    const record::Block* b = record::blockHolding(4, address);
    EXPECT_NE(b, nullptr) << address;
    return b ? record::wordAt(c.image(), b->offset + 2 * std::size_t(address - b->address)) : 0;
}

TEST(ReportCycle, PollAndReplayOfTheSameImageGiveOneReport) {
    // Static, since a lambda without captures can't read an ordinary local.
    static ptime now;
    ClockOverride clock([] { return now; });
    now = at(18);
    sim::ControllerImage controller;
    // Registers that differ let a value in the report point back to the one it came from.
    reporttest::fillDistinct(controller.image());
    sim::MemoryTransport transport(controller);

    testing::internal::CaptureStdout();
    ReportRig polled;
    // The transport has to be in place before RefreshStatus, which polls through it; the replay
    // below gets the same bytes without one.
    polled.device.SetTransport(&transport);
    polled.device.RefreshStatus();
    polled.device.DeliverAll();
    ReportRig replayed;
    EXPECT_TRUE(replayed.device.LoadFromCache(controller.image(),
                                              sim::ControllerImage::kImageSize));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(polled.observer.count("SendSP"), 1u);
    // 6554 distinct table keys, the sum of newKeys in report_tables_test.cpp, plus the builder's
    // own AlertArray and 更新时间.
    ASSERT_EQ(polled.report().size(), 6556u);
    EXPECT_EQ(polled.report(), replayed.report());

    // One key of each block of the power management and engine tables and the genset
    // tables, with the register that decides it.
    struct Spot {
        const char* key;
        int address;
        float divisor;  // 0: an alarm text
    } spots[] = {
        {"额定功率 ID 1", 1510, 1},
        {"有功功率ID 17", 1569, 1},  // ir_1560's keys all end with ir_1565
        {"无功功率 ID 21", 1589, 1},
        {"PV 总有功功率", 1696, 1},
        {"BTB 正在同步, ID 33", 1725, 1},
        {"外部MODBUS通信出错，CAN ID 17", 1727, 0},
        {"BB 频率/电压OK，ID 1", 1732, 1},
        {"冗余备份存在 ID1", 1743, 1},
        {"太阳能断路器位置反馈OFF，ID 33", 1769, 1},
        {"CIO 308 编号 4。输入点 8 [可配置] ", 1884, 1},
        {"发动机转速 (SPN 190)", 26000, 1},
        {"后处理 2 出气 NOx 1 (SPN 3265)", 26125, 1},
        {"后处理 1 排气温度 1 (SPN 3241)", 26210, 1},
        {"柴油颗粒过滤器主动再生受抑制（由于脱离空挡）(SPN 3708)", 26224, 1},
        {"HC 蒸发状态 (Scania EMS2 S8)", 26346, 1},
        {"发动机燃油阀 2 位置 (SPN 1443)", 26411, 1},
        {"发动机燃油消耗率（高分辨率）（SPN 1600）", 26499, 100},
        {"发动机燃油泄漏 1 (SPN 1239)", 26501, 1},
        {"发动机转速 (SPN 190) 有效性", 26900, 1},
        {"HC 蒸发状态 (Scania EMS2 S8) 有效性", 26921, 1},
        {"ID 存在 DG1 (PMS lite)", 40000, 1},
        {"DG 处于自动状态 DG1 (PMS lite)", 40040, 1},
        {"PMS lite 版本 DG1", 40312, 1},
        {"额定功率 DG62 (PMS lite)", 40437, 1},
        {"有功功率 DG1 (PMS lite)", 40504, 1},
        {"有功功率 DG126 (PMS lite)", 40629, 1},
        {"当前 Q DG1 (PMS lite)", 40632, 1},
        {"当前 Q DG126 (PMS lite)", 40757, 1},
        {"多点启动已启用 DG1 (PMS lite)", 40992, 1},
        {"优先级 DG1", 41080, 1},
        {"有功功率 (%) DG62 (PMS lite)", 41205, 1},
        {"DG 模式 DG1", 41272, 1},
        {"DG 状态 DG123", 41397, 1},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.key);
        const std::uint16_t v = registerOf(controller, s.address);
        // A zero word would prove little: it could not raise the alarm text, and many unrelated
        // members could equal it.
        ASSERT_NE(v, 0);
        if (s.divisor == 0) {
            EXPECT_EQ(polled.member(s.key), "告警");
            EXPECT_EQ(polled.alert(s.key), true);
        } else {
            // The division is done in float and only then widened, as the report's values carry
            // float rounding. Dividing in double would differ in the last digits and fail the
            // exact comparison.
            const float value = s.divisor == 1 ? float(v) : float(v) / s.divisor;
            EXPECT_EQ(polled.member(s.key), double(value));
        }
    }
    // Block ir_1560 shows nowhere: its four keys are written again from ir_1565.
    for (int a = 1560; a <= 1563; ++a) {
        const double v = registerOf(controller, a);
        // isDouble comes first because asDouble throws on a text or object member, and the report
        // holds both.
        for (const auto& m : polled.report()) EXPECT_FALSE(m.isDouble() && m.asDouble() == v) << a;
    }
}

}  // namespace
