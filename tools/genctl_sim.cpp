// A simulated generator-set controller: a Modbus slave over TCP or RTU that serves the 89
// blocks of the record from an image file or a built-in pattern, takes writes 06 and 16,
// and fails one request on demand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <modbus.h>

#include "sim/controller_image.h"
#include "tools/cli.h"
#include "tools/plausible_image.h"
#include "tools/sim_server.h"
#include "tools/stop_signal.h"

namespace {

const char kUsage[] =
    "usage: genctl-sim (--tcp [HOST:]PORT | --rtu DEVICE [--baud N --parity N|E|O\n"
    "                  --data-bits N --stop-bits N]) [--slave N] [--image FILE]\n"
    "                  [--fail-at K [--fail-with exception[:CODE]|silence]]\n"
    "                  [--duration SECONDS]\n"
    "  --tcp PORT listens on 127.0.0.1, HOST:PORT on an address of HOST; port 0 takes a\n"
    "  free one (the address and port are printed on start). Over TCP any number of\n"
    "  masters at once; a request for a unit other than --slave gets exception 11.\n";

// The log on standard output, which never holds up a reply: a line it cannot take at once
// (a pipe nobody reads, a terminal on hold) is dropped. One write a line, so that a failed
// one leaves nothing behind for the next.
class Log {
public:
    Log() {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0) return;
        socket_ = S_ISSOCK(st.st_mode);
        // Non-blocking on a description of its own: the flag on the one it was given would
        // change it for every other program that writes there.
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            own_ = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            waits_ = own_ < 0;
        }
    }
    ~Log() {
        if (own_ >= 0) ::close(own_);
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void write(const std::string& line) const {
        if (own_ >= 0) {
            (void)!::write(own_, line.data(), line.size());
        } else if (socket_) {
            (void)!::send(STDOUT_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // A pipe that could not be opened again: a line up to PIPE_BUF goes in whole
            // once there is room.
            pollfd room{STDOUT_FILENO, POLLOUT, 0};
            if (waits_ && (::poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))) return;
            (void)!::write(STDOUT_FILENO, line.data(), line.size());
        }
    }

private:
    int own_ = -1;
    bool socket_ = false;
    bool waits_ = false;  // could block, and no description of its own could be had
};

sim::ModbusFault toFault(const std::string& text) {
    sim::ModbusFault fault;
    if (text == "silence") {
        fault.kind = sim::ModbusAnswer::Silence;
    } else if (text.rfind("exception", 0) == 0) {
        fault.kind = sim::ModbusAnswer::Exception;
        if (text.size() > 9) {
            if (text[9] != ':') throw tools::UsageError("--fail-with wants exception[:CODE]");
            // libmodbus sends the codes Modbus defines, up to 11, and no other.
            fault.exceptionCode = static_cast<std::uint8_t>(tools::toInt(
                "--fail-with code", text.substr(10), 1, MODBUS_EXCEPTION_MAX - 1));
        }
    } else {
        throw tools::UsageError("--fail-with wants exception[:CODE] or silence");
    }
    return fault;
}

int run(int argc, char** argv) {
    tools::Args args(argc, argv, 1);
    tools::LinkOptions link;
    std::string imagePath;
    int failAt = 0;
    sim::ModbusFault fault;
    bool faultGiven = false;
    double duration = 0;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return tools::kExitOk;
        }
        if (option == "--tcp") {
            // A bare port means loopback.
            const std::string v = args.value(option);
            if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
                link.endpoint = {"127.0.0.1", tools::toInt("--tcp port", v, 0, 65535)};
            } else if (v.find(':') == std::string::npos) {
                throw tools::UsageError("--tcp wants PORT or HOST:PORT, not \"" + v + "\"");
            } else {
                link.endpoint = tools::toEndpoint(option, v);
            }
            link.tcp = true;
        } else if (link.take(option, args)) {
        } else if (option == "--image") {
            imagePath = args.value(option);
        } else if (option == "--fail-at") {
            failAt = tools::toInt(option, args.value(option), 1, 1000000000);
        } else if (option == "--fail-with") {
            fault = toFault(args.value(option));
            faultGiven = true;
        } else if (option == "--duration") {
            duration = tools::toSeconds(option, args.value(option));
        } else {
            throw tools::UsageError("unknown option " + option);
        }
    }
    link.check();
    if (faultGiven && failAt == 0) throw tools::UsageError("--fail-with wants --fail-at K");

    sim::ControllerImage controller;
    if (imagePath.empty()) {
        const auto image = tools::plausibleImage();
        controller.setImage(image.data(), image.size());
    } else {
        std::string image;
        try {
            image = tools::readImage(imagePath, sim::ControllerImage::kImageSize);
        } catch (const std::runtime_error& e) {
            std::cerr << "genctl-sim: " << e.what() << std::endl;
            return tools::kExitBadInput;
        }
        controller.setImage(reinterpret_cast<const unsigned char*>(image.data()), image.size());
    }
    if (failAt > 0) controller.failRequest(failAt, fault);

    tools::SimServer server(controller);
    std::string error;
    const bool open = link.tcp ? server.listenTcp(link.endpoint, link.slave, error)
                               : server.openRtu(link.line, link.slave, error);
    if (!open) {
        std::cerr << "genctl-sim: " << error << std::endl;
        return tools::kExitSetupFailed;
    }
    // Standard output may be a pipe whose reader has gone: a line that cannot be written is
    // dropped, and the masters are served on.
    ::signal(SIGPIPE, SIG_IGN);
    const auto log = std::make_shared<Log>();
    server.onRequest = [log](const host::ModbusRequest& r, const sim::ModbusAnswer& a) {
        if (a.kind == sim::ModbusAnswer::Data && r.function != 6 && r.function != 16) return;
        std::ostringstream line;
        if (a.kind == sim::ModbusAnswer::Silence) {
            line << "genctl-sim: no answer to function " << r.function << " at " << r.address;
        } else if (a.kind == sim::ModbusAnswer::Exception) {
            line << "genctl-sim: exception " << int(a.exceptionCode) << " to function "
                 << r.function << " at " << r.address;
        } else {
            line << "genctl-sim: write function " << r.function << " at " << r.address << ":";
            for (auto v : r.values) line << " " << v;
        }
        line << "\n";
        log->write(line.str());
    };
    if (link.tcp) {
        std::cout << "genctl-sim: listening on "
                  << host::endpointText({server.address(), server.port()}) << std::endl;
    } else {
        std::cout << "genctl-sim: serving slave " << link.slave << " on " << link.line.device
                  << std::endl;
    }
    tools::StopSignals::install();
    const auto limit = duration > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(duration))
                                    : std::chrono::hours(24 * 365);
    if (!server.serve(tools::StopSignals::flag(), std::chrono::steady_clock::now() + limit,
                      error)) {
        std::cerr << "genctl-sim: " << error << std::endl;
        return tools::kExitRunFailed;
    }
    return tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    tools::keepStandardDescriptors();
    try {
        return run(argc, argv);
    } catch (const tools::UsageError& e) {
        std::cerr << "genctl-sim: " << e.what() << " (genctl-sim --help shows the usage)"
                  << std::endl;
        return tools::kExitBadInput;
    } catch (const std::exception& e) {
        std::cerr << "genctl-sim: " << e.what() << std::endl;
        return tools::kExitSetupFailed;
    }
}
