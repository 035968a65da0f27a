// What the data report costs: the first rebuild, which makes every member, a later
// rebuild, which only replaces values, and code 801's text, written under the report lock.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "report/report_table.h"
#include "sim/controller_image.h"
#include "support/probe.h"
#include "quiet_stdout.h"

// Heap calls of the whole process, so that a rebuild's share can be read off. The JSON
// library allocates its strings with malloc, so malloc is what is counted; the sanitizers
// bring their own allocator.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* malloc(std::size_t size) {
    extern long benchMallocs;
    ++benchMallocs;
    return __libc_malloc(size);
}
#define GENCTL_COUNTS_MALLOC 1
#endif
long benchMallocs = 0;

namespace {

using boost::posix_time::seconds;

struct Rig {
    host::HostObserver quietHost;
    genctl device;
    DeviceProbe probe{device};
    boost::posix_time::ptime cycle{boost::gregorian::date(2024, 3, 5)};

    Rig() {
        device.SetHostObserver(&quietHost);
        sim::ControllerImage image;
        image.fillPattern(11);
        std::memcpy(&probe.data(), image.image(), sizeof probe.data());
    }
    void rebuild() {
        cycle += seconds(1);
        probe.lastUpdate() = cycle;
        static_cast<GenctlBase&>(device).GenJsonData();
    }
};

void BM_FirstRebuild(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        state.ResumeTiming();
        rig->rebuild();
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRebuild)->Unit(benchmark::kMicrosecond);

void BM_LaterRebuild(benchmark::State& state) {
    Rig rig;
    rig.rebuild();
    long mallocs = 0;
    for (auto _ : state) {
        const long before = benchMallocs;
        rig.rebuild();
        mallocs += benchMallocs - before;
    }
#ifdef GENCTL_COUNTS_MALLOC
    state.counters["mallocs"] = benchmark::Counter(static_cast<double>(mallocs),
                                                   benchmark::Counter::kAvgIterations);
#endif
    state.counters["members"] = static_cast<double>(rig.probe.report().size());
}
BENCHMARK(BM_LaterRebuild)->Unit(benchmark::kMicrosecond);

void BM_ReportText801(benchmark::State& state) {
    QuietStdout quiet;
    Rig rig;
    rig.rebuild();
    std::vector<char> out(1 << 21);
    int size = 0;
    for (auto _ : state) {
        rig.device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), size);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = size;
}
BENCHMARK(BM_ReportText801)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
