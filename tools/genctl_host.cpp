// Runs the genctl plug-in the way the unit's host process does: over a real Modbus line,
// from a stored record image, or against a simulated controller in the same process.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sim/controller_image.h"
#include "host/modbus/libmodbus_transport.h"
#include "tools/cli.h"
#include "tools/output_file.h"
#include "tools/plausible_image.h"
#include "tools/plugin_host.h"
#include "tools/poll_run.h"
#include "tools/report_summary.h"
#include "tools/sim_server.h"
#include "tools/stop_signal.h"

namespace {

using tools::HostError;
using tools::UsageError;

const char kUsage[] =
    "usage: genctl-host [--plugin FILE] COMMAND [options]\n"
    "  poll (--tcp HOST:PORT | --rtu DEVICE [--baud N --parity N|E|O --data-bits N\n"
    "        --stop-bits N]) [--slave N] [--timeout SECONDS] [--cycles N]\n"
    "        [--interval SECONDS] [--save-record FILE|-] [common options]\n"
    "        --cycles 0 polls until SIGINT or SIGTERM\n"
    "  replay --record FILE [common options]\n"
    "  demo [--cycles N]\n"
    "common options: [--settings FILE] [--data-id N] [--workdir DIR] [--report FILE|-]\n"
    "                [--events FILE|-]\n"
    "  - is standard output; one output at most goes there\n";

constexpr std::size_t kRecordSize = sim::ControllerImage::kImageSize;

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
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
    std::string reportPath = "-";  // empty: no report
    bool reportGiven = false;
    std::string eventsPath;

    Json::Value settings;
    tools::OutputFile report;
    tools::OutputFile eventsFile;
    tools::OutputFile record;  // poll --save-record
    std::unique_ptr<tools::RecordKeeper> observer;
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
            reportGiven = true;
        } else if (option == "--events") {
            eventsPath = args.value(option);
        } else {
            return false;
        }
        return true;
    }

    // Reads the settings and opens the outputs, so that a path that does not work is
    // refused before the controller is spoken to. Paths given on the command line are
    // taken from where the program was started, not from the workdir. `recordPath` is
    // poll's --save-record; `image` is replay's --record, an input.
    void prepare(const std::string& recordPath = {}, const std::string& image = {}) {
        settings = tools::loadSettings(settingsPath);
        using tools::OutputFile;
        const Output outputs[] = {
            {report, reportPath, "--report", "the report", OutputFile::Replace,
             OutputFile::descriptorNamed(reportPath)},
            {eventsFile, eventsPath, "--events", "the events", OutputFile::Append,
             OutputFile::descriptorNamed(eventsPath)},
            {record, recordPath, "--save-record", "the record", OutputFile::Replace,
             OutputFile::descriptorNamed(recordPath)}};
        refuseSharedDescriptor(outputs);
        // Descriptors first, before a file opened here could take the number one names;
        // then the files (the events first, so that of two bad paths theirs is the one
        // said), each checked against standard output as the program found it.
        for (const auto& o : outputs) {
            if (o.fd >= 0) o.file.openDescriptor(o.fd, shown(o.path), o.what);
        }
        for (const auto* o : {&outputs[1], &outputs[0], &outputs[2]}) {
            if (!o->path.empty() && o->fd < 0) o->file.open(o->path, o->what, o->mode);
        }
        if (record.isTerminal()) refuseTerminal(shown(recordPath));
        refuseSharedFile(outputs);
        refuseInputs(outputs, image);
        for (const auto& o : outputs) {
            if (o.fd == STDOUT_FILENO) o.file.takeStandardOutput();
        }
        observer = std::make_unique<tools::RecordKeeper>(
            eventsFile.isOpen() ? &eventsFile.stream() : nullptr);
    }

    struct Output {
        tools::OutputFile& file;
        const std::string& path;
        const char* option;
        const char* what;
        tools::OutputFile::Mode mode;
        int fd;  // the descriptor the path names itself, or -1
    };

    static std::string shown(const std::string& path) {
        return path == "-" ? "standard output" : path;
    }

    // One file written twice would keep only the later of the two.
    static void refuseSharedFile(const Output (&outputs)[3]) {
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = i + 1; j < 3; ++j) {
                if (!outputs[i].file.sameFileAs(outputs[j].file)) continue;
                throw UsageError(std::string(outputs[i].option) + " " + outputs[i].path + " and " +
                                 outputs[j].option + " " + outputs[j].path +
                                 " name one file; each output needs a file of its own");
            }
        }
    }

    // Two outputs on one descriptor could not be told apart.
    void refuseSharedDescriptor(const Output (&outputs)[3]) const {
        std::vector<int> seen;
        for (const auto& o : outputs) {
            const int fd = o.fd;
            if (fd < 0 || std::find(seen.begin(), seen.end(), fd) != seen.end()) continue;
            seen.push_back(fd);
            std::vector<std::string> shared;
            for (const auto& other : outputs) {
                if (other.fd != fd) continue;
                const bool byDefault = &other.file == &report && !reportGiven;
                shared.push_back(byDefault ? "the report" : other.option + (" " + other.path));
            }
            if (shared.size() < 2) continue;
            std::string which = shared[0];
            for (std::size_t i = 1; i < shared.size(); ++i)
                which += (i + 1 == shared.size() ? " and " : ", ") + shared[i];
            const std::string where = fd == STDOUT_FILENO   ? "standard output"
                                      : fd == STDERR_FILENO ? "standard error"
                                                            : "descriptor " + std::to_string(fd);
            throw UsageError(which + " would share " + where + "; one output at most goes there" +
                             (reportGiven || fd != STDOUT_FILENO
                                  ? ""
                                  : " (the report goes there unless --report names a file)"));
        }
    }

    // What the run reads must still be there to read: an output on it would destroy it.
    void refuseInputs(const Output (&outputs)[3], const std::string& image) const {
        const std::string pluginPath = absolute(plugin);
        const struct {
            std::string path;
            std::string named;
        } inputs[] = {{image, "--record " + image},
                      {settingsPath, "--settings " + settingsPath},
                      {pluginPath, "the plug-in " + pluginPath}};
        for (const auto& in : inputs) {
            struct stat st {};
            if (in.path.empty() || ::stat(in.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            for (const auto& o : outputs) {
                if (!o.file.writesOver(st)) continue;
                throw UsageError(in.named + " and " + o.option + " " + o.path +
                                 " name one file; an output cannot write over an input");
            }
        }
    }

    static void refuseTerminal(const std::string& where) {
        throw HostError("cannot write the record to " + where +
                            ": it is a terminal, and the record is binary",
                        tools::kExitBadInput);
    }

    // Loads the plug-in, creates the device and applies its settings.
    SPModbus& start() {
        loaded = std::make_unique<tools::PluginDevice>(absolute(plugin));
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
            throw HostError("cannot change to the working directory " + workdir + ": " +
                                std::strerror(errno),
                            tools::kExitBadInput);
        }
        SPModbus& device = loaded->device();
        device.SetHostObserver(observer.get());
        device.SetDataId(dataId);
        try {
            device.InitSetting(settings);
        } catch (const std::exception& e) {
            throw HostError(std::string("the device refused its settings: ") + e.what());
        }
        eventsFile.check();
        return device;
    }
};

