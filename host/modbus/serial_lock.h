// One program at a time on a serial line: a second master on the same line would garble
// both conversations with collisions that look like CRC errors.
#pragma once

#include <string>

namespace host {

class SerialLock {
public:
    SerialLock() = default;
    ~SerialLock() { release(); }
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;

    // Takes the device before anything configures it; false with `error` when it cannot be
    // opened or another program holds it ("device busy").
    bool acquire(const std::string& device, std::string& error);
    void release();

    // Keeps later openers of the line out, also those that take no lock.
    static void keepOthersOut(int lineFd);

private:
    int fd_ = -1;
};

}  // namespace host
