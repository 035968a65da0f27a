// The mode-1 settings file: found under ./ini/ by data id or device type, read as YAML
// or INI into the AI and ALARM maps.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace settings {

// data-report member name -> (signal id, signal name)
using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;
// alarm signal name -> alarm id
using AlarmIdMap = std::map<std::string, std::string>;

// The first settings file that exists, or "" (logged) when there is none.
std::string FindSettingsFile(const std::string& dataId, const std::string& deviceType);

// Reads the sections AI and ALARM of one file, by its suffix. Entries are added or
// replaced, never removed; library errors pass out with what was stored so far kept.
void ReadSettingsFile(const std::string& fileName, AiSignalMap& ai, AlarmIdMap& alarms);

// The whole of mode 1: search, read, then list every AI entry.
void LoadSettingsFile(const std::string& dataId, const std::string& deviceType,
                      AiSignalMap& ai, AlarmIdMap& alarms);

}  // namespace settings
