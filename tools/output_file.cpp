#include "tools/output_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "tools/cli.h"
#include "tools/plugin_host.h"
#include "tools/stop_signal.h"

namespace tools {

namespace {

// 0, or the reason the write failed.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool sameFile(const struct stat& file, int fd) {
    struct stat other {};
    return ::fstat(fd, &other) == 0 && file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

// Follows symbolic links from `path` to the name the text lands on, which need not be there:
// 0 when it is (`st` then tells what it is), ENOENT when not, else the reason.
int followLinks(std::string& path, struct stat& st) {
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0) return errno;
        to.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return ELOOP;
}

// Whether this process may replace a file of another user in a sticky folder.
bool ownsAnyFile() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

// Hands every write straight to the file: the device's calls come one by one and each
// event line should be on disk when the next cycle starts.
class OutputFile::Buffer : public std::streambuf {
public:
    explicit Buffer(OutputFile& file) : file_(file) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return file_.write(&ch, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        return file_.write(data, static_cast<std::size_t>(size)) ? size : 0;
    }

private:
    OutputFile& file_;
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
}

void OutputFile::open(const std::string& path, const std::string& what, Mode mode) {
    name_ = what + " to " + path;
    const auto refuse = [this](const std::string& why) {
        if (folder_ >= 0) ::close(folder_);
        folder_ = -1;
        throw HostError("cannot write " + name_ + ": " + why, kExitBadInput);
    };
    std::string target = path;
    struct stat st {};
    const int missing = followLinks(target, st);
    if (missing && missing != ENOENT) refuse(std::strerror(missing));
    if (!missing && S_ISREG(st.st_mode)) {
        if (sameFile(st, STDOUT_FILENO)) refuse("standard output already goes there");
        if (sameFile(st, STDERR_FILENO)) refuse("standard error already goes there");
    }
    // A pipe, a terminal or a device takes the text as it comes.
    if (!missing && !S_ISREG(st.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) refuse(std::strerror(errno));
        return;
    }
    // The file is written in its own folder, so that a link to it stays a link.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    file_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (file_.empty()) refuse(std::strerror(EISDIR));
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat in {};
    if (folder_ < 0 || ::fstat(folder_, &in) != 0) refuse(std::strerror(errno));
    regular_ = true;
    device_ = missing ? in.st_dev : st.st_dev;
    inode_ = missing ? in.st_ino : st.st_ino;
    if (missing) newName_ = file_;
    if (!missing && ::faccessat(folder_, file_.c_str(), W_OK, AT_EACCESS) != 0) {
        refuse(std::strerror(errno));
    }
    // The rename that replaces the file is the folder's to allow: in a sticky one, such as
    // /tmp, only the owner of the file or of the folder may.
    const uid_t self = ::geteuid();
    if (!missing && mode == Replace && (in.st_mode & S_ISVTX) && st.st_uid != self &&
        in.st_uid != self && !ownsAnyFile()) {
        refuse(std::strerror(EPERM));
    }
    // An existing events file is written in place; any other file is made in the folder,
    // and whether the folder takes one only shows by making one.
    if (mode == Append && !missing) return;
    const HeldSignals held;
    std::string probe;
    const int fd = createTemporary(probe);
    if (fd < 0) refuse(std::strerror(errno));
    ::close(fd);
    ::unlinkat(folder_, probe.c_str(), 0);
}

int OutputFile::descriptorNamed(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    if (path == "/dev/stdin") return STDIN_FILENO;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = path.substr(prefix.size());
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            return -1;
        }
        return std::stoi(number);
    }
    return -1;
}

bool OutputFile::sameFileAs(const OutputFile& other) const {
    return regular_ && other.regular_ && device_ == other.device_ && inode_ == other.inode_ &&
           newName_ == other.newName_;
}

bool OutputFile::writesOver(const struct stat& file) const {
    return regular_ && newName_.empty() && device_ == file.st_dev && inode_ == file.st_ino;
}

void OutputFile::openDescriptor(int fd, const std::string& shownAs, const std::string& what) {
    name_ = what + " to " + shownAs;
    // Opened again by its name, a pipe's other end or a file's offset would be another's.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH)) {
        throw HostError("cannot write " + name_ + ": " + std::strerror(EBADF), kExitBadInput);
    }
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        throw HostError("cannot write " + name_ + ": " + std::strerror(errno), kExitBadInput);
    }
    regular_ = S_ISREG(st.st_mode);
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

void OutputFile::takeStandardOutput() {
    std::cout << std::flush;
    std::fflush(stdout);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw HostError("cannot write " + name_ + ": " + std::strerror(errno));
    }
}

bool OutputFile::isTerminal() const { return fd_ >= 0 && ::isatty(fd_) == 1; }

bool OutputFile::write(const char* data, std::size_t size) {
    if (fd_ < 0 && folder_ >= 0 && !streamError_) {
        // An existing file is opened without O_CREAT: fs.protected_regular refuses that on
        // another user's file in a sticky folder, which may still be written in place.
        fd_ = ::openat(folder_, file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT)
            fd_ = ::openat(folder_, file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) streamError_ = errno;
    }
    if (fd_ < 0) return false;
    const int error = writeAll(fd_, data, size);
    if (error && !streamError_) streamError_ = error;
    return error == 0;
}

// Beside the file, so that the rename stays within one file system, and made as any new
// file is: the umask and the folder's default ACL apply.
int OutputFile::createTemporary(std::string& name) const {
    static std::atomic<unsigned> made{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string stem = "." + file_.substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long n =
            static_cast<unsigned long long>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<unsigned long long>(::getpid()) << 20) ^ (++made * 0x9E3779B97F4A7C15ull);
        name = stem;
        for (int i = 0; i < 6; ++i, n /= 36) name += digits[n % 36];
        const int fd =
            ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Written in full beside the file and renamed over it: until the rename, the file is the
// one that was there.
void OutputFile::replaceFile(const char* data, std::size_t size) {
    std::string temporary;
    const int fd = createTemporary(temporary);
    if (fd < 0) throw HostError("cannot write " + name_ + ": " + std::strerror(errno));
    int error = 0;
    struct stat before {};
    if (::fstatat(folder_, file_.c_str(), &before, 0) == 0) {
        // The permissions are kept in any case, and set first, while the temporary is still
        // this user's own; only root can give it to the file's owner.
        if (::fchmod(fd, before.st_mode & 07777) != 0) error = errno;
        if (!error && ::fchown(fd, before.st_uid, before.st_gid) != 0 && errno != EPERM) {
            error = errno;
        }
    }
    if (!error) error = writeAll(fd, data, size);
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::renameat(folder_, temporary.c_str(), folder_, file_.c_str()) != 0) {
        error = errno;
    }
    if (error) {
        ::unlinkat(folder_, temporary.c_str(), 0);
        throw HostError("cannot write " + name_ + ": " + std::strerror(error));
    }
}

// Standard output is written where it stands: the shell's ">" has emptied a file, ">>" asks
// for what it held to be kept.
void OutputFile::replace(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (folder_ >= 0) {
        replaceFile(bytes, size);
        return;
    }
    const int error = writeAll(fd_, bytes, size);
    if (error) throw HostError("cannot write " + name_ + ": " + std::strerror(error));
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
