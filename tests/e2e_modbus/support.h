// Helpers for the end-to-end tests: scratch folders, bounded child processes, and a
// pseudo-terminal pair from socat that stands for a serial line.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "genctl-e2e-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits for `ready` in short steps until `limit` passes; a bounded wait, not a sleep.
template <class F>
bool waitFor(F ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Our own programs run under an emulator when cross-built: several times slower, and
// with the emulator's descriptors beside their own.
inline bool emulated() { return !std::string(GENCTL_EMULATOR).empty(); }

// A loopback port that nothing listens on, as it was a moment ago; -1 when none was found.
inline int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (s >= 0) ::close(s);
    return bound ? ntohs(a.sin_port) : -1;
}

// The command that runs one of our own programs with `args`: under the emulator when
// cross-built.
inline std::vector<std::string> ownProgram(const std::string& path,
                                           const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv;
    std::string emulator = GENCTL_EMULATOR;  // words joined by '|'
    std::size_t at = 0;
    while (!emulator.empty() && at <= emulator.size()) {
        const std::size_t bar = emulator.find('|', at);
        const std::string word = emulator.substr(at, bar == std::string::npos ? bar : bar - at);
        if (!word.empty()) argv.push_back(word);
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The lines of a program's output, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// A child process with its standard output and error in files, started as a user's shell
// starts a program: every signal at its default action and none blocked. Killed if still
// running when it goes out of scope.
class Child {
public:
    Child(std::vector<std::string> argv, const std::string& out, const std::string& err,
          const std::vector<std::string>& env = {})
        : Child(std::move(argv), -1, out, err, env) {}
    // Standard output is descriptor `outFd` itself, as after the shell's ">&N": one open
    // file shared with the caller.
    Child(std::vector<std::string> argv, int outFd, const std::string& err,
          const std::vector<std::string>& env = {})
        : Child(std::move(argv), outFd, std::string(), err, env) {}

private:
    Child(std::vector<std::string> argv, int outFd, const std::string& out,
          const std::string& err, const std::vector<std::string>& env) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> variables = env;
        for (char** e = environ; *e; ++e) variables.emplace_back(*e);
        std::vector<char*> environment;
        for (auto& v : variables) environment.push_back(v.data());
        environment.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(),
                         environment.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

public:
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit status, or -1 when the child did not end within `limit` (it is killed then).
    int wait(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return -1;
        if (status_ >= 0) return status_;
        int raw = 0;
        const bool ended = waitFor(
            [&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, limit);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = 1000;
            return -1;
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }

    // Asks the child to end (SIGTERM), and makes it end when it has not within `limit`.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        if (pid_ > 0 && status_ < 0) kill(pid_, SIGTERM);
        return wait(limit);
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline RunResult run(const TempDir& dir, std::vector<std::string> argv,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const std::string out = dir / "run.out", err = dir / "run.err";
    RunResult r;
    {
        Child child(std::move(argv), out, err);
        r.status = child.wait(limit);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// Two linked pseudo-terminals: what one side writes, the other reads, like a null-modem
// cable between two serial ports.
class PtyPair {
public:
    explicit PtyPair(const TempDir& dir)
        : a_(dir / "ttyA"),
          b_(dir / "ttyB"),
          socat_({"socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_},
                 dir / "socat.out", dir / "socat.err") {
        ready_ = socat_.started() &&
                 waitFor([&] { return fs::exists(a_) && fs::exists(b_); });
    }
    bool ready() const { return ready_; }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    // Pulls the cable: both ends hang up.
    void hangUp() { socat_.stop(); }

private:
    std::string a_, b_;
    Child socat_;
    bool ready_ = false;
};

// genctl-sim serving its built-in running set as slave 1 (unless `extra` says otherwise) on
// one end of a pseudo-terminal pair; the other end, pty.b(), is the controller's line.
struct RtuSim {
    PtyPair pty;
    Child child;
    bool ready = false;
    explicit RtuSim(const TempDir& dir, const std::vector<std::string>& extra = {})
        : pty(dir), child(args(pty, extra), dir / "sim.out", dir / "sim.err") {
        ready = pty.ready() && waitFor([&] { return !slurp(dir / "sim.out").empty(); });
    }
    static std::vector<std::string> args(const PtyPair& pty,
                                         const std::vector<std::string>& extra) {
        std::vector<std::string> words = {"--rtu", pty.a(), "--duration", "120"};
        words.insert(words.end(), extra.begin(), extra.end());
        return ownProgram(GENCTL_SIM_EXE, words);
    }
};

}  // namespace e2e
