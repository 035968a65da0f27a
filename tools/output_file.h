// The files a run writes, opened before it starts, so that a path that cannot be written
// is refused at once and not after the last cycle.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace tools {

class OutputFile {
public:
    enum Mode {
        Replace,  // kept as it is until replace(): a run that delivers nothing leaves it
        Append,   // emptied on opening, then written through stream()
    };

    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // `what` names the content in messages ("the report"). Throws HostError (status 2)
    // with the system's reason.
    void open(const std::string& path, const std::string& what, Mode mode);
    // Standard output as the program found it. Whatever else is printed there from now on,
    // by the device or anyone, goes to standard error, so this file holds its content alone.
    void takeStandardOutput(const std::string& what);
    bool isOpen() const { return fd_ >= 0; }

    // Throws HostError (status 1) with the system's reason.
    void replace(const void* data, std::size_t size);
    void replace(const std::string& text) { replace(text.data(), text.size()); }

    // Lines written as they come; a failed write is kept for check().
    std::ostream& stream();
    void check() const;  // throws HostError (status 1) after a failed write to stream()

private:
    class Buffer;
    bool writeAll(const char* data, std::size_t size);

    int fd_ = -1;
    std::string name_;  // "the report to r.json"
    int streamError_ = 0;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace tools
