// The report from several threads at once: one thread runs poll cycles and cache loads, as
// the host's poll thread would, while others fetch the report as text (801) and read it
// through its address (803) under the report lock. Run under the thread sanitizer it shows
// whether anything touches the report outside the lock; everywhere it shows a deadlock as a
// failure instead of a hang.
//
// The readers read as a host's readers do, once in a while: once a cycle end, each, with the
// lock free in between. A reader that took the lock back to back would starve the poll
// thread, since a mutex promises no fairness, and the run would take as long as the
// scheduler liked.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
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

// Tells the thread whose call rebuilt (or found built) the report that it is, before 801
// takes the lock again to write it out.
class SteppedDevice : public genctl {
public:
    static thread_local std::function<void()> afterBuild;
    void GenJsonData() override {
        genctl::GenJsonData();
        if (afterBuild) afterBuild();
    }
};
thread_local std::function<void()> SteppedDevice::afterBuild;

constexpr int kReaders = 3;  // two fetch the text, the last reads through the address
constexpr int kCycles = 6;
constexpr int kSteps = 2 * kCycles;  // a poll and a cache load each end a cycle

// One step a cycle end. The poll thread holds the cycle up once it is stamped, until every
// reader has its report; one reader, another each step, rebuilds it. The poll thread then
// goes on while they read. These signals say only who has reached which step: the poll
// thread's are relaxed, and a reader's come before its read, so that the report lock alone
// orders every read with every later rebuild, the poll thread's checks included.
struct Steps {
    std::atomic<int> stamped{0};
    std::atomic<int> built{0};
    std::atomic<int> reached[kReaders] = {};
    std::atomic<int> progress{0};  // for the watchdog: anything that moved
    std::atomic<bool> abandoned{false};  // a thread left early: nobody waits for it

    // Waits, holding no lock, until `ready` or the run is abandoned; says which.
    template <class Ready>
    bool await(Ready ready) const {
        while (!ready()) {
            if (abandoned) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    static int builder(int step) { return step % kReaders; }
};

// Marks the run abandoned unless the thread got to the end of its steps.
struct LeaveGuard {
    Steps& steps;
    bool done = false;
    ~LeaveGuard() {
        if (!done) steps.abandoned = true;
    }
};

void RunConcurrently(int mode) {
    sim::ControllerImage controller;
    controller.fillPattern(11);
    sim::MemoryTransport transport(controller);
    const ClockOverride clock(&NextSecond);
    DeviceRig<SteppedDevice> rig(77);
    rig.device.SetTransport(&transport);
    rig.probe.mode() = mode;
    // Checks that read the report at every cycle end, under the lock.
    rig.probe.aiSignals()["发电机电压 L1-N"] = {"ABCDEFGHIJ", "U1"};
    rig.probe.up()["发电机电压 L1-N"] = ThresholdRule("R", 100.0f, 90.0f, false, 1);
    std::vector<unsigned char> image(controller.image(), controller.image() + 4888);

    Steps steps;
    int stamped = 0;  // the poll thread's own count
    // SendSP comes right after the stamp, before the poll thread's own rebuild.
    rig.observer.onCall = [&](const HostCall& call) {
        if (call.name != "SendSP") return;
        steps.stamped.store(++stamped, std::memory_order_relaxed);
        steps.progress.fetch_add(1, std::memory_order_relaxed);
        for (const auto& reached : steps.reached) {
            steps.await([&] { return reached.load(std::memory_order_acquire) >= stamped; });
        }
    };
    auto poller = [&] {
        LeaveGuard guard{steps};
        for (int i = 0; i < kCycles; ++i) {
            rig.device.RefreshStatus();
            rig.device.DeliverAll();
            image[300] = static_cast<unsigned char>(i);
            EXPECT_TRUE(rig.device.LoadFromCache(image.data(), 4888));
        }
        guard.done = true;
    };

    // The cycle times each reader saw, and how many reads it made.
    std::vector<std::set<std::string>> seen(kReaders);
    std::vector<int> reads(kReaders);
    // Runs `read` once a step, with the signals of the step around its rebuild.
    auto reader = [&](int r, const std::function<void()>& read) {
        LeaveGuard guard{steps};
        for (int step = 1; step <= kSteps; ++step) {
            if (!steps.await([&] {
                    return steps.stamped.load(std::memory_order_relaxed) >= step;
                })) {
                return;
            }
            const bool builds = Steps::builder(step) == r;
            if (!builds && !steps.await([&] {
                    return steps.built.load(std::memory_order_acquire) >= step;
                })) {
                return;
            }
            bool signalled = false;
            SteppedDevice::afterBuild = [&] {
                signalled = true;
                if (builds) steps.built.store(step, std::memory_order_release);
                steps.reached[r].store(step, std::memory_order_release);
                steps.progress.fetch_add(1, std::memory_order_relaxed);
            };
            read();
            SteppedDevice::afterBuild = nullptr;
            if (!signalled) {
                ADD_FAILURE() << "reader " << r << " read without a rebuild, step " << step;
                return;
            }
            ++reads[r];
            steps.progress.fetch_add(1, std::memory_order_relaxed);
        }
        guard.done = true;
    };
    auto asText = [&](int r) {
        std::vector<char> out(1 << 20);  // what genctl-host offers
        reader(r, [&] {
            int outRet = 0;
            ASSERT_EQ(rig.device.DeviceIoControl(801, nullptr, 0, out.data(),
                                                 static_cast<int>(out.size()), outRet),
                      0)
                << outRet;
            const Json::Value report = ParseJson(std::string(out.data(), outRet));
            seen[r].insert(report["更新时间"].asString());
        });
    };
    auto throughAddress = [&](int r) {
        reader(r, [&] {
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
            seen[r].insert((*report)["更新时间"].asString());
        });
    };

    testing::internal::CaptureStdout();
    auto all = std::async(std::launch::async, [&] {
        std::thread a(asText, 0), b(asText, 1), c(throughAddress, 2);
        std::thread p(poller);
        p.join();
        a.join();
        b.join();
        c.join();
    });
    // However slow the machine, the steps move; only a deadlock stops them.
    int last = -1;
    auto still = std::chrono::steady_clock::now();
    while (all.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        const int now = steps.progress;
        if (now != last) {
            last = now;
            still = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still > std::chrono::seconds(120)) {
            std::cerr << "the report threads made no progress for 120 s: deadlock\n";
            std::abort();  // the threads cannot be joined
        }
    }
    testing::internal::GetCapturedStdout();

    EXPECT_FALSE(steps.abandoned);
    EXPECT_EQ(rig.observer.count("SendSP"), 2u * kCycles);
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(reads[r], kSteps);
        // A reader's reads span more than one cycle's report.
        EXPECT_GE(seen[r].size(), 2u);
    }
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
