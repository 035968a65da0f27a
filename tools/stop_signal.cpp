#include "tools/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tools {

namespace {

std::atomic<bool> stopRequested{false};
// A byte in the pipe wakes a sleeper that went to sleep just before the signal came.
int wakeRead = -1;
int wakeWrite = -1;

void onSignal(int) {
    const int saved = errno;
    stopRequested = true;
    if (wakeWrite >= 0) (void)!::write(wakeWrite, "x", 1);
    errno = saved;
}

}  // namespace

const std::atomic<bool>& StopSignals::flag() { return stopRequested; }

void StopSignals::install() {
    int fds[2];
    if (wakeRead < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A signal in the middle of a request must not fail it: the request is finished first.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopSignals::sleepUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (!requested()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return true;
        if (wakeRead < 0) {
            std::this_thread::sleep_until(deadline);
            continue;
        }
        pollfd wake{wakeRead, POLLIN, 0};
        const int ms = static_cast<int>(std::min<long long>(left.count() + 1, 60000));
        ::poll(&wake, 1, ms);
    }
    return false;
}

HeldSignals::HeldSignals() {
    sigset_t held;
    sigfillset(&held);
    // A fault cannot wait, and stopping for job control ends nothing.
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGTSTP,
                        SIGTTIN, SIGTTOU}) {
        sigdelset(&held, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace tools
