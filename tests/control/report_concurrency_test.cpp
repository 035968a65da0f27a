// The report from several threads at once: one thread runs poll cycles and cache loads, as
// the host's poll thread would, while others fetch the report as text (801) and read it
// through its address (803) under the report lock. Run under the thread sanitizer it shows
// whether anything touches the report outside the lock; everywhere it shows a deadlock as a
// failure instead of a hang.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller_image.h"
#include "sim/memory_transport.h"
#include "support/clock_override.h"
#include "support/json_text.h"
#include "support/probe.h"

namespace {

// Each cycle end gets a later second, so that every cycle rebuilds the report.
std::atomic<int> ticks{0};
boost::posix_time::ptime NextSecond() {
    return boost::posix_time::ptime(boost::gregorian::date(2026, 6, 1)) +
           boost::posix_time::seconds(++ticks);
}

void RunConcurrently(int mode) {
    // Every cycle end rebuilds the whole report, and each text is read back whole.
    constexpr int kCycles = 6;
    sim::ControllerImage controller;
    controller.fillPattern(11);
    sim::MemoryTransport transport(controller);
    const ClockOverride clock(&NextSecond);
    DeviceRig<> rig(77);
    rig.device.SetTransport(&transport);
    rig.probe.mode() = mode;
    // Checks that read the report at every cycle end, under the lock.
    rig.probe.aiSignals()["发电机电压 L1-N"] = {"ABCDEFGHIJ", "U1"};
    rig.probe.up()["发电机电压 L1-N"] = ThresholdRule("R", 100.0f, 90.0f, false, 1);
    std::vector<unsigned char> image(controller.image(), controller.image() + 4888);

    std::atomic<bool> polling{true};
    std::atomic<int> texts{0}, reads{0};
    auto poller = [&] {
        for (int i = 0; i < kCycles; ++i) {
            rig.device.RefreshStatus();
            rig.device.DeliverAll();
            image[300] = static_cast<unsigned char>(i);
            EXPECT_TRUE(rig.device.LoadFromCache(image.data(), 4888));
        }
        polling = false;
    };
    auto asText = [&] {
        std::vector<char> out;
        while (polling) {
            int outRet = 0;
            const int result = rig.device.DeviceIoControl(801, nullptr, 0, out.data(),
                                                          static_cast<int>(out.size()), outRet);
            if (result != 0) {  // too small: outRet says how large it must be now
                EXPECT_GT(outRet, static_cast<int>(out.size()));
                out.resize(2 * outRet);
                continue;
            }
            ParseJson(std::string(out.data(), outRet));
            ++texts;
        }
    };
    auto throughAddress = [&] {
        while (polling) {
            const Json::Value* report = nullptr;
            int outRet = 0;
            ASSERT_EQ(
                rig.device.DeviceIoControl(803, nullptr, 0, &report, sizeof report, outRet), 0);
            ASSERT_EQ(report, &rig.probe.report());
            std::lock_guard<std::mutex> lock(rig.probe.reportMutex());
            for (const auto& name : report->getMemberNames()) {
                const Json::Value& member = (*report)[name];
                if (member.isNumeric()) {
                    EXPECT_GE(member.asDouble(), 0.0) << name;
                }
            }
            ++reads;
        }
    };

    testing::internal::CaptureStdout();
    auto all = std::async(std::launch::async, [&] {
        std::thread a(asText), b(throughAddress), c(asText);
        std::thread p(poller);
        p.join();
        a.join();
        b.join();
        c.join();
    });
    if (all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::cerr << "the report threads did not finish: deadlock\n";
        std::abort();  // the threads cannot be joined
    }
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(rig.observer.count("SendSP"), 2u * kCycles);
    EXPECT_GT(texts.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(rig.probe.reportMutex().try_lock());
    rig.probe.reportMutex().unlock();
}

TEST(ReportConcurrency, PollAndCacheWhileTheReportIsRead) {
    for (int mode : {1, 5}) {
        SCOPED_TRACE(mode);
        RunConcurrently(mode);
    }
}

}  // namespace
