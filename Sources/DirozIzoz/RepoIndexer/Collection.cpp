// Which files of a folder are indexed: the walk, its folder and file rules, and
// paths relative to the indexed root.

#include "RepoIndexer/Internal.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::RepoIndexer {

const std::unordered_set<std::string>& ignoredDirectories() {
    static const std::unordered_set<std::string> kNames{
        ".git", "node_modules", "target", ".build", "dist",  ".next",  ".nuxt", ".swiftpm", "DerivedData",
        "Pods", "__pycache__",  ".venv",  "venv",   "build", ".cache", ".idea", ".vscode"};
    return kNames;
}

const std::unordered_set<std::string>& supportedExtensions() {
    static const std::unordered_set<std::string> kExtensions{"swift", "rs",   "ts",   "tsx", "js", "jsx",
                                                             "mjs",   "cjs",  "py",   "go",  "md", "markdown",
                                                             "toml",  "json", "yaml", "yml", "sql"};
    return kExtensions;
}

namespace {

enum class EntryType { folder, file };

struct Entry {
    std::string name;
    EntryType type;
    bool hasSize = false;
    int64_t size = 0;
};

bool isSupportedFileName(std::string_view name) {
    std::string_view ext = extensionOf(name);
    if (ext.empty()) return false;
    return supportedExtensions().count(lowercased(ext)) != 0;
}

// Folders the walk does not enter: the ignored names and dot-folders other than
// ".github".
bool isSkippedFolder(const std::string& name) {
    if (ignoredDirectories().count(name)) return true;
    return name[0] == '.' && name != ".github";
}

// The entries of one folder that the walk may use, in name order: folders it enters
// and candidate files with their sizes. Links, devices, sockets, entries whose
// attributes cannot be read and names that are not UTF-8 text are left out. The
// folder is opened without following a link; a folder that cannot be listed gives
// nothing.
std::vector<Entry> listFolder(const std::string& path, bool isRoot) {
    std::vector<Entry> entries;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (dirent* d = ::readdir(dir)) {
        const char* raw = d->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
        std::string name(raw);
        if (!Text::isValidUTF8(name)) continue;
        unsigned char dtype = d->d_type;
        if (dtype == DT_LNK) continue;
        if (dtype == DT_DIR) {
            if (!isSkippedFolder(name)) entries.push_back({std::move(name), EntryType::folder});
            continue;
        }
        if (dtype != DT_REG && dtype != DT_UNKNOWN) continue;
        // Only a file that could be collected, or an entry of unknown type, needs
        // its attributes read.
        bool candidate = isSupportedFileName(name);
        if (dtype == DT_REG && !candidate) continue;
        struct stat st;
        if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!isSkippedFolder(name)) entries.push_back({std::move(name), EntryType::folder});
        } else if (S_ISREG(st.st_mode) && candidate) {
            entries.push_back({std::move(name), EntryType::file, true, static_cast<int64_t>(st.st_size)});
        }
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace

std::vector<std::string> collectFiles(const std::string& root) {
    std::vector<std::string> files;

    struct Frame {
        std::string path;
        std::vector<Entry> entries;
        size_t next = 0;
    };
    // Depth first with an explicit stack: a folder's contents come right after the
    // folder itself. Without links the tree has no cycles, so the walk ends.
    std::vector<Frame> stack;
    stack.push_back({root, listFolder(root, true)});
    while (!stack.empty() && files.size() < kMaxFiles) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        Entry& entry = frame.entries[frame.next++];
        std::string path = joinPath(frame.path, entry.name);
        if (entry.type == EntryType::folder) {
            std::vector<Entry> children = listFolder(path, false);
            stack.push_back({std::move(path), std::move(children)}); // invalidates `frame`
            continue;
        }
        if (entry.hasSize && (entry.size < 1 || entry.size > kMaxFileBytes)) continue;
        files.push_back(std::move(path));
    }

    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(files.size());
    for (auto& file : files) keyed.emplace_back(plainTextSortKey(file), std::move(file));
    std::sort(keyed.begin(), keyed.end());
    files.clear();
    for (auto& [key, file] : keyed) files.push_back(std::move(file));
    return files;
}

std::string relativePath(const std::string& file, const std::string& root) {
    std::string resolvedFile = resolvePath(file);
    std::string prefix = resolvePath(root);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (resolvedFile.size() >= prefix.size() && resolvedFile.compare(0, prefix.size(), prefix) == 0)
        return resolvedFile.substr(prefix.size());
    size_t slash = resolvedFile.rfind('/');
    return slash == std::string::npos ? resolvedFile : resolvedFile.substr(slash + 1);
}

} // namespace zavri::RepoIndexer
