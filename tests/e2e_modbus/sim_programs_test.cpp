// genctl-sim as a program on its links: the address it listens on, several TCP masters at
// once, the unit it answers, and a serial line shared with other slaves.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using e2e::TempDir;
using Bytes = std::vector<std::uint8_t>;

using e2e::emulated;
using e2e::lines;
using e2e::seconds;
namespace fs = std::filesystem;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A bound for what a native program does within `ms`; five times that under the emulator.
std::chrono::milliseconds within(int ms) {
    return std::chrono::milliseconds(emulated() ? 5 * ms : ms);
}

// How long a reply that must come is waited for: on however busy a machine, only one that
// never comes waits it out.
std::chrono::milliseconds dueWithin() { return within(10000); }

// genctl-sim on TCP, and the HOST:PORT its first line says it listens on.
struct TcpSim {
    e2e::Child child;
    std::string listening;  // empty when it did not start
    // `wrapper`, a command that runs the one it is given, comes before the program's.
    TcpSim(const TempDir& dir, const std::string& where, const std::vector<std::string>& extra,
           const std::vector<std::string>& wrapper = {})
        : child(withWrapper(wrapper, args(where, extra)), dir / "sim.out", dir / "sim.err") {
        const std::string out = dir / "sim.out";
        e2e::waitFor([&] { return e2e::slurp(out).find('\n') != std::string::npos; });
        const auto all = lines(e2e::slurp(out));
        const std::string marker = "genctl-sim: listening on ";
        if (!all.empty() && all.front().rfind(marker, 0) == 0)
            listening = all.front().substr(marker.size());
    }
    static std::vector<std::string> args(const std::string& where,
                                         const std::vector<std::string>& extra) {
        auto argv = e2e::ownProgram(GENCTL_SIM_EXE, {"--tcp", where, "--duration", "120"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    static std::vector<std::string> withWrapper(std::vector<std::string> wrapper,
                                                const std::vector<std::string>& argv) {
        wrapper.insert(wrapper.end(), argv.begin(), argv.end());
        return wrapper;
    }
    int port() const { return std::stoi(listening.substr(listening.rfind(':') + 1)); }
};

e2e::RunResult pollOnce(const TempDir& dir, const std::string& where,
                        const std::vector<std::string>& extra = {}) {
    auto argv = e2e::ownProgram(GENCTL_HOST_EXE, {"poll", "--tcp", where, "--cycles", "1",
                                                  "--timeout", "10", "--report",
                                                  dir / "report.json"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return e2e::run(dir, argv);
}

// Why genctl-host cannot poll ::1 here, if it cannot: no IPv6 loopback, or IPv6 on
// loopback alone, which libmodbus leaves out when it resolves (AI_ADDRCONFIG).
std::string noIpv6Loopback() {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    if (!bound) return "this machine has no IPv6 loopback";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo("::1", "502", &hints, &found) != 0) {
        return "this machine has IPv6 on loopback alone, which libmodbus does not connect to";
    }
    ::freeaddrinfo(found);
    return "";
}

// `--tcp localhost:0` once bound 255.255.255.255 and said "listening on localhost:…".
// The line names the address really bound, and genctl-host polls it there and by the name.
// An IPv6 address is written in brackets, as both programs take it.
TEST(SimulatorLink, ListensOnTheAddressOfItsHostAndSaysWhere) {
    const struct {
        const char* host;
        std::vector<std::string> bound;  // what the line may name
    } cases[] = {
        {"localhost", {"127.0.0.1", "[::1]"}},
        {"127.0.0.1", {"127.0.0.1"}},
        {"[::1]", {"[::1]"}},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        if (std::string(c.host) == "[::1]" && !noIpv6Loopback().empty()) {
            skipped = "[::1] skipped: " + noIpv6Loopback();
            continue;
        }
        TempDir dir;
        TcpSim sim(dir, std::string(c.host) + ":0", {});
        ASSERT_FALSE(sim.listening.empty())
            << e2e::slurp(dir / "sim.out") << e2e::slurp(dir / "sim.err");
        const std::string address = sim.listening.substr(0, sim.listening.rfind(':'));
        EXPECT_TRUE(std::find(c.bound.begin(), c.bound.end(), address) != c.bound.end())
            << "listening on " << sim.listening;
        ASSERT_GT(sim.port(), 0) << sim.listening;
        for (const std::string& where :
             {sim.listening, std::string(c.host) + ":" + std::to_string(sim.port())}) {
            SCOPED_TRACE(where);
            const auto r = pollOnce(dir, where);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(lines(r.err).back().find(": 1 complete, 0 failed"), std::string::npos)
                << r.err;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(SimulatorLink, AHostNameThatDoesNotResolveIsNamedWithThePort) {
    TempDir dir;
    // A label longer than 63 characters: no resolver can ask for it, so no query leaves.
    const std::string name = std::string(64, 'x') + ".invalid";
    const auto r = e2e::run(dir, e2e::ownProgram(GENCTL_SIM_EXE, {"--tcp", name + ":1502"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("genctl-sim: cannot listen on " + name +
                              ":1502: the host name does not resolve (",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A second master used to wait, unanswered, for the first to hang up. The K-th request of
// --fail-at counts the requests of every master, in the order they came.
TEST(SimulatorLink, ServesSeveralTcpMastersAtOnce) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        std::string firstInterval;  // the first master stays connected throughout
        std::string firstSeen;      // the first master's progress before the second starts
        bool firstHeld;             // stopped (SIGSTOP) from then until the second has polled
        std::string secondCycles;
        std::vector<std::string> secondSays;  // parts of the second master's standard error
        std::size_t simExceptions;            // lines "exception 4 to function" of the sim
    } cases[] = {
        {"both polling", {}, "0", "cycle 2:", false, "3", {"3 cycles: 3 complete, 0 failed"}, 0},
        // Its second cycle, however slow the second master, comes after the 100th request.
        {"--fail-at counts both",
         {"--fail-at", "100"},
         "30",
         "cycle 1:",
         true,
         "2",
         {"cycle 1/2: 11 requests, 1 error (", "cycle 2/2: 89 requests, 0 errors",
          "2 cycles: 1 complete, 1 failed; last error: "},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TcpSim sim(dir, "0", c.sim);
        ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
        const std::string firstErr = dir / "first.err";
        e2e::Child first(
            e2e::ownProgram(GENCTL_HOST_EXE,
                            {"poll", "--tcp", sim.listening, "--cycles", "0", "--interval",
                             c.firstInterval, "--timeout", "10", "--report", dir / "first.json"}),
            dir / "first.out", firstErr);
        ASSERT_TRUE(e2e::waitFor(
            [&] { return e2e::slurp(firstErr).find(c.firstSeen) != std::string::npos; },
            std::chrono::seconds(30)))
            << e2e::slurp(firstErr);
        if (c.firstHeld) {
            ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
        }

        const auto second = e2e::run(
            dir, e2e::ownProgram(GENCTL_HOST_EXE, {"poll", "--tcp", sim.listening, "--cycles",
                                                   c.secondCycles, "--interval", "0", "--timeout",
                                                   "10", "--report", dir / "second.json"}));
        if (c.firstHeld) ::kill(first.pid(), SIGCONT);
        EXPECT_EQ(second.status, 0) << second.err;
        for (const auto& part : c.secondSays)
            EXPECT_NE(second.err.find(part), std::string::npos) << part << "\nin: " << second.err;

        EXPECT_EQ(first.stop(std::chrono::seconds(20)), 0) << e2e::slurp(firstErr);
        const std::string firstText = e2e::slurp(firstErr);
        EXPECT_EQ(countOf(firstText, " error ("), 0u) << firstText;
        EXPECT_NE(lines(firstText).back().find(" complete, 0 failed"), std::string::npos)
            << firstText;
        EXPECT_EQ(countOf(e2e::slurp(dir / "sim.out"), "exception 4 to function"),
                  c.simExceptions);
    }
}

// Modbus TCP frames: transaction id, protocol 0, length, unit, then the PDU.
// A read of input registers 500 on (500 and 501 unless told), 9 bytes of reply and 2 a
// register.
Bytes tcpRead(std::uint16_t transaction, std::uint8_t unit, std::uint8_t registers = 2) {
    return {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 6, unit,
            4, 0x01, 0xF4, 0, registers};
}

// `count` such reads of unit 1 in one stream, transactions `first` on.
Bytes tcpReads(int count, std::uint8_t registers = 2, int first = 0) {
    Bytes all;
    for (int i = 0; i < count; ++i) {
        const Bytes one = tcpRead(static_cast<std::uint16_t>(first + i), 1, registers);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

bool sendAll(int fd, const Bytes& frame) {
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

// Reads `count` bytes, or what came within `limit`.
Bytes receive(int fd, std::size_t count, std::chrono::milliseconds limit) {
    Bytes got;
    const auto end = e2e::Clock::now() + limit;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - e2e::Clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        std::uint8_t chunk[300];
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

// `--slave 3` once answered unit 1, and every other. Now a request for another unit gets
// exception 11, gateway target failed to respond, on a link that stays open.
TEST(SimulatorLink, AnswersItsUnitOverTcpAndOthersWithException11) {
    TempDir dir;
    TcpSim sim(dir, "0", {"--slave", "3"});
    ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(sim.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    const struct {
        std::uint8_t unit;
        bool answered;
    } cases[] = {{3, true}, {1, false}, {255, false}, {0, false}, {3, true}};
    std::uint16_t transaction = 0x1200;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.unit));
        ++transaction;
        ASSERT_TRUE(sendAll(fd, tcpRead(transaction, c.unit)));
        const std::uint8_t t0 = std::uint8_t(transaction >> 8), t1 = std::uint8_t(transaction);
        if (c.answered) {
            const Bytes reply = receive(fd, 13, std::chrono::seconds(10));
            ASSERT_EQ(reply.size(), 13u);
            EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 9),
                      (Bytes{t0, t1, 0, 0, 0, 7, c.unit, 4, 4}));
        } else {
            EXPECT_EQ(receive(fd, 9, std::chrono::seconds(10)),
                      (Bytes{t0, t1, 0, 0, 0, 3, c.unit, 0x84, 0x0B}));
        }
    }
    ::close(fd);
    EXPECT_EQ(countOf(e2e::slurp(dir / "sim.out"), "exception 11 to function 4 at 500"), 3u);
}

// RTU frames, each with its CRC (low byte first).
Bytes withCrc(Bytes frame) {
    unsigned crc = 0xFFFF;
    for (const std::uint8_t b : frame) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

Bytes rtuRead(std::uint8_t slave, std::uint8_t registers = 2) {
    return withCrc({slave, 4, 0x01, 0xF4, 0, registers});
}

// Whether `reply` is slave 1's sound reply to a read of `registers` input registers.
bool soundReply(const Bytes& reply, int registers) {
    return reply.size() == 5u + 2 * registers && reply[0] == 1 && reply[1] == 4 &&
           reply[2] == 2 * registers && withCrc(Bytes(reply.begin(), reply.end() - 2)) == reply;
}

// A field of /proc/PID/status or /proc/PID/io, e.g. "rchar"; -1 when there is none.
long procField(pid_t pid, const std::string& file, const std::string& name) {
    for (const auto& line : lines(e2e::slurp("/proc/" + std::to_string(pid) + "/" + file))) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// The bytes a program has read, from any descriptor.
long bytesRead(pid_t pid) { return procField(pid, "io", "rchar"); }

// Waits until program `pid` has gone to wait `times` more times (in poll(), the simulator at
// most 50 ms at a time): it has been round its loop since, and done all it could.
bool wentRound(pid_t pid, int times = 2) {
    const auto waits = [&] { return procField(pid, "status", "voluntary_ctxt_switches"); };
    const long from = waits();
    return from >= 0 && e2e::waitFor([&] { return waits() >= from + times; }, dueWithin());
}

// The line as the master sees it: every frame sent, then a reply awaited where one is due;
// "ok" for a sound reply of slave 1, "-" for none.
struct Frame {
    Bytes bytes;
    bool answered;
};

// A slave on a shared line once took the frame after one for another slave to be that
// slave's reply and dropped it: 1, 1, 9, 1, … gave ok, ok, -, none. Every frame to slave 1
// is answered, whatever comes between: requests to another slave, that slave's replies
// (when it is there), or a garbled frame.
TEST(SimulatorLink, AnswersEveryFrameForItsSlaveHoweverOtherSlavesFramesInterleave) {
    const Frame own{rtuRead(1), true};
    const Frame other{rtuRead(9), false};
    Bytes garbled = rtuRead(1);
    garbled.back() ^= 0x55;
    const struct {
        const char* name;
        std::vector<Frame> frames;
    } cases[] = {
        {"slave 9 absent", {own, own, other, own, own, other, other, own, own}},
        {"slave 9 answers",
         {other, {withCrc({9, 4, 4, 0, 1, 0, 2}), false}, own,
          {withCrc({9, 16, 0, 10, 0, 2, 4, 0, 1, 0, 2}), false},
          {withCrc({9, 16, 0, 10, 0, 2}), false}, own, other, {withCrc({9, 0x84, 2}), false},
          own}},
        {"a garbled frame", {own, {garbled, false}, own}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        e2e::RtuSim sim(dir);
        ASSERT_TRUE(sim.ready) << e2e::slurp(dir / "sim.err");
        const int fd = ::open(sim.pty.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios raw{};
        ::tcgetattr(fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);

        const pid_t pid = sim.child.pid();
        std::string expected, got;
        for (const auto& frame : c.frames) {
            const long read = bytesRead(pid);
            ASSERT_EQ(::write(fd, frame.bytes.data(), frame.bytes.size()),
                      static_cast<ssize_t>(frame.bytes.size()));
            expected += frame.answered ? "ok " : "- ";
            if (frame.answered) {
                got += soundReply(receive(fd, 9, dueWithin()), 2) ? "ok " : "bad ";
                continue;
            }
            // The next frame comes once the simulator has read this one and waited out the
            // silence that ends a frame.
            ASSERT_TRUE(e2e::waitFor(
                [&] { return bytesRead(pid) >= read + static_cast<long>(frame.bytes.size()); },
                dueWithin()));
            ASSERT_TRUE(wentRound(pid, 3));
            got += "- ";
        }
        // A reply to a frame left unanswered would come before the next one's, however late:
        // the reply to a last read, of one register, is the next thing on the line.
        const Bytes last = rtuRead(1, 1);
        ASSERT_EQ(::write(fd, last.data(), last.size()), static_cast<ssize_t>(last.size()));
        got += soundReply(receive(fd, 7, dueWithin()), 1) ? "end" : "no end";
        expected += "end";
        EXPECT_EQ(got, expected);
        ::close(fd);
    }
}

// What the field trial saw: a poll of slave 9, which is not there, then one of slave 1,
// whose first cycle failed.
TEST(SimulatorLink, APollOfAnotherSlaveLeavesTheNextPollWhole) {
    TempDir dir;
    e2e::RtuSim sim(dir);
    ASSERT_TRUE(sim.ready) << e2e::slurp(dir / "sim.err");
    const auto poll = [&](const std::string& slave, const std::string& timeout) {
        return e2e::run(
            dir, e2e::ownProgram(GENCTL_HOST_EXE,
                                 {"poll", "--rtu", sim.pty.b(), "--slave", slave, "--timeout",
                                  timeout, "--cycles", "1", "--report", dir / "r.json"}));
    };
    // Slave 9 is waited for briefly; slave 1's replies as long as any busy machine needs.
    EXPECT_EQ(poll("9", "0.3").status, 3);
    const auto r = poll("1", "10");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cycle 1/1: 89 requests, 0 errors"), std::string::npos) << r.err;
}

// The running set has two alarm words set, 1001 and 1007; an alarm signal is active while
// its word is non-zero, and the alarm table lists 16 signals under 1001 and 12 under 1007.
TEST(SimulatorRunningSet, ItsTwoAlarmWordsRaise28AlarmSignals) {
    TempDir dir;
    const auto r = e2e::run(dir, e2e::ownProgram(GENCTL_HOST_EXE, {"demo"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).back(), "  alarms active: 28 of 654") << r.out;
}

// A raw master connected to the simulator on loopback, with a receive buffer and a segment
// size of its own unless 0; -1 when it could not connect.
int connectTo(int port, int receiveBuffer = 0, int segmentSize = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (fd >= 0 && segmentSize > 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segmentSize, sizeof segmentSize);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Whether a read of input registers 500 and 501 gets its own reply within `limit`.
bool answered(int fd, std::uint16_t transaction, std::chrono::milliseconds limit) {
    if (!sendAll(fd, tcpRead(transaction, 1))) return false;
    const Bytes reply = receive(fd, 13, limit);
    return reply.size() == 13 && Bytes(reply.begin(), reply.begin() + 9) ==
                                     (Bytes{std::uint8_t(transaction >> 8),
                                            std::uint8_t(transaction), 0, 0, 0, 7, 1, 4, 4});
}

// The simulator's side of master connection `fd`, as /proc/net/tcp has it: its state (8,
// close-wait: the master has ended and the simulator keeps it open), the bytes in its send
// queue, the bytes it has not read (the master's end counts one until it is read), and its
// timer (4 while the master's window is closed and nothing is on its way); state -1 when
// there is none.
struct SimulatorSide {
    int state = -1;
    std::size_t queued = 0;
    std::size_t unread = 0;
    int timer = 0;
};

SimulatorSide simulatorSide(int fd) {
    sockaddr_in master{}, sim{};
    socklen_t size = sizeof master;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&master), &size);
    size = sizeof sim;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&sim), &size);
    std::ostringstream ends;
    ends << std::hex << std::uppercase << std::setfill('0') << ':' << std::setw(4)
         << ntohs(sim.sin_port) << " 0100007F:" << std::setw(4) << ntohs(master.sin_port)
         << ' ';
    SimulatorSide side;
    for (const auto& line : lines(e2e::slurp("/proc/net/tcp"))) {
        const auto at = line.find(ends.str());
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + ends.str().size()));
        std::string state, queues, timer;
        fields >> state >> queues >> timer;
        side.state = std::stoi(state, nullptr, 16);
        side.queued = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
        side.unread = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        side.timer = std::stoi(timer.substr(0, timer.find(':')), nullptr, 16);
    }
    return side;
}

// Of the `sent` bytes of replies due to master `fd`, those that the simulator keeps itself:
// neither in its send queue nor in the master's receive queue. A segment not yet
// acknowledged is in both, so this errs low.
long keptBySimulator(int fd, std::size_t sent) {
    int unread = 0;
    ::ioctl(fd, FIONREAD, &unread);
    return static_cast<long>(sent) - unread - static_cast<long>(simulatorSide(fd).queued);
}

// Whether the simulator `sim` has done all it can for master `fd`, which reads no reply:
// the kernel takes no more of its replies (every one is delivered, or the master's window is
// closed and nothing is on its way), and what either side holds stays as it was while the
// simulator goes round its loop. False when it did not come to rest.
bool atRest(int fd, pid_t sim) {
    SimulatorSide side;
    const auto queues = [&] {
        int unread = 0, unsent = 0;
        ::ioctl(fd, FIONREAD, &unread);
        ::ioctl(fd, SIOCOUTQ, &unsent);
        side = simulatorSide(fd);
        return std::vector<long>{unread, unsent, side.state, static_cast<long>(side.queued),
                                 static_cast<long>(side.unread), side.timer};
    };
    const auto end = e2e::Clock::now() + dueWithin();
    for (auto before = queues(); e2e::Clock::now() < end;) {
        if (!wentRound(sim)) return false;
        const auto now = queues();
        const bool kernelTakesNoMore = side.queued == 0 || side.timer == 4;
        if (kernelTakesNoMore && now == before) return true;
        before = now;
    }
    return false;
}

constexpr long kKept = 64 * 1024;  // what genctl-sim keeps of a master's replies

// Sends reads of 65 registers, transactions 0 on, to master connection `fd`, which reads no
// reply, until the simulator `sim` keeps at least `least` bytes of their 139-byte replies
// itself, past all that the kernel takes for this master, however large its buffers are (a
// small window and small segments keep that short: the kernel sizes the simulator's send
// buffer by the segment size). The reads sent; -1 when the simulator did not come to rest,
// or the kernel took more than its buffers can hold.
int backUp(int fd, pid_t sim, long least) {
    std::istringstream sizes(e2e::slurp("/proc/sys/net/ipv4/tcp_wmem"));
    long smallest = 0, first = 0, largest = 0;  // the simulator's send buffer grows to largest
    sizes >> smallest >> first >> largest;
    int receiveBuffer = 0;
    socklen_t size = sizeof receiveBuffer;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size);
    int reads = 0;
    for (;;) {
        if (!atRest(fd, sim)) return -1;
        if (keptBySimulator(fd, 139u * reads) >= least) return reads;
        if (139L * reads > least + largest + receiveBuffer) return -1;
        // Sent at once while they seem kept: the simulator may not have read them all yet.
        do {
            if (!sendAll(fd, tcpReads(50, 65, reads))) return -1;
            reads += 50;
        } while (keptBySimulator(fd, 139u * reads) < least);
    }
}

// One master once held up every other: genctl-sim read a whole request from one master
// before it looked at the next, and sent each reply before it read on. A master that
// trickled a request, or flooded requests and never read the replies, failed every cycle of
// every other master, and SIGTERM took 8 s to end the simulator. The others are served, and
// the simulator ends, about as fast as when no master stalls.
TEST(SimulatorLink, AMasterThatStallsHoldsUpNoOther) {
    // Each runs as that master until `stop`, and sets `stalling` once it holds the line.
    using Master = void (*)(int fd, pid_t sim, const std::atomic<bool>& stop,
                            std::atomic<bool>& stalling);
    const struct {
        const char* name;
        Master master;
        int receiveBuffer, segmentSize;  // small: its replies soon fill what the kernel holds
    } cases[] = {
        {"one byte every 0.4 s",
         [](int fd, pid_t, const std::atomic<bool>& stop, std::atomic<bool>& stalling) {
             const Bytes request = tcpRead(0x0101, 1);
             for (std::size_t i = 0; !stop; ++i) {
                 if (!sendAll(fd, {request[i % request.size()]})) return;
                 stalling = true;
                 for (int slice = 0; slice < 40 && !stop; ++slice)
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         },
         0, 0},
        // Until the simulator holds more of its replies than it keeps for a master, past all
        // the kernel takes, and so reads no more from it; then as many requests more as the
        // kernel takes.
        {"requests, no reply read",
         [](int fd, pid_t sim, const std::atomic<bool>&, std::atomic<bool>& stalling) {
             if (backUp(fd, sim, kKept + 16 * 1024) < 0) return;
             const Bytes more = tcpReads(1000);
             for (std::size_t at = 0;;) {
                 const ssize_t n = ::send(fd, more.data() + at, more.size() - at,
                                          MSG_NOSIGNAL | MSG_DONTWAIT);
                 if (n <= 0) break;
                 at = (at + static_cast<std::size_t>(n)) % more.size();
             }
             stalling = true;
         },
         4096, 256},
    };
    const auto poll = [](const TempDir& dir, const TcpSim& sim) {
        return e2e::ownProgram(GENCTL_HOST_EXE,
                               {"poll", "--tcp", sim.listening, "--cycles", "3", "--interval",
                                "0", "--timeout", "10", "--report", dir / "report.json"});
    };
    // The same poll and stop with no master stalling, on this machine as it is now. The
    // three cycles wait for the next whole second twice, a second more or less each time.
    double pollAlone = 0, stopAlone = 0;
    {
        TempDir dir;
        TcpSim sim(dir, "0", {});
        ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
        const auto start = e2e::Clock::now();
        const auto r = e2e::run(dir, poll(dir, sim));
        pollAlone = seconds(e2e::Clock::now() - start);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto asked = e2e::Clock::now();
        ASSERT_EQ(sim.child.stop(dueWithin()), 0);
        stopAlone = seconds(e2e::Clock::now() - asked);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TcpSim sim(dir, "0", {});
        ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
        const int fd = connectTo(sim.port(), c.receiveBuffer, c.segmentSize);
        ASSERT_GE(fd, 0);
        std::atomic<bool> stop{false}, stalled{false};
        std::thread stalling(c.master, fd, sim.child.pid(), std::cref(stop), std::ref(stalled));
        EXPECT_TRUE(e2e::waitFor([&] { return stalled.load(); }, 3 * dueWithin()));

        const auto start = e2e::Clock::now();
        const auto r = e2e::run(dir, poll(dir, sim));
        const double took = seconds(e2e::Clock::now() - start);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("3 cycles: 3 complete, 0 failed"), std::string::npos) << r.err;
        EXPECT_LT(took, 2 * pollAlone + 1) << r.err;

        const auto asked = e2e::Clock::now();
        EXPECT_EQ(sim.child.stop(dueWithin()), 0);
        // The trickle held it for several of its steps.
        const double stopped = seconds(e2e::Clock::now() - asked);
        EXPECT_LT(stopped, std::max(seconds(within(1000)), 10 * stopAlone));
        stop = true;
        stalling.join();
        ::close(fd);
    }
}

// The CPU time a process has taken, all its threads, to the nanosecond (/proc counts in
// ticks); not a number when it cannot be told.
double cpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec taken{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &taken) != 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(taken.tv_sec) + double(taken.tv_nsec) / 1e9;
}

// The CPU time process `pid` takes over `window`, and what a process that never waits
// takes beside it meanwhile: on a busy machine less than the time, and about what a program
// that spins gets.
struct CpuBeside {
    double taken = 0, spinning = 0;
};

CpuBeside cpuBeside(pid_t pid, std::chrono::milliseconds window) {
    TempDir dir;
    e2e::Child spinner({"sh", "-c", "while :; do :; done"}, dir / "spin.out", dir / "spin.err");
    // Once it spins: starting it takes a busy machine a while.
    e2e::waitFor([&] { return cpuSeconds(spinner.pid()) >= 0.02; }, dueWithin());
    const double before = cpuSeconds(pid), spun = cpuSeconds(spinner.pid());
    std::this_thread::sleep_for(window);
    return {cpuSeconds(pid) - before, cpuSeconds(spinner.pid()) - spun};
}

// The connections waiting to be accepted on loopback port `port`, as /proc/net/tcp has them.
long waitingToBeAccepted(int port) {
    std::ostringstream listening;
    listening << std::hex << std::uppercase << std::setfill('0') << " 0100007F:" << std::setw(4)
              << port << " 00000000:0000 0A ";
    for (const auto& line : lines(e2e::slurp("/proc/net/tcp"))) {
        const auto at = line.find(listening.str());
        if (at == std::string::npos) continue;
        const std::string queues = line.substr(at + listening.str().size());
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

// With every descriptor taken, the connection waiting to be accepted kept the listening
// socket readable and the simulator took a whole CPU, failing to accept it over and over.
TEST(SimulatorLink, OutOfDescriptorsItServesItsMastersAtRestAndAcceptsOnceOneIsFree) {
    if (emulated()) GTEST_SKIP() << "ulimit -n would limit the emulator, not the simulator";
    constexpr std::size_t kDescriptors = 40;
    TempDir dir;
    const std::string limit = "ulimit -n " + std::to_string(kDescriptors);
    TcpSim sim(dir, "0", {}, {"sh", "-c", limit + " && exec \"$0\" \"$@\""});
    ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
    // Served once before the table is full (the sanitizers' first look at a type needs a
    // descriptor of its own).
    std::vector<int> masters = {connectTo(sim.port())};
    EXPECT_TRUE(answered(masters.front(), 1, dueWithin()));
    for (int i = 1; i < 80; ++i) {
        masters.push_back(connectTo(sim.port()));
        ASSERT_GE(masters.back(), 0);
    }
    // It has taken every descriptor it may have: the next connection cannot be accepted.
    const fs::path open = "/proc/" + std::to_string(sim.child.pid()) + "/fd";
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            std::error_code ignored;
            return std::distance(fs::directory_iterator(open, ignored),
                                 fs::directory_iterator()) >= long(kDescriptors);
        },
        dueWithin()));
    const CpuBeside cpu = cpuBeside(sim.child.pid(), std::chrono::seconds(1));
    EXPECT_LT(cpu.taken, 0.2 * cpu.spinning) << cpu.taken << " s of CPU";
    EXPECT_TRUE(answered(masters.front(), 2, dueWithin()));
    // The last masters have waited to be accepted all along.
    EXPECT_GT(waitingToBeAccepted(sim.port()), 0);

    for (const int fd : masters) ::close(fd);
    const int late = connectTo(sim.port());
    ASSERT_GE(late, 0);
    EXPECT_TRUE(answered(late, 4, dueWithin()));
    ::close(late);
    EXPECT_EQ(sim.child.stop(), 0);
}

// Reads the first line that comes from `fd`, without its line feed, within 10 s.
bool firstLine(int fd, std::string& line) {
    return e2e::waitFor([&] {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 0) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
        return c == '\n';
    });
}

// Its standard output a pipe whose reader had gone, the first log line ended the simulator
// by SIGPIPE. The line is dropped; the masters are served on.
TEST(SimulatorLink, ServesOnWhenNoOneReadsItsLog) {
    TempDir dir;
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    ::fcntl(log[1], F_SETFD, 0);  // the child opens it as /dev/fd/N; it holds no reader
    e2e::Child sim(
        e2e::ownProgram(GENCTL_SIM_EXE, {"--tcp", "0", "--duration", "120", "--fail-at", "2"}),
        "/dev/fd/" + std::to_string(log[1]), dir / "sim.err");
    ::close(log[1]);
    std::string first;
    const bool started = firstLine(log[0], first);
    ::close(log[0]);
    ASSERT_TRUE(started) << first << e2e::slurp(dir / "sim.err");
    const std::string marker = "genctl-sim: listening on ";
    ASSERT_EQ(first.rfind(marker, 0), 0u) << first;
    const int fd = connectTo(std::stoi(first.substr(first.rfind(':') + 1)));
    ASSERT_GE(fd, 0);

    EXPECT_TRUE(answered(fd, 1, std::chrono::seconds(5)));
    ASSERT_TRUE(sendAll(fd, tcpRead(2, 1)));  // its exception is logged
    EXPECT_EQ(receive(fd, 9, std::chrono::seconds(5)), (Bytes{0, 2, 0, 0, 0, 3, 1, 0x84, 4}));
    EXPECT_TRUE(answered(fd, 3, std::chrono::seconds(5)));
    ::close(fd);
    EXPECT_EQ(sim.stop(), 0);
}

// What a master reads until the simulator closes the connection, or until `limit`.
struct Stream {
    Bytes bytes;
    bool ended = false;  // an orderly end: the simulator closed, nothing was reset
};

Stream readToEnd(int fd, std::chrono::milliseconds limit) {
    Stream s;
    const auto end = e2e::Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - e2e::Clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return s;
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            s.ended = n == 0;
            return s;
        }
        s.bytes.insert(s.bytes.end(), chunk, chunk + n);
    }
}

// The log lines after the first, which says where it listens.
std::vector<std::string> logged(const std::string& out) {
    auto all = lines(e2e::slurp(out));
    if (!all.empty()) all.erase(all.begin());
    return all;
}

// Write 4951 to register 8193. Its reply is the request itself.
const Bytes kWrite6 = {0, 1, 0, 0, 0, 6, 1, 6, 0x20, 0x01, 0x13, 0x57};
const char kWrite6Logged[] = "genctl-sim: write function 6 at 8193: 4951";

// A frame that is no Modbus TCP closed the connection at once, and the reply to the request
// sent just before it was lost. That one is answered, nothing after it is, and the
// connection ends. A length of 1 has no room for a function: it is not refused with an
// exception as a request would be.
TEST(SimulatorLink, AFrameThatIsNoModbusTcpEndsTheConnectionAfterTheRepliesBeforeIt) {
    // Bytes left unread would make the close a reset, which loses the reply on its way.
    Bytes flood = {0, 2, 0, 0, 0x01, 0x2C, 1};
    flood.resize(8192);  // more than the simulator reads at once
    // The other headers come with the rest of a read of registers 500 and 501.
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"length 300", {0, 2, 0, 0, 0x01, 0x2C, 1, 4, 0x01, 0xF4, 0, 2}},
        {"length 255", {0, 2, 0, 0, 0, 0xFF, 1, 4, 0x01, 0xF4, 0, 2}},
        {"length 1", {0, 2, 0, 0, 0, 1, 1, 4, 0x01, 0xF4, 0, 2}},
        {"length 0", {0, 2, 0, 0, 0, 0, 1, 4, 0x01, 0xF4, 0, 2}},
        {"protocol 0x1234", {0, 2, 0x12, 0x34, 0, 6, 1, 4, 0x01, 0xF4, 0, 2}},
        {"length 300, then 8 KB", flood},
    };
    TempDir dir;
    TcpSim sim(dir, "0", {});
    ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectTo(sim.port());
        ASSERT_GE(fd, 0);
        Bytes both = kWrite6;
        both.insert(both.end(), c.frame.begin(), c.frame.end());
        ASSERT_TRUE(sendAll(fd, both));  // one send: both come in one read
        const Stream s = readToEnd(fd, within(5000));
        EXPECT_EQ(s.bytes, kWrite6);
        EXPECT_TRUE(s.ended);
        ::close(fd);
    }
    EXPECT_EQ(logged(dir / "sim.out"),
              std::vector<std::string>(std::size(cases), kWrite6Logged));
}

// Replies that the kernel could not take yet were dropped when the master closed its side
// or when it read on after a pause. Its replies back up in the simulator itself: it is sent
// requests, and reads no reply, until the simulator keeps some of their replies, past all
// that the kernel takes for it whatever its buffer sizes, and fewer than its bound, so that
// it reads every request and the end. Another master is served meanwhile.
TEST(SimulatorLink, AMasterWhoseRepliesBackUpGetsEveryOne) {
    constexpr long kLeast = 16 * 1024;  // of its replies kept by the simulator
    const struct {
        const char* name;
        bool halfCloses;  // after its requests
    } cases[] = {{"it closes its side", true}, {"it stays connected", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TcpSim sim(dir, "0", {});
        ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
        const int other = connectTo(sim.port());
        const int fd = connectTo(sim.port(), 4096, 256);
        ASSERT_GE(other, 0);
        ASSERT_GE(fd, 0);
        const int reads = backUp(fd, sim.child.pid(), kLeast);
        ASSERT_GE(reads, 0);
        // The write comes last, and is logged.
        ASSERT_TRUE(sendAll(fd, kWrite6));
        if (c.halfCloses) {
            ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        }
        const std::size_t size = 139u * reads + kWrite6.size();
        // Nothing is read until the simulator has answered every request.
        ASSERT_TRUE(e2e::waitFor(
            [&] { return e2e::slurp(dir / "sim.out").find(kWrite6Logged) != std::string::npos; },
            dueWithin()));
        ASSERT_TRUE(atRest(fd, sim.child.pid()));
        ASSERT_GE(keptBySimulator(fd, size), kLeast);
        EXPECT_TRUE(answered(other, 1, dueWithin()));

        Bytes got;
        if (c.halfCloses) {
            const Stream s = readToEnd(fd, dueWithin());
            got = s.bytes;
            EXPECT_TRUE(s.ended);
        } else {
            got = receive(fd, size, dueWithin());
            EXPECT_TRUE(answered(fd, 1, dueWithin()));
        }
        ASSERT_EQ(got.size(), size);
        int wrong = 0;
        for (int i = 0; i < reads; ++i) {
            const Bytes header(got.begin() + 139 * i, got.begin() + 139 * i + 9);
            wrong += header !=
                     Bytes{std::uint8_t(i >> 8), std::uint8_t(i), 0, 0, 0, 133, 1, 4, 130};
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Bytes(got.end() - 12, got.end()), kWrite6);
        EXPECT_TRUE(answered(other, 2, dueWithin()));
        ::close(fd);
        ::close(other);
    }
}

// A master that closes its side and leaves its replies unread waits at rest. Read again once
// ended, its connection is readable for ever and took the simulator a whole CPU. With more
// replies waiting than the simulator keeps for a master, it reads no more and has not seen
// the end; with fewer, it has read every request and the end. Either way the master then
// gets every reply, and the end.
TEST(SimulatorLink, AHalfClosedMasterWhoseRepliesWaitCostsNoCpu) {
    const struct {
        const char* name;
        long least, most;  // kept by the simulator, once at rest
        bool seesTheEnd;
    } cases[] = {{"more than the simulator keeps", kKept + 16 * 1024,
                  std::numeric_limits<long>::max(), false},
                 {"less than it keeps", 16 * 1024, kKept - 16 * 1024, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TcpSim sim(dir, "0", {});
        ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
        const int fd = connectTo(sim.port(), 4096, 256);
        ASSERT_GE(fd, 0);
        const int reads = backUp(fd, sim.child.pid(), c.least);
        ASSERT_GE(reads, 0);
        const std::size_t sent = 139u * reads;
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        // It keeps the connection, and where it reads, it reads the end.
        ASSERT_TRUE(e2e::waitFor(
            [&] {
                const SimulatorSide side = simulatorSide(fd);
                return side.state == 8 && (!c.seesTheEnd || side.unread == 0);
            },
            dueWithin()));

        const CpuBeside cpu = cpuBeside(sim.child.pid(), std::chrono::seconds(2));
        EXPECT_LT(cpu.taken, 0.25 * cpu.spinning) << cpu.taken << " s of CPU";

        ASSERT_TRUE(atRest(fd, sim.child.pid()));
        EXPECT_EQ(simulatorSide(fd).unread == 0, c.seesTheEnd) << simulatorSide(fd).unread;
        const long kept = keptBySimulator(fd, sent);
        ASSERT_GE(kept, c.least - 8 * 1024);
        ASSERT_LE(kept, c.most);
        const Stream s = readToEnd(fd, dueWithin());
        EXPECT_EQ(s.bytes.size(), sent);
        EXPECT_TRUE(s.ended);
        ::close(fd);
    }
}

// A request one byte longer than its function takes was applied, and logged as a write,
// while its master got exception 3. It is refused, and the controller never sees it. A
// sound write is applied and logged, and its reply comes as before.
TEST(SimulatorLink, TakesARequestOnlyAtTheLengthOfItsFunction) {
    const struct {
        const char* name;
        Bytes request;
        Bytes reply;
        const char* logged;
    } cases[] = {
        {"function 6, one byte too many",
         {0, 1, 0, 0, 0, 7, 1, 6, 0x20, 0x01, 0x13, 0x57, 0xEE},
         {0, 1, 0, 0, 0, 3, 1, 0x86, 3},
         "genctl-sim: exception 3 to function 6 at 8193"},
        {"function 3, one byte too many",
         {0, 2, 0, 0, 0, 7, 1, 3, 0xE2, 0x90, 0, 2, 0xEE},
         {0, 2, 0, 0, 0, 3, 1, 0x83, 3},
         "genctl-sim: exception 3 to function 3 at 58000"},
        {"function 16, one byte more than its byte count",
         {0, 3, 0, 0, 0, 12, 1, 0x10, 0x20, 0x02, 0, 2, 4, 0, 1, 0, 2, 0xEE},
         {0, 3, 0, 0, 0, 3, 1, 0x90, 3},
         "genctl-sim: exception 3 to function 16 at 8194"},
        {"function 16, a byte count not twice the count",
         {0, 4, 0, 0, 0, 10, 1, 0x10, 0x20, 0x03, 0, 2, 3, 0, 1, 0},
         {0, 4, 0, 0, 0, 3, 1, 0x90, 3},
         "genctl-sim: exception 3 to function 16 at 8195"},
        {"function 6", kWrite6, kWrite6, kWrite6Logged},
        {"function 16",
         {0, 6, 0, 0, 0, 11, 1, 0x10, 0x20, 0x06, 0, 2, 4, 0x01, 0x02, 0x03, 0x04},
         {0, 6, 0, 0, 0, 6, 1, 0x10, 0x20, 0x06, 0, 2},
         "genctl-sim: write function 16 at 8198: 258 772"},
    };
    TempDir dir;
    TcpSim sim(dir, "0", {});
    ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
    const int fd = connectTo(sim.port());
    ASSERT_GE(fd, 0);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sendAll(fd, c.request));
        EXPECT_EQ(receive(fd, c.reply.size(), dueWithin()), c.reply);
        expected.push_back(c.logged);
    }
    // A reply more would come before this one's.
    EXPECT_TRUE(answered(fd, 7, dueWithin()));
    ::close(fd);
    // Each line is written before its reply is sent.
    EXPECT_EQ(logged(dir / "sim.out"), expected);
}

// A function code of 128 or more, which no request has, got a reply whose function byte
// read as another function's (libmodbus adds 0x80 to it and keeps the low byte). No reply
// at all, for any unit, and the master is served on.
TEST(SimulatorLink, AFunctionCodeOf128OrMoreGetsNoReply) {
    const struct {
        std::uint8_t unit;
        std::uint8_t function;
    } cases[] = {{1, 0x83}, {2, 0x83}, {1, 0x80}};
    TempDir dir;
    TcpSim sim(dir, "0", {});
    ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
    const int fd = connectTo(sim.port());
    ASSERT_GE(fd, 0);
    std::uint16_t transaction = 0x0300;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.function));
        SCOPED_TRACE(int(c.unit));
        ++transaction;
        ASSERT_TRUE(sendAll(fd, {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0,
                                 0, 6, c.unit, c.function, 0x01, 0xF4, 0, 2}));
        // A reply to it, however late, would come before the next one's.
        EXPECT_TRUE(answered(fd, ++transaction, dueWithin()));
        expected.push_back("genctl-sim: no answer to function " + std::to_string(c.function) +
                           " at 500");
    }
    ::close(fd);
    EXPECT_EQ(logged(dir / "sim.out"), expected);
}

