// Runs the genctl plug-in the way the unit's host process does: over a real Modbus line,
// from a stored record image, or against a simulated controller in the same process.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "sim/controller_image.h"
#include "host/modbus/libmodbus_transport.h"
#include "tools/cli.h"
#include "tools/events_writer.h"
#include "tools/plausible_image.h"
#include "tools/plugin_host.h"
#include "tools/report_summary.h"
#include "tools/sim_server.h"

namespace {

using tools::HostError;
using tools::UsageError;

const char kUsage[] =
    "usage: genctl-host [--plugin FILE] COMMAND [options]\n"
    "  poll (--tcp HOST:PORT | --rtu DEVICE [--baud N --parity N|E|O --data-bits N\n"
    "        --stop-bits N]) [--slave N] [--timeout SECONDS] [--cycles N]\n"
    "        [--interval SECONDS] [common options]\n"
    "  replay --record FILE [common options]\n"
    "  demo [--cycles N]\n"
    "common options: [--settings FILE] [--data-id N] [--workdir DIR] [--report FILE|-]\n"
    "                [--events FILE]\n";

constexpr std::size_t kRecordSize = sim::ControllerImage::kImageSize;

std::string absolute(const std::string& path) {
    if (path.empty() || path == "-" || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// What every command shares: the plug-in, its settings, where the report and events go.
struct Session {
    std::string plugin = GENCTL_PLUGIN_DEFAULT;
    std::string settingsPath;
    std::uint32_t dataId = 1;
    std::string workdir;
    std::string reportPath = "-";
    std::string eventsPath;

    std::ofstream eventsFile;
    std::unique_ptr<tools::EventsWriter> events;
    std::unique_ptr<tools::PluginDevice> loaded;

    bool take(const std::string& option, tools::Args& args) {
        if (option == "--plugin") {
            plugin = args.value(option);
        } else if (option == "--settings") {
            settingsPath = args.value(option);
        } else if (option == "--data-id") {
            dataId = tools::toU32(option, args.value(option));
        } else if (option == "--workdir") {
            workdir = args.value(option);
        } else if (option == "--report") {
            reportPath = args.value(option);
        } else if (option == "--events") {
            eventsPath = args.value(option);
        } else {
            return false;
        }
        return true;
    }

    // Loads the plug-in, creates the device and applies its settings. Paths given on the
    // command line are taken from where the program was started, not from the workdir.
    SPModbus& start() {
        const Json::Value settings = tools::loadSettings(settingsPath);
        reportPath = absolute(reportPath);
        if (!eventsPath.empty()) {
            eventsFile.open(eventsPath, std::ios::trunc);
            if (!eventsFile) throw HostError("cannot write " + eventsPath, 2);
        }
        events = std::make_unique<tools::EventsWriter>(eventsPath.empty() ? nullptr
                                                                          : &eventsFile);
        loaded = std::make_unique<tools::PluginDevice>(absolute(plugin));
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
            throw HostError("cannot change to the working directory " + workdir, 2);
        }
        SPModbus& device = loaded->device();
        device.SetHostObserver(events.get());
        device.SetDataId(dataId);
        try {
            device.InitSetting(settings);
        } catch (const std::exception& e) {
            throw HostError(std::string("the device refused its settings: ") + e.what());
        }
        return device;
    }

    void writeReport(const std::string& text) {
        if (reportPath == "-") {
            std::cout << text << std::flush;
            return;
        }
        std::ofstream out(reportPath, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw HostError("cannot write the report to " + reportPath);
    }
};

struct PollOptions {
    tools::LinkOptions link;
    int cycles = 1;
    double interval = 0;
    double timeout = 1.0;

    bool take(const std::string& option, tools::Args& args) {
        if (link.take(option, args)) return true;
        if (option == "--cycles") {
            cycles = tools::toInt(option, args.value(option), 1, 1000000);
        } else if (option == "--interval") {
            interval = tools::toSeconds(option, args.value(option));
        } else if (option == "--timeout") {
            timeout = tools::toSeconds(option, args.value(option));
            if (timeout <= 0) throw UsageError("--timeout wants more than 0 seconds");
        } else {
            return false;
        }
        return true;
    }
};

std::unique_ptr<host::LibmodbusTransport> connect(const tools::LinkOptions& link,
                                                  double timeout) {
    std::string error;
    const int ms = static_cast<int>(timeout * 1000 + 0.5);
    auto t = link.tcp ? host::LibmodbusTransport::tcp(link.endpoint, link.slave, ms, error)
                      : host::LibmodbusTransport::rtu(link.line, link.slave, ms, error);
    if (!t) throw HostError(error);
    return t;
}

void pollCycles(SPModbus& device, host::LibmodbusTransport& link, int cycles, double interval) {
    tools::CountingTransport counting(link, [&link] { return link.lastError(); });
    device.SetTransport(&counting);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const auto started = std::chrono::steady_clock::now();
        const tools::CycleResult r = tools::runCycle(device, counting);
        std::cerr << tools::progressLine(cycle, cycles, r) << std::endl;
        if (cycle < cycles) {
            std::this_thread::sleep_until(started + std::chrono::duration<double>(interval));
        }
    }
    device.SetTransport(nullptr);
}

int poll(tools::Args& args, Session& session) {
    PollOptions options;
    while (!args.done()) {
        const std::string option = args.take();
        if (!options.take(option, args) && !session.take(option, args))
            throw UsageError("poll: unknown option " + option);
    }
    options.link.check();
    if (options.link.tcp && options.link.endpoint.port == 0)
        throw UsageError("--tcp wants a port from 1 to 65535");
    auto link = connect(options.link, options.timeout);
    SPModbus& device = session.start();
    pollCycles(device, *link, options.cycles, options.interval);
    session.writeReport(session.loaded->report());
    return 0;
}

int replay(tools::Args& args, Session& session) {
    std::string recordPath;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--record") {
            recordPath = args.value(option);
        } else if (!session.take(option, args)) {
            throw UsageError("replay: unknown option " + option);
        }
    }
    if (recordPath.empty()) throw UsageError("replay needs --record FILE");
    std::string image;
    try {
        image = tools::readFile(recordPath);
    } catch (const std::runtime_error& e) {
        throw HostError(e.what(), 2);
    }
    if (image.size() != kRecordSize) {
        throw HostError(recordPath + " holds " + std::to_string(image.size()) +
                            " bytes; a record image is " + std::to_string(kRecordSize) +
                            " bytes",
                        2);
    }
    SPModbus& device = session.start();
    if (!device.LoadFromCache(image)) throw HostError("the device refused the record image");
    session.writeReport(session.loaded->report());
    return 0;
}

