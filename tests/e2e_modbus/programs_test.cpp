// genctl-host and genctl-sim as programs: polling the simulator over TCP and RTU, replaying
// its image, the events file, the demo, exit statuses and summaries, runs until stopped,
// the examples, and the refusals.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "device/genctl_data.h"
#include "sim/controller_image.h"
#include "support.h"
#include "support/design_blocks.h"
#include "support/json_text.h"
#include "tools/plausible_image.h"
#include "tools/sim_server.h"

namespace {

using e2e::Clock;
using e2e::closedPort;
using e2e::emulated;
using e2e::lines;
using e2e::TempDir;

std::vector<std::string> host(const std::vector<std::string>& args) {
    return e2e::ownProgram(GENCTL_HOST_EXE, args);
}

std::vector<std::string> simulator(const std::vector<std::string>& args) {
    return e2e::ownProgram(GENCTL_SIM_EXE, args);
}

// `argv` run by sh after `setup`: a file-size limit, a umask or a redirection that the
// test cannot give a child itself.
std::vector<std::string> through(const std::string& setup, const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"sh", "-c", setup + " && exec \"$@\"", "sh"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// `argv` run with `folder` as its working directory, where relative paths and a core dump
// land.
std::vector<std::string> inFolder(const std::string& folder, const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// `argv` run by root without the capabilities `drop` names ("-chown,-fowner") in its
// bounding set: in what they allow, it stands where a user who is not root stands.
std::vector<std::string> without(const std::string& drop, const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"setpriv", "--bounding-set=" + drop, "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// Files written past 2 KiB (4 blocks of 512 bytes; 4 KiB where the shell counts in KiB).
// SIGXFSZ stays at its default action, as in a user's shell: the write past the limit has
// to fail with EFBIG, not end the program.
const char kSmallFiles[] = "ulimit -f 4";

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int permissionsOf(const std::string& path) {
    return static_cast<int>(std::filesystem::status(path).permissions());
}

std::string lastLine(const std::string& text) {
    const auto all = lines(text);
    return all.empty() ? std::string() : all.back();
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : lines(text))
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// When the lines that hold `part` came into a program's output file, as the test looks: the
// n-th came after notYet[n] and before seen[n], however late the test looked. Made before
// the first of them can come.
struct LineTimes {
    Clock::time_point made = Clock::now();
    std::string path, part;
    std::vector<Clock::time_point> notYet, seen;
    LineTimes(std::string file, std::string text) : path(std::move(file)), part(std::move(text)) {}
    // Looks once: true when `count` of the lines are there.
    bool look(std::size_t count) {
        const auto asked = Clock::now();
        const std::size_t n = linesWith(e2e::slurp(path), part).size();
        const auto answered = Clock::now();
        if (notYet.size() < count) notYet.resize(count, made);
        for (std::size_t i = n; i < notYet.size(); ++i) notYet[i] = asked;
        while (seen.size() < n) seen.push_back(answered);
        return n >= count;
    }
};

// The environment of a program with `library` preloaded, and `more`.
std::vector<std::string> preloading(const std::string& library, std::vector<std::string> more) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    more.push_back((emulated() ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + library);
    // The address sanitizer's runtime would refuse to come after the preload.
    more.push_back("ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : "") +
                   "verify_asan_link_order=0");
    return more;
}

// genctl-sim serving `image` over TCP on a free loopback port.
struct SimProcess {
    e2e::Child child;
    int port = 0;
    SimProcess(const TempDir& dir, const std::string& image, std::vector<std::string> extra = {})
        : child(args(image, extra), dir / "sim.out", dir / "sim.err") {
        const std::string out = dir / "sim.out";
        const std::string marker = "listening on 127.0.0.1:";
        e2e::waitFor([&] { return e2e::slurp(out).find('\n') != std::string::npos; });
        const std::string text = e2e::slurp(out);
        const auto at = text.find(marker);
        if (at != std::string::npos) port = std::stoi(text.substr(at + marker.size()));
    }
    static std::vector<std::string> args(const std::string& image,
                                         const std::vector<std::string>& extra) {
        auto argv = simulator({"--tcp", "0", "--duration", "120", "--image", image});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
};

std::string patternImage(const TempDir& dir, std::uint32_t seed) {
    sim::ControllerImage c;
    c.fillPattern(seed);
    const std::string path = dir / ("image" + std::to_string(seed) + ".bin");
    e2e::spit(path, c.image(), sim::ControllerImage::kImageSize);
    return path;
}

Json::Value withoutTime(Json::Value report) {
    if (report.isObject()) report.removeMember("更新时间");
    return report;
}

std::vector<Json::Value> eventLines(const std::string& path) {
    std::vector<Json::Value> events;
    std::istringstream lines(e2e::slurp(path));
    for (std::string line; std::getline(lines, line);) events.push_back(ParseJson(line));
    return events;
}

int countCalls(const std::vector<Json::Value>& events, const std::string& call) {
    int n = 0;
    for (const auto& e : events) n += e["call"].asString() == call;
    return n;
}

// The 89 blocks of a record image: without its data id and time stamp.
std::string blocksOf(const std::string& record) {
    return record.size() < 4881 ? std::string() : record.substr(4, 4881 - 4);
}

TEST(Programs, ReplayOfAnImageGivesTheReportOfPollingTheSimulatorServingIt) {
    TempDir dir;
    const std::string image = patternImage(dir, 5);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");

    const auto polled = e2e::run(dir, host({"poll", "--tcp", sim.endpoint(), "--cycles", "2",
                                            "--report", dir / "poll.json", "--events",
                                            dir / "poll.events"}));
    ASSERT_EQ(polled.status, 0) << polled.err;
    EXPECT_NE(polled.err.find("cycle 2/2: 89 requests, 0 errors"), std::string::npos)
        << polled.err;

    const auto replayed = e2e::run(
        dir, host({"replay", "--record", image, "--report", dir / "replay.json"}));
    ASSERT_EQ(replayed.status, 0) << replayed.err;

    const Json::Value a = ParseJson(e2e::slurp(dir / "poll.json"));
    const Json::Value b = ParseJson(e2e::slurp(dir / "replay.json"));
    EXPECT_EQ(a.type(), b.type());
    EXPECT_TRUE(withoutTime(a) == withoutTime(b));

    // Every line of the events file is one JSON object; two cycles' worth of calls.
    const auto events = eventLines(dir / "poll.events");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["call"].asString(), "InitSetting");
    EXPECT_EQ(countCalls(events, "read"), 2 * 89);
    EXPECT_EQ(countCalls(events, "SendSP"), 2);
    EXPECT_EQ(countCalls(events, "SaveDeviceHistory"), 2);
    const Json::Value* first = nullptr;
    for (const auto& e : events) {
        if (e["call"] == "read" && !first) first = &e;
        if (e["call"] == "SendSP") {
            EXPECT_EQ(e["code"].asInt(), 5156);
            EXPECT_EQ(e["length"].asInt(), 4888);
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)["function"].asInt(), 2);
    EXPECT_EQ((*first)["address"].asInt(), 0);
    EXPECT_EQ((*first)["count"].asInt(), 2);
}

// With the report on standard output, standard output is the report alone: the device's
// own lines go to standard error with the progress.
TEST(Programs, PollOverRtuWithAnInjectedErrorThenACompleteCycle) {
    TempDir dir;
    e2e::RtuSim sim(dir, {"--slave", "3", "--baud", "19200", "--parity", "E", "--fail-at", "30"});
    ASSERT_TRUE(sim.ready) << e2e::slurp(dir / "sim.err");

    const auto r = e2e::run(dir, host({"poll", "--rtu", sim.pty.b(), "--slave", "3", "--baud",
                                       "19200", "--parity", "E", "--cycles", "2", "--interval",
                                       "0", "--timeout", "1.5", "--report", "-"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cycle 1/2: 30 requests, 1 error (read 4 at 833: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cycle 2/2: 89 requests, 0 errors"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SPModbus get error\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rvSize is 0\n"), std::string::npos) << r.err;
    ParseJson(r.out);
    EXPECT_NE(e2e::slurp(dir / "sim.out").find("exception 4 to function 4 at 833"),
              std::string::npos);
}

// The exit status tells whether the last cycle completed; the last line of standard error
// sums the run up. Nothing is reported, and no record saved, before a cycle completed.
TEST(Programs, ExitStatusAndSummaryFollowTheLastCycle) {
    TempDir scratch;
    const std::string image = patternImage(scratch, 9);
    const auto replayed = e2e::run(scratch, host({"replay", "--record", image, "--report", "-"}));
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const Json::Value imageReport = ParseJson(replayed.out);
    e2e::PtyPair silentLine(scratch);  // nothing answers on its other end
    ASSERT_TRUE(silentLine.ready()) << "socat did not make the pseudo-terminal pair";
    const std::string port = std::to_string(closedPort());
    const std::string closed = "127.0.0.1:" + port;
    const std::string exception = "read 4 at 833: Slave device or server failure";

    const struct {
        const char* name;
        std::vector<std::string> sim;   // a simulator with these options; none: no controller
        std::vector<std::string> link;  // the link when there is no simulator
        int status;
        std::vector<std::string> summary;  // parts of the last line, in order
        bool reported;                     // the report and record of a complete cycle
    } cases[] = {
        {"failed, then complete", {"--fail-at", "30"}, {}, 0,
         {"2 cycles: 1 complete, 1 failed; last error: " + exception}, true},
        {"complete, then failed", {"--fail-at", "119"}, {}, 3,
         {"2 cycles: 1 complete, 1 failed; last error: " + exception}, true},
        {"nothing listens", {}, {"--tcp", closed}, 3,
         {"2 cycles: 0 complete, 2 failed; last error: cannot reach " + closed + ": "}, false},
        // Written as it is given, whether or not this machine has IPv6.
        {"nothing listens on IPv6", {}, {"--tcp", "[::1]:" + port}, 3,
         {"2 cycles: 0 complete, 2 failed; last error: cannot reach [::1]:" + port + ": "},
         false},
        {"nothing answers on a serial line",
         {},
         {"--rtu", silentLine.b(), "--slave", "4", "--timeout", "0.3"},
         3,
         {"2 cycles: 0 complete, 2 failed; last error: read 2 at 0: no reply from slave 4 on " +
              silentLine.b() + " (9600 8N1) within 0.3 s; usual causes: ",
          "slave id", "baud rate or parity", "wires"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<SimProcess> sim;
        std::vector<std::string> link = c.link;
        if (!c.sim.empty()) {
            sim = std::make_unique<SimProcess>(dir, image, c.sim);
            ASSERT_GT(sim->port, 0) << e2e::slurp(dir / "sim.err");
            link = {"--tcp", sim->endpoint()};
        }
        auto args = std::vector<std::string>{"poll", "--cycles", "2", "--interval", "0",
                                             "--report", "-", "--save-record", dir / "rec.bin"};
        args.insert(args.end(), link.begin(), link.end());
        const auto r = e2e::run(dir, host(args));
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string summary = lastLine(r.err);
        std::size_t at = 0;
        for (const auto& part : c.summary) {
            at = summary.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << "\nin: " << summary;
        }
        EXPECT_EQ(summary.rfind(c.summary.front(), 0), 0u) << summary;
        if (c.reported) {
            EXPECT_TRUE(withoutTime(ParseJson(r.out)) == withoutTime(imageReport)) << r.out;
            const std::string record = e2e::slurp(dir / "rec.bin");
            ASSERT_EQ(record.size(), sim::ControllerImage::kImageSize);
            EXPECT_EQ(blocksOf(record), blocksOf(e2e::slurp(image)));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(std::filesystem::exists(dir / "rec.bin"));
        }
    }
}

TEST(Programs, DemoPollsAnInProcessSimulatorAndSummarisesTheReport) {
    TempDir dir;
    const auto r = e2e::run(dir, host({"demo"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("simulated controller on 127.0.0.1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("report: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cycle 3/3: 89 requests, 0 errors"), std::string::npos) << r.err;
}

// The analogue checks of the end of a cycle see the report: an AI entry that names a
// numeric member is checked under its derived id; one that names an alarm text is not.
TEST(Programs, ReplayChecksAnAnalogueSignalOfTheReport) {
    TempDir dir;
    sim::ControllerImage c;
    const std::uint16_t frequency = 4999;  // register 507, the generator frequency L1 (/100)
    std::memcpy(c.image() + record::kBlocks[record::kBlock_ir_500].offset + 2 * (507 - 500),
                &frequency, sizeof frequency);
    const std::string image = dir / "image.bin";
    e2e::spit(image, c.image(), sim::ControllerImage::kImageSize);
    std::filesystem::create_directory(dir.path / "ini");
    const std::string ini = "[AI]\n发电机频率L1=ABCDEFGHIJ,频率\n蓄电池测试=KLMNOPQRST,蓄电池\n"
                            "[ALARM]\n蓄电池测试=A15\n";
    e2e::spit(dir / "ini/1.ini", ini.data(), ini.size());

    const auto r = e2e::run(dir, host({"replay", "--record", image, "--workdir", dir.path.string(),
                                       "--report", dir / "report.json", "--events",
                                       dir / "events"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json::Value report = ParseJson(e2e::slurp(dir / "report.json"));
    EXPECT_EQ(report["发电机频率L1"], 49.9900016784668);
    EXPECT_EQ(report["蓄电池测试"], "正常");
    std::vector<Json::Value> checks;
    for (const auto& e : eventLines(dir / "events")) {
        if (e["call"] == "CheckThreshold") checks.push_back(e);
    }
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["id"], "ABC6EFGH1J");
    EXPECT_EQ(checks[0]["name"], "频率");
    EXPECT_NEAR(checks[0]["value"].asDouble(), 49.99, 1e-4);
}

// A poller that runs until stopped holds its serial line: a second one is refused at once.
// SIGTERM ends the first with the report of its last cycle and the summary.
TEST(Programs, PollUntilStoppedHoldsItsLineAndSigtermWritesTheLastReport) {
    TempDir dir;
    e2e::RtuSim sim(dir);
    ASSERT_TRUE(sim.ready) << e2e::slurp(dir / "sim.err");
    const e2e::PtyPair& pty = sim.pty;
    const std::string err = dir / "first.err";
    e2e::Child first(host({"poll", "--rtu", pty.b(), "--cycles", "0", "--interval", "0.2",
                           "--report", dir / "report.json"}),
                     dir / "first.out", err);
    ASSERT_TRUE(e2e::waitFor([&] { return !linesWith(e2e::slurp(err), "cycle 2:").empty(); },
                             std::chrono::seconds(30)))
        << e2e::slurp(err);

    const auto second = e2e::run(dir, host({"poll", "--rtu", pty.b(), "--report", "-"}));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "genctl-host: cannot open " + pty.b() +
                              ": device busy: another program is using the line\n");
    EXPECT_EQ(second.out, "");

    EXPECT_EQ(first.stop(std::chrono::seconds(20)), 0) << e2e::slurp(err);
    const std::string text = e2e::slurp(err);
    const auto cycles = linesWith(text, "cycle ");
    ASSERT_GE(cycles.size(), 2u) << text;
    for (const auto& line : cycles) {
        EXPECT_NE(line.find(": 89 requests, 0 errors"), std::string::npos) << line;
    }
    const std::string n = std::to_string(cycles.size());
    EXPECT_EQ(lastLine(text), n + " cycles: " + n + " complete, 0 failed");
    ParseJson(e2e::slurp(dir / "report.json"));
}

// The controller goes away in the middle of a run: every connect, or opening of the serial
// device, fails, and the waits between the attempts double from 1 s. SIGTERM in a wait ends
// the run at once with the report of the last complete cycle; the last cycle failed, so the
// exit status is 3.
TEST(Programs, AControllerThatGoesAwayIsRetriedWithDoublingWaits) {
    const struct {
        const char* name;
        bool serial;        // the serial line is pulled; else the TCP controller stops
        std::size_t waits;  // how many waits to see: "1 s", "2 s", "4 s"
    } cases[] = {{"TCP", false, 3}, {"serial", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = patternImage(dir, 4);
        std::unique_ptr<SimProcess> tcpSim;
        std::unique_ptr<e2e::RtuSim> rtuSim;
        std::vector<std::string> link;
        std::string unreachable;
        if (c.serial) {
            rtuSim = std::make_unique<e2e::RtuSim>(dir, std::vector<std::string>{"--image", image});
            ASSERT_TRUE(rtuSim->ready) << e2e::slurp(dir / "sim.err");
            link = {"--rtu", rtuSim->pty.b()};
            unreachable = ": cannot open " + rtuSim->pty.b() + ": No such file or directory";
        } else {
            tcpSim = std::make_unique<SimProcess>(dir, image);
            ASSERT_GT(tcpSim->port, 0) << e2e::slurp(dir / "sim.err");
            link = {"--tcp", tcpSim->endpoint()};
            unreachable = ": cannot reach " + tcpSim->endpoint() + ": Connection refused";
        }
        auto args = std::vector<std::string>{"poll", "--cycles", "0", "--interval", "0.1",
                                             "--report", dir / "report.json"};
        args.insert(args.end(), link.begin(), link.end());
        const std::string err = dir / "poll.err";
        e2e::Child poller(host(args), dir / "poll.out", err);
        ASSERT_TRUE(e2e::waitFor([&] { return !linesWith(e2e::slurp(err), "cycle 2:").empty(); },
                                 std::chrono::seconds(30)))
            << e2e::slurp(err);
        const std::string step = "; next attempt in ";
        LineTimes attempts(err, step);
        if (c.serial) {
            rtuSim->pty.hangUp();
        } else {
            tcpSim.reset();
        }
        ASSERT_TRUE(e2e::waitFor([&] { return attempts.look(c.waits); }, std::chrono::seconds(40)))
            << e2e::slurp(err);
        EXPECT_EQ(poller.stop(std::chrono::seconds(20)), 3);
        const auto ended = Clock::now();

        // A test that looked late may see the attempt after.
        const std::string text = e2e::slurp(err);
        const auto steps = linesWith(text, step);
        ASSERT_GE(steps.size(), c.waits) << text;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const int wait = i < 6 ? 1 << i : 60;  // doubling from 1 s, up to 60 s
            EXPECT_NE(steps[i].find(unreachable + step + std::to_string(wait) + " s"),
                      std::string::npos)
                << steps[i];
        }
        if (c.waits == 3) {
            // Each wait may end up to a millisecond early.
            EXPECT_GE(e2e::seconds(attempts.seen[2] - attempts.notYet[0]), 3.0 - 0.002)
                << "the first two waits were 1 s and 2 s";
            EXPECT_LT(e2e::seconds(ended - attempts.notYet[2]), 4.0 - 0.001)
                << "a stop request waits out the back-off of 4 s";
        }
        EXPECT_NE(lastLine(text).find(" failed; last error" + unreachable), std::string::npos)
            << text;
        const auto replayed = e2e::run(dir, host({"replay", "--record", image, "--report", "-"}));
        ASSERT_EQ(replayed.status, 0) << replayed.err;
        EXPECT_TRUE(withoutTime(ParseJson(e2e::slurp(dir / "report.json"))) ==
                    withoutTime(ParseJson(replayed.out)));
    }
}

TEST(Programs, ASavedRecordReplaysToTheReportOfThePollThatSavedIt) {
    TempDir dir;
    const std::string image = patternImage(dir, 6);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    const auto polled = e2e::run(dir, host({"poll", "--tcp", sim.endpoint(), "--save-record",
                                            dir / "saved.bin", "--report", dir / "poll.json"}));
    ASSERT_EQ(polled.status, 0) << polled.err;
    const auto replayed = e2e::run(
        dir, host({"replay", "--record", dir / "saved.bin", "--report", dir / "replay.json"}));
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_TRUE(withoutTime(ParseJson(e2e::slurp(dir / "poll.json"))) ==
                withoutTime(ParseJson(e2e::slurp(dir / "replay.json"))));
}

// A slave in this process whose every register holds the number of the cycle being polled,
// 1 for the first: a cycle starts with the read of discrete inputs at 0, and every read
// after that one gets the new number (an input, the number's lowest bit). It notes the
// second of the local clock, as std::time reads it, in which each cycle started and its
// latest request came. A request is noted before its reply goes out, so a cycle's end is
// not before its last note. The last reply of each cycle in `held` waits until a second
// begins: that cycle ends early in a second, whatever the machine's speed.
struct CountingSlave {
    sim::ControllerImage controller;
    tools::SimServer server{controller};
    std::mutex mutex;
    std::vector<std::time_t> starts, ends;
    int port = 0;
    const std::set<int> held;
    std::size_t requests = 0;  // of the cycle being polled
    // Last, so that it stops serving before what it writes goes.
    std::unique_ptr<tools::SimThread> serving;

    explicit CountingSlave(std::set<int> heldEnds = {}) : held(std::move(heldEnds)) {
        server.onRequest = [this](const host::ModbusRequest& r, const sim::ModbusAnswer&) {
            std::unique_lock<std::mutex> lock(mutex);
            if (r.function == 2 && r.address == 0) {
                starts.push_back(std::time(nullptr));
                ends.push_back(starts.back());
                requests = 0;
                const int cycle = static_cast<int>(starts.size());
                server.withController([cycle](sim::ControllerImage& c) { fill(c, cycle); });
            }
            if (ends.empty()) return;
            if (++requests == std::size(kDesignBlocks) &&
                held.count(static_cast<int>(starts.size()))) {
                lock.unlock();
                const std::time_t second = std::time(nullptr);
                while (std::time(nullptr) == second)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.lock();
            }
            ends.back() = std::time(nullptr);
        };
        std::string error;
        if (server.listenTcp({"127.0.0.1", 0}, error)) port = server.port();
        serving = std::make_unique<tools::SimThread>(server, std::chrono::seconds(300));
    }
    static void fill(sim::ControllerImage& c, int cycle) {
        for (const auto& b : kDesignBlocks) {
            unsigned char* at = c.image() + b.offset;
            for (int i = 0; i < b.count; ++i) {
                if (b.function == 2) {
                    at[i] = static_cast<unsigned char>(cycle & 1);
                } else {
                    const auto v = static_cast<std::uint16_t>(cycle);
                    std::memcpy(at + 2 * i, &v, sizeof v);
                }
            }
        }
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
    int cycles() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(starts.size());
    }
};

// 发电机频率L1, register 507 at /100 in single precision, of a register that holds `n`.
double frequencyOf(int n) { return static_cast<double>(static_cast<float>(n) / 100.0f); }

// The device stamps a cycle by the whole second and builds its report once a stamp, so no
// two complete cycles of a run end in one second, however short the interval: the report
// is the replay of the saved record, and each cycle's checks see their own cycle. The first
// and third cycles end early in a second, held by the slave: a cycle that followed one of
// them at once would end in its second, and would be reported and checked as that one. No
// cycle starts in the second the one before ended in, and one after a held end starts in
// the next second, not a later one.
TEST(Programs, EachCycleIsReportedAndCheckedAsItsOwnHoweverShortTheInterval) {
    TempDir dir;
    const std::string examples = std::string(GENCTL_SOURCE_DIR) + "/examples";
    const std::string report = dir / "r.json", record = dir / "rec.bin", events = dir / "ev.jsonl";
    const std::set<int> held = {1, 3};
    for (const char* interval : {"0", "0.3"}) {
        SCOPED_TRACE(std::string("--interval ") + interval);
        CountingSlave slave(held);
        ASSERT_GT(slave.port, 0);
        // A held reply waits up to a second.
        const auto polled = e2e::run(
            dir, host({"poll", "--tcp", slave.endpoint(), "--cycles", "4", "--interval", interval,
                       "--timeout", "10", "--workdir", examples, "--report", report,
                       "--save-record", record, "--events", events}));
        ASSERT_EQ(polled.status, 0) << polled.err;
        ASSERT_EQ(slave.cycles(), 4);
        const auto replayed = e2e::run(dir, host({"replay", "--record", record, "--workdir",
                                                  examples, "--report", "-"}));
        ASSERT_EQ(replayed.status, 0) << replayed.err;
        const Json::Value last = ParseJson(e2e::slurp(report));
        EXPECT_TRUE(withoutTime(last) == withoutTime(ParseJson(replayed.out)));
        EXPECT_EQ(last["发电机频率L1"].asDouble(), frequencyOf(4));
        std::vector<float> checked;  // as the check takes it, in single precision
        for (const auto& e : eventLines(events)) {
            if (e["call"] == "CheckThreshold" && e["name"] == "发电机频率")
                checked.push_back(e["value"].asFloat());
        }
        EXPECT_EQ(checked, (std::vector<float>{0.01f, 0.02f, 0.03f, 0.04f}));
        std::lock_guard<std::mutex> lock(slave.mutex);
        for (std::size_t k = 0; k + 1 < slave.starts.size(); ++k) {
            SCOPED_TRACE("after cycle " + std::to_string(k + 1));
            EXPECT_GT(slave.starts[k + 1], slave.ends[k]);
            if (held.count(static_cast<int>(k + 1))) {
                EXPECT_EQ(slave.starts[k + 1], slave.ends[k] + 1);
            }
        }
    }
}

// The report of a complete cycle that cannot be fetched (its text fails as an allocation
// does, at the fetch the row says) leaves no report and record of one cycle: neither is
// written, nor the cycle before's pair, nor this cycle's record beside that report. The run
// ends there with the line and status 1, and the summary. Where no fetch fails, the two
// written are the last cycle's.
TEST(Programs, AReportThatCannotBeFetchedLeavesNoReportOrRecordOfAnotherCycle) {
    TempDir dir;
    CountingSlave slave;
    ASSERT_GT(slave.port, 0);
    const std::string report = dir / "r.json", record = dir / "rec.bin";
    const std::string oldReport = "{\"earlier\":1}\n", oldRecord(4888, '\7');
    const struct {
        int cycles;
        int failAt;  // the fetch that fails, 1 for the first cycle's
        int status;
        std::string summary;
    } cases[] = {
        {1, 1, 1, "1 cycle: 1 complete, 0 failed"},
        {2, 2, 1, "2 cycles: 2 complete, 0 failed"},
        {3, 2, 1, "2 cycles: 2 complete, 0 failed"},
        {2, 3, 0, "2 cycles: 2 complete, 0 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cycles) + " cycles, fetch " + std::to_string(c.failAt));
        e2e::spit(report, oldReport.data(), oldReport.size());
        e2e::spit(record, oldRecord.data(), oldRecord.size());
        const int before = slave.cycles();
        {
            e2e::Child poll(host({"poll", "--tcp", slave.endpoint(), "--cycles",
                                  std::to_string(c.cycles), "--interval", "0", "--report", report,
                                  "--save-record", record}),
                            dir / "poll.out", dir / "poll.err",
                            preloading(GENCTL_FETCH_FAIL,
                                       {"GENCTL_FAIL_FETCH=" + std::to_string(c.failAt)}));
            ASSERT_EQ(poll.wait(std::chrono::seconds(60)), c.status)
                << e2e::slurp(dir / "poll.err");
        }
        const auto said = lines(e2e::slurp(dir / "poll.err"));
        ASSERT_GE(said.size(), 2u);
        EXPECT_EQ(said.back(), c.summary);
        if (c.status != 0) {
            EXPECT_EQ(said[said.size() - 2], "genctl-host: std::bad_alloc");
            EXPECT_EQ(e2e::slurp(report), oldReport);
            EXPECT_EQ(e2e::slurp(record), oldRecord);
            continue;
        }
        const auto replayed = e2e::run(dir, host({"replay", "--record", record, "--report", "-"}));
        ASSERT_EQ(replayed.status, 0) << replayed.err;
        const Json::Value written = ParseJson(e2e::slurp(report));
        EXPECT_TRUE(withoutTime(written) == withoutTime(ParseJson(replayed.out)));
        EXPECT_EQ(written["发电机频率L1"].asDouble(), frequencyOf(before + c.cycles));
    }
}

// Pulling the cable under the simulator ends it with one line, instead of a busy loop on a
// line that is readable for ever.
TEST(Programs, TheSimulatorEndsWhenItsSerialLineHangsUp) {
    TempDir dir;
    e2e::RtuSim sim(dir);
    ASSERT_TRUE(sim.ready) << e2e::slurp(dir / "sim.err");
    sim.pty.hangUp();
    EXPECT_EQ(sim.child.wait(std::chrono::seconds(20)), 3);
    EXPECT_EQ(e2e::slurp(dir / "sim.err"),
              "genctl-sim: the serial line " + sim.pty.a() + " hung up\n");
}

// The README's replay example: the record is the simulator's running set, and both
// settings files report the same alarms, active where the running set has its alarm words,
// and check the same analogue signals with the running set's values: 400 V line to line,
// 50 Hz and a 24.5 V control supply, under the check ids of their signal ids.
TEST(Programs, TheExamplesReplayToAlarmReportsAndAnalogueChecks) {
    const std::string examples = std::string(GENCTL_SOURCE_DIR) + "/examples";
    const std::string record = e2e::slurp(examples + "/running-set.bin");
    const auto running = tools::plausibleImage();
    EXPECT_EQ(blocksOf(record), blocksOf(std::string(running.begin(), running.end())));

    const std::map<std::string, bool> alarms = {
        {"发电机过频 1", true},
        {"数字量报警输入 23", true},
        {"机组逆功1", false},
        {"发电机欠压 1", false},
    };
    const std::map<std::string, double> analogue = {
        {"101602001", 400.0},  // 101002001, 发电机电压 L1-L2
        {"101601001", 50.0},   // 101001001, 发电机频率L1
        {"101603001", 24.5},   // 101003001, 直流电源端子1-2
    };
    for (const char* dataId : {"1", "2"}) {  // 1.ini, 2.yaml
        SCOPED_TRACE(dataId);
        TempDir dir;
        const auto r = e2e::run(dir, host({"replay", "--record", examples + "/running-set.bin",
                                           "--workdir", examples, "--data-id", dataId,
                                           "--events", dir / "events.jsonl", "--report", "-"}));
        ASSERT_EQ(r.status, 0) << r.err;
        ParseJson(r.out);
        std::map<std::string, bool> reported;
        std::map<std::string, double> checked;
        for (const auto& e : eventLines(dir / "events.jsonl")) {
            if (e["call"] == "CheckThresholdBool") {
                reported[e["name"].asString()] = e["state"].asBool();
            } else if (e["call"] == "CheckThreshold") {
                checked[e["id"].asString()] = e["value"].asDouble();
            }
        }
        EXPECT_EQ(reported, alarms);
        EXPECT_EQ(checked, analogue);
    }
}

// A report or record replaced over one the folder has already: a write that fails part way
// (a file-size limit below either's size) leaves the earlier file whole and nothing else
// behind. One that succeeds keeps the file's permissions and a link to it a link; a new
// file is made as the umask says.
TEST(Programs, AFailedWriteKeepsTheEarlierReportAndRecordWhole) {
    TempDir dir;
    const std::string earlier = patternImage(dir, 5), later = patternImage(dir, 6);
    SimProcess sim(dir, later);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    std::filesystem::create_directory(dir.path / "out");
    const std::string report = dir / "out/report.json", record = dir / "out/record.bin";
    const std::string link = dir / "out/link.json";
    ASSERT_EQ(e2e::run(dir, host({"replay", "--record", earlier, "--report", report})).status, 0);
    const std::string earlierReport = e2e::slurp(report), earlierRecord = e2e::slurp(earlier);
    ASSERT_GT(earlierReport.size(), 400000u);
    e2e::spit(record, earlierRecord.data(), earlierRecord.size());
    std::filesystem::permissions(report, std::filesystem::perms(0660));
    std::filesystem::permissions(record, std::filesystem::perms(0604));
    std::filesystem::create_symlink("report.json", link);
    const std::vector<std::string> files = {"link.json", "record.bin", "report.json"};

    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string says;
    } failing[] = {
        {"the report, through a link",
         host({"replay", "--record", later, "--report", link}),
         "genctl-host: cannot write the report to " + link + ": File too large\n"},
        {"the record",
         host({"poll", "--tcp", sim.endpoint(), "--report", "/dev/null", "--save-record", record}),
         "genctl-host: cannot write the record to " + record + ": File too large\n"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        const auto r = e2e::run(dir, through(kSmallFiles, c.argv));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(e2e::slurp(report) == earlierReport);
        EXPECT_TRUE(e2e::slurp(record) == earlierRecord);
        EXPECT_EQ(filesIn(dir / "out"), files);
    }

    const auto replayed = e2e::run(dir, through("umask 027", host({"replay", "--record", later,
                                                                   "--report", link})));
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(permissionsOf(report), 0660);
    const auto expected = e2e::run(dir, host({"replay", "--record", later, "--report", "-"}));
    EXPECT_TRUE(withoutTime(ParseJson(e2e::slurp(report))) == withoutTime(ParseJson(expected.out)));

    const std::string fresh = dir / "out/new.json";
    const auto polled = e2e::run(dir, through("umask 027", host({"poll", "--tcp", sim.endpoint(),
                                                                 "--report", fresh,
                                                                 "--save-record", record})));
    ASSERT_EQ(polled.status, 0) << polled.err;
    EXPECT_TRUE(blocksOf(e2e::slurp(record)) == blocksOf(e2e::slurp(later)));
    EXPECT_EQ(permissionsOf(record), 0604);
    EXPECT_EQ(permissionsOf(fresh), 0640);
    EXPECT_EQ(filesIn(dir / "out"),
              (std::vector<std::string>{"link.json", "new.json", "record.bin", "report.json"}));
}

// Without a complete cycle there is nothing to write: a report or record that was not there
// is not made, and one that was is left as it was.
TEST(Programs, ARunWithoutACompleteCycleLeavesItsOutputPathsAsTheyWere) {
    TempDir dir;
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
    std::filesystem::create_directory(dir.path / "out");
    e2e::spit(dir / "out/old.json", "earlier", 7);
    e2e::spit(dir / "out/old.bin", "earlier", 7);
    for (const char* name : {"new", "old"}) {
        SCOPED_TRACE(name);
        const std::string report = dir / ("out/" + std::string(name) + ".json");
        const std::string record = dir / ("out/" + std::string(name) + ".bin");
        const auto r = e2e::run(dir, host({"poll", "--tcp", closed, "--report", report,
                                           "--save-record", record}));
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"old.bin", "old.json"}));
        EXPECT_EQ(e2e::slurp(dir / "out/old.json"), "earlier");
        EXPECT_EQ(e2e::slurp(dir / "out/old.bin"), "earlier");
    }
}

// "-" is standard output for the events and the record as for the report. Standard output
// then holds that output alone: the device's own lines go to standard error.
TEST(Programs, DashIsStandardOutputForTheEventsAndTheRecord) {
    TempDir dir;
    const std::string image = patternImage(dir, 3);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");

    const auto replayed = e2e::run(dir, host({"replay", "--record", image, "--events", "-",
                                              "--report", dir / "replay.json"}));
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const auto events = eventLines(dir / "run.out");  // standard output
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_TRUE(e.isObject() && e["call"].isString());
    EXPECT_EQ(events.front()["call"].asString(), "InitSetting");
    EXPECT_EQ(countCalls(events, "SendSP"), 1);
    EXPECT_NE(replayed.err.find("rvSize is 0\n"), std::string::npos) << replayed.err;
    ParseJson(e2e::slurp(dir / "replay.json"));

    const auto polled = e2e::run(dir, host({"poll", "--tcp", sim.endpoint(), "--save-record", "-",
                                            "--report", dir / "poll.json"}));
    ASSERT_EQ(polled.status, 0) << polled.err;
    ASSERT_EQ(polled.out.size(), sim::ControllerImage::kImageSize);
    EXPECT_TRUE(blocksOf(polled.out) == blocksOf(e2e::slurp(image)));
}

// Once the first cycle has begun, the last line of standard error is the summary, however
// the run ends; a failed write is the line before it.
TEST(Programs, TheSummaryIsTheLastLineOfEveryRunThatBeganItsFirstCycle) {
    TempDir dir;
    const std::string image = patternImage(dir, 2);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    const std::string events = dir / "events.jsonl";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string failure;
        std::string summary;
    } cases[] = {
        {"the report cannot be written",
         host({"poll", "--tcp", sim.endpoint(), "--cycles", "2", "--interval", "0", "--report",
               "/dev/full"}),
         1, "genctl-host: cannot write the report to /dev/full: No space left on device",
         "2 cycles: 2 complete, 0 failed"},
        // An events file outgrows its limit in the first cycle: the run ends after it.
        {"the events cannot be written",
         through(kSmallFiles,
                 host({"poll", "--tcp", sim.endpoint(), "--cycles", "3", "--interval", "0",
                       "--report", "/dev/null", "--events", events})),
         1, "genctl-host: cannot write the events to " + events + ": File too large",
         "1 cycle: 1 complete, 0 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = e2e::run(dir, c.argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto all = lines(r.err);
        ASSERT_GE(all.size(), 2u) << r.err;
        EXPECT_EQ(all[all.size() - 2], c.failure) << r.err;
        EXPECT_EQ(all.back(), c.summary) << r.err;
    }
}

// A complete cycle starts the waits between failed connects again at 1 s, and the last
// cycle of a counted run is not followed by a wait.
TEST(Programs, TheBackoffStartsAgainAfterACompleteCycleAndNeverFollowsTheLastCycle) {
    TempDir dir;
    const int port = closedPort();
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    const std::string refused = "cannot reach " + endpoint + ": Connection refused";
    const std::string step = "; next attempt in ";

    // 1 s after the first failed connect, none after the second, which the summary follows
    // at once, not after another 2 s.
    {
        const std::string err = dir / "counted.err";
        LineTimes first(err, "cycle 1/2: "), last(err, "cycle 2/2: "), summary(err, "2 cycles: ");
        e2e::Child counted(host({"poll", "--tcp", endpoint, "--cycles", "2", "--interval", "0",
                                 "--report", dir / "r.json"}),
                           dir / "counted.out", err);
        // Each looks every time, so that each knows as late a moment without its line as there was.
        EXPECT_TRUE(e2e::waitFor(
            [&] {
                const bool a = first.look(1), b = last.look(1), c = summary.look(1);
                return a && b && c;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(counted.wait(std::chrono::seconds(30)), 3) << e2e::slurp(err);
        const std::string text = e2e::slurp(err);
        EXPECT_EQ(linesWith(text, step),
                  std::vector<std::string>{"cycle 1/2: " + refused + step + "1 s"});
        EXPECT_EQ(linesWith(text, "cycle 2/2: "),
                  std::vector<std::string>{"cycle 2/2: " + refused});
        ASSERT_TRUE(!first.seen.empty() && !last.seen.empty() && !summary.seen.empty()) << text;
        // A wait may end up to a millisecond early.
        EXPECT_GE(e2e::seconds(last.seen[0] - first.notYet[0]), 1.0 - 0.001);
        EXPECT_LT(e2e::seconds(summary.seen[0] - last.notYet[0]), 2.0 - 0.001)
            << "a wait of 2 s followed the last cycle";
    }

    // Unreachable, then reached for a complete cycle, then unreachable again.
    const std::string err = dir / "poll.err";
    e2e::Child poller(host({"poll", "--tcp", endpoint, "--cycles", "0", "--interval", "0.1",
                            "--report", dir / "r.json"}),
                      dir / "poll.out", err);
    ASSERT_TRUE(e2e::waitFor([&] { return !linesWith(e2e::slurp(err), step).empty(); }))
        << e2e::slurp(err);
    const std::string complete = ": 89 requests, 0 errors";
    {
        e2e::Child sim(simulator({"--tcp", std::to_string(port), "--duration", "60"}),
                       dir / "sim.out", dir / "sim.err");
        ASSERT_TRUE(e2e::waitFor([&] { return !linesWith(e2e::slurp(err), complete).empty(); },
                                 std::chrono::seconds(30)))
            << e2e::slurp(err) << e2e::slurp(dir / "sim.err");
    }
    // The first wait after the complete cycle, and the ones before it.
    std::vector<std::string> before, after;
    const auto split = [&] {
        before.clear();
        after.clear();
        bool reached = false;
        for (const auto& line : lines(e2e::slurp(err))) {
            reached = reached || line.find(complete) != std::string::npos;
            if (line.find(step) != std::string::npos) (reached ? after : before).push_back(line);
        }
        return !after.empty();
    };
    ASSERT_TRUE(e2e::waitFor(split, std::chrono::seconds(30))) << e2e::slurp(err);
    EXPECT_EQ(poller.stop(std::chrono::seconds(20)), 3);
    EXPECT_FALSE(before.empty());
    EXPECT_NE(after.front().find(refused + step + "1 s"), std::string::npos) << e2e::slurp(err);
}

// `argv` run by bash with its standard output (`out`) or error (`err`, for "2>&1 >/dev/null")
// into a pipe whose reader, `reader`, reads a little and goes; the status is the program's.
std::vector<std::string> intoPipe(const std::string& redirect, const std::string& reader,
                                  const std::vector<std::string>& argv) {
    std::vector<std::string> all = {
        "bash", "-c", "\"$@\" " + redirect + " | " + reader + " >/dev/null; exit ${PIPESTATUS[0]}",
        "bash"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// A whole data report: JSON with every member, not a part of one.
bool wholeReport(const std::string& text) {
    const Json::Value report = ParseJson(text);
    return report.isObject() && report.size() == 6556 && report.isMember("AlertArray");
}

// The events of a whole replay: from InitSetting to the history the end of its cycle saves.
bool wholeEvents(const std::string& text) {
    const auto all = lines(text);
    return !all.empty() && ParseJson(all.front())["call"] == "InitSetting" &&
           ParseJson(all.back())["call"] == "SaveDeviceHistory";
}

// Each output is attempted on its own: one that fails, a closed pipe included, gets its line
// and makes the status 1, and the others are still written. The summary stays last where
// standard error still takes it.
TEST(Programs, AFailedOutputCostsTheOthersNothing) {
    TempDir dir;
    const std::string image = patternImage(dir, 4);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    const std::string report = dir / "report.json", record = dir / "record.bin";
    const std::vector<std::string> poll = {"poll", "--tcp", sim.endpoint(), "--cycles", "3",
                                           "--interval", "0.1"};
    const auto plus = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = poll;
        argv.insert(argv.end(), more.begin(), more.end());
        return host(argv);
    };
    const std::string full = ": No space left on device", broken = ": Broken pipe";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string failure;  // the line before the summary; empty: none can be seen
        std::string summary;  // its start; "none": the failure is the last line
        bool report, record;  // written whole
    } cases[] = {
        {"the report to a full disk", plus({"--report", "/dev/full", "--save-record", record}),
         "genctl-host: cannot write the report to /dev/full" + full, "3 cycles: 3 complete",
         false, true},
        {"the record to a full disk", plus({"--report", report, "--save-record", "/dev/full"}),
         "genctl-host: cannot write the record to /dev/full" + full, "3 cycles: 3 complete", true,
         false},
        // Room for the 4,888-byte record, not for the report.
        {"the report past the file size limit",
         through("ulimit -f 10",
                 plus({"--report", report, "--save-record", record})),
         "genctl-host: cannot write the report to " + report + ": File too large",
         "3 cycles: 3 complete", false, true},
        // The reader goes during the run: the run ends after the cycle, with what it left.
        {"the events into a closed pipe",
         intoPipe("", "head -n 1",
                  plus({"--report", report, "--save-record", record, "--events", "-"})),
         "genctl-host: cannot write the events to standard output" + broken, "", true, true},
        {"the report into a closed pipe",
         intoPipe("", "head -c 100",
                  host({"replay", "--record", image, "--report", "-"})),
         "genctl-host: cannot write the report to standard output" + broken, "none", false,
         false},
        {"the demo's digest into a closed pipe", intoPipe("", "head -c 1", host({"demo"})),
         "genctl-host: cannot write the digest to standard output" + broken,
         "3 cycles: 3 complete", false, false},
        // Standard error itself: nothing can be said there, the status says it.
        {"the progress into a closed pipe",
         intoPipe("2>&1 >/dev/null", "head -c 1",
                  plus({"--report", report, "--save-record", record})),
         "", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(report);
        std::filesystem::remove(record);
        const auto r = e2e::run(dir, c.argv);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto all = lines(r.err);
        if (c.summary == "none") {
            EXPECT_EQ(lastLine(r.err), c.failure) << r.err;
        } else if (!c.failure.empty()) {
            ASSERT_GE(all.size(), 2u) << r.err;
            EXPECT_EQ(all[all.size() - 2], c.failure) << r.err;
            // How many cycles ran before the pipe's reader went is the machine's business.
            EXPECT_EQ(all.back().rfind(c.summary, 0), 0u) << r.err;
            EXPECT_NE(all.back().find(" complete, 0 failed"), std::string::npos) << r.err;
        }
        EXPECT_EQ(c.report && wholeReport(e2e::slurp(report)), c.report);
        EXPECT_EQ(c.record && blocksOf(e2e::slurp(record)) == blocksOf(e2e::slurp(image)),
                  c.record);
    }
}

// A run refused before the device's first call to the host leaves the events file as it
// was, and makes none.
TEST(Programs, ARefusedStartLeavesTheEventsFileAsItWas) {
    TempDir dir;
    const std::string image = patternImage(dir, 1);
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
    const std::string noDir = dir / "no-such-dir";
    const struct {
        std::vector<std::string> argv;
        int status;
    } refused[] = {
        {{"poll", "--tcp", closed, "--report", noDir + "/r.json"}, 2},
        {{"poll", "--tcp", closed, "--save-record", noDir + "/r.bin"}, 2},
        {{"poll", "--rtu", noDir + "/tty"}, 1},
        {{"poll", "--tcp", std::string(64, 'x') + ".invalid:502"}, 1},
        {{"--plugin", noDir + "/lib.so", "poll", "--tcp", closed}, 1},
        {{"replay", "--record", image, "--report", noDir + "/r.json"}, 2},
    };
    const std::string old = dir / "old.jsonl";
    e2e::spit(old, "{\"call\":\"earlier\"}\n", 19);
    for (const auto& c : refused) {
        for (const std::string& events : {old, dir / "new.jsonl"}) {
            std::vector<std::string> argv = c.argv;
            argv.insert(argv.end(), {"--events", events});
            std::string line;
            for (const auto& a : argv) line += a + " ";
            SCOPED_TRACE(line);
            const auto r = e2e::run(dir, host(argv));
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(e2e::slurp(old), "{\"call\":\"earlier\"}\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "new.jsonl"));
        }
    }
}

// Two outputs in one file would keep only the later, and an output opened again by the path
// of standard output's or error's file would write over what they hold: both are refused.
// Standard output itself is written where it stands.
TEST(Programs, NoOutputWritesOverAnother) {
    TempDir dir;
    const std::string image = patternImage(dir, 2);
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
    e2e::spit(dir / "there.json", "earlier\n", 8);
    std::filesystem::create_symlink("there.json", dir / "link.json");
    const std::string shared = " name one file; each output needs a file of its own";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string says;
    } cases[] = {
        {"the report and the record, not there yet",
         host({"poll", "--tcp", closed, "--report", "same.out", "--save-record", "same.out"}),
         "--report same.out and --save-record same.out" + shared},
        {"two paths of one file not there yet",
         host({"replay", "--record", image, "--report", "x", "--events", "./x"}),
         "--report x and --events ./x" + shared},
        {"a file and a link to it",
         host({"replay", "--record", image, "--report", "link.json", "--events", "there.json"}),
         "--report link.json and --events there.json" + shared},
        {"the report in standard output's file",
         through("exec >both.log 2>&1",
                 host({"replay", "--record", image, "--report", "both.log"})),
         "cannot write the report to both.log: standard output already goes there"},
        {"the report in standard error's file",
         through("exec 2>log", host({"replay", "--record", image, "--report", "log"})),
         "cannot write the report to log: standard error already goes there"},
        {"the events in standard error's file",
         through("exec 2>log",
                 host({"replay", "--record", image, "--report", "/dev/null", "--events", "log"})),
         "cannot write the events to log: standard error already goes there"},
        {"the record in standard output's file, through a link",
         through("exec >there.json",
                 host({"poll", "--tcp", closed, "--report", "/dev/null", "--save-record",
                       "link.json"})),
         "cannot write the record to link.json: standard output already goes there"},
        {"the record in the file of standard output that the report takes",
         through("exec >there.json",
                 host({"poll", "--tcp", closed, "--report", "-", "--save-record", "there.json"})),
         "cannot write the record to there.json: standard output already goes there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = filesIn(dir.path);
        const auto r = e2e::run(dir, inFolder(dir.path.string(), c.argv));
        EXPECT_EQ(r.status, 2);
        // What the program said is in the file its standard error went to.
        const std::string said = r.err + e2e::slurp(dir / "both.log") + e2e::slurp(dir / "log");
        EXPECT_NE(said.find("genctl-host: " + c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        for (const char* made : {"same.out", "x"}) EXPECT_FALSE(std::filesystem::exists(dir / made));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
        std::filesystem::remove(dir / "both.log");
        std::filesystem::remove(dir / "log");
        e2e::spit(dir / "there.json", "earlier\n", 8);
    }

    // Not regular files, /dev/null among them, take the text as it comes.
    const auto discarded = e2e::run(dir, through("exec >/dev/null 2>/dev/null",
                                                 host({"replay", "--record", image, "--report",
                                                       "/dev/null", "--events", "/dev/null"})));
    EXPECT_EQ(discarded.status, 0);
    // ">>" keeps what the file held: the report follows it.
    const auto appended = e2e::run(dir, through("exec >>'" + dir / "there.json" + "'",
                                                host({"replay", "--record", image, "--report",
                                                      "-"})));
    EXPECT_EQ(appended.status, 0) << appended.err;
    const std::string text = e2e::slurp(dir / "there.json");
    ASSERT_EQ(text.rfind("earlier\n", 0), 0u) << text.substr(0, 100);
    EXPECT_TRUE(wholeReport(text.substr(8)));
}

// A symbolic link stays a link: what it leads to is written, made when it is not there yet.
// A link into a folder that is not there is refused before the run.
TEST(Programs, AnOutputThroughALinkWritesWhatTheLinkLeadsTo) {
    TempDir dir;
    const std::string image = patternImage(dir, 3);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    std::filesystem::create_directory(dir.path / "out");
    std::filesystem::create_symlink("target.json", dir / "out/report.json");
    std::filesystem::create_symlink("../out/record.link", dir / "out/chain.bin");
    std::filesystem::create_symlink("target.bin", dir / "out/record.link");
    std::filesystem::create_symlink("missing/target.json", dir / "out/astray.json");

    const auto polled = e2e::run(dir, host({"poll", "--tcp", sim.endpoint(), "--report",
                                            dir / "out/report.json", "--save-record",
                                            dir / "out/chain.bin"}));
    ASSERT_EQ(polled.status, 0) << polled.err;
    for (const char* link : {"report.json", "chain.bin", "record.link"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir / ("out/" + std::string(link)))) << link;
    EXPECT_TRUE(wholeReport(e2e::slurp(dir / "out/target.json")));
    EXPECT_TRUE(blocksOf(e2e::slurp(dir / "out/target.bin")) == blocksOf(e2e::slurp(image)));

    const auto astray = e2e::run(dir, host({"poll", "--tcp", sim.endpoint(), "--report",
                                            dir / "out/astray.json"}));
    EXPECT_EQ(astray.status, 2);
    EXPECT_EQ(astray.err, "genctl-host: cannot write the report to " + dir / "out/astray.json" +
                              ": No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/astray.json"));
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"astray.json", "chain.bin",
                                                             "record.link", "report.json",
                                                             "target.bin", "target.json"}));
}

// A signal at any moment of a replay leaves the report there was or the new one, whole, and
// no temporary: SIGTERM is taken as a stop, SIGHUP waits while a temporary exists.
TEST(Programs, ASignalDuringReplayLeavesTheOldReportOrTheNewOneAndNoTemporary) {
    TempDir dir;
    const std::string image = patternImage(dir, 7);
    std::filesystem::create_directory(dir.path / "out");
    const std::string report = dir / "out/r.json";
    ASSERT_EQ(e2e::run(dir, host({"replay", "--record", image, "--report", report})).status, 0);
    // Runs side by side, each signalled at its own moment over the length of a round of them
    // on this machine, which a first round, unsignalled, measures.
    constexpr int kRuns = 96, kAtOnce = 8;
    const auto startRound = [&] {
        std::vector<std::unique_ptr<e2e::Child>> runs;
        for (int i = 0; i < kAtOnce; ++i) {
            const std::string n = std::to_string(i);
            runs.push_back(std::make_unique<e2e::Child>(
                host({"replay", "--record", image, "--report", report}), dir / ("o" + n),
                dir / ("e" + n)));
        }
        return runs;
    };
    const auto started = Clock::now();
    for (auto& child : startRound()) ASSERT_EQ(child->wait(std::chrono::seconds(60)), 0);
    const auto took = Clock::now() - started;
    const auto limit = std::max<Clock::duration>(std::chrono::seconds(20), 10 * took);
    std::map<int, int> statuses;
    for (int round = 0; round < kRuns / kAtOnce; ++round) {
        const auto begun = Clock::now();
        auto runs = startRound();
        for (int i = 0; i < kAtOnce; ++i) {
            const int run = round * kAtOnce + i;
            std::this_thread::sleep_until(begun + took * (run % 16) / 16);
            kill(runs[i]->pid(), run % 2 ? SIGTERM : SIGHUP);
        }
        for (auto& child : runs)
            ++statuses[child->wait(std::chrono::duration_cast<std::chrono::milliseconds>(limit))];
        ASSERT_EQ(filesIn(dir / "out"), std::vector<std::string>{"r.json"});
        ASSERT_TRUE(wholeReport(e2e::slurp(report)));
    }
    for (const auto& [status, count] : statuses) {
        // Done; stopped before the record was loaded; ended by either signal before it
        // could take SIGTERM as a stop.
        EXPECT_TRUE(status == 0 || status == 3 || status == 128 + SIGTERM ||
                    status == 128 + SIGHUP)
            << count << " runs ended with " << status;
    }
}

// Each refusal is one line on standard error and a non-zero exit, never a crash, and comes
// before the first cycle.
TEST(Programs, RefusalsAreOneLineAndANonZeroExit) {
    TempDir dir;
    const std::string small = dir / "small.bin";
    e2e::spit(small, "abc", 3);
    const std::string notJson = dir / "settings.json";
    e2e::spit(notJson, "{appSetting", 11);
    const std::string image = patternImage(dir, 1);
    const std::string unreachable = "127.0.0.1:" + std::to_string(closedPort());
    const std::string noDir = dir / "no-such-dir";
    e2e::PtyPair terminal(dir);
    ASSERT_TRUE(terminal.ready()) << "socat did not make the pseudo-terminal pair";
    const struct {
        std::vector<std::string> argv;
        int status;
        std::string says;
    } cases[] = {
        {host({"replay", "--record", small}), 2, "holds 3 bytes; a record image is 4888 bytes"},
        {host({"replay", "--record", dir / "missing.bin"}), 2,
         "cannot read " + dir / "missing.bin" + ": No such file or directory"},
        {host({"replay"}), 2, "replay needs --record FILE"},
        {host({"poll", "--rtu", dir / "no-such-tty"}), 1,
         "cannot open " + dir / "no-such-tty" + ": No such file or directory"},
        // A label longer than 63 characters: no resolver can ask for it, so no query leaves.
        {host({"poll", "--tcp", std::string(64, 'x') + ".invalid:502"}), 1,
         "cannot resolve the host name " + std::string(64, 'x') + ".invalid: "},
        {host({"poll"}), 2, "give one of --tcp HOST:PORT and --rtu DEVICE"},
        {host({"poll", "--tcp", "127.0.0.1:1", "--cycles", "-1"}), 2, "--cycles wants"},
        // A range named is the range taken, and an option without its value says so.
        {host({"poll", "--tcp", unreachable, "--timeout", "-1"}), 2,
         "--timeout wants seconds more than 0, up to 86400, not \"-1\""},
        {host({"poll", "--tcp", unreachable, "--timeout", "0"}), 2,
         "--timeout wants seconds more than 0, up to 86400, not \"0\""},
        {host({"poll", "--tcp", "127.0.0.1:99999"}), 2,
         "--tcp port wants a whole number from 1 to 65535, not \"99999\""},
        {host({"poll", "--tcp", "127.0.0.1:0"}), 2,
         "--tcp port wants a whole number from 1 to 65535, not \"0\""},
        {host({"poll", "--tcp", unreachable, "--cycles", "--report", dir / "r.json"}), 2,
         "--cycles needs a value"},
        {host({"poll", "--tcp", unreachable, "--cycles"}), 2, "--cycles needs a value"},
        {simulator({"--tcp", "127.0.0.1:99999"}), 2,
         "--tcp port wants a whole number from 0 to 65535, not \"99999\""},
        {simulator({"--tcp", "0", "--duration", "--slave", "3"}), 2, "--duration needs a value"},
        {host({"poll", "--tcp", "localhost"}), 2, "--tcp wants HOST:PORT"},
        {host({"poll", "--rtu", "/dev/null", "--parity", "X"}), 2, "--parity wants N, E or O"},
        {host({"poll", "--rtu", "/dev/null", "--baud", "12345"}), 2,
         "--baud wants one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, not \"12345\""},
        {host({"poll", "--rtu", "/dev/null", "--baud", "230400"}), 2, "--baud wants one of"},
        {host({"poll", "--tcp", unreachable, "--parity", "E"}), 2,
         "--parity is a serial line setting: it goes with --rtu, not --tcp"},
        {host({"poll", "--baud", "9600", "--tcp", unreachable}), 2,
         "--baud is a serial line setting"},
        {simulator({"--tcp", "0", "--stop-bits", "2"}), 2, "--stop-bits is a serial line setting"},
        {simulator({"--rtu", "/dev/null", "--baud", "1000"}), 2, "--baud wants one of"},
        {simulator({"--tcp", "0", "--image", dir / "missing.bin"}), 2,
         "cannot read " + dir / "missing.bin" + ": No such file or directory"},
        // Outputs are opened first: none of these tries the (absent) controller.
        {host({"poll", "--tcp", unreachable, "--report", noDir + "/r.json"}), 2,
         "cannot write the report to " + noDir + "/r.json: No such file or directory"},
        {host({"poll", "--tcp", unreachable, "--events", noDir + "/e.jsonl"}), 2,
         "cannot write the events to " + noDir + "/e.jsonl: No such file or directory"},
        {host({"poll", "--tcp", unreachable, "--save-record", dir.path.string()}), 2,
         "cannot write the record to " + dir.path.string() + ": Is a directory"},
        {host({"poll", "--tcp", unreachable, "--report", "/proc/r.json"}), 2,
         "cannot write the report to /proc/r.json: "},
        // A new events file is made as the folder allows, which shows only by making one.
        {host({"poll", "--tcp", unreachable, "--events", "/proc/e.jsonl"}), 2,
         "cannot write the events to /proc/e.jsonl: "},
        {host({"replay", "--record", image, "--report", dir / "r.json", "--events",
               "/dev/fd/9"}),
         2, "cannot write the events to /dev/fd/9: Bad file descriptor"},
        {host({"poll", "--tcp", unreachable, "--save-record", small + "/r.bin"}), 2,
         "cannot write the record to " + small + "/r.bin: Not a directory"},
        {host({"poll", "--tcp", unreachable, "--report", dir / "r.json", "--events", "/dev/full"}),
         1, "cannot write the events to /dev/full: No space left on device"},
        // "-" is standard output for each output, and one output at most goes there; a
        // binary record never goes to a terminal.
        {host({"replay", "--record", image, "--events", "-"}), 2,
         "the report and --events - would share standard output; one output at most goes "
         "there (the report goes there unless --report names a file)"},
        {host({"poll", "--tcp", unreachable, "--report", "-", "--save-record", "-"}), 2,
         "--report - and --save-record - would share standard output"},
        {host({"poll", "--tcp", unreachable, "--report", dir / "r.json", "--events", "-",
               "--save-record", "-"}),
         2, "--events - and --save-record - would share standard output"},
        {host({"replay", "--record", image, "--report", "/dev/stdout", "--events", "-"}), 2,
         "--report /dev/stdout and --events - would share standard output; one output at most "
         "goes there"},
        {host({"replay", "--record", image, "--report", "/dev/fd/2", "--events", "/dev/stderr"}),
         2, "--report /dev/fd/2 and --events /dev/stderr would share standard error"},
        {host({"poll", "--tcp", unreachable, "--report", dir / "r.json", "--save-record",
               terminal.a()}),
         2, "cannot write the record to " + terminal.a() +
                ": it is a terminal, and the record is binary"},
        {through("exec >'" + terminal.a() + "'",
                 host({"poll", "--tcp", unreachable, "--report", dir / "r.json",
                       "--save-record", "-"})),
         2, "cannot write the record to standard output: it is a terminal, and the record is "
            "binary"},
        {host({"replay", "--record", image, "--workdir", noDir}), 2,
         "cannot change to the working directory " + noDir + ": No such file or directory"},
        {host({"replay", "--record", image, "--settings", notJson}), 2,
         notJson + " is not JSON: Line 1, Column 2: Missing '}' or object member name"},
        {host({"--plugin", dir / "missing.so", "replay", "--record", image}), 1,
         "cannot load the plug-in"},
        {host({"frobnicate"}), 2, "unknown command frobnicate"},
        {host({}), 2, "no command given"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.argv) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = e2e::run(dir, c.argv);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}


// The first fsync of a program started with env() waits until release(): what the test
// does meanwhile happens while the file being synced is still a temporary.
struct FsyncHold {
    std::string folder;
    explicit FsyncHold(const std::string& where) : folder(where) {
        std::filesystem::create_directories(folder);
    }
    std::vector<std::string> env() const {
        return preloading(GENCTL_FSYNC_HOLD, {"GENCTL_HOLD=" + folder});
    }
    bool held() const {
        return e2e::waitFor([&] { return std::filesystem::exists(folder + "/held"); },
                            std::chrono::seconds(60));
    }
    void release() const { e2e::spit(folder + "/go", "", 0); }
};

// A signal that would end the program, sent while the report is a temporary, waits until
// the report is renamed in: the run ends with the new report, no temporary, and as the
// signal says. SIGINT and SIGTERM are a stop, which once the record is loaded ends with the
// report written; a closed pipe and a file-size limit are failed writes, not an end.
TEST(Programs, ASignalWhileTheReportIsATemporaryTakesEffectOnceItIsRenamedIn) {
    TempDir dir;
    const std::string earlier = patternImage(dir, 8), later = patternImage(dir, 9);
    const auto expected = e2e::run(dir, host({"replay", "--record", later, "--report", "-"}));
    ASSERT_EQ(expected.status, 0) << expected.err;
    const Json::Value report = withoutTime(ParseJson(expected.out));
    std::filesystem::create_directory(dir.path / "out");
    const std::string path = dir / "out/r.json";
    const int rt = SIGRTMIN + 2;
    const struct {
        int signal;
        int status;
    } cases[] = {
        {SIGHUP, 128 + SIGHUP},       {SIGQUIT, 128 + SIGQUIT},     {SIGUSR1, 128 + SIGUSR1},
        {SIGUSR2, 128 + SIGUSR2},     {SIGALRM, 128 + SIGALRM},     {SIGVTALRM, 128 + SIGVTALRM},
        {SIGPROF, 128 + SIGPROF},     {SIGIO, 128 + SIGIO},         {SIGPWR, 128 + SIGPWR},
        {SIGXCPU, 128 + SIGXCPU},     {SIGSTKFLT, 128 + SIGSTKFLT}, {rt, 128 + rt},
        {SIGINT, 0},                  {SIGTERM, 0},                 {SIGPIPE, 0},
        {SIGXFSZ, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        ASSERT_EQ(e2e::run(dir, host({"replay", "--record", earlier, "--report", path})).status,
                  0);
        const FsyncHold hold(dir / ("hold" + std::to_string(c.signal)));
        e2e::Child replay(inFolder(dir.path.string(),
                                   host({"replay", "--record", later, "--report", path})),
                          dir / "replay.out", dir / "replay.err", hold.env());
        ASSERT_TRUE(hold.held()) << e2e::slurp(dir / "replay.err");
        EXPECT_EQ(filesIn(dir / "out").size(), 2u) << "the temporary beside the report";
        kill(replay.pid(), c.signal);
        hold.release();
        EXPECT_EQ(replay.wait(std::chrono::seconds(30)), c.status) << e2e::slurp(dir / "replay.err");
        EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"r.json"});
        EXPECT_TRUE(withoutTime(ParseJson(e2e::slurp(path))) == report);
    }
}

// The outputs of a run are one set: a signal that comes while the report is written takes
// effect once the record and the summary are written too, and not with a new report
// beside the old record.
TEST(Programs, ASignalWhileTheOutputsAreWrittenTakesEffectAfterTheLastOne) {
    TempDir dir;
    const std::string earlier = patternImage(dir, 10), later = patternImage(dir, 11);
    SimProcess sim(dir, later);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    const auto expected = e2e::run(dir, host({"replay", "--record", later, "--report", "-"}));
    ASSERT_EQ(expected.status, 0) << expected.err;
    std::filesystem::create_directory(dir.path / "out");
    const std::string report = dir / "out/sr.json", record = dir / "out/sr.bin";
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_EQ(e2e::run(dir, host({"replay", "--record", earlier, "--report", report})).status,
                  0);
        const std::string old = e2e::slurp(earlier);
        e2e::spit(record, old.data(), old.size());
        const FsyncHold hold(dir / ("hold" + std::to_string(signal)));
        e2e::Child poll(inFolder(dir.path.string(),
                                 host({"poll", "--tcp", sim.endpoint(), "--cycles", "1",
                                       "--report", report, "--save-record", record})),
                        dir / "poll.out", dir / "poll.err", hold.env());
        ASSERT_TRUE(hold.held()) << e2e::slurp(dir / "poll.err");
        kill(poll.pid(), signal);
        hold.release();
        EXPECT_EQ(poll.wait(std::chrono::seconds(30)), signal == SIGHUP ? 128 + SIGHUP : 0);
        EXPECT_TRUE(withoutTime(ParseJson(e2e::slurp(report))) ==
                    withoutTime(ParseJson(expected.out)));
        EXPECT_TRUE(blocksOf(e2e::slurp(record)) == blocksOf(e2e::slurp(later)));
        EXPECT_EQ(lastLine(e2e::slurp(dir / "poll.err")), "1 cycle: 1 complete, 0 failed");
        EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"sr.bin", "sr.json"}));
    }
}

// The reader of replay's events goes after their first line: the events fail with their
// line and the status 1, and the report is written all the same. The pipe holds one page,
// which the first line fills up to a few bytes, so that the next line waits for room until
// the reader has gone.
TEST(Programs, ReplayWritesTheReportWhenTheEventsPipeCloses) {
    TempDir dir;
    const std::string image = patternImage(dir, 12);
    ASSERT_EQ(e2e::run(dir, host({"replay", "--record", image, "--report", "/dev/null",
                                  "--events", dir / "first.jsonl"}))
                  .status,
              0);
    const std::string first = lines(e2e::slurp(dir / "first.jsonl")).front() + "\n";
    const std::string fifo = dir / "ev";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int page = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(page, 0);
    const std::string filler(static_cast<std::size_t>(page) - first.size() - 10, 'x');
    {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::write(writer, filler.data(), filler.size()),
                  static_cast<ssize_t>(filler.size()));
        ::close(writer);
    }
    e2e::Child replay(host({"replay", "--record", image, "--report", dir / "r2.json", "--events",
                            fifo}),
                      dir / "replay.out", dir / "replay.err");
    const bool firstIn = e2e::waitFor(
        [&] {
            int queued = 0;
            return ::ioctl(reader, FIONREAD, &queued) == 0 &&
                   queued == static_cast<int>(filler.size() + first.size());
        },
        std::chrono::seconds(30));
    ::close(reader);
    ASSERT_TRUE(firstIn) << e2e::slurp(dir / "replay.err");
    EXPECT_EQ(replay.wait(std::chrono::seconds(30)), 1);
    EXPECT_EQ(e2e::slurp(dir / "replay.err"),
              "genctl-host: cannot write the events to " + fifo + ": Broken pipe\n");
    EXPECT_TRUE(wholeReport(e2e::slurp(dir / "r2.json")));
}

// An input named as an output, by any name of its file, would be destroyed by the run that
// reads it: refused with status 2 before anything is written, the input left as it was.
TEST(Programs, AnInputNamedAsAnOutputIsRefused) {
    TempDir dir;
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
    const std::string image = patternImage(dir, 13);
    e2e::spit(dir / "s.json", "{}\n", 3);
    e2e::spit(dir / "p.so", "not loaded", 10);
    std::filesystem::copy_file(image, dir / "x.bin");
    std::filesystem::create_symlink("x.bin", dir / "link.bin");
    std::filesystem::create_hard_link(dir / "x.bin", dir / "hard.bin");
    const std::string refused = " name one file; an output cannot write over an input";
    const struct {
        std::vector<std::string> argv;
        std::string says;
    } cases[] = {
        {host({"replay", "--record", "x.bin", "--report", "x.bin"}),
         "--record x.bin and --report x.bin" + refused},
        {host({"replay", "--record", "x.bin", "--settings", "s.json", "--report", "s.json"}),
         "--settings s.json and --report s.json" + refused},
        {host({"replay", "--record", "x.bin", "--report", "/dev/null", "--events", "x.bin"}),
         "--record x.bin and --events x.bin" + refused},
        {host({"poll", "--tcp", closed, "--settings", "s.json", "--report", "/dev/null",
               "--save-record", "s.json"}),
         "--settings s.json and --save-record s.json" + refused},
        {host({"replay", "--record", "x.bin", "--report", "./x.bin"}),
         "--record x.bin and --report ./x.bin" + refused},
        {host({"replay", "--record", "x.bin", "--report", "link.bin"}),
         "--record x.bin and --report link.bin" + refused},
        // Read through a link, the record is the file the link leads to.
        {host({"replay", "--record", "link.bin", "--report", "x.bin"}),
         "--record link.bin and --report x.bin" + refused},
        {host({"replay", "--record", "x.bin", "--report", "hard.bin"}),
         "--record x.bin and --report hard.bin" + refused},
        {host({"--plugin", "p.so", "replay", "--record", "x.bin", "--report", "p.so"}),
         "the plug-in " + dir / "p.so" + " and --report p.so" + refused},
        {through("exec >>x.bin", host({"replay", "--record", "x.bin", "--report", "/dev/stdout"})),
         "--record x.bin and --report /dev/stdout" + refused},
    };
    const std::string inputs = e2e::slurp(dir / "x.bin") + e2e::slurp(dir / "s.json") +
                               e2e::slurp(dir / "p.so");
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.argv) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = e2e::run(dir, inFolder(dir.path.string(), c.argv));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "genctl-host: " + c.says + " (genctl-host --help shows the usage)\n");
        EXPECT_TRUE(e2e::slurp(dir / "x.bin") + e2e::slurp(dir / "s.json") +
                        e2e::slurp(dir / "p.so") ==
                    inputs);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
    }
}

// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name the descriptor itself,
// which is written where it stands as "-" is, whatever it leads to: a pipe, whose name
// cannot be opened again, or the file that the shell's ">" emptied.
TEST(Programs, ADescriptorsNameIsTheDescriptorItself) {
    TempDir dir;
    const std::string image = patternImage(dir, 14);
    const std::string got = dir / "got";
    const auto replay = [&](std::vector<std::string> more) {
        more.insert(more.begin(), {"replay", "--record", image});
        return host(more);
    };
    const struct {
        const char* name;
        std::vector<std::string> argv;
        bool events;  // what lands in `got`: the events, else the report
    } cases[] = {
        {"/dev/stdout into a pipe", intoPipe("", "tee '" + got + "'", replay({"--report",
                                                                            "/dev/stdout"})),
         false},
        {"/proc/self/fd/1 into a pipe",
         intoPipe("", "tee '" + got + "'", replay({"--report", "/proc/self/fd/1"})), false},
        {"/dev/stderr into a pipe",
         intoPipe("2>&1 >/dev/null", "tee '" + got + "'",
                  replay({"--report", "/dev/null", "--events", "/dev/stderr"})),
         true},
        {"/dev/stdout in a file", through("exec >'" + got + "'", replay({"--report",
                                                                         "/dev/stdout"})),
         false},
        {"/dev/fd/3 in a file", through("exec 3>'" + got + "'", replay({"--report", "/dev/fd/3"})),
         false},
        {"/dev/fd/3 into a pipe",
         intoPipe("3>&1 >/dev/null", "tee '" + got + "'",
                  replay({"--report", "/dev/null", "--events", "/dev/fd/3"})),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(got);
        const auto r = e2e::run(dir, c.argv);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = e2e::slurp(got);
        if (c.events) {
            EXPECT_TRUE(wholeEvents(text)) << text.substr(0, 200);
        } else {
            EXPECT_TRUE(wholeReport(text)) << text.substr(0, 200);
        }
    }
}

// A kernel setting under /proc/sys, set for as long as this lives; left alone where it
// cannot be written.
struct KernelSetting {
    std::string path, before;
    KernelSetting(const std::string& name, const std::string& value)
        : path("/proc/sys/" + name), before(e2e::slurp(path)) {
        if (!before.empty()) std::ofstream(path) << value;
    }
    ~KernelSetting() {
        if (!before.empty()) std::ofstream(path) << before;
    }
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;
};

// In a sticky folder, such as /tmp, a file may be writable and still not be replaced: the
// rename is for the owner of the file or of the folder, or one who may act for any owner
// (CAP_FOWNER). One who may not is refused at the start, and the file kept. An events file
// that is there is written in place, with no rename, and so is not refused; also where
// fs.protected_regular, as most systems set it, refuses to create it anew.
TEST(Programs, AFileInAStickyFolderThatCannotBeReplacedIsRefusedAtTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the files to other users";
    TempDir dir;
    const std::string image = patternImage(dir, 15);
    if (e2e::run(dir, without("-fowner", {"true"})).status != 0)
        GTEST_SKIP() << "setpriv cannot drop CAP_FOWNER here";
    const std::string sticky = dir / "sticky";
    const struct {
        const char* name;
        const char* option;  // the output whose file is in the folder
        bool fowner;         // the program may act for any owner
        uid_t file, folder;  // owners
        int status;
    } cases[] = {
        {"another's file in another's folder", "--report", false, 2, 3, 2},
        {"its own file", "--report", false, 0, 3, 0},
        {"in its own folder", "--report", false, 2, 0, 0},
        {"may act for any owner", "--report", true, 2, 3, 0},
        {"another's events file in another's folder", "--events", false, 2, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool events = std::string(c.option) == "--events";
        const std::string name = events ? "e.jsonl" : "r.json";
        const std::string file = sticky + "/" + name;
        std::filesystem::remove_all(sticky);
        std::filesystem::create_directory(sticky);
        e2e::spit(file, "theirs\n", 7);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(::chown(file.c_str(), c.file, c.file), 0);
        ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
        ASSERT_EQ(::chown(sticky.c_str(), c.folder, c.folder), 0);
        std::vector<std::string> args = {"replay", "--record", image, c.option, file};
        if (events) args.insert(args.end(), {"--report", "/dev/null"});
        std::unique_ptr<KernelSetting> protectedRegular;
        if (events) protectedRegular = std::make_unique<KernelSetting>("fs/protected_regular", "1");
        const auto r = e2e::run(dir, c.fowner ? host(args) : without("-fowner", host(args)));
        protectedRegular.reset();
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err, "genctl-host: cannot write the report to " + file +
                                 ": Operation not permitted\n");
            EXPECT_EQ(e2e::slurp(file), "theirs\n");
            EXPECT_EQ(r.out, "");
        } else if (events) {
            EXPECT_TRUE(wholeEvents(e2e::slurp(file))) << e2e::slurp(file).substr(0, 200);
        } else {
            EXPECT_TRUE(wholeReport(e2e::slurp(file)));
        }
        EXPECT_EQ(filesIn(sticky), std::vector<std::string>{name});
    }
}

// The events file of a run is started afresh: an older, longer file keeps none of its
// bytes after the new lines.
TEST(Programs, AnEventsFileIsStartedAfresh) {
    TempDir dir;
    const std::string image = patternImage(dir, 16);
    const auto events = [&](const std::string& path) {
        return e2e::run(dir, host({"replay", "--record", image, "--report", "/dev/null",
                                   "--events", path}));
    };
    ASSERT_EQ(events(dir / "new.jsonl").status, 0);
    const std::string longer(100000, 'x');
    e2e::spit(dir / "old.jsonl", longer.data(), longer.size());
    ASSERT_EQ(events(dir / "old.jsonl").status, 0);
    EXPECT_TRUE(e2e::slurp(dir / "old.jsonl") == e2e::slurp(dir / "new.jsonl"));
}

// Standard error takes the progress, then fails at the summary (its file reaches a size
// limit): the run said less than it had to, and the status says so.
TEST(Programs, ASummaryThatCannotBeWrittenMakesTheStatus1) {
    TempDir dir;
    const std::string image = patternImage(dir, 17);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    // bash counts the limit in KiB. The progress line is "cycle 1/1: 89 requests, 0 errors,
    // 0.123 s", 42 bytes, or more for a cycle of 10 s or longer; 10 more are left, or fewer,
    // not enough for the summary.
    const std::string err = dir / "err.log";
    const std::string before(1024 - 42 - 10, '.');
    e2e::spit(err, before.data(), before.size());
    std::vector<std::string> argv = {"bash", "-c",
                                     "ulimit -f 1 && exec 2>>'" + err + "' && exec \"$@\"",
                                     "bash"};
    for (const auto& word : host({"poll", "--tcp", sim.endpoint(), "--cycles", "1", "--report",
                                  "/dev/null"}))
        argv.push_back(word);
    const auto r = e2e::run(dir, argv);
    EXPECT_EQ(r.status, 1);
    const std::string text = e2e::slurp(err);
    ASSERT_EQ(text.size(), 1024u) << text.substr(before.size());
    const auto progress = text.find("cycle 1/1: 89 requests, 0 errors, ");
    ASSERT_NE(progress, std::string::npos) << text.substr(before.size());
    // As much of the summary as there was room for.
    const std::string summary = "1 cycle: 1 complete, 0 failed\n";
    const std::string rest = text.substr(text.find('\n', progress) + 1);
    EXPECT_FALSE(rest.empty());
    EXPECT_LT(rest.size(), summary.size());
    EXPECT_EQ(rest, summary.substr(0, rest.size()));
}

// A stop that comes once replay takes it, while the device reads its settings file, and so
// before the record is loaded: no report, status 3. The settings file is a FIFO, which
// holds the device until the test writes it.
TEST(Programs, AStopBeforeTheRecordIsLoadedWritesNoReport) {
    TempDir dir;
    const std::string image = patternImage(dir, 18);
    std::filesystem::create_directories(dir.path / "work/ini");
    const std::string fifo = dir / "work/ini/1.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    e2e::Child replay(host({"replay", "--record", image, "--workdir", dir / "work", "--report",
                            dir / "r.json"}),
                      dir / "replay.out", dir / "replay.err");
    int writer = -1;
    // It opens for writing once the device is there to read.
    ASSERT_TRUE(e2e::waitFor(
        [&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        std::chrono::seconds(30)))
        << e2e::slurp(dir / "replay.err");
    kill(replay.pid(), SIGTERM);
    const std::string ini = "[AI]\n发电机频率L1 = 101001001,发电机频率\n[ALARM]\n机组逆功1 = 102003001\n";
    EXPECT_EQ(::write(writer, ini.data(), ini.size()), static_cast<ssize_t>(ini.size()));
    ::close(writer);
    EXPECT_EQ(replay.wait(std::chrono::seconds(30)), 3);
    EXPECT_EQ(e2e::slurp(dir / "replay.err"),
              "genctl-host: stopped before the record was replayed\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "r.json"));
}

// A standard stream that was closed is given /dev/null, as one that can be written: the
// run ends as if it had been sent there.
TEST(Programs, AClosedStandardStreamTakesWhatIsWrittenThereAsDevNullWould) {
    TempDir dir;
    const std::string image = patternImage(dir, 19);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    for (const char* closes : {"exec 2>&-", "exec >&-", "exec >&- 2>&-"}) {
        SCOPED_TRACE(closes);
        const auto r = e2e::run(dir, through(closes, host({"poll", "--tcp", sim.endpoint(),
                                                           "--cycles", "1", "--report", "-"})));
        EXPECT_EQ(r.status, 0);
    }
}

// With standard error gone, a run without a count of cycles has nowhere left to say how
// it goes: it ends after that cycle, and does not poll on.
TEST(Programs, ARunUntilStoppedEndsWhenItsProgressCannotBeWritten) {
    TempDir dir;
    const std::string image = patternImage(dir, 20);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    const auto r = e2e::run(dir,
                            intoPipe("2>&1 >/dev/null", "true",
                                     host({"poll", "--tcp", sim.endpoint(), "--cycles", "0",
                                           "--interval", "0", "--report", dir / "r.json"})),
                            std::chrono::seconds(20));
    EXPECT_EQ(r.status, 1) << "-1: it polled on";
    EXPECT_TRUE(wholeReport(e2e::slurp(dir / "r.json")));
}

// A descriptor named as an output that is not open is refused at the start, before any file
// of the run is opened: opened first, that file would take the lowest free number, the one
// named, and the report would go into it. The shell holds 3 to 8, so that 9 is that number,
// as after a user's own redirections; the FIFO has a reader with room for all that comes.
TEST(Programs, ADescriptorThatIsNotOpenIsRefusedBeforeAFileCouldTakeItsNumber) {
    TempDir dir;
    const std::string image = patternImage(dir, 21);
    const std::string there = dir / "there.jsonl", fresh = dir / "new.jsonl";
    const std::string fifo = dir / "ev.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_GE(::fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20)
        << "no room for a report: a run that wrote one there would not end";
    const std::string held = "exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null 7</dev/null "
                             "8</dev/null 9>&-";
    for (const std::string& events : {there, fresh, fifo}) {
        SCOPED_TRACE(events);
        e2e::spit(there, "earlier\n", 8);
        const auto r = e2e::run(dir, through(held, host({"replay", "--record", image, "--report",
                                                         "/dev/fd/9", "--events", events})));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "genctl-host: cannot write the report to /dev/fd/9: Bad file descriptor\n");
        EXPECT_EQ(e2e::slurp(there), "earlier\n");
        EXPECT_FALSE(std::filesystem::exists(fresh));
        int queued = -1;
        EXPECT_EQ(::ioctl(reader, FIONREAD, &queued), 0);
        EXPECT_EQ(queued, 0) << "bytes the run wrote into the FIFO";
    }
    ::close(reader);
}

// A descriptor open for reading only, as the shell's "<" leaves it, cannot take an output:
// refused at the start with status 2, before the first cycle, and what it reads is kept.
TEST(Programs, ADescriptorOpenOnlyForReadingIsRefusedAtTheStart) {
    TempDir dir;
    const std::string image = patternImage(dir, 22);
    SimProcess sim(dir, image);
    ASSERT_GT(sim.port, 0) << e2e::slurp(dir / "sim.err");
    const std::string in = dir / "in.txt";
    e2e::spit(in, "kept\n", 5);
    const auto poll = [&](std::vector<std::string> more) {
        more.insert(more.begin(), {"poll", "--tcp", sim.endpoint(), "--cycles", "1"});
        return host(more);
    };
    const struct {
        std::vector<std::string> argv;
        std::string output;
    } cases[] = {
        {through("exec <'" + in + "'", poll({"--report", "/dev/stdin"})),
         "the report to /dev/stdin"},
        {through("exec 3<'" + in + "'",
                 poll({"--report", "/dev/null", "--save-record", "/dev/fd/3"})),
         "the record to /dev/fd/3"},
        {through("exec <'" + in + "'",
                 poll({"--report", "/dev/null", "--events", "/proc/self/fd/0"})),
         "the events to /proc/self/fd/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto r = e2e::run(dir, c.argv);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "genctl-host: cannot write " + c.output + ": Bad file descriptor\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(e2e::slurp(in), "kept\n");
    }
}

// Outputs on two descriptors that lead to one pipe or one terminal are two outputs, each
// written where its descriptor stands, as in a shell's "2>&1 | less": only a regular file
// is one file, which a later write would undo.
TEST(Programs, TwoDescriptorsOnOnePipeOrTerminalAreTwoOutputs) {
    TempDir dir;
    const std::string image = patternImage(dir, 23);
    const std::string piped = dir / "piped", shown = dir / "shown";
    e2e::PtyPair terminal(dir);
    ASSERT_TRUE(terminal.ready()) << "socat did not make the pseudo-terminal pair";
    e2e::Child screen({"cat", terminal.b()}, shown, dir / "cat.err");
    const auto both = host({"replay", "--record", image, "--report", "-", "--events",
                            "/dev/stderr"});
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string got;  // where both outputs arrive
    } cases[] = {
        {"standard output and error into a pipe",
         intoPipe("2>&1", "tee '" + piped + "'", both), piped},
        {"/dev/fd/3 and standard output into a pipe",
         intoPipe("3>&1", "tee '" + piped + "'",
                  host({"replay", "--record", image, "--report", "/dev/fd/3", "--events", "-"})),
         piped},
        {"standard output and error on a terminal",
         through("exec >'" + terminal.a() + "' 2>&1", both), shown},
    };
    // The report comes last, on one line of its own.
    const auto arrived = [](const std::string& text) {
        const auto all = lines(text);
        return text.size() > 2 && text.compare(text.size() - 2, 2, "}\n") == 0 &&
               all.back().rfind("{\"call\"", 0) != 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = e2e::run(dir, c.argv);
        EXPECT_EQ(r.status, 0) << r.err;
        // A pipe's reader is done when the run is; a terminal passes on what came a moment later.
        const auto limit = c.got == shown ? std::chrono::seconds(30) : std::chrono::seconds(0);
        if (!e2e::waitFor([&] { return arrived(e2e::slurp(c.got)); }, limit)) {
            ADD_FAILURE() << "not both outputs: " << e2e::slurp(c.got).substr(0, 300);
            continue;
        }
        // Among them the device's own lines, which go with the events to standard error.
        std::string events;
        const auto all = lines(e2e::slurp(c.got));
        for (const auto& line : all)
            if (line.rfind("{\"call\"", 0) == 0) events += line + "\n";
        EXPECT_TRUE(wholeEvents(events)) << events.substr(0, 200);
        EXPECT_TRUE(wholeReport(all.back()));
    }
}

// A file of another owner that this user may write is replaced and keeps its permissions,
// also when the new file cannot be given to that owner (no CAP_CHOWN, as for any user but
// root) or, once given, no longer be changed (no CAP_FOWNER). The umask would give a new
// file other permissions.
TEST(Programs, AnotherOwnersFileIsReplacedWithItsPermissionsByOneWhoCannotGiveItAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
    TempDir dir;
    const std::string image = patternImage(dir, 24);
    const std::string folder = dir / "out", report = dir / "out/r.json";
    for (const std::string drop : {"-chown", "-fowner", "-chown,-fowner"}) {
        SCOPED_TRACE(drop);
        if (e2e::run(dir, without(drop, {"true"})).status != 0)
            GTEST_SKIP() << "setpriv cannot drop " << drop << " here";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        e2e::spit(report, "theirs\n", 7);
        ASSERT_EQ(::chmod(report.c_str(), 0666), 0);
        ASSERT_EQ(::chown(report.c_str(), 2, 2), 0);
        const auto r = e2e::run(dir, without(drop, through("umask 077",
                                                           host({"replay", "--record", image,
                                                                 "--report", report}))));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(wholeReport(e2e::slurp(report)));
        EXPECT_EQ(permissionsOf(report), 0666);
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"r.json"});
    }
}

}  // namespace
