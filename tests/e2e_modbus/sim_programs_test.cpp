// genctl-sim as a program on its links: the address it listens on, several TCP masters at
// once, the unit it answers, and a serial line shared with other slaves.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using e2e::TempDir;
using Bytes = std::vector<std::uint8_t>;

using e2e::lines;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// genctl-sim on TCP, and the HOST:PORT its first line says it listens on.
struct TcpSim {
    e2e::Child child;
    std::string listening;  // empty when it did not start
    TcpSim(const TempDir& dir, const std::string& where, const std::vector<std::string>& extra)
        : child(args(where, extra), dir / "sim.out", dir / "sim.err") {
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
    int port() const { return std::stoi(listening.substr(listening.rfind(':') + 1)); }
};

e2e::RunResult pollOnce(const TempDir& dir, const std::string& where,
                        const std::vector<std::string>& extra = {}) {
    auto argv = e2e::ownProgram(GENCTL_HOST_EXE, {"poll", "--tcp", where, "--cycles", "1",
                                                  "--report", dir / "report.json"});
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
        std::string secondCycles;
        std::vector<std::string> secondSays;  // parts of the second master's standard error
        std::size_t simExceptions;            // lines "exception 4 to function" of the sim
    } cases[] = {
        {"both polling", {}, "0", "cycle 2:", "3", {"3 cycles: 3 complete, 0 failed"}, 0},
        {"--fail-at counts both",
         {"--fail-at", "100"},
         "30",
         "cycle 1:",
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
                             c.firstInterval, "--report", dir / "first.json"}),
            dir / "first.out", firstErr);
        ASSERT_TRUE(e2e::waitFor(
            [&] { return e2e::slurp(firstErr).find(c.firstSeen) != std::string::npos; },
            std::chrono::seconds(30)))
            << e2e::slurp(firstErr);

        const auto second = e2e::run(
            dir, e2e::ownProgram(GENCTL_HOST_EXE, {"poll", "--tcp", sim.listening, "--cycles",
                                                   c.secondCycles, "--interval", "0", "--timeout",
                                                   "5", "--report", dir / "second.json"}));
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
Bytes tcpRead(std::uint16_t transaction, std::uint8_t unit) {
    return {std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, 6, unit,
            4, 0x01, 0xF4, 0, 2};  // read input registers 500 and 501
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

Bytes rtuRead(std::uint8_t slave) { return withCrc({slave, 4, 0x01, 0xF4, 0, 2}); }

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

        std::string expected, got;
        for (const auto& frame : c.frames) {
            ASSERT_EQ(::write(fd, frame.bytes.data(), frame.bytes.size()),
                      static_cast<ssize_t>(frame.bytes.size()));
            expected += frame.answered ? "ok " : "- ";
            // A reply to slave 1's read: slave, function, 4 bytes of data, CRC.
            const Bytes reply = frame.answered ? receive(fd, 9, std::chrono::seconds(5))
                                               : receive(fd, 1, std::chrono::milliseconds(300));
            const bool sound = reply.size() == 9 && reply[0] == 1 && reply[1] == 4 &&
                               reply[2] == 4 &&
                               withCrc(Bytes(reply.begin(), reply.begin() + 7)) == reply;
            got += reply.empty() ? "- " : sound ? "ok " : "bad ";
        }
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(receive(fd, 1, std::chrono::milliseconds(300)).empty());
        ::close(fd);
    }
}

// What the field trial saw: a poll of slave 9, which is not there, then one of slave 1,
// whose first cycle failed.
TEST(SimulatorLink, APollOfAnotherSlaveLeavesTheNextPollWhole) {
    TempDir dir;
    e2e::RtuSim sim(dir);
    ASSERT_TRUE(sim.ready) << e2e::slurp(dir / "sim.err");
    const auto poll = [&](const std::string& slave) {
        return e2e::run(
            dir, e2e::ownProgram(GENCTL_HOST_EXE,
                                 {"poll", "--rtu", sim.pty.b(), "--slave", slave, "--timeout",
                                  "0.3", "--cycles", "1", "--report", dir / "r.json"}));
    };
    EXPECT_EQ(poll("9").status, 3);
    const auto r = poll("1");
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

}  // namespace
