/*
 * Checks how InitSetting finds a settings file, reads its AI and ALARM entries into two maps of
 * the device and logs them. The tests write files under ini/ in the fixture's scratch directory,
 * call Init or InitFails with an empty JSON object, then compare the printed text and the maps.
 * Files and maps both survive from one call to the next within a test, so a case that needs a
 * fresh start removes ini/ or clears the maps itself.
 */
#include <boost/property_tree/ini_parser.hpp>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_fixture.h"

namespace {

using SettingsFileTest = SettingsTest;
using AiEntry = std::pair<std::string, std::string>;

// Listed in lookup order, so of the files present the one with the lowest index wins. SearchOrder
// uses these positions as its case data, and moving an entry changes what its rows mean.
const char* const kCandidates[] = {
    "./ini/123.yaml",        "./ini/123.ini",        "./ini/genctl.yaml",
    "./ini/genctl.ini",      "./ini/vorlan/123.yaml", "./ini/vorlan/123.ini",
    "./ini/vorlan/genctl.yaml", "./ini/vorlan/genctl.ini",
};

bool IsYaml(const std::string& path) {
    // The length test comes first because size() - 5 would wrap around on a shorter path and make
    // substr throw.
    return path.size() > 5 && path.substr(path.size() - 5) == ".yaml";
}

// A valid settings file whose one AI entry "src" names the file itself.
std::string SelfNamingFile(const std::string& path) {
    // The INI form carries an ALARM section because loading an INI file without one throws; the
    // YAML form can leave it out. The path has no comma, so it comes back as both the id and the
    // name of "src".
    return IsYaml(path) ? "AI:\n  src: \"" + path + "\"\n"
                        : "[AI]\nsrc=" + path + "\n[ALARM]\nsrc=1\n";
}

TEST_F(SettingsFileTest, NoFileGivesTwoLinesAndStillCallsTheHost) {
    // Entries from before the call show that a search without a result leaves both maps as they
    // were.
    p.aiSignals()["old"] = {"1", "One"};
    p.alarmIds()["old"] = "9";
    f.observer.initSettingResult = 17;
    EXPECT_EQ(Init(std::string("{}")),
              "data_id:123 model:genctl b ini not found\nparse ini/yaml filename:\n");
    EXPECT_EQ(result, 17);
    EXPECT_EQ(f.observer.count("InitSetting"), 1u);
    EXPECT_EQ(p.aiSignals().size(), 1u);
    EXPECT_EQ(p.alarmIds().size(), 1u);
}

TEST_F(SettingsFileTest, SearchOrder) {
    struct Case {
        std::vector<int> present;  // indices into kCandidates
        int chosen;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 0},
        {{1, 2}, 1},     // the data id before the device type
        {{2, 3}, 2},     // .yaml before .ini
        {{3, 4, 5}, 3},  // vorlan/ only when nothing lies directly under ini/
        {{4, 5, 6, 7}, 4},
        {{5, 6}, 5},
        {{6, 7}, 6},
        {{7}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kCandidates[c.chosen]);
        // Files of the previous case would otherwise still be found. The maps need no clearing
        // here: each file defines only "src", which replaces the earlier entry.
        std::filesystem::remove_all("ini");
        for (int i : c.present) WriteFile(kCandidates[i], SelfNamingFile(kCandidates[i]));
        const std::string chosen = kCandidates[c.chosen];
        // An INI choice adds one alarm line, for its "src=1"; a YAML choice prints none.
        EXPECT_EQ(Init(std::string("{}")),
                  "parse ini/yaml filename:" + chosen + "\n" +
                      (IsYaml(chosen) ? "" : "alarmSignalIdMap_ src : 1\n") + "AI 123\n" +
                      "first:src second:" + chosen + " name:" + chosen + "\n");
    }
}

