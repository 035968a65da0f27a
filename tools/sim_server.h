// A simulated controller on a real Modbus line: a libmodbus slave over TCP or RTU that
// answers from a sim::ControllerImage.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/modbus/libmodbus_transport.h"
#include "host/modbus/serial_lock.h"
#include "sim/controller_image.h"

struct _modbus;

namespace tools {

class SimServer {
public:
    explicit SimServer(sim::ControllerImage& controller) : controller_(controller) {}
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Listens on the endpoint; port 0 takes a free one (see port()). False with `error`.
    bool listenTcp(const host::TcpEndpoint& endpoint, std::string& error);
    // Opens the serial device as slave `slave`, for this program alone.
    bool openRtu(const host::SerialLine& line, int slave, std::string& error);
    int port() const { return port_; }

    // Serves requests, one client at a time on TCP, until `stop` is set or `deadline` passes:
    // true. False with `error` set when the serial line hangs up or cannot be read, which
    // no waiting mends.
    bool serve(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline,
               std::string& error);

    // Called for every request after it was answered (or left unanswered).
    std::function<void(const host::ModbusRequest&, const sim::ModbusAnswer&)> onRequest;

    // The controller, for a caller on another thread than serve().
    template <class F>
    auto withController(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(controller_);
    }

private:
    enum class Wait { Readable, Stopped, HungUp };
    Wait waitReadable(int fd, const std::atomic<bool>& stop,
                      std::chrono::steady_clock::time_point deadline) const;
    void handle(const unsigned char* query, int length);
    void dropClient();

    sim::ControllerImage& controller_;
    std::mutex mutex_;
    _modbus* ctx_ = nullptr;
    bool tcp_ = false;
    std::string device_;  // with RTU
    host::SerialLock lock_;
    int listenFd_ = -1;
    int port_ = 0;
};

// A SimServer serving on its own thread until destroyed; for the demo and the tests.
class SimThread {
public:
    explicit SimThread(SimServer& server,
                       std::chrono::seconds limit = std::chrono::seconds(300));
    ~SimThread();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tools
