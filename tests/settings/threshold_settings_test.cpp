/*
 * Checks what InitSetting does with "thresholdSetting" in two modes: mode 3 joins identifiers and
 * logs them, mode 5 builds four maps of threshold rules. The fixture types set the mode, the tests
 * pass JSON through Init or InitFails, and the probe shows the resulting maps. The two modes treat
 * earlier data differently: the identifier maps of mode 3 keep entries across calls, while mode 5
 * empties its rule maps on every load. In both, items are handled in key order, which decides what
 * is kept when one of them fails.
 */
#include <string>

#include "settings/settings_fixture.h"

namespace {

// The mode is set beforehand, so the settings value holds only "thresholdSetting" and
// no "InitSetting " line is printed.
template <int Mode>
class ModeTest : public SettingsTest {
protected:
    // The base class, and with it the device and its probe, is complete before this body runs, so
    // the mode is in place before the test's first Init.
    ModeTest() { p.mode() = Mode; }
};
using IdentifierListTest = ModeTest<3>;
using ThresholdRuleTest = ModeTest<5>;

TEST_F(IdentifierListTest, HereLines) {
    // "here 1" marks the mode and "here 2" a "thresholdSetting" that is present and not null.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "here 1\n"},
        {R"({"thresholdSetting":null})", "here 1\n"},
        {R"({"thresholdSetting":{}})", "here 1\nhere 2\n"},
        {R"({"thresholdSetting":"text"})", "here 1\nhere 2\n"},  // not null: no other test
    };
    for (const auto& [settings, lines] : cases) EXPECT_EQ(Init(std::string(settings)), lines);
    EXPECT_EQ(f.observer.count("InitSetting"), std::size(cases));
}

TEST_F(IdentifierListTest, JoinedIdentifierAndHostValues) {
    p.signalLevels()["t2"] = 2;
    p.signalValues()["t2"] = 12.5f;
    // The log prints floats with the stream's default six digits, so 1234567 appears as
    // 1.23457e+06.
    p.signalValues()["t3"] = 1234567.0f;
    // The items are written as t2, t1, t3 but handled as t1, t2, t3, because a JSON object keeps
    // its members sorted by key. Numbers and strings are both accepted: ID 1001 and SignalNumber
    // "1" join to "N1;1001;1;".
    EXPECT_EQ(Init(std::string(R"({"thresholdSetting":{
        "t2":{"SignalName":"B相电压","ID":"1002","NMAlarmID":"N2","SignalNumber":7},
        "t1":{"SignalName":"A相电压","ID":1001,"NMAlarmID":"N1","SignalNumber":"1"},
        "t3":{"SignalName":"x","ID":"3","NMAlarmID":"N3","SignalNumber":"3"}}})")),
              "here 1\nhere 2\n"
              "here t1\ntolvan:t1:N1;1001;1; level:0 value:0\n"
              "here t2\ntolvan:t2:N2;1002;7; level:2 value:12.5\n"
              "here t3\ntolvan:t3:N3;3;3; level:0 value:1.23457e+06\n");
    // The parts are NMAlarmID, ID and SignalNumber, each followed by a semicolon, the last one
    // included.
    EXPECT_EQ(p.thresholdIds(),
              (std::map<std::string, std::string>{
                  {"t1", "N1;1001;1;"}, {"t2", "N2;1002;7;"}, {"t3", "N3;3;3;"}}));
    EXPECT_EQ(p.thresholdNames()["t1"], "A相电压");
    EXPECT_EQ(p.thresholdNames()["t2"], "B相电压");
    // The host maps gain the names they lacked.
    EXPECT_EQ(p.signalLevels(), (std::map<std::string, int>{{"t1", 0}, {"t2", 2}, {"t3", 0}}));
    // t1 had no level or value before the call; logging it leaves an entry of 0 in each map.
    EXPECT_EQ(p.signalValues().count("t1"), 1u);
}