// Started with descriptors 0 to 2 closed, the simulator's sockets took them, and its first
// line and its log went into the first master's connection ahead of the replies.
TEST(SimulatorLink, StartedWithoutStandardDescriptorsItSendsAMasterOnlyReplies) {
    TempDir dir;
    const int port = e2e::closedPort();
    ASSERT_GT(port, 0);
    // --fail-at 1: the first request's exception is logged.
    auto argv = e2e::ownProgram(GENCTL_SIM_EXE, {"--tcp", std::to_string(port), "--duration",
                                                 "120", "--fail-at", "1"});
    argv.insert(argv.begin(), {"sh", "-c", "exec <&- >&- 2>&-; exec \"$@\"", "sh"});
    e2e::Child sim(argv, dir / "sim.out", dir / "sim.err");
    int fd = -1;
    ASSERT_TRUE(e2e::waitFor([&] { return (fd = connectTo(port)) >= 0; }, within(10000)));
    ASSERT_TRUE(sendAll(fd, tcpRead(1, 1)));
    EXPECT_EQ(receive(fd, 9, dueWithin()), (Bytes{0, 1, 0, 0, 0, 3, 1, 0x84, 4}));
    // Whatever came after a reply would come before the next one.
    EXPECT_TRUE(answered(fd, 2, dueWithin()));
    EXPECT_TRUE(answered(fd, 3, dueWithin()));
    ::close(fd);
    EXPECT_EQ(sim.stop(), 0);
}