struct PollOptions {
    tools::LinkOptions link;
    tools::PollPlan plan;
    double timeout = 1.0;
    std::string recordPath;

    bool take(const std::string& option, tools::Args& args) {
        if (link.take(option, args)) return true;
        if (option == "--cycles") {
            plan.cycles = tools::toInt(option, args.value(option), 0, 1000000);
        } else if (option == "--interval") {
            plan.interval = tools::toSeconds(option, args.value(option));
        } else if (option == "--timeout") {
            timeout = tools::toSeconds(option, args.value(option), false);
        } else if (option == "--save-record") {
            recordPath = args.value(option);
        } else {
            return false;
        }
        return true;
    }
};

// A serial line is opened now; a TCP peer is reached by the first cycle.
std::unique_ptr<host::LibmodbusTransport> openLink(const tools::LinkOptions& link,
                                                   double timeout) {
    std::string error;
    const int ms = static_cast<int>(timeout * 1000 + 0.5);
    auto t = link.tcp ? host::LibmodbusTransport::tcp(link.endpoint, link.slave, ms, error)
                      : host::LibmodbusTransport::rtu(link.line, link.slave, ms, error);
    if (!t) throw HostError(error);
    return t;
}

int statusOf(const std::exception& e) {
    const auto* failure = dynamic_cast<const HostError*>(&e);
    return failure ? failure->status : tools::kExitSetupFailed;
}

// Runs `write`, an output of the run; a failure is said on its own line and makes the
// status 1, but costs the other outputs nothing.
void attempt(int& status, const std::function<void()>& write) {
    try {
        write();
    } catch (const HostError& e) {
        if (status == tools::kExitOk) status = e.status;
        std::cerr << "genctl-host: " << e.what() << std::endl;
    }
}

