#include "tools/sim_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <modbus.h>

#include "tools/stop_signal.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

int word(const unsigned char* p) { return (p[0] << 8) | p[1]; }

bool crcHolds(const unsigned char* frame, int length) {
    unsigned crc = 0xFFFF;
    for (int i = 0; i < length - 2; ++i) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// An RTU frame does not say how long it is: that follows from the function code, one way
// for a master's request and another for a slave's reply. 0: more bytes are needed to tell;
// -1: no such frame.
int requestLength(const std::vector<unsigned char>& b) {
    switch (b[1]) {
        case 1: case 2: case 3: case 4: case 5: case 6: return 8;
        case 15: case 16: return b.size() > 6 ? 9 + b[6] : 0;
        case 22: return 10;
        case 23: return b.size() > 10 ? 13 + b[10] : 0;
        default: return 4;  // the function code alone, as libmodbus takes it
    }
}

int replyLength(const std::vector<unsigned char>& b) {
    if (b[1] & 0x80) return 5;
    switch (b[1]) {
        case 1: case 2: case 3: case 4: case 17: case 23: return b.size() > 2 ? 5 + b[2] : 0;
        case 5: case 6: case 15: case 16: return 8;
        case 22: return 10;
        default: return -1;
    }
}

// The length of the frame at the start of `b` (4 bytes at least, the shortest frame), told
// by its CRC: a request, or a reply of another slave (no reply carries this slave's
// address, `mine`); 0 while it may still be either; -1 when it is neither.
int frameLength(const std::vector<unsigned char>& b, bool mine, bool& request) {
    bool waiting = false;
    const int lengths[] = {requestLength(b), mine ? -1 : replyLength(b)};
    for (int i = 0; i < 2; ++i) {
        const int n = lengths[i];
        if (n < 0 || n > MODBUS_RTU_MAX_ADU_LENGTH) continue;
        if (n == 0 || n > static_cast<int>(b.size())) {
            waiting = true;
        } else if (crcHolds(b.data(), n)) {
            request = i == 0;
            return n;
        }
    }
    return waiting ? 0 : -1;
}

}  // namespace

SimServer::~SimServer() {
    for (const Master& m : masters_) ::close(m.fd);
    for (const int fd : replyFds_) {
        if (fd >= 0) ::close(fd);
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (!ctx_) return;
    if (!tcp_) modbus_close(ctx_);
    modbus_free(ctx_);
}

bool SimServer::listenTcp(const host::TcpEndpoint& endpoint, int slave, std::string& error) {
    tcp_ = true;
    slave_ = slave;
    const std::string where = host::endpointText(endpoint);
    // A master here connects through libmodbus, which resolves with AI_ADDRCONFIG: where only
    // loopback has IPv6, "localhost" is 127.0.0.1 alone, so that is the address to bind. A
    // name that gives nothing that way (::1 there) is bound as it resolves.
    std::string why;
    host::TcpAddresses found = host::resolveTcp(endpoint, AI_ADDRCONFIG, why);
    if (!found) found = host::resolveTcp(endpoint, 0, why);
    if (!found) {
        error = "cannot listen on " + where + ": the host name does not resolve (" + why + ")";
        return false;
    }
    int err = 0;
    for (const addrinfo* a = found.get(); a && listenFd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                a->ai_protocol);
        const int on = 1;
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            listenFd_ = fd;
        } else {
            err = errno;
            if (fd >= 0) ::close(fd);
        }
    }
    if (listenFd_ < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(err);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        error = "cannot listen on " + where + ": the address bound is unknown";
        return false;
    }
    address_ = host;
    port_ = std::atoi(service);
    // The context builds the replies; it sends them into a socket pair, never to a master,
    // so that a master that does not read holds up no one.
    ctx_ = modbus_new_tcp_pi(address_.c_str(), service);
    if (!ctx_) {
        error = "cannot listen on " + where + ": " + modbus_strerror(errno);
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, replyFds_) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return false;
    }
    modbus_set_socket(ctx_, replyFds_[0]);
    return true;
}

bool SimServer::openRtu(const host::SerialLine& line, int slave, std::string& error) {
    device_ = line.device;
    slave_ = slave;
    // A broken frame is dropped once the line has been quiet for 3.5 characters, as RTU
    // frames are delimited, or for 50 ms, what a USB adapter may hold bytes back.
    const double character = (1.0 + line.dataBits + (line.parity != 'N') + line.stopBits) /
                             line.baud;
    silence_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(3.5 * character, 0.05)));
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

