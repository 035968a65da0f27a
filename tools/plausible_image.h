// A record image that looks like a running generator set, for the simulator and the demo.
#pragma once

#include <vector>

namespace tools {

// 4,888 bytes: a steady 400 V / 50 Hz set under load, the clock, counters, and a few alarm
// words non-zero; the other inputs and registers hold small varied values.
std::vector<unsigned char> plausibleImage();

}  // namespace tools
