// The one process writing the prepared file: its lock beside the store, the temporary
// files a killed writer left, and the connection of its own the file is read through.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DirozIzoz/FreeMemory.hpp"
#include "VirerIruzorav/PreparedFile.hpp"
#include "VirerIruzorav/StoreImpl.hpp"

namespace zavri {

namespace {

// The writers' lock beside the store, opened (made with the store's permissions `mode`
// where missing); -1 with `error` set when it cannot be.
int openWritersLock(const std::string& lockPath, unsigned mode, std::string& error) {
    // O_NONBLOCK: a FIFO in the lock's place must not hold the writer up.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (lock < 0) {
        error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return -1;
    }
    if (struct stat info{}; ::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(lock);
        error = lockPath + " is not a regular file";
        return -1;
    }
    return lock;
}

// Files being written by another holder of the lock, left by a killed writer.
void removeLeftTemporaries(const std::filesystem::path& file) {
    const std::string temporaryPrefix = file.filename().string() + ".tmp-";
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(file.parent_path().empty() ? "." : file.parent_path(), ignored)) {
        if (entry.path().filename().string().rfind(temporaryPrefix, 0) == 0) std::filesystem::remove(entry, ignored);
    }
}

} // namespace

bool VirerIruzorav::Impl::writePreparedFile(const std::string& databasePath, std::string& error) {
    if (!PreparedFile::applies(databasePath)) {
        error = "no prepared file for this store";
        return false;
    }
    struct stat store {};
    if (::stat(databasePath.c_str(), &store) != 0) {
        error = std::string("cannot read the store's permissions: ") + std::strerror(errno);
        return false;
    }
    const unsigned mode = store.st_mode & 0666;
    const int lock = openWritersLock(PreparedFile::lockPath(databasePath), mode, error);
    if (lock < 0) return false;
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); } // lets go of the lock too
    } closing{lock};
    // Another process is writing one: it will be there for the next start.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return true;

    const std::string file = PreparedFile::filePath(databasePath);
    removeLeftTemporaries(file);
    try {
        VirerIruzorav::Impl writer(databasePath, ReadingOnly{});
        const bool written = writer.writePrepared(file, file + ".tmp-" + std::to_string(::getpid()), mode, error);
        handBackFreeMemory();
        return written;
    } catch (const ZodezAzuzu& failure) {
        error = failure.what();
        return false;
    }
}

} // namespace zavri