TEST_F(IdentifierListTest, MissingParts) {
    struct Case {
        const char* item;
        const char* missingLines;
        const char* joined;
    };
    // An absent part and a null one count alike as missing. Each adds a log line and stays empty
    // in the joined text but keeps its semicolon, so without an ID the result is "N;;2;" and the
    // positions do not shift.
    const Case cases[] = {
        {R"({"ID":"1","SignalNumber":"2"})", "123 NMAlarmID is missing\n", ";1;2;"},
        {R"({"NMAlarmID":"N","ID":null,"SignalNumber":"2"})", "123 ID is missing\n", "N;;2;"},
        {R"({"NMAlarmID":"N","ID":"1"})", "123 SignalNumber is missing\n", "N;1;;"},
        {R"({})",
         "123 NMAlarmID is missing\n123 ID is missing\n123 SignalNumber is missing\n", ";;;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(Init(R"({"thresholdSetting":{"k":)" + std::string(c.item) + "}}"),
                  std::string("here 1\nhere 2\nhere k\n") + c.missingLines + "tolvan:k:" +
                      c.joined + " level:0 value:0\n");
        // All cases use the key k, so each replaces the joined text of the one before.
        EXPECT_EQ(p.thresholdIds()["k"], c.joined);
    }
    EXPECT_TRUE(p.thresholdNames().empty()) << "no item carried a SignalName";
}

TEST_F(IdentifierListTest, NonObjectItemOnlyLogsItsName) {
    EXPECT_EQ(Init(std::string(R"({"thresholdSetting":{"a":"text","b":[1],"c":null}})")),
              "here 1\nhere 2\nhere a\nhere b\nhere c\n");
    // Such items leave no level or value entry either, unlike an object with all its parts
    // missing.
    EXPECT_TRUE(p.thresholdIds().empty());
    EXPECT_TRUE(p.thresholdNames().empty());
    EXPECT_TRUE(p.signalLevels().empty());
    EXPECT_TRUE(p.signalValues().empty());
}

TEST_F(IdentifierListTest, RepeatedCallsKeepAndReplace) {
    Init(std::string(R"({"thresholdSetting":{
        "a":{"SignalName":"A","ID":"1","NMAlarmID":"N","SignalNumber":"1"},
        "b":{"SignalName":"B","ID":"2","NMAlarmID":"N","SignalNumber":"2"}}})"));
    // The second call names only b: a stays whole, and b gets new identifiers.
    Init(std::string(
        R"({"thresholdSetting":{"b":{"ID":"9","NMAlarmID":"M","SignalNumber":"9"}}})"));
    EXPECT_EQ(p.thresholdIds(),
              (std::map<std::string, std::string>{{"a", "N;1;1;"}, {"b", "M;9;9;"}}));
    EXPECT_EQ(p.thresholdNames(), (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}}))
        << "an item without SignalName keeps the earlier name";
}

TEST_F(IdentifierListTest, UnreadablePartFailsKeepingWhatCameBefore) {
    InitFails<Json::LogicError>(std::string(R"({"thresholdSetting":{
        "a":{"SignalName":"A","ID":"1","NMAlarmID":"N","SignalNumber":"1"},
        "b":{"SignalName":"B","ID":[2],"NMAlarmID":"N","SignalNumber":"2"}}})"));
    EXPECT_EQ(p.thresholdIds(), (std::map<std::string, std::string>{{"a", "N;1;1;"}}));
    // SignalName is stored before ID is read, so b already has its name when the array in ID
    // throws, but no joined identifier.
    EXPECT_EQ(p.thresholdNames(), (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}}));
}

// Upper levels 1 and 2 and lower levels 1 and 2, with Up2 given as JSON numbers and the others as
// strings, so both forms are read in one load.
const char* const kFullItem = R"({"ID":"1001","SignalName":"A相电压",
    "UpValue":"250","UpReconverValue":"245","UpAlarmLevel":"1",
    "Up2Value":270,"Up2ReconverValue":265.5,"Up2AlarmLevel":2,
    "LowValue":"200","LowReconverValue":"205","LowAlarmLevel":"3",
    "Low2Value":"180","Low2ReconverValue":"185","Low2AlarmLevel":"4"})";

