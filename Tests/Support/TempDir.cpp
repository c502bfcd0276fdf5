/*
 * Makes a uniquely named folder on construction, fills it on request through `write`, and deletes
 * the whole tree on destruction, reporting set-up and write failures by exception but ignoring
 * clean-up errors.
 */
#include "TempDir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace zavri::Testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavri-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links in the temporary path, so it compares equal to paths resolved
    // elsewhere.
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make every folder writable again so removal also works after permission tests.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second test a link could change permissions
        // outside the tree. Access is granted before increment descends into the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iterator yields only entries below `path_`, never the folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& contents) const {
    // An absolute `relative` would replace `path_` entirely.
    auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

} // namespace zavri::Testing
