// genctl-host and genctl-sim as programs: polling the simulator over TCP and RTU, replaying
// its image, the events file, the demo, and the refusals.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "device/genctl_data.h"
#include "sim/controller_image.h"
#include "support.h"
#include "support/json_text.h"

namespace {

using e2e::TempDir;

std::vector<std::string> host(std::vector<std::string> args) {
    auto argv = e2e::ownProgram(GENCTL_HOST_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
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
        auto argv = e2e::ownProgram(GENCTL_SIM_EXE);
        for (const char* a : {"--tcp", "0", "--duration", "120", "--image"}) argv.push_back(a);
        argv.push_back(image);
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

TEST(Programs, PollOverRtuWithAnInjectedErrorThenACompleteCycle) {
    TempDir dir;
    e2e::PtyPair pty(dir);
    ASSERT_TRUE(pty.ready()) << "socat did not make the pseudo-terminal pair";
    auto simArgs = e2e::ownProgram(GENCTL_SIM_EXE);
    for (const std::string& a : std::vector<std::string>{"--rtu", pty.a(), "--slave", "3", "--baud", "19200", "--parity",
                                "E", "--fail-at", "30", "--duration", "120"})
        simArgs.push_back(a);
    e2e::Child sim(simArgs, dir / "sim.out", dir / "sim.err");
    ASSERT_TRUE(e2e::waitFor([&] { return !e2e::slurp(dir / "sim.out").empty(); }))
        << e2e::slurp(dir / "sim.err");

    const auto r = e2e::run(dir, host({"poll", "--rtu", pty.b(), "--slave", "3", "--baud",
                                       "19200", "--parity", "E", "--cycles", "2", "--timeout",
                                       "1.5", "--report", "-"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cycle 1/2: 30 requests, 1 error (read 4 at 833: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cycle 2/2: 89 requests, 0 errors"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("SPModbus get error\n"), std::string::npos);
    EXPECT_NE(e2e::slurp(dir / "sim.out").find("exception 4 to function 4 at 833"),
              std::string::npos);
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

// A loopback port that nothing listens on.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

// Each refusal is one line on standard error and a non-zero exit, never a crash.
TEST(Programs, RefusalsAreOneLineAndANonZeroExit) {
    TempDir dir;
    const std::string small = dir / "small.bin";
    e2e::spit(small, "abc", 3);
    const std::string notJson = dir / "settings.json";
    e2e::spit(notJson, "{appSetting", 11);
    const std::string image = patternImage(dir, 1);
    const std::string unreachable = "127.0.0.1:" + std::to_string(closedPort());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"replay", "--record", small}, 2, "holds 3 bytes; a record image is 4888 bytes"},
        {{"replay", "--record", dir / "missing.bin"}, 2, "cannot read"},
        {{"replay"}, 2, "replay needs --record FILE"},
        {{"poll", "--tcp", unreachable}, 1, "cannot reach " + unreachable},
        {{"poll", "--rtu", dir / "no-such-tty"}, 1, "cannot reach"},
        {{"poll"}, 2, "give one of --tcp HOST:PORT and --rtu DEVICE"},
        {{"poll", "--tcp", "127.0.0.1:1", "--cycles", "0"}, 2, "--cycles wants"},
        {{"poll", "--tcp", "localhost"}, 2, "--tcp wants HOST:PORT"},
        {{"poll", "--rtu", "/dev/null", "--parity", "X"}, 2, "--parity wants N, E or O"},
        {{"replay", "--record", image, "--settings", notJson}, 2, "is not JSON"},
        {{"--plugin", dir / "missing.so", "replay", "--record", image}, 1,
         "cannot load the plug-in"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{}, 2, "no command given"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = e2e::run(dir, host(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
