// The built plug-in polling the simulated controller over real libmodbus links: TCP on
// loopback and RTU over a pseudo-terminal pair.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/controller_image.h"
#include "host/modbus/libmodbus_transport.h"
#include "host/observer.h"
#include "support.h"
#include "tools/plugin_host.h"
#include "tools/sim_server.h"

namespace {

// Long enough that a sound reply is never timed out on a busy machine or under the
// emulator; only the two silence cases wait it out.
constexpr int kTimeoutMs = 1500;

// Keeps the records the device hands over.
struct Records : host::HostObserver {
    std::vector<std::vector<unsigned char>> sent;
    void sendSP(int code, const unsigned char* data, unsigned int length, bool) override {
        if (code == 5156) sent.emplace_back(data, data + length);
    }
};

// The 89 blocks: the record without its data id and time stamp.
std::vector<unsigned char> blocksOf(const unsigned char* record) {
    return std::vector<unsigned char>(record + 4, record + 4881);
}

// The plug-in's device on a link to a simulator that serves a pattern image.
struct Bench {
    sim::ControllerImage controller;
    tools::SimServer sim{controller};
    std::unique_ptr<tools::SimThread> serving;
    std::unique_ptr<host::LibmodbusTransport> link;
    std::unique_ptr<tools::CountingTransport> counting;
    tools::PluginDevice plugin{GENCTL_PLUGIN};
    Records records;

    Bench() { controller.fillPattern(11); }

