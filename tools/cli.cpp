#include "tools/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tools {

Args::Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) words_.emplace_back(argv[i]);
}

const std::string& Args::take() { return words_.at(next_++); }

// A word that starts with "--" is the next option, not this one's value: "--cycles
// --report r.json" lacks the count.
const std::string& Args::value(const std::string& option) {
    if (done() || words_[next_].empty() || words_[next_].rfind("--", 0) == 0)
        throw UsageError(option + " needs a value");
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

double toSeconds(const std::string& option, const std::string& text, bool zero) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0 || (v == 0 && !zero) ||
        v > 86400) {
        throw UsageError(option + " wants seconds " +
                         (zero ? "from 0 to 86400" : "more than 0, up to 86400") + ", not \"" +
                         text + "\"");
    }
    return v;
}

host::TcpEndpoint toEndpoint(const std::string& option, const std::string& text, int leastPort) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError(option + " wants HOST:PORT, not \"" + text + "\"");
    }
    host::TcpEndpoint e;
    e.host = text.substr(0, colon);
    e.port = toInt(option + " port", text.substr(colon + 1), leastPort, 65535);
    return e;
}

namespace {

// The rates a Modbus serial line runs at; anything else libmodbus would turn into 9600
// without a word.
int toBaud(const std::string& option, const std::string& text) {
    static const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    std::string list;
    for (const int rate : rates) {
        if (text == std::to_string(rate)) return rate;
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    }
    throw UsageError(option + " wants one of " + list + ", not \"" + text + "\"");
}

}  // namespace

bool LinkOptions::take(const std::string& option, Args& args) {
    if (option == "--baud" || option == "--parity" || option == "--data-bits" ||
        option == "--stop-bits") {
        if (serialOption.empty()) serialOption = option;
    }
    if (option == "--tcp") {
        endpoint = toEndpoint(option, args.value(option), 1);
        tcp = true;
    } else if (option == "--rtu") {
        line.device = args.value(option);
        rtu = true;
    } else if (option == "--baud") {
        line.baud = toBaud(option, args.value(option));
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
    if (tcp && !serialOption.empty())
        throw UsageError(serialOption + " is a serial line setting: it goes with --rtu, not --tcp");
}

std::string readFile(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) text.append(chunk, n);
    if (std::ferror(in.get()))
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return text;
}

}  // namespace tools
