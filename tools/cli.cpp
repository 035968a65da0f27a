/*
 * Turns command-line words into checked numbers, endpoints and link settings, and reads input
 * files. A command loop takes an option from Args, whose cursor only moves forward, and the
 * option's handler pulls the value and converts it or throws a UsageError naming the option.
 * LinkOptions collects such values one at a time, so its check() belongs after the last option,
 * when the combination is known. File failures are plain std::runtime_error, which leaves the exit
 * status to the caller. keepStandardDescriptors() stands apart and has to run before the program
 * opens files of its own.
 */
#include "tools/cli.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tools {

// `first` skips leading words: 1 drops the program name. The list does not change after this, so
// the references that take() and value() return stay valid as long as the Args object does.
Args::Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) words_.emplace_back(argv[i]);
}

// Past the last word at() throws std::out_of_range, not a UsageError, so callers ask done() first.
const std::string& Args::take() { return words_.at(next_++); }

// A word that starts with "--" is the next option, not this one's value: "--cycles
// --report r.json" lacks the count.
const std::string& Args::value(const std::string& option) {
    // An empty word counts as missing too. A single dash passes, so "-" can name standard output
    // and "-5" can reach toInt().
    if (done() || words_[next_].empty() || words_[next_].rfind("--", 0) == 0)
        throw UsageError(option + " needs a value");
    return take();
}

namespace {

// Looks at the characters from `from` up to but not including `to`, cut to the text's length. An
// empty range is false, which is how "", "5." and ".5" come to be refused.
bool isDigits(const std::string& text, std::size_t from = 0, std::size_t to = std::string::npos) {
    to = std::min(to, text.size());
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

int toInt(const std::string& option, const std::string& text, long min, long max) {
    // The digits start after a '-' only where the range goes below 0. Checking first matters
    // because strtol itself would accept leading spaces, a '+' or trailing letters.
    const bool plain = isDigits(text, min < 0 && !text.empty() && text[0] == '-' ? 1 : 0);
    // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    const long v = plain ? std::strtol(text.c_str(), nullptr, 10) : 0;
    if (!plain || errno != 0 || v < min || v > max) {
        throw UsageError(option + " wants a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not \"" + text + "\"");
    }
    // Loses nothing as long as the caller's min and max fit in an int.
    return static_cast<int>(v);
}

std::uint32_t toU32(const std::string& option, const std::string& text) {
    // A '-' must be stopped here: strtoull would take "-1" and wrap it to a huge value.
    const bool plain = isDigits(text);
    errno = 0;
    const unsigned long long v = plain ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    // errno catches what overflows 64 bits; the comparison catches the rest, from 4294967296 up.
    if (!plain || errno != 0 || v > 0xFFFFFFFFull) {
        throw UsageError(option + " wants a whole number from 0 to 4294967295, not \"" + text +
                         "\"");
    }
    return static_cast<std::uint32_t>(v);
}

double toSeconds(const std::string& option, const std::string& text, bool zero) {
    const auto point = text.find('.');
    // With a point, both sides need digits: "1.5" passes, "1." and ".5" do not. Exponents, "inf"
    // and "nan" fail as well, though strtod would read them.
    const bool plain = point == std::string::npos
                           ? isDigits(text)
                           : isDigits(text, 0, point) && isDigits(text, point + 1);
    const double v = plain ? std::strtod(text.c_str(), nullptr) : -1;
    if (!plain || v < 0 || (v == 0 && !zero) || v > 86400) {
        throw UsageError(option + " wants seconds " +
                         (zero ? "from 0 to 86400" : "more than 0, up to 86400") + ", not \"" +
                         text + "\"");
    }
    return v;
}

host::TcpEndpoint toEndpoint(const std::string& option, const std::string& text, int leastPort) {
    host::TcpEndpoint e;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        // For "[::1]:502" the closing bracket is at 4, so the host is the 3 characters from 1,
        // "::1", and the port starts at 6. Without "]:" both stay empty and the check below
        // refuses the text.
        if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') {
            e.host = text.substr(1, close - 1);
            port = text.substr(close + 2);
        }
        // Brackets are for an address with colons, which could not be split otherwise.
        if (e.host.find(':') == std::string::npos) e.host.clear();
    } else {
        // A second colon means a bare IPv6 address, where "::1:502" could be an address with a
        // port or an address alone.
        const auto colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            throw UsageError(option + " wants HOST:PORT with an IPv6 address in brackets, " +
                             "e.g. [::1]:502, not \"" + text + "\"");
        }
        if (colon != std::string::npos) {
            e.host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    if (e.host.empty() || port.empty()) {
        throw UsageError(option + " wants HOST:PORT, not \"" + text + "\"");
    }
    // The option name is extended so that the message says it is the port that is wrong.
    e.port = toInt(option + " port", port, leastPort, 65535);
    return e;
}

namespace {

// The rates a Modbus serial line runs at; anything else libmodbus would turn into 9600
// without a word.
int toBaud(const std::string& option, const std::string& text) {
    static const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    std::string list;
    for (const int rate : rates) {
        // Compared as text, so "09600" is refused. The list for the message is complete only once
        // no rate has matched.
        if (text == std::to_string(rate)) return rate;
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    }
    throw UsageError(option + " wants one of " + list + ", not \"" + text + "\"");
}

}  // namespace

bool LinkOptions::take(const std::string& option, Args& args) {
    if (option == "--baud" || option == "--parity" || option == "--data-bits" ||
        option == "--stop-bits") {
        // Only the first one is kept, for check() to name. It is not judged here because --baud
        // may come before --rtu.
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
        // Nothing has been taken from `args`, so the caller can offer the same option to another
        // handler.
        return false;
    }
    return true;
}

void LinkOptions::check() const {
    // Equal means both were given or neither was.
    if (tcp == rtu) throw UsageError("give one of --tcp HOST:PORT and --rtu DEVICE");
    if (tcp && !serialOption.empty())
        throw UsageError(serialOption + " is a serial line setting: it goes with --rtu, not --tcp");
}

namespace {

// Reads at most `limit` bytes. The stream is closed on every way out, exceptions included.
std::string readUpTo(const std::string& path, std::size_t limit) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    std::size_t n = 0;
    // The last request shrinks to what is left of the limit. A short read goes round again; only a
    // read of 0 bytes ends the loop early.
    while (text.size() < limit &&
           (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - text.size()), in.get())) > 0)
        text.append(chunk, n);
    // fread returns 0 for an error as it does for the end of the file; without this a failed read
    // would pass for a short file.
    if (std::ferror(in.get()))
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return text;
}

}  // namespace

std::string readFile(const std::string& path) { return readUpTo(path, SIZE_MAX); }

std::string readImage(const std::string& path, std::size_t size) {
    // The extra byte is what reveals a file that is too long: for a size of 100, reading 101 bytes
    // proves it without reading on, so the message can say only "more than 100".
    std::string image = readUpTo(path, size + 1);
    if (image.size() != size) {
        throw std::runtime_error(path + " holds " +
                                 (image.size() > size ? "more than " + std::to_string(size)
                                                      : std::to_string(image.size())) +
                                 " bytes; a record image is " + std::to_string(size) + " bytes");
    }
    return image;
}

void keepStandardDescriptors() {
    // Upward order matters: if 0 and 2 are open and 1 is closed, open() returns 1.
    for (int fd = 0; fd <= 2; ++fd) {
        // The lowest free descriptor is taken, and those below are open by now.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
    }
}

}  // namespace tools
