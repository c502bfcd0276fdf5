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
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval::Detail {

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
    // The texts numbered so far, by number; numbering them in this order again gives
    // the same keys.
    const std::vector<std::string>& texts() const { return texts_; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint64_t, Hash, std::equal_to<>> ids_;
    std::vector<std::string> texts_;
};

// Sparse vector key -> weight, cleared in one step per entry used so that one
// table serves every node of a query. All keys live in an open-addressing hash
// table, except in a dense table, where trigrams made only of the 38 characters of
// normalized ASCII text (space, a-z, 0-9, "_") live in a directly indexed array of
// 16-bit counts of half units: a dense table takes weights of 0.5 to 32 in steps
// of 0.5, as long as no entry grows beyond kMaxDenseUnits (the caller bounds the
// units it adds; an entry of 0 is an unused one). The small array stays in cache.
class TrigramTable {
public:
    static constexpr uint32_t kAlphabet = 38;
    static constexpr uint32_t kDenseSize = kAlphabet * kAlphabet * kAlphabet;
    static constexpr uint8_t kNotInAlphabet = 0xFF;
    using DenseCount = uint16_t;
    static constexpr uint64_t kMaxDenseUnits = 0xFFFF;

    // Half units of a weight usable in a dense table, else 0.
    static unsigned denseUnits(double weight) {
        const double units = weight * 2;
        return (units >= 1 && units <= 64 && units == double(unsigned(units))) ? unsigned(units) : 0;
    }

    // Index in the alphabet of an ASCII character of normalized text, else
    // kNotInAlphabet.
    static uint8_t alphabetIndex(char32_t c);
    // The dense index of a packed key, when its three scalars are in the alphabet.
    static bool denseIndex(uint64_t key, uint32_t& index);
    // The packed key of a dense index.
    static uint64_t denseKey(uint32_t index);

    explicit TrigramTable(bool dense);

    bool isDense() const { return bool(dense_); }

    // Room for `count` more dense entries; needed before addDense.
    void reserveDense(size_t count) {
        if (denseTouched_.size() < denseCount_ + count) denseTouched_.resize(denseCount_ + count + 1024);
    }
    // Every addition is listed, repeats included, so that no step waits for the
    // value read by the one before it.
    void addDense(uint32_t index, unsigned units) {
        DenseCount& value = dense_[index];
        const unsigned old = value;
        denseTouched_[denseCount_++] = index;
        denseSquares_ += uint64_t(2 * old + units) * units;
        value = DenseCount(old + units);
    }
    void add(uint64_t key, double weight);
    void addHashed(uint64_t key, double weight);

    double get(uint64_t key) const;
    double getDense(uint32_t index) const { return double(dense_[index]) * 0.5; }
    void clear();
    size_t size() const { return used_.size() + denseEntries().size(); }
    bool empty() const { return used_.empty() && denseCount_ == 0; }
    double sumOfSquares() const;

    // Every entry as (packed or interned key, weight).
    template <class F>
    void forEach(F&& f) const {
        forEachDense([&](uint32_t index, double weight) { f(denseKey(index), weight); });
        forEachHashed(f);
    }
    template <class F>
    void forEachDense(F&& f) const {
        for (uint32_t index : denseEntries()) f(index, double(dense_[index]) * 0.5);
    }
    // Every dense entry once, in no particular order, leaving the dense part empty
    // (cheaper than forEachDense for a table about to be cleared: nothing is sorted).
    // Call clear() afterwards.
    template <class F>
    void drainDense(F&& f) {
        for (size_t i = 0; i < denseCount_; ++i) {
            DenseCount& value = dense_[denseTouched_[i]];
            if (value == 0) continue;
            f(denseTouched_[i], double(value) * 0.5);
            value = 0;
        }
    }
    template <class F>
    void forEachHashed(F&& f) const {
        for (uint32_t slot : used_) f(slots_[slot].key, slots_[slot].weight);
    }

private:
    struct Slot {
        uint64_t key;
        double weight;
    };
    static constexpr uint64_t kEmpty = ~uint64_t(0);

    size_t home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    double getHashed(uint64_t key) const;
    void rehash(size_t capacity);

    std::vector<Slot> slots_;
    std::vector<uint32_t> used_;
    size_t mask_ = 0;
    unsigned shift_ = 64;

    std::unique_ptr<DenseCount[]> dense_;
    // The distinct dense indexes in use, in ascending order.
    std::vector<uint32_t> denseEntries() const;

    std::vector<uint32_t> denseTouched_;
    size_t denseCount_ = 0;     // additions listed in denseTouched_
    uint64_t denseSquares_ = 0; // sum of squared counts, in half units squared
};

// Whether every byte is ASCII.
using Text::isASCII;

// Scratch space for walking texts; one per query so nothing is allocated per text.
class TrigramBuilder {
public:
    explicit TrigramBuilder(KeyInterner& interner) : interner_(interner) {}

    // Adds the trigram vector of `text` with `weight` into `table` entry by entry.
    void mergeVector(TrigramTable& table, std::string_view text, double weight) {
        mergeVector(table, text, weight, isASCII(text));
    }
    // The same, for a text already known to be ASCII or not.
    void mergeVector(TrigramTable& table, std::string_view text, double weight, bool ascii);

    // Whether every non-ASCII scalar of `text`, lower-cased, is a separator: such text
    // normalizes like ASCII text whose non-ASCII bytes are separators.
    static bool nonASCIIOnlySeparates(std::string_view text);

private:
    KeyInterner& interner_;
    std::u32string lowered_;
    std::u32string padded_;
    std::string paddedUTF8_;
};

// The query side of a cosine: entries and the norm, computed once.
struct QueryVector {
    std::vector<std::pair<uint32_t, double>> dense;
    std::vector<std::pair<uint64_t, double>> hashed;
    double norm = 0;
    bool empty() const { return dense.empty() && hashed.empty(); }
};

QueryVector makeQueryVector(const TrigramTable& table);

// Cosine of the query vector and a node's table (0 when either is empty).
double cosine(const QueryVector& query, const TrigramTable& node);

// The dense index of every trigram of text that normalizes like ASCII text (ASCII, or
// with nothing but separators beyond it), in the order of the text, written to `out`,
// which has room for text.size() of them; `characters` is scratch space for
// text.size() + 2 bytes. Returns how many were written.
size_t asciiTrigramIndexes(std::string_view text, uint8_t* characters, uint16_t* out);

// cosine() of one query with one node after another, for nodes whose texts all
// normalize like ASCII text and add at most TrigramTable::kMaxDenseUnits to any entry,
// without building their tables: each text's trigram indexes go to a flat buffer in one
// pass and are counted, the sum of squares grows with the counts, and only the query's
// entries are read back. Every weight is a whole number of half units, so the numbers
// are cosine()'s exactly.
class DenseCosine {
public:
    explicit DenseCosine(const QueryVector& query);

    // Adds `text` with a weight of `units` half units to the current node.
    void add(std::string_view text, unsigned units);
    // The cosine of the current node, after which the next one starts empty.
    double take();

private:
    const QueryVector& query_;
    std::vector<std::pair<uint32_t, double>> queryEntries_; // the query's entries that nodes can hold
    std::unique_ptr<uint16_t[]> counts_;                    // half units by dense index
    std::vector<uint16_t> indexes_;                         // the current node's trigrams
    std::vector<uint8_t> characters_;                       // scratch space of asciiTrigramIndexes
    size_t used_ = 0;
    uint64_t squares_ = 0; // sum of squared counts
};

// Text::tokenEstimate, for a text already known to be ASCII or not.
inline int64_t tokenEstimate(std::string_view text, bool ascii) {
    return ascii ? Text::asciiTokenEstimate(text) : Text::tokenEstimate(text);
}
inline int64_t tokenEstimate(std::string_view text) { return Text::tokenEstimate(text); }

// Text::lowercased(text) as scalars (ill-formed UTF-8 reads as U+FFFD), mapped scalar
// by scalar where the text allows, ASCII without asking ICU.
void lowercaseScalars(std::string_view text, std::u32string& out);

// Letter, mark or number (general categories L, M, N), or "_".
bool isWordScalar(char32_t c);

void appendUTF8(std::string& out, char32_t c);

} // namespace zavri::HybridRetrieval::Detail
