// A settings file found by the mode-1 search, as INI or YAML by its name. The first byte
// picks the candidate it lies at (and so its form); the second, whether a later candidate,
// which must not be read, exists too; the rest is the file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>

#include "fuzz/fuzz_support.h"
#include "settings/settings_file.h"
#include "support/probe.h"

namespace {

constexpr std::uint32_t kDataId = 4711;

// The search order of the design.
const char* const kCandidates[] = {
    "./ini/4711.yaml",        "./ini/4711.ini",        "./ini/genctl.yaml",
    "./ini/genctl.ini",       "./ini/vorlan/4711.yaml", "./ini/vorlan/4711.ini",
    "./ini/vorlan/genctl.yaml", "./ini/vorlan/genctl.ini",
};

bool IsYaml(const std::string& path) { return path.compare(path.size() - 5, 5, ".yaml") == 0; }

void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What the device must hold and print after reading `text`, by the design: the id before
// the first comma, the name after it (both the whole value without one); the last entry
// of a key wins; INI lists each alarm entry as it is stored.
struct Expected {
    settings::AiSignalMap ai;
    settings::AlarmIdMap alarms;
    std::string alarmLines;

    void storeAi(const std::string& key, const std::string& value) {
        const auto comma = value.find(',');
        ai[key] = comma == std::string::npos
                      ? std::make_pair(value, value)
                      : std::make_pair(value.substr(0, comma), value.substr(comma + 1));
    }
    std::string storeAlarm(const std::string& key, const std::string& value) {
        return alarms[key] = value.substr(0, value.find(','));
    }

    void readYaml(const std::string& text) {
        const YAML::Node doc = YAML::Load(text);
        if (const YAML::Node section = doc["AI"]) {
            for (const auto& e : section) {
                storeAi(e.first.as<std::string>(), e.second.as<std::string>());
            }
        }
        if (const YAML::Node section = doc["ALARM"]) {
            for (const auto& e : section) {
                storeAlarm(e.first.as<std::string>(), e.second.as<std::string>());
            }
        }
    }
    void readIni(const std::string& text) {
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::read_ini(in, tree);
        for (const auto& e : tree.get_child("AI")) storeAi(e.first, e.second.data());
        for (const auto& e : tree.get_child("ALARM")) {
            const std::string id = storeAlarm(e.first, e.second.data());
            alarmLines += "alarmSignalIdMap_ " + e.first + " : " + id + "\n";
        }
    }
};

// The exceptions the design lets out of a settings file: the readers' own.
template <class Call>
bool ThrowsReaderError(Call&& call) {
    return fuzz::ThrowsOnly<boost::property_tree::ptree_error, YAML::Exception>(call);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const unsigned at = input.pick(std::size(kCandidates));
    const unsigned decoy = input.pick(std::size(kCandidates));
    const std::string text = input.rest();
    const std::string path = kCandidates[at];
    const bool yaml = IsYaml(path);

    const fuzz::ScratchDirectory::Inside inScratch;
    for (const char* candidate : kCandidates) std::filesystem::remove(candidate);
    Write(path, text);
    if (decoy > at) {
        Write(kCandidates[decoy],
              IsYaml(kCandidates[decoy]) ? "AI:\n  decoy: 1\n" : "[AI]\ndecoy=1\n[ALARM]\n");
    }

    DeviceFixture rig(kDataId);
    DeviceProbe& p = rig.probe;
    // Entries of an earlier call stay unless the file has the same key.
    p.aiSignals()["earlier"] = {"1", "one"};
    p.alarmIds()["earlier"] = "2";
    Expected expected;
    expected.ai = p.aiSignals();
    expected.alarms = p.alarmIds();
    ZRNVDevice& host = rig.device;

    fuzz::CapturedStdout captured;
    const bool threw = ThrowsReaderError([&] { host.InitSetting(Json::Value()); });
    const std::string out = captured.take();
    const bool expectThrow =
        ThrowsReaderError([&] { yaml ? expected.readYaml(text) : expected.readIni(text); });

    FUZZ_CHECK(threw == expectThrow);
    FUZZ_CHECK(rig.observer.count("InitSetting") == (threw ? 0u : 1u));
    // What was stored before a failure stays, what was not is not there.
    FUZZ_CHECK(p.aiSignals() == expected.ai);
    FUZZ_CHECK(p.alarmIds() == expected.alarms);

    std::string lines = "parse ini/yaml filename:" + path + "\n" + expected.alarmLines;
    if (!threw) {
        lines += "AI 4711\n";
        for (const auto& [key, signal] : expected.ai) {
            lines += "first:" + key + " second:" + signal.first + " name:" + signal.second + "\n";
        }
        FUZZ_CHECK(out == lines);
    } else {
        FUZZ_CHECK(fuzz::StartsWith(lines, out));  // nothing printed past the failure
    }
    return 0;
}
