#include "Common/FlatFile.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavri::FlatFile {

namespace {

constexpr char kMagic[8] = {'Z', 'A', 'V', 'R', 'I', 'F', 'L', 'T'};
// The layout of the header and the section table; the meaning of the sections is the
// caller's, told apart by the identity it gives.
constexpr uint32_t kVersion = 4;
constexpr size_t kAlign = 64;
constexpr size_t kIdentityBytes = 48;

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t sectionCount;
    char identity[kIdentityBytes]; // NUL-padded
    int64_t stamp[3];
    uint64_t fileSize;
    uint64_t checksum; // of the whole file with this field zero
};
static_assert(sizeof(Header) == 104);

struct Entry {
    uint32_t tag;
    uint32_t width;
    uint64_t offset;
    uint64_t count;
};
static_assert(sizeof(Entry) == 24);

size_t aligned(size_t offset) { return (offset + kAlign - 1) / kAlign * kAlign; }

uint64_t rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t load(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr unsigned kMaxHashingThreads = 4;

} // namespace

// The checksum of a whole file, its own field read as zero: the header apart, then each
// chunk of the rest on its own, and the chunks' checksums together. A file is read whole
// only here, and reading its pages the first time costs more than hashing them, so the
// chunks are shared among a few threads.
uint64_t fileChecksum(const unsigned char* base, size_t size) {
    unsigned char head[sizeof(Header)];
    std::memcpy(head, base, sizeof(Header));
    std::memset(head + offsetof(Header, checksum), 0, sizeof(uint64_t));
    const unsigned char* body = base + sizeof(Header);
    const size_t bodyBytes = size - sizeof(Header);
    const size_t chunks = (bodyBytes + kChunkBytes - 1) / kChunkBytes;
    std::vector<uint64_t> sums(chunks);
    std::atomic<size_t> next{0};
    const auto hashChunks = [&] {
        for (size_t c = next++; c < chunks; c = next++)
            sums[c] = checksum(body + c * kChunkBytes, std::min(kChunkBytes, bodyBytes - c * kChunkBytes));
    };
    const size_t helpers = std::min<size_t>(
        {chunks > 0 ? chunks - 1 : 0, kMaxHashingThreads - 1, std::max(std::thread::hardware_concurrency(), 1u) - 1});
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(hashChunks);
        } catch (const std::system_error&) {
            break; // the threads there are take the rest
        }
    }
    hashChunks();
    for (std::thread& thread : threads) thread.join();
    return checksum(head, sizeof(head)) ^
           rotate(checksum(reinterpret_cast<const unsigned char*>(sums.data()), sums.size() * sizeof(uint64_t)), 17);
}

uint64_t checksum(const unsigned char* data, size_t size) {
    // Four independent lanes of 8 bytes each, so that the multiplications overlap.
    uint64_t lane[4] = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int k = 0; k < 4; ++k) lane[k] = rotate(lane[k] + load(data + i + 8 * k) * kPrime2, 31) * kPrime1;
    }
    uint64_t h = rotate(lane[0], 1) + rotate(lane[1], 7) + rotate(lane[2], 12) + rotate(lane[3], 18);
    for (; i + 8 <= size; i += 8) h = rotate(h ^ (load(data + i) * kPrime2), 27) * kPrime1;
    for (; i < size; ++i) h = rotate(h ^ (uint64_t(data[i]) * kPrime1), 11) * kPrime2;
    h ^= uint64_t(size);
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
}

void Writer::addScalar(uint32_t tag, int64_t value) {
    Section section{tag, 8, 1, nullptr, std::vector<unsigned char>(8)};
    std::memcpy(section.own.data(), &value, 8);
    sections_.push_back(std::move(section));
}

void Writer::addTexts(uint32_t tag, size_t count, const std::function<std::string_view(size_t)>& text) {
    Section ends{tag, 4, count + 1, nullptr, std::vector<unsigned char>((count + 1) * 4)};
    std::vector<unsigned char> bytes;
    uint32_t end = 0;
    std::memcpy(ends.own.data(), &end, 4);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view t = text(i);
        if (t.size() > UINT32_MAX - bytes.size()) {
            textsTooLong_ = true;
            return;
        }
        bytes.insert(bytes.end(), t.begin(), t.end());
        end = uint32_t(bytes.size());
        std::memcpy(ends.own.data() + (i + 1) * 4, &end, 4);
    }
    sections_.push_back(std::move(ends));
    const size_t size = bytes.size();
    sections_.push_back(Section{tag + 1, 1, size, nullptr, std::move(bytes)});
}

