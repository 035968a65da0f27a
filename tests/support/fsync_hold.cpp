// Preloaded into a program under test: its first fsync waits until the test lets it go, so
// that the test can act while the file being synced exists and has not been renamed yet.
// The program announces the wait by creating $GENCTL_HOLD/held; $GENCTL_HOLD/go ends it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

extern "C" int fsync(int fd) {
    static std::atomic<bool> held{false};
    const char* folder = std::getenv("GENCTL_HOLD");
    if (folder && !held.exchange(true)) {
        const std::string base(folder);
        const int mark = ::open((base + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (mark >= 0) ::close(mark);
        const std::string go = base + "/go";
        while (::access(go.c_str(), F_OK) != 0) {
            const timespec pause{0, 2000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
