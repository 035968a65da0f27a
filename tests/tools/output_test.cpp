// What the tools write: event lines and the demo's report summary.
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/events_writer.h"
#include "tools/report_summary.h"

namespace {

// The whole output is compared as one string, so an extra line, a missing event or two swapped
// fields anywhere fails the test. Each line is complete before the next call starts, which is why
// the stream can be read without closing the writer.
TEST(EventsWriter, OneObjectPerCallWithFieldsInCallOrder) {
    std::ostringstream out;
    tools::EventsWriter events(&out);
    events.checkThresholdBool(2, "A1", "A1", "机组逆功1", "n\"2\\", true, 1);
    // Function 4 is a read and gets no "values" field; function 16 below is a write and lists
    // them.
    events.request({4, 500, 65, {}});
    events.request({16, 100, 2, {7, 65535}});
    // A null data pointer is fine here because only the length is written.
    events.sendSP(5156, nullptr, 4888, false);
    // JSON has no infinity, so the value has to come out as null.
    events.checkThreshold("T1", "x", std::numeric_limits<float>::infinity(), 3);
    events.doBatchCheckThreshold({});
    events.reset();
    EXPECT_EQ(out.str(),
              "{\"call\":\"CheckThresholdBool\",\"level\":2,\"id\":\"A1\",\"id2\":\"A1\","
              "\"name\":\"机组逆功1\",\"name2\":\"n\\\"2\\\\\",\"state\":true,\"seq\":1}\n"
              "{\"call\":\"read\",\"function\":4,\"address\":500,\"count\":65}\n"
              "{\"call\":\"write\",\"function\":16,\"address\":100,\"count\":2,"
              "\"values\":[7,65535]}\n"
              "{\"call\":\"SendSP\",\"code\":5156,\"length\":4888,\"delay\":false}\n"
              "{\"call\":\"CheckThreshold\",\"id\":\"T1\",\"name\":\"x\",\"value\":null,"
              "\"kind\":3}\n"
              "{\"call\":\"DoBatchCheckThreshold\",\"rules\":0}\n"
              "{\"call\":\"Reset\"}\n");
    EXPECT_EQ(tools::jsonString(std::string("a\nb\x01", 4)), "\"a\\u000ab\\u0001\"");
}

// A case with a summary is compared whole; one with nullptr is a full report, checked by fragments
// so that the order of its lines stays free.
TEST(ReportSummary, NamedValuesAndActiveAlarmsOrWhatThereIs) {
    const struct {
        const char* report;
        const char* summary;
    } cases[] = {
        {"null\n",
         "report: 5 bytes, null: no cycle has completed, so there is no report yet\n"},
        {"", "report: 0 bytes, not a JSON object\n"},
        {R"({"发电机电压 L1-L2":400.0,"发电机PF":0.8,"更新时间":"2026-3-14 9:30:0",)"
         R"("AlertArray":{"a":true,"b":false,"c":true}})",
         nullptr},
    };
    for (const auto& c : cases) {
        const std::string s = tools::reportSummary(c.report);
        if (c.summary) {
            EXPECT_EQ(s, c.summary);
        } else {
            // AlertArray counts as one member beside the three named values, which makes 4.
            EXPECT_NE(s.find(", 4 members\n"), std::string::npos) << s;
            EXPECT_NE(s.find("  更新时间: 2026-3-14 9:30:0\n"), std::string::npos) << s;
            EXPECT_NE(s.find("  发电机电压 L1-L2: 400\n"), std::string::npos) << s;
            EXPECT_NE(s.find("  发电机PF: 0.8\n"), std::string::npos) << s;
            // Only the alarms that are true, a and c, count as active.
            EXPECT_NE(s.find("  alarms active: 2 of 3\n"), std::string::npos) << s;
        }
    }
}

}  // namespace