bool Writer::write(const std::string& path, const std::string& temporary, unsigned mode, const Origin& origin,
                   std::string& error) const {
    if (origin.identity.size() >= kIdentityBytes) {
        error = "identity too long";
        return false;
    }
    if (textsTooLong_) {
        error = "texts of 4 GiB or more";
        return false;
    }
    // Where everything goes.
    std::vector<Entry> entries(sections_.size());
    size_t offset = aligned(sizeof(Header) + entries.size() * sizeof(Entry));
    for (size_t s = 0; s < sections_.size(); ++s) {
        entries[s] = Entry{sections_[s].tag, sections_[s].width, offset, sections_[s].count};
        offset = aligned(offset + sections_[s].width * sections_[s].count);
    }
    const size_t total = offset;

    const auto fail = [&](const char* what, int fd) {
        error = std::string(what) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    // Readers map the file and follow what it holds in place: it is only ever replaced
    // whole, so it is written with no permission to write to it (a copy put over it in
    // place would change what a running reader is reading).
    const unsigned readOnly = mode & 0444;
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          readOnly);
    if (fd < 0) {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // Something else in the temporary file's place (a FIFO) is not written through.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "cannot create " + temporary + ": not a regular file";
        return false;
    }
    // The permissions exactly (not narrowed by the umask).
    if (::fchmod(fd, readOnly) != 0) return fail("cannot set permissions", fd);
    // The space is taken at once, so that a full disk fails here rather than as a fault
    // while the mapping is filled; where the file system cannot reserve it, by writing
    // zeros over the whole length.
    if (const int rc = ::posix_fallocate(fd, 0, off_t(total)); rc != 0) {
        if (rc != EOPNOTSUPP && rc != EINVAL) {
            errno = rc;
            return fail("cannot make room", fd);
        }
        const std::vector<char> zeros(1 << 16, 0);
        for (size_t at = 0; at < total;) {
            const ssize_t put = ::pwrite(fd, zeros.data(), std::min(zeros.size(), total - at), off_t(at));
            if (put <= 0) return fail("cannot make room", fd);
            at += size_t(put);
        }
    }
    void* mapped = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return fail("cannot map", fd);
    auto* base = static_cast<unsigned char*>(mapped);
    std::memset(base, 0, sizeof(Header) + entries.size() * sizeof(Entry));
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof(kMagic));
    header.version = kVersion;
    header.sectionCount = uint32_t(entries.size());
    std::memcpy(header.identity, origin.identity.data(), origin.identity.size());
    header.stamp[0] = origin.stamp[0];
    header.stamp[1] = origin.stamp[1];
    header.stamp[2] = origin.stamp[2];
    header.fileSize = total;
    header.checksum = 0;
    std::memcpy(base, &header, sizeof(header));
    if (!entries.empty()) std::memcpy(base + sizeof(Header), entries.data(), entries.size() * sizeof(Entry));
    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        const void* data = section.data ? section.data : section.own.data();
        const size_t bytes = section.width * section.count;
        if (bytes > 0) std::memcpy(base + entries[s].offset, data, bytes);
    }
    header.checksum = fileChecksum(base, total);
    std::memcpy(base + offsetof(Header, checksum), &header.checksum, sizeof(header.checksum));
    const bool synced = ::msync(base, total, MS_SYNC) == 0;
    ::munmap(base, total);
    if (!synced) return fail("cannot write", fd);
    if (::fsync(fd) != 0) return fail("cannot sync", fd);
    if (::close(fd) != 0) return fail("cannot close", -1);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename", -1);
    // The rename itself lasts once the folder is synced.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

namespace {

// Why a header is not that of a file of this layout, of the given owner, `size` bytes long;
// null when it is. Ends the identity (within its field) for reading.
const char* headerFault(Header& header, const std::string& identity, size_t size) {
    if (std::memcmp(header.magic, kMagic, sizeof(kMagic)) != 0) return "foreign";
    if (header.version != kVersion) return "other version";
    header.identity[kIdentityBytes - 1] = 0;
    if (identity != header.identity) return "another store's";
    if (header.fileSize != size) return "truncated";
    return nullptr;
}

} // namespace

