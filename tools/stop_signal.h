// SIGINT and SIGTERM as a request to stop: the program finishes what it must write and
// ends, instead of dying where it stands.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>

namespace tools {

class StopSignals {
public:
    // Takes over SIGINT and SIGTERM for the rest of the program.
    static void install();
    static bool requested() { return flag().load(); }
    static const std::atomic<bool>& flag();

    // Sleeps until `deadline` or a stop request, whichever comes first; false on a stop.
    // Without install() it is a plain sleep.
    static bool sleepUntil(std::chrono::steady_clock::time_point deadline);
};

// While one exists, every signal that would end the program waits, but those a fault
// raises: what is being written ends whole, and the signal takes effect after.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

}  // namespace tools
