// Command-line parsing shared by genctl-host and genctl-sim.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/modbus/libmodbus_transport.h"

namespace tools {

// The exit statuses of genctl-host and genctl-sim (README, "Exit status").
enum ExitStatus : int {
    kExitOk = 0,
    kExitSetupFailed = 1,  // the plug-in, the line, the settings, a system call
    kExitBadInput = 2,     // the command line, a file it names
    kExitRunFailed = 3,    // the last poll cycle failed; the simulator's line went away
};

// A bad command line: the message is one line for standard error; exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks "--name value" pairs and bare words in order.
class Args {
public:
    Args(int argc, char** argv, int first);
    bool done() const { return next_ >= words_.size(); }
    const std::string& take();            // the next word
    // The word after an option; UsageError when there is none.
    const std::string& value(const std::string& option);
private:
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

// Numbers are plain decimal, as the usage writes them: no sign but a '-' where the range
// allows negatives, no spaces, no hex, no exponent.
int toInt(const std::string& option, const std::string& text, long min, long max);
std::uint32_t toU32(const std::string& option, const std::string& text);
// Seconds up to 86400, digits with an optional fraction; from 0, or more than 0 when `zero`
// is false.
double toSeconds(const std::string& option, const std::string& text, bool zero = true);
// HOST:PORT with a port from `leastPort` to 65535: 0 lets a listener take a free port. An
// IPv6 address is written in brackets, [::1]:502.
host::TcpEndpoint toEndpoint(const std::string& option, const std::string& text,
                             int leastPort = 0);

// Where the controller is: one of --tcp or --rtu, the serial settings and the slave id.
// --tcp names a controller to reach, so its port is from 1.
struct LinkOptions {
    bool tcp = false;
    bool rtu = false;
    host::TcpEndpoint endpoint;
    host::SerialLine line;
    int slave = 1;
    std::string serialOption;  // the first serial line setting given, if any

    // Takes `option` (and its value) when it is one of the link options.
    bool take(const std::string& option, Args& args);
    // The link must name exactly one of --tcp and --rtu, and serial settings only with --rtu.
    void check() const;
};

// Throws std::runtime_error with the system's reason.
std::string readFile(const std::string& path);
// A record image of `size` bytes. One byte more than that is read at most, so that a large
// file or a device that never ends is refused at once; std::runtime_error says why.
std::string readImage(const std::string& path, std::size_t size);

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no file opened later
// takes one of them and gets what is written to standard output or error.
void keepStandardDescriptors();

}  // namespace tools
