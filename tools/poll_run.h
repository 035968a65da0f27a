// Poll cycles over a real link, until their count is reached or a stop is requested: one
// progress line a cycle, back-off while the controller cannot be reached, and a tally.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "host/modbus/libmodbus_transport.h"
#include "host/spmodbus.h"
#include "tools/output_file.h"
#include "tools/plugin_host.h"

namespace tools {

struct PollPlan {
    int cycles = 1;         // 0: until stopped
    // Seconds from the start of one cycle to the start of the next; a cycle never starts
    // in the second that the last complete cycle ended in, which the device cannot tell
    // from that one.
    double interval = 1.0;
};

struct PollTally {
    int complete = 0;
    int failed = 0;
    bool lastComplete = false;
    std::string lastError;

    void add(bool complete, const std::string& error);
    // "3 cycles: 2 complete, 1 failed; last error: …"
    std::string summary() const;
    // kExitOk when the last cycle completed, else kExitRunFailed.
    int exitStatus() const;
};

// The wait after the n-th failed connect in a row (n from 1): doubling from the interval,
// or 1 s when that is shorter, up to 60 s, or the interval when that is longer.
double backoffSeconds(int failures, double interval);

// Polls `device` over `link`, connecting first where the link is down. `onComplete` runs
// after every complete cycle; `events` is checked for failed writes after every cycle.
// A stop request ends the run between two requests; a cycle cut short is not counted.
// `tally` counts each cycle as it ends, so it holds them also when an exception ends the run.
void pollCycles(SPModbus& device, host::LibmodbusTransport& link, const RecordKeeper& keeper,
                const PollPlan& plan, std::ostream& progress, const OutputFile* events,
                const std::function<void()>& onComplete, PollTally& tally);

}  // namespace tools