// The same entries, once as INI and once as YAML.
TEST_F(SettingsFileTest, EntryValuesSplitAtTheFirstComma) {
    struct AiRow {
        const char* key;
        const char* value;
        const char* id;
        const char* name;
    };
    // Only the first comma separates: "1002,a,b,c" gives id "1002" and name "a,b,c". Without a
    // comma the whole text serves as both, so "1003" gives "1003" twice, while "1004," has a comma
    // and so gives an empty name.
    const AiRow ai[] = {
        {"发电机A相电压", "1001,A相电压", "1001", "A相电压"},
        {"several", "1002,a,b,c", "1002", "a,b,c"},
        {"none", "1003", "1003", "1003"},
        {"leading", ",name", "", "name"},
        {"trailing", "1004,", "1004", ""},
    };
    struct AlarmRow {
        const char* key;
        const char* value;
        const char* id;
    };
    // For alarms only the part before the first comma is kept, so "2001,急停,x" gives "2001" and
    // ",x" gives an empty id that is still stored.
    const AlarmRow alarm[] = {
        {"急停告警", "2001,急停,x", "2001"},
        {"plain", "2002", "2002"},
        {"empty", "", ""},
        {"leading", ",x", ""},
    };

    for (const bool yaml : {false, true}) {
        SCOPED_TRACE(yaml ? "yaml" : "ini");
        std::filesystem::remove_all("ini");
        // Loading only adds and replaces, so without clearing, the YAML pass could succeed on
        // entries left by the INI pass.
        p.aiSignals().clear();
        p.alarmIds().clear();
        std::string text = yaml ? "AI:\n" : "[AI]\n";
        for (const auto& r : ai) {
            text += yaml ? std::string("  \"") + r.key + "\": \"" + r.value + "\"\n"
                         : std::string(r.key) + "=" + r.value + "\n";
        }
        text += yaml ? "ALARM:\n" : "[ALARM]\n";
        for (const auto& r : alarm) {
            text += yaml ? std::string("  \"") + r.key + "\": \"" + r.value + "\"\n"
                         : std::string(r.key) + "=" + r.value + "\n";
        }
        WriteFile(yaml ? "ini/123.yaml" : "ini/123.ini", text);
        Init(std::string("{}"));

        EXPECT_EQ(p.aiSignals().size(), std::size(ai));
        for (const auto& r : ai) EXPECT_EQ(p.aiSignals()[r.key], AiEntry(r.id, r.name)) << r.key;
        // The size is compared before the lookups because operator[] inserts an empty string for a
        // missing key, which would look just like the expected id of "empty" and "leading".
        EXPECT_EQ(p.alarmIds().size(), std::size(alarm));
        for (const auto& r : alarm) EXPECT_EQ(p.alarmIds()[r.key], r.id) << r.key;
    }
}

// INI logs every alarm entry in file order; both list AI in key order.
TEST_F(SettingsFileTest, LogLines) {
    // Both sections are written against key order: the alarms keep z before y in the log, while
    // the AI lines come out as a, then b.
    WriteFile("ini/123.ini", "[AI]\nb=2,B\na=1,A\n[ALARM]\nz=9,x\ny=8\n");
    EXPECT_EQ(Init(std::string("{}")),
              "parse ini/yaml filename:./ini/123.ini\n"
              "alarmSignalIdMap_ z : 9\n"
              "alarmSignalIdMap_ y : 8\n"
              "AI 123\n"
              "first:a second:1 name:A\n"
              "first:b second:2 name:B\n");

    std::filesystem::remove_all("ini");
    p.aiSignals().clear();
    // The YAML file has an ALARM entry too, yet no alarmSignalIdMap_ line is expected for it.
    WriteFile("ini/genctl.yaml", "AI:\n  d: \"4,D\"\n  c: \"3,C\"\nALARM:\n  z: \"9,x\"\n");
    EXPECT_EQ(Init(std::string("{}")),
              "parse ini/yaml filename:./ini/genctl.yaml\n"
              "AI 123\n"
              "first:c second:3 name:C\n"
              "first:d second:4 name:D\n");
}

TEST_F(SettingsFileTest, RepeatedCallsAddAndReplaceButNeverRemove) {
    WriteFile("ini/123.ini", "[AI]\na=1,A\nb=2,B\n[ALARM]\nx=10\n");
    Init(std::string("{}"));
    // The second file drops a, changes b and adds c. The AI log prints the whole map, so a still
    // appears with the values of the first load.
    WriteFile("ini/123.ini", "[AI]\nb=3,C\nc=4,D\n[ALARM]\nx=11\nw=12\n");
    EXPECT_EQ(Init(std::string("{}")),
              "parse ini/yaml filename:./ini/123.ini\n"
              "alarmSignalIdMap_ x : 11\n"
              "alarmSignalIdMap_ w : 12\n"
              "AI 123\n"
              "first:a second:1 name:A\n"
              "first:b second:3 name:C\n"
              "first:c second:4 name:D\n");
    EXPECT_EQ(p.alarmIds(), (std::map<std::string, std::string>{{"w", "12"}, {"x", "11"}}));

    std::filesystem::remove_all("ini");
    Init(std::string("{}"));
    // With no file left to read, the entries of both earlier loads stay.
    EXPECT_EQ(p.aiSignals().size(), 3u);
    EXPECT_EQ(p.alarmIds().size(), 2u);
}