std::shared_ptr<const Mapping> Mapping::open(const std::string& path, const std::string& identity, std::string& why) {
    // Without O_NONBLOCK a FIFO put in the file's place would hold the open until a writer
    // came; only a regular file is taken.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENOENT ? "none" : std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return nullptr;
    }
    if (size_t(info.st_size) < sizeof(Header)) {
        why = "too short";
        return nullptr;
    }
    const auto size = size_t(info.st_size);
    // The header is read on its own first: a file that is not one of ours, or not of the
    // length it names, costs one read rather than reading it whole.
    Header header;
    if (::pread(fd, &header, sizeof(header), 0) != ssize_t(sizeof(header))) {
        why = "too short";
        return nullptr;
    }
    if (const char* fault = headerFault(header, identity, size)) {
        why = fault;
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
        why = std::string("cannot map: ") + std::strerror(errno);
        return nullptr;
    }
    std::shared_ptr<Mapping> mapping(new Mapping());
    mapping->base_ = static_cast<const unsigned char*>(mapped);
    mapping->size_ = size;
    // What the checksum covers is what was mapped, not the header read before it.
    std::memcpy(&header, mapping->base_, sizeof(header));
    if (headerFault(header, identity, size)) {
        why = "changed while opened";
        return nullptr;
    }
    const size_t tableEnd = sizeof(Header) + size_t(header.sectionCount) * sizeof(Entry);
    if (header.sectionCount > size / sizeof(Entry) || tableEnd > size) {
        why = "damaged";
        return nullptr;
    }
    if (fileChecksum(mapping->base_, size) != header.checksum) {
        why = "checksum wrong";
        return nullptr;
    }
    mapping->entries_ = reinterpret_cast<const Entry*>(mapping->base_ + sizeof(Header));
    mapping->sectionCount_ = header.sectionCount;
    for (size_t s = 0; s < mapping->sectionCount_; ++s) {
        const Entry& entry = mapping->entries_[s];
        const uint64_t bytes = uint64_t(entry.width) * entry.count;
        if (entry.width == 0 || entry.offset % kAlign != 0 || entry.offset < tableEnd || entry.offset > size ||
            (entry.count != 0 && bytes / entry.count != entry.width) || bytes > size - entry.offset) {
            why = "damaged";
            return nullptr;
        }
    }
    mapping->origin_.identity = header.identity;
    mapping->origin_.stamp[0] = header.stamp[0];
    mapping->origin_.stamp[1] = header.stamp[1];
    mapping->origin_.stamp[2] = header.stamp[2];
    return mapping;
}

Mapping::~Mapping() {
    if (base_) ::munmap(const_cast<unsigned char*>(base_), size_);
}

std::pair<const void*, size_t> Mapping::find(uint32_t tag, uint32_t width) const {
    for (size_t s = 0; s < sectionCount_; ++s) {
        const Entry& entry = entries_[s];
        if (entry.tag != tag) continue;
        if (entry.width != width) throw Mismatch("section of another width");
        return {base_ + entry.offset, size_t(entry.count)};
    }
    throw Mismatch("section missing");
}

bool Mapping::has(uint32_t tag) const {
    for (size_t s = 0; s < sectionCount_; ++s) {
        if (entries_[s].tag == tag) return true;
    }
    return false;
}

int64_t Mapping::scalar(uint32_t tag) const {
    const auto [data, count] = find(tag, 8);
    if (count != 1) throw Mismatch("not one value");
    int64_t value;
    std::memcpy(&value, data, 8);
    return value;
}

Texts Mapping::texts(uint32_t tag) const {
    KeptArray<uint32_t> ends = array<uint32_t>(tag);
    const auto [bytes, byteCount] = find(tag + 1, 1);
    if (ends.empty() || ends[0] != 0) throw Mismatch("texts without ends");
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
        if (ends[i] > ends[i + 1]) throw Mismatch("texts out of order");
    }
    if (ends.back() > byteCount) throw Mismatch("texts out of bounds");
    return Texts(std::move(ends), static_cast<const char*>(bytes));
}

} // namespace zavri::FlatFile