    void start() {
        serving = std::make_unique<tools::SimThread>(sim, std::chrono::seconds(120));
        counting = std::make_unique<tools::CountingTransport>(*link);
        SPModbus& d = plugin.device();
        d.SetHostObserver(&records);
        d.SetDataId(7);
        d.InitSetting(Json::Value(Json::objectValue));
        d.SetTransport(counting.get());
    }
    void startTcp() {
        std::string error;
        ASSERT_TRUE(sim.listenTcp({"127.0.0.1", 0}, error)) << error;
        link = host::LibmodbusTransport::tcp({"127.0.0.1", sim.port()}, 1, kTimeoutMs, error);
        ASSERT_NE(link, nullptr) << error;
        start();
    }
    // The device on a link to another slave, at `port` on loopback.
    void startTcpTo(int port) {
        std::string error;
        link = host::LibmodbusTransport::tcp({"127.0.0.1", port}, 1, kTimeoutMs, error);
        ASSERT_NE(link, nullptr) << error;
        start();
    }
    void startRtu(const e2e::PtyPair& pty) {
        std::string error;
        host::SerialLine line;
        line.device = pty.a();
        ASSERT_TRUE(sim.openRtu(line, 1, error)) << error;
        line.device = pty.b();
        link = host::LibmodbusTransport::rtu(line, 1, kTimeoutMs, error);
        ASSERT_NE(link, nullptr) << error;
        start();
    }
    tools::CycleResult cycle() { return tools::runCycle(plugin.device(), *counting); }
    std::vector<unsigned char> image() {
        return sim.withController([](sim::ControllerImage& c) { return blocksOf(c.image()); });
    }
};

void expectCompleteCycle(Bench& bench) {
    const std::size_t before = bench.records.sent.size();
    const auto r = bench.cycle();
    EXPECT_EQ(r.requests, 89);
    EXPECT_EQ(r.errors, 0) << r.firstError;
    ASSERT_EQ(bench.records.sent.size(), before + 1);
    ASSERT_EQ(bench.records.sent.back().size(), 4888u);
    EXPECT_EQ(blocksOf(bench.records.sent.back().data()), bench.image());
}

TEST(ModbusLink, TcpCycleRecordEqualsTheSimulatorsImage) {
    Bench bench;
    bench.startTcp();
    expectCompleteCycle(bench);
    // A changed controller shows in the next cycle.
    bench.sim.withController([](sim::ControllerImage& c) { return c.fillPattern(12), 0; });
    expectCompleteCycle(bench);
}

TEST(ModbusLink, RtuOverPseudoTerminalsCycleRecordEqualsTheSimulatorsImage) {
    e2e::TempDir dir;
    e2e::PtyPair pty(dir);
    ASSERT_TRUE(pty.ready()) << "socat did not make the pseudo-terminal pair";
    Bench bench;
    bench.startRtu(pty);
    expectCompleteCycle(bench);
}

// An exception reply or silence at a middle request stops the cycle there: nothing is
// handed over; the next cycle completes.
TEST(ModbusLink, FailureAtAMiddleRequestStopsTheCycleAndTheNextCompletes) {
    const struct {
        const char* name;
        sim::ModbusFault fault;
    } cases[] = {
        {"exception", {sim::ModbusAnswer::Exception, sim::kServerDeviceFailure}},
        {"silence", {sim::ModbusAnswer::Silence, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.startTcp();
        bench.sim.withController([&](sim::ControllerImage& ci) {
            ci.resetCount();
            ci.failRequest(45, c.fault);
            return 0;
        });
        const auto r = bench.cycle();
        EXPECT_EQ(r.requests, 45);
        EXPECT_EQ(r.errors, 1);
        EXPECT_TRUE(bench.records.sent.empty());
        expectCompleteCycle(bench);
    }
}

TEST(ModbusLink, WriteOfControlCode206ReachesTheSimulatorAndIsConfirmed) {
    Bench bench;
    bench.startTcp();
    SPModbus& d = bench.plugin.device();
    const unsigned short command[] = {100, 1500};
    int ret = 0;
    ASSERT_EQ(d.DeviceIoControl(206, command, 4, nullptr, 0, ret), 0);
    d.DeliverAll();
    EXPECT_EQ(bench.sim.withController(
                  [](sim::ControllerImage& c) { return c.writtenRegister(100); }),
              1500);
    int result = 0;
    ASSERT_EQ(d.DeviceIoControl(999, nullptr, 0, &result, 4, ret), 0);
    EXPECT_EQ(ret, 4);
    EXPECT_EQ(result, 1);
    // An exception reply to the write leaves it unconfirmed.
    bench.sim.withController([](sim::ControllerImage& c) {
        c.failAddress(101, {});
        return 0;
    });
    const unsigned short refused[] = {101, 7};
    ASSERT_EQ(d.DeviceIoControl(206, refused, 4, nullptr, 0, ret), 0);
    d.DeliverAll();
    ASSERT_EQ(d.DeviceIoControl(999, nullptr, 0, &result, 4, ret), 0);
    EXPECT_EQ(result, -1);
}

// A slave that answers in its own way on the other end of a pseudo-terminal pair.
struct RawSlave {
    int fd = -1;
    explicit RawSlave(const std::string& device) {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~RawSlave() {
        if (fd >= 0) ::close(fd);
    }
    // Reads one 8-byte RTU read request and answers with `reply` as given.
    void answerOnce(std::vector<unsigned char> reply) {
        unsigned char request[8];
        std::size_t got = 0;
        while (got < sizeof request) {
            const ssize_t n = ::read(fd, request + got, sizeof request - got);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        (void)!::write(fd, reply.data(), reply.size());
    }
};

std::uint16_t crc16(const std::vector<unsigned char>& frame) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : frame) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::vector<unsigned char> framed(std::vector<unsigned char> pdu, bool goodCrc) {
    const std::uint16_t crc = crc16(pdu) ^ (goodCrc ? 0 : 0x5A5A);
    pdu.push_back(static_cast<unsigned char>(crc));
    pdu.push_back(static_cast<unsigned char>(crc >> 8));
    return pdu;
}

// Whatever goes wrong with a reply, the request fails and the reply buffer keeps what it
// held; only a sound reply lands there. The reason points at the cause: the line settings
// for a CRC error.
TEST(ModbusLink, BadRepliesFailTheRequestAndLeaveTheReplyBufferAlone) {
    const struct {
        const char* name;
        std::vector<unsigned char> reply;  // to a read of 2 input registers from 500
        bool ok;
        const char* why;
    } cases[] = {
        {"sound", framed({1, 4, 4, 0x12, 0x34, 0x56, 0x78}, true), true, ""},
        {"CRC error", framed({1, 4, 4, 0x12, 0x34, 0x56, 0x78}, false), false,
         "Invalid CRC: check that the baud rate and parity (9600 8N1) are the controller's"},
        {"short", framed({1, 4, 2, 0x12, 0x34}, true), false, "Invalid data"},
        {"exception", framed({1, 0x84, 2}, true), false, "Illegal data address"},
        // The slave has answered before: no list of first-contact causes.
        {"silence", {}, false, "Connection timed out"},
    };
    e2e::TempDir dir;
    e2e::PtyPair pty(dir);
    ASSERT_TRUE(pty.ready()) << "socat did not make the pseudo-terminal pair";
    RawSlave slave(pty.a());
    ASSERT_GE(slave.fd, 0);
    host::SerialLine line;
    line.device = pty.b();
    std::string error;
    auto link = host::LibmodbusTransport::rtu(line, 1, kTimeoutMs, error);
    ASSERT_NE(link, nullptr) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread answering([&] { slave.answerOnce(c.reply); });
        std::uint8_t bits[2000] = {};
        std::uint16_t registers[125] = {0xAAAA, 0xBBBB, 0xCCCC};
        host::ModbusRequest read{4, 500, 2, {}};
        const bool ok = link->execute(read, bits, 2000, registers, 125);
        answering.join();
        EXPECT_EQ(ok, c.ok) << link->lastError();
        if (!c.ok) {
            EXPECT_EQ(link->lastError().rfind(c.why, 0), 0u) << link->lastError();
        }
        EXPECT_EQ(registers[0], c.ok ? 0x1234 : 0xAAAA);
        EXPECT_EQ(registers[1], c.ok ? 0x5678 : 0xBBBB);
        EXPECT_EQ(registers[2], 0xCCCC);
    }
}

// A Modbus TCP slave that answers each connection's requests in order, one of them (the
// `late`-th of all) late: its reply is held until its master has given up on it, by asking
// for more on that connection or by hanging up, or at the latest `atLatest` after it came.
// A read of registers from A gets A, A + 1, …; a read of inputs gets them all set.
class LateTcpSlave {
public:
    LateTcpSlave(int late, std::chrono::milliseconds atLatest) : late_(late), atLatest_(atLatest) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LateTcpSlave() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const auto& c : connections_) ::close(c.fd);
        if (listen_ >= 0) ::close(listen_);
    }
    int port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        bool held;
        Clock::time_point until;  // while held
        std::vector<unsigned char> bytes;
    };
    struct Connection {
        int fd;
        std::vector<unsigned char> in;
        std::deque<Reply> replies;
    };