TEST_F(SettingsFileTest, YamlNullAndOnlyAlarm) {
    p.aiSignals()["old"] = {"o", "O"};
    // There is no AI section here, which YAML accepts; the AI log still lists the entry that was
    // in the map before.
    WriteFile("ini/123.yaml", "ALARM:\n  急停告警:\n  k2: \"7,x\"\n");
    EXPECT_EQ(Init(std::string("{}")),
              "parse ini/yaml filename:./ini/123.yaml\nAI 123\nfirst:old second:o name:O\n");
    // A key without a value reads as the text "null", not as an empty string. Having no comma,
    // such an AI entry below gets "null" for both id and name.
    EXPECT_EQ(p.alarmIds(),
              (std::map<std::string, std::string>{{"急停告警", "null"}, {"k2", "7"}}));

    WriteFile("ini/123.yaml", "AI:\n  k:\n");
    Init(std::string("{}"));
    EXPECT_EQ(p.aiSignals()["k"], AiEntry("null", "null"));
}

TEST_F(SettingsFileTest, IniWithoutAlarmKeepsAiAndFails) {
    WriteFile("ini/123.ini", "[AI]\na=1,A\n");
    EXPECT_EQ(InitFails<boost::property_tree::ptree_bad_path>(std::string("{}")),
              "parse ini/yaml filename:./ini/123.ini\n");
    // AI entries are stored before ALARM is looked up, so they remain although the call throws.
    EXPECT_EQ(p.aiSignals()["a"], AiEntry("1", "A"));

    // The INI reader drops a section without entries, so an empty ALARM is a missing one.
    WriteFile("ini/123.ini", "[AI]\nb=2,B\n[ALARM]\n");
    InitFails<boost::property_tree::ptree_bad_path>(std::string("{}"));
    EXPECT_EQ(p.aiSignals()["b"], AiEntry("2", "B"));

    WriteFile("ini/123.ini", "[ALARM]\nx=1\n");
    InitFails<boost::property_tree::ptree_bad_path>(std::string("{}"));
    // The missing AI section ends the load before the alarm x is reached.
    EXPECT_TRUE(p.alarmIds().empty()) << "AI is looked up first";
}

TEST_F(SettingsFileTest, MalformedIniFailsWithTheParserError) {
    p.aiSignals()["old"] = {"o", "O"};
    // In turn: an unclosed section header, a line without "=", an empty key, a key given twice and
    // a section given twice. The INI parser rejects all five.
    for (const char* text : {"[AI\na=1\n[ALARM]\n", "[AI]\njustakey\n[ALARM]\n",
                             "[AI]\n=value\n[ALARM]\n", "[AI]\na=1\na=2\n[ALARM]\n",
                             "[AI]\na=1\n[ALARM]\nx=1\n[AI]\nb=2\n"}) {
        SCOPED_TRACE(text);
        WriteFile("ini/123.ini", text);
        InitFails<boost::property_tree::ini_parser_error>(std::string("{}"));
        // Parsing covers the whole file before entries are stored, so even the valid "a=1" lines
        // leave no trace in the map.
        EXPECT_EQ(p.aiSignals().size(), 1u);
        EXPECT_TRUE(p.alarmIds().empty());
    }
}

TEST_F(SettingsFileTest, BrokenYamlFailsWithTheLibraryError) {
    WriteFile("ini/123.yaml", "AI: [unclosed\n");
    InitFails<YAML::ParserException>(std::string("{}"));

    // This text parses as YAML, but a scalar has no keys, so the failure comes from looking up a
    // section in it.
    WriteFile("ini/123.yaml", "just a scalar\n");
    InitFails<YAML::BadSubscript>(std::string("{}"));

    // Entries before the bad one stay; those after it are not read.
    WriteFile("ini/123.yaml", "AI:\n  a: \"1,A\"\n  b: [1, 2]\n  c: \"3,C\"\n");
    InitFails<YAML::BadConversion>(std::string("{}"));
    EXPECT_EQ(p.aiSignals(), (std::map<std::string, AiEntry>{{"a", {"1", "A"}}}));

    // A map where text is expected cannot be converted, and x is not stored with an empty id.
    WriteFile("ini/123.yaml", "ALARM:\n  x: {a: 1}\n");
    InitFails<YAML::BadConversion>(std::string("{}"));
    EXPECT_TRUE(p.alarmIds().empty());
}

}  // namespace
