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
        // Neither created nor touched until replace(): a run that delivers nothing leaves
        // the path as it was. A regular file is then replaced whole or not at all.
        Replace,
        Append,  // emptied on opening, then written through stream()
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
    bool isOpen() const { return fd_ >= 0 || folder_ >= 0; }
    bool isTerminal() const;

    // Throws HostError (status 1) with the system's reason; a regular file is then left as
    // it was before the call.
    void replace(const void* data, std::size_t size);
    void replace(const std::string& text) { replace(text.data(), text.size()); }

    // Lines written as they come; a failed write is kept for check().
    std::ostream& stream();
    void check() const;  // throws HostError (status 1) after a failed write to stream()

private:
    class Buffer;
    bool write(const char* data, std::size_t size);  // for stream()
    int createTemporary(std::string& name) const;
    void replaceFile(const char* data, std::size_t size);

    int fd_ = -1;        // written as it comes: a pipe, a terminal, standard output, events
    int folder_ = -1;    // else the folder of the regular file replaced by a rename
    std::string file_;   // that file's name in it
    std::string name_;   // "the report to r.json"
    int streamError_ = 0;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace tools
