// A device in its own scratch working directory, with the settings files it is given
// and the lines its InitSetting prints.
#pragma once

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/json_text.h"
#include "support/probe.h"
#include "support/scratch_workdir.h"

class SettingsTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kDataId = 123;

    static void WriteFile(const std::string& path, const std::string& text) {
        const auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent);
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs InitSetting through the host's view of the device; returns what it printed.
    std::string Init(const Json::Value& settings) {
        ZRNVDevice& host = f.device;
        testing::internal::CaptureStdout();
        try {
            result = host.InitSetting(settings);
        } catch (...) {
            std::cerr << testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
    std::string Init(const std::string& json) { return Init(ParseJson(json)); }

    // Runs InitSetting expecting the library error E; returns what was printed before it.
    template <class E>
    std::string InitFails(const Json::Value& settings) {
        ZRNVDevice& host = f.device;
        const auto hostCalls = f.observer.count("InitSetting");
        testing::internal::CaptureStdout();
        EXPECT_THROW(host.InitSetting(settings), E);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(f.observer.count("InitSetting"), hostCalls) << "the host saw failed settings";
        return out;
    }
    template <class E>
    std::string InitFails(const std::string& json) { return InitFails<E>(ParseJson(json)); }

    DeviceFixture f{kDataId};
    DeviceProbe p = f.probe;
    int result = -1;

private:
    ScratchWorkdir workdir_{"genctl-settings"};
};