// Writes to `fd` until it takes no more: through a description of the test's own, or with
// MSG_DONTWAIT on a socket, so that fd's own stays blocking. A terminal passes bytes on to
// its other side a while after: it is filled again until a pause has freed no room.
bool fill(int fd) {
    const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                           O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const auto put = [&](const char* data, std::size_t size) {
        return own >= 0 ? ::write(own, data, size)
                        : ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    const std::string page(4096, 'x');
    bool took = true;
    int why = 0;
    while (took) {
        took = false;
        while (put(page.data(), page.size()) > 0) took = true;
        while (put("x", 1) == 1) took = true;
        why = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (own >= 0) ::close(own);
    return why == EAGAIN;
}

// A terminal as a terminal window opens one: [1] the program's side, cooked; [0] the
// window's.
bool openTerminal(int (&ends)[2]) {
    ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0) return false;
    ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return ends[1] >= 0;
}

// A write 16 of `count` registers at 8193, each 65535: a log line of some 6 bytes a
// register.
Bytes write16(std::uint16_t transaction, std::uint8_t count) {
    const std::uint8_t t0 = std::uint8_t(transaction >> 8), t1 = std::uint8_t(transaction);
    Bytes frame = {t0, t1, 0, 0, 0, std::uint8_t(7 + 2 * count), 1, 0x10, 0x20, 0x01, 0, count,
                   std::uint8_t(2 * count)};
    frame.resize(frame.size() + 2 * count, 0xFF);
    return frame;
}

// Its standard output a pipe that was full, the simulator waited for room for each log line,
// and no master got a reply. A line that cannot go at once is dropped, whatever standard
// output is: a pipe, one it cannot open again as a description of its own (another user's),
// a socket, a terminal nobody reads, or one held as Ctrl-S holds it. What it was given,
// which others may write to, is left as blocking as it was.
TEST(SimulatorLink, AFullLogHoldsUpNoReply) {
    enum Output { Pipe, Socket, Terminal };
    const struct {
        const char* name;
        Output output;
        bool held;    // output stopped rather than filled
        bool theirs;  // another user's pipe, which only its owner may open again
        std::vector<std::string> wrapper;
    } cases[] = {
        {"a pipe", Pipe, false, false, {}},
        // /proc/self/fd/1 of another's pipe does not open for one who may not override the
        // owner's permissions, as no user but root may. Run as root, so that it can read its
        // own files wherever the tree is.
        {"a pipe it cannot open again",
         Pipe,
         false,
         true,
         {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"}},
        {"a socket", Socket, false, false, {}},
        {"a terminal", Terminal, false, false, {}},
        {"a terminal on hold", Terminal, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        int log[2] = {-1, -1};  // [1] the simulator's standard output; [0] read by the test
        if (c.output == Pipe) {
            ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
            if (c.theirs) {
                ASSERT_EQ(::fchown(log[1], 65534, 65534), 0);
            }
        } else if (c.output == Socket) {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, log), 0);
        } else {
            ASSERT_TRUE(openTerminal(log));
        }
        e2e::Child sim(
            TcpSim::withWrapper(c.wrapper, e2e::ownProgram(GENCTL_SIM_EXE,
                                                           {"--tcp", "0", "--duration", "120"})),
            log[1], dir / "sim.err");
        std::string first;
        const bool started = firstLine(log[0], first);
        ASSERT_TRUE(started) << first << e2e::slurp(dir / "sim.err");
        if (c.output == Terminal && !first.empty() && first.back() == '\r') first.pop_back();
        const std::string marker = "genctl-sim: listening on ";
        ASSERT_EQ(first.rfind(marker, 0), 0u) << first;
        if (c.held) {
            ASSERT_EQ(::tcflow(log[1], TCOOFF), 0);
        } else {
            ASSERT_TRUE(fill(log[1]));
        }

        const int fd = connectTo(std::stoi(first.substr(first.rfind(':') + 1)));
        ASSERT_GE(fd, 0);
        // A write 06, then writes 16 whose lines come to more than any output here holds.
        ASSERT_TRUE(sendAll(fd, kWrite6));
        ASSERT_EQ(receive(fd, kWrite6.size(), dueWithin()), kWrite6);
        for (int i = 0; i < 100; ++i) {
            const auto transaction = static_cast<std::uint16_t>(0x0B00 + i);
            ASSERT_TRUE(sendAll(fd, write16(transaction, 123)));
            ASSERT_EQ(receive(fd, 12, dueWithin()),
                      (Bytes{std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0,
                             6, 1, 0x10, 0x20, 0x01, 0, 123}))
                << "write " << i;
        }
        EXPECT_TRUE(answered(fd, 0x0A01, dueWithin()));
        EXPECT_EQ(::fcntl(log[1], F_GETFL) & O_NONBLOCK, 0);
        ::close(fd);
        EXPECT_EQ(sim.stop(), 0);
        ::close(log[0]);
        ::close(log[1]);
    }
}

// --fail-with without --fail-at used to be ignored without a word.
TEST(SimulatorOptions, FailWithAloneIsAUsageError) {
    for (const char* with : {"silence", "exception", "exception:6"}) {
        SCOPED_TRACE(with);
        TempDir dir;
        const auto r = e2e::run(
            dir,
            e2e::ownProgram(GENCTL_SIM_EXE, {"--tcp", "0", "--duration", "2", "--fail-with", with}),
            std::chrono::seconds(10));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "genctl-sim: --fail-with wants --fail-at K (genctl-sim --help shows the "
                  "usage)\n");
    }
}

// The K-th request gets the fault; the bare "exception" is exception 4.
TEST(SimulatorOptions, FailWithAnswersTheKthRequestAsItSays) {
    const struct {
        const char* with;
        Bytes second;  // the reply to the second request; none for silence
    } cases[] = {
        {"exception", {0, 2, 0, 0, 0, 3, 1, 0x84, 4}},
        {"exception:6", {0, 2, 0, 0, 0, 3, 1, 0x84, 6}},
        {"exception:11", {0, 2, 0, 0, 0, 3, 1, 0x84, 11}},
        {"silence", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with);
        TempDir dir;
        TcpSim sim(dir, "0", {"--fail-at", "2", "--fail-with", c.with});
        ASSERT_FALSE(sim.listening.empty()) << e2e::slurp(dir / "sim.err");
        const int fd = connectTo(sim.port());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(answered(fd, 1, dueWithin()));
        ASSERT_TRUE(sendAll(fd, tcpRead(2, 1)));
        // Silence: a reply, however late, would come before the third one's.
        EXPECT_EQ(receive(fd, c.second.size(), dueWithin()), c.second);
        EXPECT_TRUE(answered(fd, 3, dueWithin()));
        ::close(fd);
    }
}

// --duration 0 is no limit, as is leaving it out: the simulator serves until it is stopped.
TEST(SimulatorOptions, WithoutADurationItServesUntilStopped) {
    const struct {
        const char* name;
        std::vector<std::string> duration;
    } cases[] = {{"no --duration", {}}, {"--duration 0", {"--duration", "0"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"--tcp", "0"};
        args.insert(args.end(), c.duration.begin(), c.duration.end());
        e2e::Child sim(e2e::ownProgram(GENCTL_SIM_EXE, args), dir / "sim.out", dir / "sim.err");
        const std::string marker = "genctl-sim: listening on ";
        std::string first;
        ASSERT_TRUE(e2e::waitFor([&] {
            const auto all = lines(e2e::slurp(dir / "sim.out"));
            if (!all.empty()) first = all.front();
            return !all.empty();
        }));
        ASSERT_EQ(first.rfind(marker, 0), 0u) << first;
        const int fd = connectTo(std::stoi(first.substr(first.rfind(':') + 1)));
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(answered(fd, 1, dueWithin()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // It has been round its loop since, where a limit would have ended it.
        EXPECT_TRUE(wentRound(sim.pid()));
        EXPECT_TRUE(answered(fd, 2, dueWithin()));
        ::close(fd);
        EXPECT_EQ(sim.stop(dueWithin()), 0);
        EXPECT_EQ(e2e::slurp(dir / "sim.err"), "");
    }
}

}  // namespace
