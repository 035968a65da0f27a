#include "tools/poll_run.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "tools/cli.h"
#include "tools/stop_signal.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration span(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// "%g" drops trailing zeros: 2.0 becomes "2" and 1.5 stays "1.5".
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// The device keeps the transport it was given; it must not outlive the run.
struct TransportFor {
    SPModbus& device;
    TransportFor(SPModbus& d, host::ModbusTransport& t) : device(d) { device.SetTransport(&t); }
    ~TransportFor() { device.SetTransport(nullptr); }
};

// The device stamps a cycle with the wall clock's whole second, std::time as it reads it,
// and builds its report once a stamp: a cycle that ended in the second of the one before
// would be reported with that one's values. Sleeps while the clock is in second `last`
// (a clock set back has left it too); false on a stop.
bool waitPastSecond(std::time_t last) {
    using namespace std::chrono;
    while (std::time(nullptr) == last) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // std::time may lag the precise clock by a tick: past the second, look again soon.
        const auto left = std::chrono::seconds(last + 1 - now.tv_sec) - nanoseconds(now.tv_nsec);
        const auto step =
            std::clamp<Clock::duration>(left, milliseconds(1), std::chrono::seconds(1));
        if (!StopSignals::sleepUntil(Clock::now() + step)) return false;
    }
    return !StopSignals::requested();
}

}  // namespace

void PollTally::add(bool ok, const std::string& error) {
    lastComplete = ok;
    if (ok) {
        ++complete;
    } else {
        ++failed;
        lastError = error;
    }
}

std::string PollTally::summary() const {
    const int cycles = complete + failed;
    std::string line = std::to_string(cycles) + (cycles == 1 ? " cycle: " : " cycles: ") +
                       std::to_string(complete) + " complete, " + std::to_string(failed) +
                       " failed";
    if (failed > 0) line += "; last error: " + lastError;
    return line;
}

// Earlier failures do not matter, but with no cycle counted lastComplete is still false and the
// status is kExitRunFailed.
int PollTally::exitStatus() const { return lastComplete ? kExitOk : kExitRunFailed; }

double backoffSeconds(int failures, double interval) {
    const double first = std::max(interval, 1.0);
    const double longest = std::max(interval, 60.0);
    double wait = first;
    // With an interval of 5 s the waits are 5, 10, 20, 40 and then 60, since 80 is cut to the
    // limit. Stopping at the limit keeps a long row of failures from doubling without end.
    for (int n = 1; n < failures && wait < longest; ++n) wait *= 2;
    return std::min(wait, longest);
}

void pollCycles(SPModbus& device, host::LibmodbusTransport& link, const RecordKeeper& keeper,
                const PollPlan& plan, std::ostream& progress, const OutputFile* events,
                const std::function<void()>& onComplete, PollTally& tally) {
    // The progress lines are an output of the run: one that cannot be written ends it.
    const auto say = [&progress](const std::string& line) {
        progress << line << std::endl;
        if (!progress) {
            throw HostError(std::string("cannot write the progress to standard error: ") +
                            std::strerror(errno));
        }
    };
    CountingTransport counting(link, [&link] { return link.lastError(); });
    TransportFor using_(device, counting);
    int unreachable = 0;  // failed connects since the last complete cycle
    std::optional<std::time_t> lastEnd;  // the second the last complete cycle ended in
    for (int cycle = 1; plan.cycles == 0 || cycle <= plan.cycles; ++cycle) {
        if (StopSignals::requested()) break;
        const bool more = plan.cycles == 0 || cycle < plan.cycles;
        const auto started = Clock::now();
        std::string error;
        if (!link.connect(error)) {
            tally.add(false, error);
            std::string line = cycleLabel(cycle, plan.cycles) + ": " + error;
            if (!more) {
                say(line);
                break;
            }
            const double wait = backoffSeconds(++unreachable, plan.interval);
            say(line + "; next attempt in " + seconds(wait) + " s");
            StopSignals::sleepUntil(Clock::now() + span(wait));
            continue;
        }
        if (lastEnd && !waitPastSecond(*lastEnd)) break;
        const int before = keeper.handedOver;
        const CycleResult r = runCycle(device, counting, &StopSignals::flag());
        if (r.interrupted) break;
        const bool complete = keeper.handedOver > before;
        tally.add(complete, r.firstError.empty() ? "the device handed over no record"
                                                 : r.firstError);
        if (complete) {
            unreachable = 0;
            lastEnd = std::time(nullptr);
            if (onComplete) onComplete();
        }
        say(progressLine(cycle, plan.cycles, r));
        if (events) events->check();
        if (more) StopSignals::sleepUntil(started + span(plan.interval));
    }
}

}  // namespace tools
