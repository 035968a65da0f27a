#include "tools/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tools {

Args::Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) words_.emplace_back(argv[i]);
}

const std::string& Args::take() { return words_.at(next_++); }

const std::string& Args::value(const std::string& option) {
    if (done()) throw UsageError(option + " needs a value");
    return take();
}

int toInt(const std::string& option, const std::string& text, long min, long max) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
        throw UsageError(option + " wants a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not \"" + text + "\"");
    }
    return static_cast<int>(v);
}

std::uint32_t toU32(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull) {
        throw UsageError(option + " wants a whole number from 0 to 4294967295, not \"" + text +
                         "\"");
    }
    return static_cast<std::uint32_t>(v);
}

double toSeconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0 || v > 86400) {
        throw UsageError(option + " wants seconds from 0 to 86400, not \"" + text + "\"");
    }
    return v;
}

host::TcpEndpoint toEndpoint(const std::string& option, const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError(option + " wants HOST:PORT, not \"" + text + "\"");
    }
    host::TcpEndpoint e;
    e.host = text.substr(0, colon);
    e.port = toInt(option + " port", text.substr(colon + 1), 0, 65535);
    return e;
}

bool LinkOptions::take(const std::string& option, Args& args) {
    if (option == "--tcp") {
        endpoint = toEndpoint(option, args.value(option));
        tcp = true;
    } else if (option == "--rtu") {
        line.device = args.value(option);
        rtu = true;
    } else if (option == "--baud") {
        line.baud = toInt(option, args.value(option), 50, 4000000);
    } else if (option == "--parity") {
        const std::string& p = args.value(option);
        if (p != "N" && p != "E" && p != "O") throw UsageError("--parity wants N, E or O");
        line.parity = p[0];
    } else if (option == "--data-bits") {
        line.dataBits = toInt(option, args.value(option), 5, 8);
    } else if (option == "--stop-bits") {
        line.stopBits = toInt(option, args.value(option), 1, 2);
    } else if (option == "--slave") {
        slave = toInt(option, args.value(option), 1, 247);
    } else {
        return false;
    }
    return true;
}

void LinkOptions::check() const {
    if (tcp == rtu) throw UsageError("give one of --tcp HOST:PORT and --rtu DEVICE");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return text.str();
}

}  // namespace tools
