// What one poll cycle costs the driver, with the controller answering from memory: the
// 89 replies stored, the end of the cycle, and the alarm evaluation over all 678 rows.

#include <benchmark/benchmark.h>

#include "alarms/alarm_table.h"
#include "sim/controller_image.h"
#include "sim/memory_transport.h"
#include "support/probe.h"
#include "quiet_stdout.h"

namespace {

struct Rig {
    sim::ControllerImage controller;
    sim::MemoryTransport transport{controller};
    host::HostObserver quietHost;
    genctl device;

    explicit Rig(bool everyAlarm) {
        controller.fillPattern(7);
        device.SetHostObserver(&quietHost);
        device.SetTransport(&transport);
        DeviceProbe probe(device);
        if (everyAlarm) {
            for (const AlarmSignal& row : alarmSignalTable)
                probe.alarmIds()[std::string(row.name)] = "A" + std::to_string(row.address);
        }
    }
};

void BM_PollCycle(benchmark::State& state) {
    QuietStdout quiet;
    Rig rig(state.range(0) != 0);
    for (auto _ : state) {
        rig.device.RefreshStatus();
        rig.device.DeliverAll();
    }
    state.SetLabel(state.range(0) ? "all alarm ids" : "no alarm ids");
}
BENCHMARK(BM_PollCycle)->Arg(0)->Arg(1);

void BM_AlarmEvaluation(benchmark::State& state) {
    Rig rig(true);
    DeviceProbe probe(rig.device);
    for (auto _ : state) {
        probe.checkSeq() = 1;
        rig.device.RunCheckThreshold();
    }
}
BENCHMARK(BM_AlarmEvaluation);

}  // namespace

BENCHMARK_MAIN();