int demo(tools::Args& args, Session& session) {
    int cycles = 3;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--cycles") {
            cycles = tools::toInt(option, args.value(option), 1, 100);
        } else if (option == "--plugin") {
            session.plugin = args.value(option);
        } else {
            throw UsageError("demo: unknown option " + option);
        }
    }
    sim::ControllerImage controller;
    const auto image = tools::plausibleImage();
    controller.setImage(image.data(), image.size());
    tools::SimServer sim(controller);
    std::string error;
    if (!sim.listenTcp({"127.0.0.1", 0}, error)) throw HostError(error);
    tools::SimThread serving(sim, std::chrono::seconds(120));
    std::cout << "genctl-host demo: simulated controller on 127.0.0.1:" << sim.port()
              << std::endl;

    tools::LinkOptions link;
    link.tcp = true;
    link.endpoint = {"127.0.0.1", sim.port()};
    auto transport = connect(link, 1.0);
    SPModbus& device = session.start();
    pollCycles(device, *transport, cycles, 0);
    std::cout << tools::reportSummary(session.loaded->report()) << std::flush;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        tools::Args args(argc, argv, 1);
        Session session;
        while (!args.done()) {
            const std::string word = args.take();
            if (word == "--plugin") {
                session.plugin = args.value(word);
            } else if (word == "poll") {
                return poll(args, session);
            } else if (word == "replay") {
                return replay(args, session);
            } else if (word == "demo") {
                return demo(args, session);
            } else if (word == "--help" || word == "-h") {
                std::cout << kUsage;
                return 0;
            } else {
                throw UsageError("unknown command " + word);
            }
        }
        throw UsageError("no command given");
    } catch (const UsageError& e) {
        std::cout << std::flush;
        std::cerr << "genctl-host: " << e.what() << " (genctl-host --help shows the usage)"
                  << std::endl;
        return 2;
    } catch (const HostError& e) {
        std::cout << std::flush;
        std::cerr << "genctl-host: " << e.what() << std::endl;
        return e.status;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "genctl-host: " << e.what() << std::endl;
        return 1;
    }
}
