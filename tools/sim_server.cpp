#include "tools/sim_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <modbus.h>

namespace tools {

namespace {

int word(const unsigned char* p) { return (p[0] << 8) | p[1]; }

}  // namespace

SimServer::~SimServer() {
    if (!ctx_) return;
    if (tcp_) dropClient();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (!tcp_) modbus_close(ctx_);
    modbus_free(ctx_);
}

bool SimServer::listenTcp(const host::TcpEndpoint& endpoint, std::string& error) {
    ctx_ = modbus_new_tcp(endpoint.host.c_str(), endpoint.port);
    tcp_ = true;
    if (!ctx_) {
        error = "cannot listen on " + endpoint.host + ": " + modbus_strerror(errno);
        return false;
    }
    listenFd_ = modbus_tcp_listen(ctx_, 1);
    if (listenFd_ < 0) {
        error = "cannot listen on " + endpoint.host + ":" + std::to_string(endpoint.port) +
                ": " + modbus_strerror(errno);
        return false;
    }
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
    }
    return true;
}

bool SimServer::openRtu(const host::SerialLine& line, int slave, std::string& error) {
    device_ = line.device;
    ctx_ = modbus_new_rtu(line.device.c_str(), line.baud, line.parity, line.dataBits,
                          line.stopBits);
    if (!ctx_) {
        error = "cannot use " + line.device + ": " + modbus_strerror(errno);
        return false;
    }
    if (!lock_.acquire(line.device, error)) return false;
    if (modbus_set_slave(ctx_, slave) != 0 || modbus_connect(ctx_) != 0) {
        error = "cannot open " + line.device + ": " + modbus_strerror(errno);
        return false;
    }
    host::SerialLock::keepOthersOut(modbus_get_socket(ctx_));
    return true;
}

// Waits in short slices so that a stop request or the deadline is seen promptly. A serial
// line whose other end is gone stays "readable" for ever: that is a hang-up, not a request.
SimServer::Wait SimServer::waitReadable(int fd, const std::atomic<bool>& stop,
                                        std::chrono::steady_clock::time_point deadline) const {
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, 50);
        if (rc > 0 && !tcp_ && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Wait::HungUp;
        if (rc > 0) return Wait::Readable;
        if (rc < 0 && errno != EINTR) return tcp_ ? Wait::Stopped : Wait::HungUp;
    }
    return Wait::Stopped;
}

void SimServer::dropClient() {
    const int fd = modbus_get_socket(ctx_);
    if (fd >= 0) {
        ::close(fd);
        modbus_set_socket(ctx_, -1);
    }
}

bool SimServer::serve(const std::atomic<bool>& stop,
                      std::chrono::steady_clock::time_point deadline, std::string& error) {
    if (!ctx_) return true;
    std::vector<unsigned char> query(MODBUS_TCP_MAX_ADU_LENGTH);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        if (tcp_ && modbus_get_socket(ctx_) < 0) {
            if (waitReadable(listenFd_, stop, deadline) != Wait::Readable) continue;
            int listening = listenFd_;
            if (modbus_tcp_accept(ctx_, &listening) < 0) continue;
        }
        const Wait wait = waitReadable(modbus_get_socket(ctx_), stop, deadline);
        if (wait == Wait::HungUp) {
            error = "the serial line " + device_ + " hung up";
            return false;
        }
        if (wait != Wait::Readable) continue;
        const int length = modbus_receive(ctx_, query.data());
        if (length > 0) {
            handle(query.data(), length);
        } else if (length < 0) {
            const int err = errno;
            // A closed or broken TCP link ends that client; a garbled RTU frame is dropped;
            // a serial line that fails to read is gone.
            if (tcp_) {
                dropClient();
            } else if (err == ECONNRESET) {
                error = "the serial line " + device_ + " hung up";
                return false;
            } else if (err < MODBUS_ENOBASE && err != ETIMEDOUT) {
                error = "cannot read the serial line " + device_ + ": " + std::strerror(err);
                return false;
            } else {
                modbus_flush(ctx_);
            }
        }
    }
    return true;
}

void SimServer::handle(const unsigned char* query, int length) {
    const int at = modbus_get_header_length(ctx_);
    host::ModbusRequest request;
    request.function = query[at];
    request.address = word(query + at + 1);
    switch (request.function) {
        case 2:
        case 3:
        case 4:
            request.count = word(query + at + 3);
            break;
        case 6:
            request.count = 1;
            request.values.push_back(static_cast<std::uint16_t>(word(query + at + 3)));
            break;
        case 16: {
            request.count = word(query + at + 3);
            const int bytes = query[at + 5];
            if (bytes == 2 * request.count && at + 6 + bytes <= length) {
                for (int i = 0; i < request.count; ++i) {
                    request.values.push_back(
                        static_cast<std::uint16_t>(word(query + at + 6 + 2 * i)));
                }
            }
            break;
        }
        default:
            break;
    }

    std::uint8_t bits[sim::ControllerImage::kMaxBits];
    std::uint16_t registers[sim::ControllerImage::kMaxRegisters];
    sim::ModbusAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = controller_.answer(request, bits, sim::ControllerImage::kMaxBits, registers,
                                    sim::ControllerImage::kMaxRegisters);
    }

    if (answer.kind == sim::ModbusAnswer::Exception) {
        modbus_reply_exception(ctx_, query, answer.exceptionCode);
    } else if (answer.kind == sim::ModbusAnswer::Data) {
        // libmodbus builds the reply from a mapping that holds exactly the requested range.
        const auto a = static_cast<unsigned>(request.address);
        const auto n = static_cast<unsigned>(request.count);
        modbus_mapping_t* map =
            request.function == 2   ? modbus_mapping_new_start_address(0, 0, a, n, 0, 0, 0, 0)
            : request.function == 4 ? modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, a, n)
                                    : modbus_mapping_new_start_address(0, 0, 0, 0, a, n, 0, 0);
        if (map) {
            if (request.function == 2) {
                std::copy(bits, bits + n, map->tab_input_bits);
            } else if (request.function == 3) {
                std::copy(registers, registers + n, map->tab_registers);
            } else if (request.function == 4) {
                std::copy(registers, registers + n, map->tab_input_registers);
            }
            modbus_reply(ctx_, query, length, map);
            modbus_mapping_free(map);
        } else {
            modbus_reply_exception(ctx_, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        }
    }
    if (onRequest) onRequest(request, answer);
}

SimThread::SimThread(SimServer& server, std::chrono::seconds limit)
    : thread_([this, &server, limit] {
          std::string ignored;  // a hung-up line ends the thread; its owner sees the link fail
          server.serve(stop_, std::chrono::steady_clock::now() + limit, ignored);
      }) {}

SimThread::~SimThread() {
    stop_ = true;
    thread_.join();
}

}  // namespace tools
