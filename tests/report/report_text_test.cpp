// Code 801's text of the whole report against the buffer the host hands in.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_rig.h"
#include "table_writes.h"

namespace {

using reporttest::at;
using reporttest::ReportRig;

// The record whose report text is longest: every value that the text writes with the most
// digits (1 for a scaled entry, 10000 for a raw one), every alarm active, the widest time.
void fillLongest(genctl_Data_t& data) {
    std::vector<bool> scaled(record::kSize);
    for (const report::ReportSignal& s : report::reportSignalTable) {
        scaled[s.offset] = scaled[s.offset] || s.kind != report::ValueKind::raw;
    }
    for (const record::Block& b : record::kBlocks) {
        for (int i = 0; i < b.count; ++i) {
            const std::size_t offset = b.offset + (b.function == 2 ? i : 2 * i);
            if (b.function == 2) {
                record::bytes(data)[offset] = 1;
            } else {
                const std::uint16_t v = scaled[offset] ? 1 : 10000;
                std::memcpy(record::bytes(data) + offset, &v, sizeof v);
            }
        }
    }
    data.updateTime = {65535, 255, 255, 255, 255, 255};
}

TEST(ReportText, TheWholeReportFitsTheHostsBuffer) {
    constexpr int kHostBuffer = 1 << 20;  // what genctl-host offers first
    struct Case {
        const char* what;
        void (*fill)(genctl_Data_t&);
    } cases[] = {
        {"zero record", [](genctl_Data_t&) {}},
        {"distinct registers", [](genctl_Data_t& d) { reporttest::fillDistinct(d); }},
        {"longest text", fillLongest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportRig rig;
        c.fill(rig.probe.data());
        rig.probe.lastUpdate() = at(19);
        std::vector<char> out(kHostBuffer);
        int size = -1;
        EXPECT_EQ(rig.device.DeviceIoControl(801, nullptr, 0, out.data(), kHostBuffer, size), 0);
        EXPECT_LE(size, kHostBuffer);
        EXPECT_EQ(std::string(out.data(), std::size_t(size)), Json::FastWriter().write(rig.report()));
        std::fprintf(stderr, "report text of the %s: %d bytes\n", c.what, size);
        // A buffer one byte short: the size needed, nothing written.
        std::vector<char> small(std::size_t(size - 1), 'x');
        int needed = -1;
        EXPECT_EQ(rig.device.DeviceIoControl(801, nullptr, 0, small.data(), size - 1, needed), -1);
        EXPECT_EQ(needed, size);
        EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), 'x'));
    }
}

}  // namespace
