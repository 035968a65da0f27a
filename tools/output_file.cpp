#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "tools/plugin_host.h"

namespace tools {

// Hands every write straight to the file: the device's calls come one by one and each
// event line should be on disk when the next cycle starts.
class OutputFile::Buffer : public std::streambuf {
public:
    explicit Buffer(OutputFile& file) : file_(file) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return file_.writeAll(&ch, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        return file_.writeAll(data, static_cast<std::size_t>(size)) ? size : 0;
    }

private:
    OutputFile& file_;
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::open(const std::string& path, const std::string& what, Mode mode) {
    name_ = what + " to " + path;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Append ? O_TRUNC : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) throw HostError("cannot write " + name_ + ": " + std::strerror(errno), 2);
}

void OutputFile::takeStandardOutput(const std::string& what) {
    name_ = what + " to standard output";
    std::cout << std::flush;
    std::fflush(stdout);
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw HostError("cannot write " + name_ + ": " + std::strerror(errno));
    }
}

bool OutputFile::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!streamError_) streamError_ = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void OutputFile::replace(const void* data, std::size_t size) {
    struct stat st {};
    // Pipes and terminals take the content as it comes; a file is rewritten from the start.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
        (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
        throw HostError("cannot write " + name_ + ": " + std::strerror(errno));
    }
    streamError_ = 0;
    if (!writeAll(static_cast<const char*>(data), size)) {
        throw HostError("cannot write " + name_ + ": " + std::strerror(streamError_));
    }
}

std::ostream& OutputFile::stream() {
    if (!stream_) {
        buffer_ = std::make_unique<Buffer>(*this);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
    }
    return *stream_;
}

void OutputFile::check() const {
    if (streamError_) throw HostError("cannot write " + name_ + ": " + std::strerror(streamError_));
}

}  // namespace tools
