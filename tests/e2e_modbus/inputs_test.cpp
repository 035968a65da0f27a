// What genctl-host and genctl-sim take in: numbers as the usage writes them, HOST:PORT with
// an IPv6 address in brackets, a settings file of one JSON value, record images read no
// further than their size, and standard descriptors that were closed when they started.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "sim/controller_image.h"
#include "support.h"
#include "support/json_text.h"

namespace {

using e2e::TempDir;

std::vector<std::string> host(const std::vector<std::string>& args) {
    return e2e::ownProgram(GENCTL_HOST_EXE, args);
}

std::vector<std::string> simulator(const std::vector<std::string>& args) {
    return e2e::ownProgram(GENCTL_SIM_EXE, args);
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    e2e::spit(dir / name, text.data(), text.size());
    return dir / name;
}

// Each is refused with exit status 2 and one line before anything is reached or served:
// nothing listens on port 1, and a simulator that took its options would serve for 1 s.
TEST(Inputs, LooseNumbersAddressesAndSettingsAreUsageErrors) {
    TempDir dir;
    const std::string settings = R"({"appSetting":{"b_mode":1}})";  // 27 bytes
    const std::string second = writeFile(dir, "second.json", settings + "\n" + R"({"x":1})");
    const std::string stray = writeFile(dir, "stray.json", settings + " stray");
    const std::string glued = writeFile(dir, "glued.json", settings + "[1]");
    const std::string nul = writeFile(dir, "nul.json", settings + std::string(1, '\0') + "{}");
    const std::string image = dir / "image.bin";
    sim::ControllerImage controller;
    e2e::spit(image, controller.image(), sim::ControllerImage::kImageSize);
    const auto poll = [](std::vector<std::string> more) {
        more.insert(more.begin(), {"poll", "--tcp", "127.0.0.1:1", "--cycles", "1"});
        return host(more);
    };
    const auto serve = [](std::vector<std::string> more) {
        more.insert(more.begin(), {"--tcp", "0", "--duration", "1"});
        return simulator(more);
    };
    const auto replay = [&](const std::string& path) {
        return host({"replay", "--record", image, "--report", dir / "r.json", "--settings", path});
    };
    const std::string whole = " wants a whole number from ";
    const std::string seconds = " wants seconds from 0 to 86400, not \"";
    const std::string brackets =
        " wants HOST:PORT with an IPv6 address in brackets, e.g. [::1]:502, not \"";
    const struct {
        std::vector<std::string> argv;
        std::string says;
    } cases[] = {
        {poll({"--cycles", "+1"}), "--cycles" + whole + "0 to 1000000, not \"+1\""},
        {poll({"--cycles", " 3"}), "--cycles" + whole + "0 to 1000000, not \" 3\""},
        {host({"demo", "--cycles", "+2"}), "--cycles" + whole + "1 to 100, not \"+2\""},
        {poll({"--interval", "0x10"}), "--interval" + seconds + "0x10\""},
        {poll({"--interval", "-0"}), "--interval" + seconds + "-0\""},
        {poll({"--interval", "1e1"}), "--interval" + seconds + "1e1\""},
        {poll({"--interval", " 1"}), "--interval" + seconds + " 1\""},
        {poll({"--interval", "1."}), "--interval" + seconds + "1.\""},
        {poll({"--timeout", "+0.5"}),
         "--timeout wants seconds more than 0, up to 86400, not \"+0.5\""},
        {poll({"--timeout", ".5"}), "--timeout wants seconds more than 0, up to 86400, not \".5\""},
        {poll({"--data-id", "+7"}), "--data-id" + whole + "0 to 4294967295, not \"+7\""},
        {poll({"--data-id", " 7"}), "--data-id" + whole + "0 to 4294967295, not \" 7\""},
        {poll({"--slave", "+3"}), "--slave" + whole + "1 to 247, not \"+3\""},
        {host({"poll", "--rtu", "/dev/null", "--data-bits", "+8"}),
         "--data-bits" + whole + "5 to 8, not \"+8\""},
        {host({"poll", "--rtu", "/dev/null", "--stop-bits", " 2"}),
         "--stop-bits" + whole + "1 to 2, not \" 2\""},
        {host({"poll", "--tcp", "127.0.0.1:+1"}), "--tcp port" + whole + "1 to 65535, not \"+1\""},
        {serve({"--tcp", "127.0.0.1: 0"}), "--tcp port" + whole + "0 to 65535, not \" 0\""},
        {serve({"--fail-at", "+3"}), "--fail-at" + whole + "1 to 1000000000, not \"+3\""},
        {serve({"--fail-with", "exception:+4"}),
         "--fail-with code" + whole + "1 to 11, not \"+4\""},
        // Modbus defines no exception code above 11, and none of those is sent.
        {serve({"--fail-at", "1", "--fail-with", "exception:12"}),
         "--fail-with code" + whole + "1 to 11, not \"12\""},
        {serve({"--fail-at", "1", "--fail-with", "exception:255"}),
         "--fail-with code" + whole + "1 to 11, not \"255\""},
        {serve({"--duration", "0x10"}), "--duration" + seconds + "0x10\""},
        {serve({"--duration", "1e1"}), "--duration" + seconds + "1e1\""},
        // An address split at its last colon was host "::" and port 1.
        {host({"poll", "--tcp", "::1"}), "--tcp" + brackets + "::1\""},
        {host({"poll", "--tcp", "::1:502"}), "--tcp" + brackets + "::1:502\""},
        {host({"poll", "--tcp", "[::1]"}), "--tcp wants HOST:PORT, not \"[::1]\""},
        {host({"poll", "--tcp", "[::1]:"}), "--tcp wants HOST:PORT, not \"[::1]:\""},
        {host({"poll", "--tcp", "127.0.0.1:"}), "--tcp wants HOST:PORT, not \"127.0.0.1:\""},
        // Brackets are for an address with colons.
        {host({"poll", "--tcp", "[localhost]:1"}), "--tcp wants HOST:PORT, not \"[localhost]:1\""},
        {serve({"--tcp", "::1:0"}), "--tcp" + brackets + "::1:0\""},
        {serve({"--tcp", "127.0.0.1"}), "--tcp wants PORT or HOST:PORT, not \"127.0.0.1\""},
        {serve({"--tcp", "+0"}), "--tcp wants PORT or HOST:PORT, not \"+0\""},
        // What follows the first JSON value is not dropped: the file is refused.
        {replay(second), second + " is not JSON: Line 2, Column 1: Extra non-whitespace after "
                                  "JSON value."},
        {replay(stray), stray + " is not JSON: Line 1, Column 29: Extra non-whitespace after "
                                "JSON value."},
        {replay(glued), glued + " is not JSON: Line 1, Column 28: Extra non-whitespace after "
                                "JSON value."},
        {replay(nul), nul + " is not JSON: Line 1, Column 28: a NUL byte"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.argv) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const auto r = e2e::run(dir, c.argv, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// An image was read whole before its size was looked at: a large file took its size in
// memory, /dev/zero grew until killed, /dev/urandom never ended.
TEST(Inputs, AnImageLargerThanARecordIsRefusedAtOnce) {
    TempDir dir;
    const std::string large = dir / "large.bin";
    const std::string bytes(4889, '\x5a');
    e2e::spit(large, bytes.data(), bytes.size());
    const struct {
        const char* name;
        std::vector<std::string> (*argv)(const TempDir& dir, const std::string& image);
    } programs[] = {
        {"genctl-host",
         [](const TempDir& dir, const std::string& image) {
             return host({"replay", "--record", image, "--report", dir / "r.json"});
         }},
        {"genctl-sim",
         [](const TempDir&, const std::string& image) {
             return simulator({"--tcp", "0", "--duration", "1", "--image", image});
         }},
    };
    for (const auto& p : programs) {
        // The file first, read at once however it is read: the time that takes is the
        // program's on this machine as it is now. A device that never ends is refused about
        // as fast: within ten times that, and two seconds more.
        std::chrono::milliseconds bound = std::chrono::minutes(1);
        for (const std::string& path :
             {large, std::string("/dev/zero"), std::string("/dev/urandom")}) {
            SCOPED_TRACE(std::string(p.name) + " " + path);
            const auto start = std::chrono::steady_clock::now();
            const auto r = e2e::run(dir, p.argv(dir, path), bound);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (path == large) bound = 10 * took + std::chrono::seconds(2);
            EXPECT_EQ(r.status, 2) << "-1: not ended within the bound";
            EXPECT_NE(r.err.find(": " + path +
                                 " holds more than 4888 bytes; a record image is 4888 bytes\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// With standard output or error closed, the events file was opened as descriptor 1 or 2
// and took the device's own lines and the progress.
TEST(Inputs, AClosedStandardDescriptorIsNotTakenByTheEventsFile) {
    TempDir dir;
    const std::string image = dir / "image.bin";
    sim::ControllerImage controller;
    controller.fillPattern(7);
    e2e::spit(image, controller.image(), sim::ControllerImage::kImageSize);
    const struct {
        const char* closes;
        std::string report;
    } cases[] = {
        {"exec >&-", dir / "report.json"},
        {"exec 2>&-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closes);
        const std::string events = dir / "events.jsonl";
        std::vector<std::string> argv = {"sh", "-c", std::string(c.closes) + " && exec \"$@\"",
                                         "sh"};
        for (const auto& word :
             host({"replay", "--record", image, "--events", events, "--report", c.report}))
            argv.push_back(word);
        const auto r = e2e::run(dir, argv);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto all = e2e::lines(e2e::slurp(events));
        ASSERT_FALSE(all.empty());
        for (const auto& line : all) {
            const Json::Value event = ParseJson(line);
            EXPECT_TRUE(event.isObject() && event["call"].isString()) << line;
        }
        EXPECT_EQ(ParseJson(all.front())["call"], "InitSetting");
        EXPECT_EQ(ParseJson(all.back())["call"], "SaveDeviceHistory");
    }
}

}  // namespace
