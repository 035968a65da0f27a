// Helpers the alarm tests share.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alarms/alarm_table.h"
#include "device/genctl_data.h"
#include "support/record_image.h"

// The name of row `row`, counted from 1 as the table counts.
inline std::string nameOf(int row) { return std::string(alarmSignalTable.at(row - 1).name); }
