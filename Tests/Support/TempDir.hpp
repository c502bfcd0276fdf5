#pragma once

#include <filesystem>
#include <string>

namespace zavri::Testing {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the value goes away. Tests never touch the user's real home or store.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `contents` to `relative` below the folder, creating parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& contents) const;

private:
    std::filesystem::path path_;
};

} // namespace zavri::Testing
