// A fresh working directory for as long as this lives, since the driver looks for its
// settings files relative to it. The old one comes back, and the scratch one goes, after.
// Tests of one executable run one after another; other suites run in their own processes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class ScratchWorkdir {
public:
    explicit ScratchWorkdir(const std::string& prefix)
        : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"));
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~ScratchWorkdir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchWorkdir(const ScratchWorkdir&) = delete;
    ScratchWorkdir& operator=(const ScratchWorkdir&) = delete;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
