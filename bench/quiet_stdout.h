// The driver prints lines as it works; they are kept out of the timings' output.
#pragma once

#include <iostream>
#include <sstream>

struct QuietStdout {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    ~QuietStdout() { std::cout.rdbuf(saved); }
};