bool SimServer::serve(const std::atomic<bool>& stop, Clock::time_point deadline,
                      std::string& error) {
    if (!ctx_) return true;
    if (!tcp_) return serveRtu(stop, deadline, error);
    serveTcp(stop, deadline);
    return true;
}

// All masters on one thread, none ever waited on: each socket is read as far as it has
// bytes, and written as far as it takes them. Short waits let a stop request or the
// deadline be seen promptly.
void SimServer::serveTcp(const std::atomic<bool>& stop, Clock::time_point deadline) {
    std::vector<pollfd> ready;
    unsigned char chunk[4096];
    Clock::time_point acceptAt{};
    while (!stop && Clock::now() < deadline) {
        // Out of descriptors, a connection waiting to be accepted keeps the listening
        // socket readable: it is left alone a while, or until a master leaves.
        const bool accepting = Clock::now() >= acceptAt;
        ready.assign(1, pollfd{accepting ? listenFd_ : -1, POLLIN, 0});
        for (const Master& m : masters_) {
            // What a broken master sends is read only to be dropped.
            const bool reading = !m.ended && (m.broken || m.out.size() <= kMaxUnsent);
            const short events = (reading ? POLLIN : 0) | (m.out.empty() ? 0 : POLLOUT);
            ready.push_back(pollfd{m.fd, events, 0});
        }
        if (::poll(ready.data(), ready.size(), 50) <= 0) continue;
        bool left = false;
        for (std::size_t i = 1; i < ready.size(); ++i) {
            if (ready[i].revents == 0) continue;
            Master& m = masters_[i - 1];
            if (!((ready[i].events & POLLIN) ? receive(m) : answerWaiting(m))) {
                // Unread bytes would make the close a reset, which drops what the kernel
                // still has to send.
                while (m.broken && ::recv(m.fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
                }
                ::close(m.fd);
                m.fd = -1;
                left = true;
            }
        }
        if (left) {
            masters_.erase(std::remove_if(masters_.begin(), masters_.end(),
                                          [](const Master& m) { return m.fd < 0; }),
                           masters_.end());
            acceptAt = Clock::now();
        }
        if (accepting && (ready[0].revents & POLLIN)) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                masters_.push_back(Master{fd, {}, {}});
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptAt = Clock::now() + std::chrono::milliseconds(100);
            }
        }
    }
}