TEST_F(ThresholdRuleTest, FourLevelsWithTheirSuffixes) {
    EXPECT_EQ(Init(R"({"thresholdSetting":{"x":)" + std::string(kFullItem) + "}}"), "");
    const std::string name = "A相电压";
    // Rules are filed under SignalName, not under the item key x. The rule id is the ID with a
    // level suffix: 001 for Up, 002 for Up2, 003 for Low and 004 for Low2, so "1001" gives
    // "1001001" to "1001004". The false is the active flag.
    EXPECT_EQ(p.up().at(name), ThresholdRule("1001001", 250.0f, 245.0f, false, 1));
    EXPECT_EQ(p.up2().at(name), ThresholdRule("1001002", 270.0f, 265.5f, false, 2));
    EXPECT_EQ(p.low().at(name), ThresholdRule("1001003", 200.0f, 205.0f, false, 3));
    EXPECT_EQ(p.low2().at(name), ThresholdRule("1001004", 180.0f, 185.0f, false, 4));
    EXPECT_EQ(f.observer.count("InitSetting"), 1u);
}

TEST_F(ThresholdRuleTest, SkippedItems) {
    // An item needs to be an object with a non-empty ID and SignalName. Every object here has a
    // complete Up level, so an empty map can only come from the item being skipped.
    const char* const items[] = {
        R"("text")",
        R"([1])",
        R"({"SignalName":"A","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"})",
        R"({"ID":"","SignalName":"A","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"})",
        R"({"ID":null,"SignalName":"A","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"})",
        R"({"ID":"1","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"})",
        R"({"ID":"1","SignalName":"","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"})",
        // An empty ID ends the tests before SignalName is read.
        R"({"ID":"","SignalName":[1],"UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"})",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        EXPECT_EQ(Init(R"({"thresholdSetting":{"x":)" + std::string(item) + "}}"), "");
        EXPECT_TRUE(p.up().empty());
    }
}

TEST_F(ThresholdRuleTest, LevelsAreReadIndependently) {
    // Only Up2 is complete here. Up lacks a part, Low has an empty one and Low2 a null one, and
    // none of these stops the levels after it.
    Init(std::string(R"({"thresholdSetting":{"x":{"ID":"7","SignalName":"S",
        "UpValue":"1","UpReconverValue":"2",
        "Up2Value":"3","Up2ReconverValue":"4","Up2AlarmLevel":"5",
        "LowValue":"","LowReconverValue":"1","LowAlarmLevel":"1",
        "Low2Value":"1","Low2ReconverValue":"1","Low2AlarmLevel":null}}})"));
    EXPECT_TRUE(p.up().empty()) << "no UpAlarmLevel";
    EXPECT_EQ(p.up2().at("S"), ThresholdRule("7002", 3.0f, 4.0f, false, 5));
    EXPECT_TRUE(p.low().empty()) << "empty LowValue";
    EXPECT_TRUE(p.low2().empty()) << "null Low2AlarmLevel";
}

// A level with any of its three texts empty is skipped; the other levels are still read.
TEST_F(ThresholdRuleTest, EmptyTextSkipsTheLevel) {
    for (const char* key : {"UpValue", "UpReconverValue", "UpAlarmLevel"}) {
        SCOPED_TRACE(key);
        Json::Value settings = ParseJson(R"({"thresholdSetting":{"x":{"ID":"7","SignalName":"S",
            "UpValue":"1","UpReconverValue":"2","UpAlarmLevel":"3",
            "LowValue":"1","LowReconverValue":"2","LowAlarmLevel":"3"}}})");
        // One text is blanked in an otherwise complete item, so that key alone explains the
        // missing Up rule.
        settings["thresholdSetting"]["x"][key] = "";
        Init(settings);
        EXPECT_TRUE(p.up().empty());
        EXPECT_EQ(p.low().at("S"), ThresholdRule("7003", 1.0f, 2.0f, false, 3));
    }
}