// Polls, then writes what the last complete cycle left, even when a failure ended the run
// early, and then `more`. From the first cycle on, the summary line is the last line of
// standard error, after the line of any failure.
int pollAndReport(Session& session, host::LibmodbusTransport& link, const tools::PollPlan& plan,
                  const std::function<void()>& more = nullptr) {
    SPModbus& device = session.start();
    std::string lastReport;
    std::vector<unsigned char> lastRecord;
    bool kept = false;  // the report and the record of the last complete cycle, both
    const bool wantReport = session.report.isOpen();
    tools::PollTally tally;
    int status = tools::kExitOk;
    try {
        // Fetched at once: a later failed cycle leaves a half-new record behind, and a
        // device that builds its report on request would build it from that. The pair of
        // the cycle before is not this one's: a fetch that fails leaves none to write.
        tools::pollCycles(device, link, *session.observer, plan, std::cerr, &session.eventsFile,
                          [&] {
                              kept = false;
                              if (wantReport) lastReport = session.loaded->report();
                              lastRecord = session.observer->record;
                              kept = true;
                          },
                          tally);
    } catch (const std::exception& e) {
        status = statusOf(e);
        std::cerr << "genctl-host: " << e.what() << std::endl;
    }
    // The outputs are one set: a signal that comes while they are written ends the run
    // after the summary, not with a new report beside an old record.
    const tools::HeldSignals held;
    if (kept && wantReport) attempt(status, [&] { session.report.replace(lastReport); });
    if (kept && session.record.isOpen()) {
        attempt(status, [&] { session.record.replace(lastRecord.data(), lastRecord.size()); });
    }
    if (more) attempt(status, more);
    std::cerr << tally.summary() << std::endl;
    // Standard error is an output too: when it takes nothing, the status has to say it.
    if (!std::cerr && status == tools::kExitOk) status = tools::kExitSetupFailed;
    return status != tools::kExitOk ? status : tally.exitStatus();
}

int poll(tools::Args& args, Session& session) {
    PollOptions options;
    while (!args.done()) {
        const std::string option = args.take();
        if (!options.take(option, args) && !session.take(option, args))
            throw UsageError("poll: unknown option " + option);
    }
    options.link.check();
    session.prepare(options.recordPath);
    auto link = openLink(options.link, options.timeout);
    tools::StopSignals::install();
    return pollAndReport(session, *link, options.plan);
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
        image = tools::readImage(recordPath, kRecordSize);
    } catch (const std::runtime_error& e) {
        throw HostError(e.what(), tools::kExitBadInput);
    }
    session.prepare({}, recordPath);
    tools::StopSignals::install();
    SPModbus& device = session.start();
    // As a poll cut short before its first cycle ended: nothing to write.
    if (tools::StopSignals::requested()) {
        throw HostError("stopped before the record was replayed", tools::kExitRunFailed);
    }
    if (!device.LoadFromCache(image)) throw HostError("the device refused the record image");
    // As poll's, the events and the report are attempted apart, and as one set.
    const tools::HeldSignals held;
    int status = tools::kExitOk;
    attempt(status, [&] { session.eventsFile.check(); });
    attempt(status, [&] { session.report.replace(session.loaded->report()); });
    return status;
}

int demo(tools::Args& args, Session& session) {
    tools::PollPlan plan;
    plan.cycles = 3;
    plan.interval = 0;
    while (!args.done()) {
        const std::string option = args.take();
        if (option == "--cycles") {
            plan.cycles = tools::toInt(option, args.value(option), 1, 100);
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
    auto transport = openLink(link, 1.0);
    session.reportPath.clear();  // the demo prints a digest of the report instead
    session.prepare();
    return pollAndReport(session, *transport, plan, [&] {
        // An earlier line that failed must not hide why this one does.
        std::cout.clear();
        errno = 0;
        std::cout << tools::reportSummary(session.loaded->report()) << std::flush;
        if (!std::cout) {
            throw HostError(std::string("cannot write the digest to standard output: ") +
                            std::strerror(errno ? errno : EIO));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    tools::keepStandardDescriptors();
    // A reader that has gone makes a failed write, said and counted as any other, instead
    // of ending the program before it has written the rest.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file-size limit: a write past it fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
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
        return tools::kExitBadInput;
    } catch (const HostError& e) {
        std::cout << std::flush;
        std::cerr << "genctl-host: " << e.what() << std::endl;
        return e.status;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "genctl-host: " << e.what() << std::endl;
        return tools::kExitSetupFailed;
    }
}
