// A simulated controller on a real Modbus line: a libmodbus slave over TCP or RTU that
// answers from a sim::ControllerImage.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    // Listens as unit `slave` on an address the endpoint's host resolves to; port 0 takes
    // a free one. address() and port() say where. False with `error`.
    bool listenTcp(const host::TcpEndpoint& endpoint, int slave, std::string& error);
    bool listenTcp(const host::TcpEndpoint& endpoint, std::string& error) {
        return listenTcp(endpoint, 1, error);
    }
    // Opens the serial device as slave `slave`, for this program alone.
    bool openRtu(const host::SerialLine& line, int slave, std::string& error);
    const std::string& address() const { return address_; }  // numeric, with TCP
    int port() const { return port_; }

    // Serves requests until `stop` is set or `deadline` passes: true. Over TCP any number
    // of masters at once, none waiting on another: one that sends slowly or leaves its
    // replies unread is not read from while more than kMaxUnsent bytes of its replies wait;
    // a request for another unit is answered with exception 11, as a gateway does. On a
    // serial line the frames of other slaves, requests and replies, pass by. False with
    // `error` set when the serial line hangs up or cannot be read, which no waiting mends.
    bool serve(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline,
               std::string& error);

    // Called for every request after it was answered (or left unanswered).
    std::function<void(const host::ModbusRequest&, const sim::ModbusAnswer&)> onRequest;

    static constexpr std::size_t kMaxUnsent = 64 * 1024;

    // The controller, for a caller on another thread than serve().
    template <class F>
    auto withController(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(controller_);
    }

private:
    void serveTcp(const std::atomic<bool>& stop,
                  std::chrono::steady_clock::time_point deadline);
    bool serveRtu(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline,
                  std::string& error);
    // A master over TCP: what it sent that makes no whole request yet, and the replies it
    // has not taken yet, which it gets before the connection closes.
    struct Master {
        int fd;
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
        bool broken = false;  // sent what is no Modbus TCP: nothing after it is answered
        bool ended = false;   // closed its side: it leaves once its replies are sent
    };
    bool receive(Master& master);
    bool answerWaiting(Master& master);
    void handle(const unsigned char* query, int length);

    sim::ControllerImage& controller_;
    std::mutex mutex_;
    _modbus* ctx_ = nullptr;
    bool tcp_ = false;
    int slave_ = 1;
    std::string device_;                            // with RTU
    std::chrono::steady_clock::duration silence_{};  // with RTU: what ends a broken frame
    host::SerialLock lock_;
    int listenFd_ = -1;
    std::vector<Master> masters_;  // connected over TCP
    int replyFds_[2] = {-1, -1};   // libmodbus writes its replies to [0]; read from [1]
    std::string address_;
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