// Members come in the JSON value's order: "a" before "b".
TEST_F(ThresholdRuleTest, LaterItemReplacesOnlyTheLevelsItDefines) {
    // Item a first stores Up as 1001 and Low as 1003 under S. Item b then replaces Up with 2001
    // and, having no Low keys, leaves the Low rule of a in place.
    Init(std::string(R"({"thresholdSetting":{
        "b":{"ID":"2","SignalName":"S","UpValue":"20","UpReconverValue":"19","UpAlarmLevel":"2"},
        "a":{"ID":"1","SignalName":"S","UpValue":"10","UpReconverValue":"9","UpAlarmLevel":"1",
             "LowValue":"5","LowReconverValue":"6","LowAlarmLevel":"1"}}})"));
    EXPECT_EQ(p.up().at("S"), ThresholdRule("2001", 20.0f, 19.0f, false, 2));
    EXPECT_EQ(p.low().at("S"), ThresholdRule("1003", 5.0f, 6.0f, false, 1));
}

TEST_F(ThresholdRuleTest, EveryLoadStartsFromEmptyMaps) {
    // The old entries are active, and one shares its name with a rule about to be loaded, so both
    // removal and replacement show.
    p.up()["old"] = ThresholdRule("o", 1.0f, 1.0f, true, 1);
    p.up()["A相电压"] = ThresholdRule("o", 1.0f, 1.0f, true, 1);
    p.low2()["old"] = ThresholdRule("o", 1.0f, 1.0f, true, 1);
    Init(R"({"thresholdSetting":{"x":)" + std::string(kFullItem) + "}}");
    EXPECT_EQ(p.up().size(), 1u);
    EXPECT_FALSE(std::get<3>(p.up().at("A相电压"))) << "the active flag starts again";
    EXPECT_EQ(p.low2().count("old"), 0u);

    // Each round fills the maps first. A missing "thresholdSetting" or one that is an array then
    // has to leave them empty, not merely add nothing.
    for (const char* settings : {R"({})", R"({"thresholdSetting":[1]})"}) {
        Init(R"({"thresholdSetting":{"x":)" + std::string(kFullItem) + "}}");
        Init(std::string(settings));
        EXPECT_TRUE(p.up().empty() && p.up2().empty() && p.low().empty() && p.low2().empty())
            << settings;
    }
}

TEST_F(ThresholdRuleTest, NumbersByAtofAndAtoi) {
    struct Case {
        const char* value;  // JSON text of UpValue
        float threshold;
        const char* level;  // JSON text of UpAlarmLevel
        int alarmLevel;
    };
    // Conversion takes the leading number and ignores the rest: "12.5abc" gives 12.5, "2.9" as a
    // level gives 2, and text without a number gives 0. JSON true is read as the text "true" and
    // so gives 0 too.
    const Case cases[] = {
        {R"("12.5abc")", 12.5f, R"("3abc")", 3},
        {R"("abc")", 0.0f, R"("abc")", 0},
        {R"("  -7.25")", -7.25f, R"("  -1")", -1},
        {R"("1e2")", 100.0f, R"("2.9")", 2},
        {R"(0.1)", 0.1f, R"(4)", 4},
        {R"(true)", 0.0f, R"(true)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Init(std::string(R"({"thresholdSetting":{"x":{"ID":"1","SignalName":"S","UpValue":)") +
             c.value + R"(,"UpReconverValue":"1","UpAlarmLevel":)" + c.level + "}}}");
        const auto& rule = p.up().at("S");
        // Exact comparison works because both sides are rounded to float: 0.1 read from the text
        // equals 0.1f.
        EXPECT_EQ(std::get<1>(rule), c.threshold);
        EXPECT_EQ(std::get<4>(rule), c.alarmLevel);
    }
}

TEST_F(ThresholdRuleTest, UnreadableValueFailsKeepingEarlierRules) {
    InitFails<Json::LogicError>(std::string(R"({"thresholdSetting":{
        "a":{"ID":"1","SignalName":"A","UpValue":"1","UpReconverValue":"1","UpAlarmLevel":"1"},
        "b":{"ID":"2","SignalName":"B","UpValue":{"v":1},
             "UpReconverValue":"1","UpAlarmLevel":"1"}}})"));
    // Item a is finished before b throws on its object value, so the rule of a stays.
    EXPECT_EQ(p.up().size(), 1u);
    EXPECT_EQ(p.up().count("A"), 1u);
}

}  // namespace
