// The files a run writes, checked before it starts, so that a path that cannot be written
// is refused at once and not after the last cycle. The check creates and changes nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
        // Started afresh by the first write through stream(), so that a run refused before
        // that leaves the file as it was.
        Append,
    };

    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The descriptor that `path` names itself ("-", /dev/stdout, /dev/stderr, /dev/stdin,
    // /dev/fd/N, /proc/self/fd/N), whatever it leads to; -1 for any other path.
    static int descriptorNamed(const std::string& path);

    // `what` names the content in messages ("the report"). Throws HostError (status 2)
    // with the system's reason, or when the file is the one standard output or standard
    // error already goes to, since one of the two would overwrite the other, or when the
    // folder is sticky and the file can be written but not replaced by this user.
    void open(const std::string& path, const std::string& what, Mode mode);
    // Descriptor `fd`, written where it stands; `shownAs` names it in messages. Throws
    // HostError (status 2) when it is not open for writing.
    void openDescriptor(int fd, const std::string& shownAs, const std::string& what);
    // After openDescriptor() of standard output as the program found it: this output holds
    // it alone, and whatever else is printed there from now on, by the device or anyone,
    // goes to standard error.
    void takeStandardOutput();
    bool isOpen() const { return fd_ >= 0 || folder_ >= 0; }
    bool isTerminal() const;
    // Both end in one regular file, there now or still to be made: the later write would
    // undo the earlier.
    bool sameFileAs(const OutputFile& other) const;
    // It ends in `file`, a regular file that is there.
    bool writesOver(const struct stat& file) const;

    // Throws HostError (status 1) with the system's reason; a regular file is then left as
    // it was before the call. The caller holds the signals (HeldSignals) while the outputs
    // of a run are written, so that none leaves a temporary file behind.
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
    int folder_ = -1;    // else the folder of the regular file written
    std::string file_;   // that file's name in it: the last link followed
    // Which regular file: its device and inode, or, not there yet, its folder's and its name.
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string newName_;
    std::string name_;   // "the report to r.json"
    int streamError_ = 0;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace tools