// Reads what the master sent and answers it. False when the master is gone: it has closed
// its side and has every reply, the connection broke, or it sent what is no Modbus TCP and
// has every reply to the requests before.
bool SimServer::receive(Master& m) {
    unsigned char chunk[4096];
    const ssize_t n = ::recv(m.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (n == 0) m.ended = true;
    if (n > 0 && !m.broken) m.in.insert(m.in.end(), chunk, chunk + n);
    return answerWaiting(m);
}

// Answers the whole requests received while the replies not yet taken stay under the
// bound, and sends what the master takes. A request is told by its header: 7 bytes, with
// protocol 0 and a length that counts the unit and the rest.
bool SimServer::answerWaiting(Master& m) {
    std::size_t at = 0;
    // The size of the request at `at`: 0 while it is not all there, -1 when it is no
    // request.
    const auto whole = [&]() -> long {
        if (m.broken || m.in.size() - at < 7) return 0;
        const int protocol = word(m.in.data() + at + 2);
        const int length = word(m.in.data() + at + 4);
        if (protocol != 0 || length < 2 || length > MODBUS_TCP_MAX_ADU_LENGTH - 6) return -1;
        return m.in.size() - at < 6u + length ? 0 : 6 + length;
    };
    unsigned char query[MODBUS_TCP_MAX_ADU_LENGTH];
    unsigned char reply[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const long size = whole();
        if (size < 0) {
            m.broken = true;
            continue;
        }
        if (size > 0 && m.out.size() <= kMaxUnsent) {
            std::fill(std::copy(m.in.begin() + at, m.in.begin() + at + size, query),
                      query + sizeof query, 0);
            handle(query, static_cast<int>(size));
            at += size;
            for (ssize_t n; (n = ::read(replyFds_[1], reply, sizeof reply)) > 0;) {
                m.out.insert(m.out.end(), reply, reply + n);
            }
            continue;
        }
        while (!m.out.empty()) {
            const ssize_t n = ::send(m.fd, m.out.data(), m.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno != EINTR) return false;
            if (n > 0) m.out.erase(m.out.begin(), m.out.begin() + n);
        }
        if (m.out.size() > kMaxUnsent || whole() <= 0) break;
    }
    const bool waiting = whole() > 0;  // a whole request held back by the bound
    if (m.broken) {
        m.in.clear();
    } else {
        m.in.erase(m.in.begin(), m.in.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return !(m.out.empty() && (m.broken || (m.ended && !waiting)));
}

// The frames are read here, not by modbus_receive: libmodbus takes the frame after one
// for another slave to be that slave's reply and drops it unread, and so loses the next
// request whenever the other slave is absent or still silent. Here every frame is told by
// its length and CRC, a request for this slave is answered, and everything else (requests
// to other slaves, their replies) passes by. Bytes that make no frame are dropped up to
// the next silence on the line.
bool SimServer::serveRtu(const std::atomic<bool>& stop, Clock::time_point deadline,
                         std::string& error) {
    const int fd = modbus_get_socket(ctx_);
    const int sliceMs = static_cast<int>(std::min<long long>(
        50, std::chrono::duration_cast<std::chrono::milliseconds>(silence_).count()));
    std::vector<unsigned char> pending;
    std::vector<unsigned char> frame(MODBUS_RTU_MAX_ADU_LENGTH);  // as modbus_receive fills
    bool skipping = false;
    Clock::time_point lastByte = Clock::now();
    unsigned char chunk[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, sliceMs);
        if (rc == 0 || (rc < 0 && errno == EINTR)) {
            if (rc == 0 && Clock::now() - lastByte >= silence_) {
                pending.clear();
                skipping = false;
            }
            continue;
        }
        // A serial line whose other end is gone stays "readable" for ever: that is a
        // hang-up, not a request.
        if (rc < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            error = "the serial line " + device_ + " hung up";
            return false;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n == 0) {
            error = "the serial line " + device_ + " hung up";
            return false;
        }
        if (n < 0) {
            error = "cannot read the serial line " + device_ + ": " + std::strerror(errno);
            return false;
        }
        lastByte = Clock::now();
        if (skipping) continue;
        pending.insert(pending.end(), chunk, chunk + n);
        while (pending.size() >= 4) {
            const bool mine = pending[0] == slave_ || pending[0] == MODBUS_BROADCAST_ADDRESS;
            bool request = false;
            const int length = frameLength(pending, mine, request);
            if (length == 0) break;
            if (length < 0) {
                pending.clear();
                skipping = true;
                break;
            }
            if (mine && request) {
                std::copy(pending.begin(), pending.begin() + length, frame.begin());
                handle(frame.data(), length);
            }
            pending.erase(pending.begin(), pending.begin() + length);
        }
    }
    return true;
}

void SimServer::handle(const unsigned char* query, int length) {
    const int at = modbus_get_header_length(ctx_);
    host::ModbusRequest request;
    request.function = query[at];
    request.address = word(query + at + 1);
    if (request.function >= 0x80) {
        // No request has such a code, and an exception to it would carry another function's
        // code: it is not answered at all.
        sim::ModbusAnswer none;
        none.kind = sim::ModbusAnswer::Silence;
        if (onRequest) onRequest(request, none);
        return;
    }
    if (tcp_ && query[at - 1] != slave_) {
        // No such unit behind this server; the controller never sees the request.
        sim::ModbusAnswer answer;
        answer.kind = sim::ModbusAnswer::Exception;
        answer.exceptionCode = MODBUS_EXCEPTION_GATEWAY_TARGET;
        modbus_reply_exception(ctx_, query, answer.exceptionCode);
        if (onRequest) onRequest(request, answer);
        return;
    }
    // A request whose length is not its function's (over TCP its header tells the length)
    // carries no count and no value, and the controller refuses it with exception 3.
    const int pdu = length - at - (tcp_ ? 0 : 2);
    switch (request.function) {
        case 2:
        case 3:
        case 4:
            if (pdu == 5) request.count = word(query + at + 3);
            break;
        case 6:
            request.count = 1;
            if (pdu == 5) request.values.push_back(static_cast<std::uint16_t>(word(query + at + 3)));
            break;
        case 16: {
            if (pdu < 6) break;
            request.count = word(query + at + 3);
            const int bytes = query[at + 5];
            if (bytes == 2 * request.count && pdu == 6 + bytes) {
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

SimThread::SimThread(SimServer& server, std::chrono::seconds limit) {
    // The thread starts with them held, and keeps them so: signals are the program's main
    // thread's to take, or to hold while it writes.
    const HeldSignals held;
    thread_ = std::thread([this, &server, limit] {
        std::string ignored;  // a hung-up line ends the thread; its owner sees the link fail
        server.serve(stop_, std::chrono::steady_clock::now() + limit, ignored);
    });
}

SimThread::~SimThread() {
    stop_ = true;
    thread_.join();
}

}  // namespace tools
