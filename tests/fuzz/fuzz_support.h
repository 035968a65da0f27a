// What the fuzz targets share: the input read as a run of choices, checks that end the run
// with the input kept, the exceptions a call may let out, and the device's printed lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>  // mkdtemp
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace fuzz {

// The working directory the run started in; a target may step out of it for a while.
inline const std::filesystem::path& StartDirectory() {
    static const std::filesystem::path start = std::filesystem::current_path();
    return start;
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::error_code ignored;
    std::filesystem::current_path(StartDirectory(), ignored);  // where the crash file goes
    std::abort();  // libFuzzer keeps the input as a crash
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// The input read front to back; past its end every read gives zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return used_ >= size_; }
    std::size_t left() const { return size_ - used_; }

    std::uint8_t byte() { return empty() ? 0 : data_[used_++]; }
    bool flag() { return byte() & 1u; }
    // One of `count` choices.
    unsigned pick(unsigned count) { return count ? byte() % count : 0; }
    template <class T>
    T value() {
        unsigned char raw[sizeof(T)] = {};
        const std::size_t n = left() < sizeof raw ? left() : sizeof raw;
        if (n) std::memcpy(raw, data_ + used_, n);
        used_ += n;
        T v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
    // Up to `n` bytes, fewer when the input ends first.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        if (n > left()) n = left();
        std::vector<std::uint8_t> out(data_ + used_, data_ + used_ + n);
        used_ += n;
        return out;
    }
    std::string rest() {
        std::string out(reinterpret_cast<const char*>(data_) + used_, left());
        used_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Whether the exception in flight is one of Allowed; anything else ends the run.
template <class... Allowed>
struct ExceptionFilter;
template <>
struct ExceptionFilter<> {
    [[noreturn]] static void check(const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            std::fprintf(stderr, "undocumented exception %s: %s\n", typeid(x).name(), x.what());
        } catch (...) {
            std::fprintf(stderr, "undocumented exception of no std::exception type\n");
        }
        std::abort();
    }
};
template <class First, class... Rest>
struct ExceptionFilter<First, Rest...> {
    static void check(const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const First&) {
        } catch (...) {
            ExceptionFilter<Rest...>::check(e);
        }
    }
};

// Runs `call`; true when it threw one of Allowed. With no type given, nothing may leave it.
template <class... Allowed, class Call>
bool ThrowsOnly(Call&& call) {
    try {
        call();
        return false;
    } catch (...) {
        ExceptionFilter<Allowed...>::check(std::current_exception());
        return true;
    }
}

// The device's standard output while this lives: kept for the checks, and off the terminal,
// which would slow every run.
class CapturedStdout {
public:
    CapturedStdout() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedStdout() { std::cout.rdbuf(saved_); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // What was printed since the last take.
    std::string take() {
        std::string out = text_.str();
        text_.str({});
        return out;
    }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

// A scratch directory for the device's settings search, made once and removed at exit.
// The run goes into it only while an Inside lives, so the paths libFuzzer was given keep
// their meaning.
class ScratchDirectory {
public:
    static const std::filesystem::path& path() {
        static ScratchDirectory dir;
        return dir.path_;
    }

    struct Inside {
        Inside() {
            StartDirectory();
            std::filesystem::current_path(path());
        }
        ~Inside() { std::filesystem::current_path(StartDirectory()); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    };

private:
    ScratchDirectory() {
        // Memory is faster than a disk for a file written every run.
        const std::filesystem::path shm = "/dev/shm";
        std::error_code none;
        const auto base = std::filesystem::is_directory(shm, none)
                              ? shm
                              : std::filesystem::temp_directory_path();
        std::string pattern = base / "genctl-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path path_;
};

inline bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace fuzz
