#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "alarm_rig.h"
#include "sim/controller_image.h"
#include "sim/memory_transport.h"
#include "support/probe.h"
#include "support/scratch_workdir.h"

namespace {

constexpr std::uint32_t kDataId = 7301;

// Runs the test in a fresh working directory that holds the unit's ini folder.
class AlarmCycle : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { std::filesystem::create_directory("ini"); }
    void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    ScratchWorkdir workdir_{"genctl-alarm-cycle"};
};

// The same settings in both forms. AI holds one signal that the report does not carry;
// ALARM one id with trailing text, a name on two rows of one word, a name on two words,
// and a key one blank off that matches nothing.
const char* kIni =
    "[AI]\n"
    "未接入的模拟量=0000000000,未接入\n"
    "[ALARM]\n"
    "机组逆功1=1001\n"
    "Scania EMS 2 KWP2000 - 油压保护=2002,oil pressure\n"
    "CAN 2 离线 ID 1=3003\n"
    "发电机过电压  1=4004\n";
const char* kYaml =
    "AI:\n"
    "  \"未接入的模拟量\": \"0000000000,未接入\"\n"
    "ALARM:\n"
    "  \"机组逆功1\": \"1001\"\n"
    "  \"Scania EMS 2 KWP2000 - 油压保护\": \"2002,oil pressure\"\n"
    "  \"CAN 2 离线 ID 1\": \"3003\"\n"
    "  \"发电机过电压  1\": \"4004\"\n";

TEST_P(AlarmCycle, PollCycleInModeOneReportsConfiguredAlarms) {
    const std::string suffix = GetParam();
    write("ini/" + std::to_string(kDataId) + suffix, suffix == ".ini" ? kIni : kYaml);

    sim::ControllerImage controller;
    setRegister(controller.image(), 1000, 0x8000);
    setRegister(controller.image(), 1026, 0);
    setRegister(controller.image(), 1032, 0);
    setRegister(controller.image(), 1043, 3);
    sim::MemoryTransport transport(controller);

    DeviceFixture f(kDataId);
    f.device.SetTransport(&transport);
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 1;
    f.device.InitSetting(settings);
    EXPECT_EQ(f.probe.alarmIds().size(), 4u);

    struct Expected {
        std::string id;
        int row;
        bool active;
    };
    const std::vector<Expected> expected{
        {"1001", 1, true}, {"2002", 281, false}, {"2002", 284, false},
        {"3003", 313, false}, {"3003", 418, true},
    };
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        f.observer.calls.clear();
        f.device.RefreshStatus();
        f.device.DeliverAll();
        ASSERT_EQ(f.observer.count("SendSP"), 1u);

        std::vector<HostCall> checks;
        std::size_t sent = 0, firstCheck = 0, saved = 0;
        for (std::size_t i = 0; i < f.observer.calls.size(); ++i) {
            const HostCall& c = f.observer.calls[i];
            if (c.name == "SendSP") sent = i;
            if (c.name == "SaveDeviceHistory") saved = i;
            if (c.name != "CheckThresholdBool") continue;
            if (checks.empty()) firstCheck = i;
            checks.push_back(c);
        }
        ASSERT_EQ(checks.size(), expected.size());
        for (std::size_t i = 0; i < checks.size(); ++i) {
            const std::string name(alarmSignalTable[expected[i].row - 1].name);
            EXPECT_EQ(checks[i].args,
                      (std::vector<std::string>{"2", expected[i].id, expected[i].id, name, name,
                                                expected[i].active ? "1" : "0",
                                                std::to_string(i + 1)}))
                << i;
        }
        // The record goes out first, the history is stored after the alarms.
        EXPECT_LT(sent, firstCheck);
        EXPECT_GT(saved, firstCheck);
        EXPECT_EQ(f.probe.checkSeq(), 6);
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, AlarmCycle, ::testing::Values(".ini", ".yaml"));

}  // namespace
