/*
 * Resolves, checks, reads and replaces a configuration file through POSIX calls, reporting
 * failures as filesystem_error with the path and error code. The functions share no state but
 * depend on order: the path goes through resolveLinks first, because refusalToReplace does not
 * follow links and the rename in writeAtomically would replace a link itself. New content becomes
 * visible through that rename alone, so the path names either the whole old file or the whole new
 * one.
 */
#include "MCPConfigInstaller/ConfigFile.hpp"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavri::ConfigFile {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Closes a descriptor on every path out of a scope unless released.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Prints 64 bits as 16 zero-padded hex digits plus the terminating zero, so 255 ends in 00ff.
// O_EXCL in writeAtomically, not this value, rules out a name already in use.
std::string randomSuffix() {
    std::random_device device;
    std::uniform_int_distribution<unsigned long long> dist;
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", dist(device));
    return buffer;
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write may take fewer bytes than asked: if 4 of 10 are taken, p moves by 4 and 6 remain for
    // the next round.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write configuration file", path, errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

fs::path resolveLinks(const fs::path& path) {
    fs::path current = path;
    // Bounds a cycle such as a to b to a, which ends in ELOOP after 40 links.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        fs::file_status status = fs::symlink_status(current, ec);
        if (ec || !fs::is_symlink(status)) return current;
        fs::path target = fs::read_symlink(current); // throws filesystem_error
        // A relative target counts from the link's own folder: /home/u/c.json linking to d/c.json
        // gives /home/u/d/c.json.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    fail("cannot resolve configuration path", path, ELOOP);
}

std::optional<std::string> refusalToReplace(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot look at configuration file", path, errno);
    }
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    // Replacing by rename needs write permission on the folder, not the file, so without this test
    // a file of mode 0444 would be replaced.
    if ((info.st_mode & S_IWUSR) == 0) return "is read-only";
    return std::nullopt;
}

std::optional<std::string> readIfExists(const fs::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot read configuration file", path, errno);
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the type checked belongs to the file that
    // is read.
    if (::fstat(file.fd, &info) != 0) fail("cannot read configuration file", path, errno);
    if (S_ISDIR(info.st_mode)) fail("cannot read configuration file", path, EISDIR);
    if (!S_ISREG(info.st_mode)) fail("cannot read configuration file", path, EINVAL);

    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read configuration file", path, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    std::optional<mode_t> keptMode;
    std::optional<std::pair<uid_t, gid_t>> keptOwner;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // Strips the file type bits: 0100644 leaves 0644.
        keptMode = info.st_mode & 07777;
        // A file written by someone else (root, above all) stays its owner's.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) keptOwner.emplace(info.st_uid, info.st_gid);
    } else if (errno != ENOENT) {
        fail("cannot replace configuration file", path, errno);
    }

    // A fresh, exclusively created name next to the target, so the rename stays on one
    // file system. An existing file's copy starts private and gets its bits below.
    fs::path temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temporary = folder / ("." + path.filename().string() + ".tmp-" + randomSuffix());
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keptMode ? 0600 : 0666);
        // Only a name collision is retried, up to 100 attempts in all.
        if (file.fd < 0 && errno != EEXIST) fail("cannot create temporary file", temporary, errno);
    }
    if (file.fd < 0) fail("cannot create temporary file", temporary, EEXIST);

    try {
        writeAll(file.fd, bytes, temporary);
        // Before the bits: changing the owner clears the set-user and set-group bits.
        if (keptOwner && ::fchown(file.fd, keptOwner->first, keptOwner->second) != 0)
            fail("cannot keep the owner and group of configuration file", path, errno);
        if (keptMode && ::fchmod(file.fd, *keptMode) != 0)
            fail("cannot set permissions of temporary file", temporary, errno);
        // Flushed before the rename, or a crash could leave the final name on a file whose content
        // never reached the disk.
        if (::fsync(file.fd) != 0) fail("cannot flush temporary file", temporary, errno);
        // release comes first so that the destructor does not close the same number again when
        // close reports an error.
        if (::close(file.release()) != 0) fail("cannot close temporary file", temporary, errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace configuration file", path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }

    // Make the rename itself durable; the new file is already in place, so a failure
    // here is not reported.
    FileDescriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0) ::fsync(directory.fd);
}

} // namespace zavri::ConfigFile
