#include "host/modbus/serial_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string busy(const std::string& device) {
    return "cannot open " + device + ": device busy: another program is using the line";
}

}  // namespace

bool SerialLock::acquire(const std::string& device, std::string& error) {
    release();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == EBUSY ? busy(device)
                               : "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    // flock holds also against a process that may ignore TIOCEXCL (root does).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        error = err == EWOULDBLOCK ? busy(device)
                                   : "cannot lock " + device + ": " + std::strerror(err);
        return false;
    }
    fd_ = fd;
    return true;
}

void SerialLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SerialLock::keepOthersOut(int lineFd) {
    // Not every device is a terminal that knows it; the lock still holds.
    if (lineFd >= 0) (void)::ioctl(lineFd, TIOCEXCL);
}

}  // namespace host
