/*
 * Finds a device's settings file by trying fixed names in a fixed order, then fills the AI and
 * ALARM maps from it. LoadSettingsFile drives the steps: FindSettingsFile picks the name,
 * ReadSettingsFile chooses a parser by suffix, and both parsers split values through StoreAi and
 * AlarmId. Either format therefore yields the same map entries for the same text.
 */
#include "settings/settings_file.h"

#include <unistd.h>

#include <iostream>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>

namespace settings {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "id,name": the id before the first comma, the name after it; no comma: both whole.
void StoreAi(AiSignalMap& ai, const std::string& key, const std::string& value) {
    const auto comma = value.find(',');
    if (comma == std::string::npos) {
        ai[key] = {value, value};
    } else {
        // Only the first comma splits: "12,Oil,low" becomes id "12" and name "Oil,low".
        ai[key] = {value.substr(0, comma), value.substr(comma + 1)};
    }
}

// Whatever follows the first comma of an alarm value is not part of the id.
std::string AlarmId(const std::string& value) { return value.substr(0, value.find(',')); }

void ReadYaml(const std::string& fileName, AiSignalMap& ai, AlarmIdMap& alarms) {
    const YAML::Node doc = YAML::LoadFile(fileName);
    // A missing section tests false and is skipped, so a YAML file may carry just one of the two.
    if (const YAML::Node section = doc["AI"]) {
        for (const auto& entry : section) {
            const auto key = entry.first.as<std::string>();
            StoreAi(ai, key, entry.second.as<std::string>());
        }
    }
    if (const YAML::Node section = doc["ALARM"]) {
        for (const auto& entry : section) {
            const auto key = entry.first.as<std::string>();
            // "77,note" stores "77"; with no comma, find gives npos and substr keeps the whole
            // text.
            alarms[key] = AlarmId(entry.second.as<std::string>());
        }
    }
}

void ReadIni(const std::string& fileName, AiSignalMap& ai, AlarmIdMap& alarms) {
    boost::property_tree::ptree tree;
    boost::property_tree::read_ini(fileName, tree);
    // get_child throws when the section is absent, so an INI file needs both; AI entries are
    // already stored if ALARM is the missing one.
    for (const auto& entry : tree.get_child("AI")) StoreAi(ai, entry.first, entry.second.data());
    for (const auto& entry : tree.get_child("ALARM")) {
        const std::string id = AlarmId(entry.second.data());
        alarms[entry.first] = id;
        std::cout << "alarmSignalIdMap_ " << entry.first << " : " << id << std::endl;
    }
}

}  // namespace

std::string FindSettingsFile(const std::string& dataId, const std::string& deviceType) {
    // The folder outranks the stem and the stem the suffix. For id 12 and type G the order is
    // ./ini/12.yaml, ./ini/12.ini, ./ini/G.yaml, ./ini/G.ini, then the same four under
    // ./ini/vorlan/. Paths are relative to the working directory.
    for (const char* folder : {"./ini/", "./ini/vorlan/"}) {
        for (const std::string& stem : {dataId, deviceType}) {
            for (const char* suffix : {".yaml", ".ini"}) {
                const std::string name = folder + stem + suffix;
                if (::access(name.c_str(), F_OK) == 0) return name;
            }
        }
    }
    std::cout << "data_id:" << dataId << " model:" << deviceType << " b ini not found"
              << std::endl;
    return {};
}

void ReadSettingsFile(const std::string& fileName, AiSignalMap& ai, AlarmIdMap& alarms) {
    if (EndsWith(fileName, ".yaml")) {
        ReadYaml(fileName, ai, alarms);
    } else if (EndsWith(fileName, ".ini")) {
        ReadIni(fileName, ai, alarms);
    }
}

void LoadSettingsFile(const std::string& dataId, const std::string& deviceType,
                      AiSignalMap& ai, AlarmIdMap& alarms) {
    const std::string fileName = FindSettingsFile(dataId, deviceType);
    std::cout << "parse ini/yaml filename:" << fileName << std::endl;
    if (fileName.empty()) return;
    ReadSettingsFile(fileName, ai, alarms);
    std::cout << "AI " << dataId << std::endl;
    // Lists the whole map, including entries kept from an earlier load.
    for (const auto& entry : ai) {
        std::cout << "first:" << entry.first << " second:" << entry.second.first
                  << " name:" << entry.second.second << std::endl;
    }
}

}  // namespace settings
