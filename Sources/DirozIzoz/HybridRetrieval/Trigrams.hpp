#pragma once

// Internal machinery of the trigram vectors: compact 64-bit trigram keys, a flat
// hash table that is reused from node to node, and the text walk that feeds it.
//
// A key of three Unicode scalars packs them into 21 bits each (the only case for
// ASCII and most other text). Any other key text (a window of three characters of
// which one is made of several scalars, or the whole padded text when it has fewer
// than three characters) is interned and keyed by its number with the top bit set.
// Equal key texts therefore always give equal keys, and different texts different
// keys, within one interner.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zavri::HybridRetrieval::detail {

inline constexpr uint64_t kInternedKeyBit = uint64_t(1) << 63;

inline constexpr uint64_t packTrigram(uint32_t a, uint32_t b, uint32_t c) {
    return (uint64_t(a) << 42) | (uint64_t(b) << 21) | uint64_t(c);
}

// Numbers the key texts that do not pack into 63 bits.
class KeyInterner {
public:
    uint64_t key(std::string_view text);
    // The text of a key (packed or interned) as UTF-8.
    std::string text(uint64_t key) const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint64_t, Hash, std::equal_to<>> ids_;
    std::vector<std::string> texts_;
};

// Open-addressing table key -> weight. clear() costs one step per entry used, so
// one table serves every node of a query.
class TrigramTable {
public:
    TrigramTable();

    void add(uint64_t key, double weight);
    double get(uint64_t key) const;
    void clear();
    size_t size() const { return used_.size(); }
    bool empty() const { return used_.empty(); }
    double sumOfSquares() const;

    template <class F>
    void forEach(F&& f) const {
        for (uint32_t slot : used_) f(slots_[slot].key, slots_[slot].weight);
    }

private:
    struct Slot {
        uint64_t key;
        double weight;
    };
    static constexpr uint64_t kEmpty = ~uint64_t(0);

    size_t home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    void rehash(size_t capacity);

    std::vector<Slot> slots_;
    std::vector<uint32_t> used_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
};

// Scratch space for walking texts; one per query so nothing is allocated per text.
class TrigramBuilder {
public:
    explicit TrigramBuilder(KeyInterner& interner) : interner_(interner) {}

    // Adds the trigram vector of `text` with `weight` into `table` entry by entry.
    void mergeVector(TrigramTable& table, std::string_view text, double weight);

private:
    template <class Emit>
    void forEachKey(std::string_view text, Emit&& emit);

    KeyInterner& interner_;
    std::u32string lowered_;
    std::u32string padded_;
    std::string paddedUTF8_;
    std::vector<char16_t> utf16_;
    std::vector<char16_t> lower16_;
};

// The query side of a cosine: entries and the norm, computed once.
struct QueryVector {
    std::vector<std::pair<uint64_t, double>> entries;
    double norm = 0;
};

QueryVector makeQueryVector(const TrigramTable& table);

// Cosine of the query vector and a node's table (0 when either is empty).
double cosine(const QueryVector& query, const TrigramTable& node);

// Full, locale-independent lower-case mapping of `text`, as scalars (ill-formed
// UTF-8 reads as U+FFFD).
void lowercaseScalars(std::string_view text, std::u32string& out,
                      std::vector<char16_t>& scratchA, std::vector<char16_t>& scratchB);

// Letter, mark or number (general categories L, M, N), or "_".
bool isWordScalar(char32_t c);

void appendUTF8(std::string& out, char32_t c);

} // namespace zavri::HybridRetrieval::detail
