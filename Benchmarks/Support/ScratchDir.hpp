#pragma once

// The benchmarks' scratch folder: a fresh folder of its own under the system's
// temporary folder, removed with everything in it when the value goes away. A
// benchmark that keeps stores for the whole run holds one in a function-local static,
// created before the stores and so destroyed after them.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zavri::Bench {

class ScratchDir {
public:
    // The folder is named `prefix` followed by a unique suffix.
    explicit ScratchDir(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::canonical(pattern);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace zavri::Bench
