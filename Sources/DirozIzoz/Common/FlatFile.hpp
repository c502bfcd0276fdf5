#pragma once

// A file of flat arrays, written once and then only mapped read-only and read in place:
// a header (magic, format version, an identity and a stamp of what it was made from, its
// size, a checksum), a table of sections, and the sections themselves, each a fixed-width
// little-endian array aligned to 64 bytes, found by a tag. Nothing in it is a pointer:
// a section is an offset and a count, and arrays refer to each other by index.
//
// A file is trusted only whole: the right magic, version, identity and size, every
// section inside the file and a matching checksum. The checksum is not SHA-256: a hash
// of the whole file costs a process its first query (tens of milliseconds on a large
// store), while the file only needs to be told apart from a truncated, torn or damaged
// one; its own writers are the only ones to trust. A 64-bit hash of four lanes reads it
// at memory speed, by chunks shared among a few threads (FlatFile.cpp).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Common/KeptArray.hpp"

namespace zavri::FlatFile {

// What the file was made from: its owner's identity (at most 47 bytes) and stamp.
struct Origin {
    std::string identity;
    int64_t stamp[3] = {0, 0, 0};
};

// A section missing or of another width: the file is not the one expected.
struct Mismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

uint64_t checksum(const unsigned char* data, size_t size);
// The checksum a file's header holds: of the whole file (`size` bytes at `file`, at least a
// header's), its own field read as zero.
uint64_t fileChecksum(const unsigned char* file, size_t size);

// Texts as a file holds them: their ends and their bytes, viewed in place (the mapping
// kept alive by the view).
class Texts {
public:
    Texts() = default;
    Texts(KeptArray<uint32_t> ends, const char* bytes) : ends_(std::move(ends)), bytes_(bytes) {}
    size_t size() const { return ends_.empty() ? 0 : ends_.size() - 1; }
    std::string_view operator[](size_t i) const {
        return std::string_view(bytes_ + ends_[i], size_t(ends_[i + 1] - ends_[i]));
    }

private:
    KeptArray<uint32_t> ends_;
    const char* bytes_ = nullptr;
};

class Writer {
public:
    template <class T>
    void add(uint32_t tag, const T* data, size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        sections_.push_back(Section{tag, uint32_t(sizeof(T)), count, data, {}});
    }
    template <class T>
    void add(uint32_t tag, const std::vector<T>& array) {
        add(tag, array.data(), array.size());
    }
    template <class T>
    void add(uint32_t tag, const KeptArray<T>& array) {
        add(tag, array.data(), array.size());
    }
    // An array the writer keeps itself (made for the file only).
    template <class T>
    void addOwn(uint32_t tag, const std::vector<T>& array) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::vector<unsigned char> bytes(array.size() * sizeof(T));
        if (!bytes.empty()) std::memcpy(bytes.data(), array.data(), bytes.size());
        sections_.push_back(Section{tag, uint32_t(sizeof(T)), array.size(), nullptr, std::move(bytes)});
    }
    // A value of its own (copied now).
    void addScalar(uint32_t tag, int64_t value);
    // Texts as two sections: their ends (`tag`, four bytes each: the bytes of one list of
    // texts stay below 4 GiB, or the file is not written) and their bytes (`tag` + 1).
    void addTexts(uint32_t tag, size_t count, const std::function<std::string_view(size_t)>& text);

    // Writes the file at `path`: to a temporary file beside it (`temporary`), with the
    // permissions `mode`, synced, then renamed over `path`. False with `error` set when
    // anything fails (the temporary file is removed).
    bool write(const std::string& path, const std::string& temporary, unsigned mode, const Origin& origin,
               std::string& error) const;

private:
    struct Section {
        uint32_t tag;
        uint32_t width;
        size_t count;
        const void* data;
        std::vector<unsigned char> own; // copied data, when `data` is null
    };
    std::vector<Section> sections_;
    bool textsTooLong_ = false;
};

// A trusted file, mapped read-only. It is opened without waiting (something other than a
// regular file in its place is refused), its header and size looked at before the rest is
// read, and then checked whole; what its sections hold is for their readers to check
// against what they index before following it.
class Mapping : public std::enable_shared_from_this<Mapping> {
public:
    // None when the file is missing or not trusted (`why` says which).
    static std::shared_ptr<const Mapping> open(const std::string& path, const std::string& identity, std::string& why);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const Origin& origin() const { return origin_; }
    size_t size() const { return size_; }

    template <class T>
    KeptArray<T> array(uint32_t tag) const {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto [data, count] = find(tag, sizeof(T));
        return KeptArray<T>::view(static_cast<const T*>(data), count, shared_from_this());
    }
    int64_t scalar(uint32_t tag) const;
    // The texts of addTexts, viewed in the mapping (every end checked to lie in order
    // within the bytes).
    Texts texts(uint32_t tag) const;
    bool has(uint32_t tag) const;

private:
    Mapping() = default;
    std::pair<const void*, size_t> find(uint32_t tag, uint32_t width) const;

    const unsigned char* base_ = nullptr;
    size_t size_ = 0;
    Origin origin_;
    struct Entry {
        uint32_t tag;
        uint32_t width;
        uint64_t offset;
        uint64_t count;
    };
    const Entry* entries_ = nullptr;
    size_t sectionCount_ = 0;
};

} // namespace zavri::FlatFile
