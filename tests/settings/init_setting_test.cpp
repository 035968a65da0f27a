/*
 * Drives InitSetting with small JSON values and checks three results together: the mode left in
 * the device, the text printed and the call that reaches the recording observer. The tests go
 * through the fixture's Init or InitFails, which capture stdout around the call. One device serves
 * a whole test, so its mode and record carry over from call to call, and loops that depend on a
 * start value set it again.
 */
#include <cstring>

#include "settings/settings_fixture.h"

namespace {

using InitSettingTest = SettingsTest;

struct ModeCase {
    const char* settings;
    int expectedMode;
    // Mode 3 goes on to the identifier list, so the "3abc" row expects "here 1" as a second line.
    const char* expectedOutput;
};

// The device starts in mode 7, which loads nothing, so every line seen comes from the
// settings value itself.
TEST_F(InitSettingTest, ModeFromAppSetting) {
    const ModeCase cases[] = {
        {R"({})", 7, ""},
        {R"({"appSetting":null})", 7, ""},
        {R"({"appSetting":"5"})", 7, ""},
        {R"({"appSetting":["5"]})", 7, ""},
        {R"({"appSetting":{}})", 7, ""},
        {R"({"appSetting":{"b_mode":null}})", 7, ""},
        {R"({"appSetting":{"b_mode":5}})", 5, "InitSetting 123 b_mode_:5\n"},
        {R"({"appSetting":{"b_mode":"5"}})", 5, "InitSetting 123 b_mode_:5\n"},
        {R"({"appSetting":{"b_mode":"3abc"}})", 3, "InitSetting 123 b_mode_:3\nhere 1\n"},
        {R"({"appSetting":{"b_mode":"abc"}})", 0, "InitSetting 123 b_mode_:0\n"},
        {R"({"appSetting":{"b_mode":" -2x"}})", -2, "InitSetting 123 b_mode_:-2\n"},
        {R"({"appSetting":{"b_mode":5.9}})", 5, "InitSetting 123 b_mode_:5\n"},
        {R"({"appSetting":{"b_mode":true}})", 0, "InitSetting 123 b_mode_:0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // With the mode put back, a row expecting 7 shows that its settings value wrote no mode.
        p.mode() = 7;
        EXPECT_EQ(Init(std::string(c.settings)), c.expectedOutput);
        EXPECT_EQ(p.mode(), c.expectedMode);
    }
    // One host call per row, including the rows that print nothing.
    EXPECT_EQ(f.observer.count("InitSetting"), std::size(cases));
}

TEST_F(InitSettingTest, DataIdIntoRecordAndLog) {
    // With all bits set, the log must show 4294967295; a signed print would give -1.
    f.device.SetDataId(0xFFFFFFFFu);
    EXPECT_EQ(Init(std::string(R"({"appSetting":{"b_mode":0}})")),
              "InitSetting 4294967295 b_mode_:0\n");
    const unsigned char* raw = record::bytes(p.data());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(raw[i], 0xFF) << i;

    f.device.SetDataId(0x01020304u);
    Init(std::string(R"({})"));
    // The id is stored low byte first: 0x01020304 becomes 04 03 02 01.
    EXPECT_EQ(raw[0], 0x04);
    EXPECT_EQ(raw[3], 0x01);
    EXPECT_EQ(p.mode(), 0) << "a value without b_mode keeps the mode";
}

TEST_F(InitSettingTest, HostResultPassedThrough) {
    p.mode() = 0;
    for (int hostResult : {0, 1, -1, 42}) {
        f.observer.initSettingResult = hostResult;
        Init(std::string(R"({"appSetting":{"b_mode":"0"}})"));
        EXPECT_EQ(result, hostResult);
    }
    EXPECT_EQ(f.observer.count("InitSetting"), 4u);
}

// A settings value the JSON library cannot read as asked leaves as its own error.
TEST_F(InitSettingTest, UnreadableValueFailsBeforeTheHost) {
    for (const char* settings : {R"({"appSetting":{"b_mode":[5]}})",
                                 R"({"appSetting":{"b_mode":{"v":5}}})", R"([1,2])"}) {
        SCOPED_TRACE(settings);
        p.mode() = 7;
        // Cleared so that finding kDataId afterwards proves that this failed call wrote it.
        std::memset(record::bytes(p.data()), 0, 4);
        EXPECT_EQ(InitFails<Json::LogicError>(std::string(settings)), "");
        EXPECT_EQ(p.mode(), 7);
        const std::uint32_t written = p.data().dataId;
        EXPECT_EQ(written, kDataId) << "the data id is written first";
    }
}

}  // namespace