    static std::vector<unsigned char> answer(const unsigned char* q) {
        const int function = q[7], address = (q[8] << 8) | q[9], count = (q[10] << 8) | q[11];
        std::vector<unsigned char> pdu = {q[7]};
        if (function == 2) {
            pdu.push_back(static_cast<unsigned char>((count + 7) / 8));
            pdu.insert(pdu.end(), (count + 7) / 8, 0xFF);
        } else if (function == 3 || function == 4) {
            pdu.push_back(static_cast<unsigned char>(2 * count));
            for (int i = 0; i < count; ++i) {
                pdu.push_back(static_cast<unsigned char>((address + i) >> 8));
                pdu.push_back(static_cast<unsigned char>(address + i));
            }
        } else {
            pdu = {static_cast<unsigned char>(function | 0x80), 1};
        }
        const auto length = static_cast<unsigned char>(pdu.size() + 1);  // below 256
        std::vector<unsigned char> reply = {q[0], q[1], 0, 0, 0, length, q[6]};
        reply.insert(reply.end(), pdu.begin(), pdu.end());
        return reply;
    }

    void serve() {
        while (!stop_) {
            std::vector<pollfd> ready = {{listen_, POLLIN, 0}};
            for (const auto& c : connections_) ready.push_back({c.fd, POLLIN, 0});
            ::poll(ready.data(), ready.size(), 10);
            if (ready[0].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) connections_.push_back({fd, {}, {}});
            }
            for (std::size_t i = 1; i < ready.size(); ++i) {
                Connection& c = connections_[i - 1];
                if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                unsigned char chunk[512];
                const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
                if (n <= 0) {  // the master has hung up: a late reply goes nowhere
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.in.insert(c.in.end(), chunk, chunk + n);
                while (c.in.size() >= 12) {
                    for (auto& r : c.replies) r.held = false;
                    c.replies.push_back(
                        {++count_ == late_, Clock::now() + atLatest_, answer(c.in.data())});
                    c.in.erase(c.in.begin(), c.in.begin() + 12);
                }
            }
            connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                              [](const Connection& c) { return c.fd < 0; }),
                               connections_.end());
            for (auto& c : connections_) {
                while (!c.replies.empty() &&
                       (!c.replies.front().held || c.replies.front().until <= Clock::now())) {
                    const auto& bytes = c.replies.front().bytes;
                    (void)!::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    c.replies.pop_front();
                }
            }
        }
    }

    int late_;
    std::chrono::milliseconds atLatest_;
    int listen_ = -1;
    int port_ = 0;
    int count_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<Connection> connections_;
    std::thread thread_;
};

// A reply that comes after the timeout must not be read as the next request's: the TCP
// link is opened afresh, the next request gets its own reply and the next cycle completes.
// On the link as it was, the late reply would come just ahead of the next one's.
TEST(ModbusLink, ATcpReplyAfterTheTimeoutIsNotTakenForTheNextOne) {
    LateTcpSlave slave(2, std::chrono::milliseconds(4 * kTimeoutMs));
    ASSERT_GT(slave.port(), 0);
    Bench bench;
    bench.startTcpTo(slave.port());
    std::uint8_t bits[2000] = {};
    std::uint16_t registers[125] = {};
    const struct {
        int address;
        bool ok;
    } requests[] = {{500, true}, {510, false}, {600, true}, {610, true}};
    for (const auto& r : requests) {
        SCOPED_TRACE(r.address);
        registers[0] = registers[1] = 0;
        host::ModbusRequest read{4, r.address, 2, {}};
        EXPECT_EQ(bench.link->execute(read, bits, 2000, registers, 125), r.ok)
            << bench.link->lastError();
        EXPECT_EQ(registers[0], r.ok ? r.address : 0);
        EXPECT_EQ(registers[1], r.ok ? r.address + 1 : 0);
    }
    const auto cycle = bench.cycle();
    EXPECT_EQ(cycle.requests, 89);
    EXPECT_EQ(cycle.errors, 0) << cycle.firstError;
    EXPECT_EQ(bench.records.sent.size(), 1u);
}

}  // namespace
