// What the demo shows of a data report: its size and a few values by name.
#pragma once

#include <string>

namespace tools {

// Lines, each ended with a line break: the size, then the named values present, then how
// many alarms "AlertArray" holds as active. A report that is null or no object gets one line.
std::string reportSummary(const std::string& reportText);

}  // namespace tools
