/*
 * Cuts lower-cased words into windows of three characters, sums a weight per window and compares
 * the sums by cosine. TrigramBuilder normalizes a text and feeds a TrigramTable, which in dense
 * mode counts windows of a small ASCII alphabet in an array and hashes the others. A window's key
 * is its three packed scalars, or an id from KeyInterner when it is not three scalars.
 * makeQueryVector freezes a table as the query side, and cosine measures it against a node's
 * table. DenseCosine does this without a table: add runs for each text of a node, then take
 * returns the result and resets.
 */
#include "HybridRetrieval/Trigrams.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval::Detail {

namespace {

constexpr std::array<bool, 128> makeASCIIWordTable() {
    std::array<bool, 128> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[size_t(c)] = true;
    table[size_t('_')] = true;
    return table;
}
constexpr std::array<bool, 128> kASCIIWord = makeASCIIWordTable();

// Upper and lower case differ in the bit 0x20 alone: 'A' 0x41 becomes 'a' 0x61.
inline char asciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : char(c); }

// Packs a key text of exactly three scalars; false for any other text.
bool packThreeScalars(std::string_view text, uint64_t& key) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    int32_t i = 0;
    uint32_t scalars[3];
    int count = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Ill-formed bytes read as U+FFFD, as in lowercaseScalars, so one text cannot get two
        // keys.
        if (c < 0) c = 0xFFFD;
        if (count == 3) return false;
        scalars[count++] = uint32_t(c);
    }
    if (count != 3) return false;
    key = packTrigram(scalars[0], scalars[1], scalars[2]);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

uint64_t KeyInterner::key(std::string_view text) {
    // Ids follow the order in which texts are first seen, so interned keys can be compared only
    // when both sides used the same interner.
    if (auto it = ids_.find(text); it != ids_.end()) return it->second;
    const uint64_t id = kInternedKeyBit | uint64_t(texts_.size());
    texts_.emplace_back(text);
    ids_.emplace(std::string(text), id);
    return id;
}

std::string KeyInterner::text(uint64_t key) const {
    if (key & kInternedKeyBit) {
        const uint64_t index = key & ~kInternedKeyBit;
        // An id this interner never gave out reads as empty text instead of running past the list.
        return index < texts_.size() ? texts_[size_t(index)] : std::string();
    }
    std::string out;
    // Undoes the packing: 21 bits per scalar, the first one highest, 63 bits in all.
    appendUTF8(out, char32_t((key >> 42) & 0x1FFFFF));
    appendUTF8(out, char32_t((key >> 21) & 0x1FFFFF));
    appendUTF8(out, char32_t(key & 0x1FFFFF));
    return out;
}

// ---------------------------------------------------------------------------

namespace {

constexpr std::array<uint8_t, 128> makeAlphabet() {
    std::array<uint8_t, 128> table{};
    for (auto& entry : table) entry = TrigramTable::kNotInAlphabet;
    // Indexes run from 0 for the space through 1 to 26 for letters and 27 to 36 for digits up to
    // 37. Capitals have none, so a text must be lower-cased before its characters are looked up
    // here.
    table[size_t(' ')] = 0;
    for (int c = 'a'; c <= 'z'; ++c) table[size_t(c)] = uint8_t(1 + c - 'a');
    for (int c = '0'; c <= '9'; ++c) table[size_t(c)] = uint8_t(27 + c - '0');
    table[size_t('_')] = 37;
    return table;
}
constexpr std::array<uint8_t, 128> kAlphabetIndex = makeAlphabet();

constexpr std::array<char, TrigramTable::kAlphabet> makeAlphabetCharacters() {
    std::array<char, TrigramTable::kAlphabet> characters{};
    for (int c = 0; c < 128; ++c) {
        if (kAlphabetIndex[size_t(c)] != TrigramTable::kNotInAlphabet) characters[kAlphabetIndex[size_t(c)]] = char(c);
    }
    return characters;
}
constexpr std::array<char, TrigramTable::kAlphabet> kAlphabetCharacters = makeAlphabetCharacters();

// Per byte of ASCII text: the alphabet index of its lower-case form for word
// characters, kNotInAlphabet for separators.
constexpr std::array<uint8_t, 256> makeASCIICodes() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[size_t(c)] = TrigramTable::kNotInAlphabet;
        // The space has index 0 in the alphabet but is left out here: in raw text it is a
        // separator to be collapsed, not a character to be pushed as it comes.
        if (c < 128 && c != ' ') {
            const int lower = (c >= 'A' && c <= 'Z') ? (c | 0x20) : c;
            table[size_t(c)] = kAlphabetIndex[size_t(lower)];
        }
    }
    return table;
}
constexpr std::array<uint8_t, 256> kASCIICodes = makeASCIICodes();

// The same with a separator as 0x80: the value a separator adds (a space) is the low bits.
constexpr std::array<uint8_t, 256> makeASCIIEntries() {
    std::array<uint8_t, 256> table{};
    for (size_t c = 0; c < 256; ++c) table[c] = kASCIICodes[c] == TrigramTable::kNotInAlphabet ? 0x80 : kASCIICodes[c];
    return table;
}
constexpr std::array<uint8_t, 256> kASCIIEntries = makeASCIIEntries();

// Calls `emit` with the dense index of every trigram of ASCII text. Every byte is
// one character once line breaks have become spaces, so the window rolls over
// bytes. The padded text is the leading space, the collapsed words and the
// trailing space.
template <class Emit>
inline void forEachASCIITrigram(std::string_view text, Emit&& emit) {
    constexpr uint32_t kSpace = 0;
    constexpr uint32_t kN = TrigramTable::kAlphabet;
    uint32_t first = kSpace; // the two characters before the current one
    uint32_t second = kSpace;
    // The leading space is already counted, so the first window comes out at the second push.
    // "A-b" pushes a, space, b, space and emits " a ", "a b" and " b ".
    size_t count = 1;
    // Starting at a break makes leading separators vanish into the padding space.
    bool atBreak = true;
    auto push = [&](uint32_t code) {
        if (++count >= 3) emit((first * kN + second) * kN + code);
        first = second;
        second = code;
    };
    for (unsigned char c : text) {
        const uint8_t code = kASCIICodes[c];
        if (code != TrigramTable::kNotInAlphabet) {
            push(code);
            atBreak = false;
        } else if (!atBreak) {
            push(kSpace);
            atBreak = true;
        }
    }
    // Text that ends in a separator has pushed its trailing space already, and text of separators
    // alone has pushed nothing and emits nothing.
    if (!atBreak) push(kSpace);
}

} // namespace

uint8_t TrigramTable::alphabetIndex(char32_t c) { return c < 128 ? kAlphabetIndex[size_t(c)] : kNotInAlphabet; }

bool TrigramTable::denseIndex(uint64_t key, uint32_t& index) {
    // The low bits of an interned key are a position in the interner's list, not scalars, so they
    // must not be decoded.
    if (key & kInternedKeyBit) return false;
    const uint8_t a = alphabetIndex(char32_t((key >> 42) & 0x1FFFFF));
    const uint8_t b = alphabetIndex(char32_t((key >> 21) & 0x1FFFFF));
    const uint8_t c = alphabetIndex(char32_t(key & 0x1FFFFF));
    if (a == kNotInAlphabet || b == kNotInAlphabet || c == kNotInAlphabet) return false;
    // The three characters are digits of a number in base kAlphabet, the first one most
    // significant. denseKey takes them apart again by remainder and division.
    index = (uint32_t(a) * kAlphabet + b) * kAlphabet + c;
    return true;
}

uint64_t TrigramTable::denseKey(uint32_t index) {
    const char c = kAlphabetCharacters[index % kAlphabet];
    const char b = kAlphabetCharacters[(index / kAlphabet) % kAlphabet];
    const char a = kAlphabetCharacters[index / (kAlphabet * kAlphabet)];
    return packTrigram(uint32_t(a), uint32_t(b), uint32_t(c));
}

TrigramTable::TrigramTable(bool dense) {
    rehash(256);
    if (dense) {
        // The parentheses zero the counts. A fresh table needs that, since adding builds on the
        // value found there.
        dense_.reset(new DenseCount[kDenseSize]());
        denseTouched_.resize(8192);
    }
}

void TrigramTable::rehash(size_t capacity) {
    std::vector<Slot> old;
    old.swap(slots_);
    std::vector<uint32_t> oldUsed;
    oldUsed.swap(used_);

    slots_.assign(capacity, Slot{kEmpty, 0.0});
    // Masking replaces a remainder when a probe wraps, so the capacity must be a power of two.
    // shift_ ends at 64 less the capacity's base-2 logarithm: 56 for 256 slots.
    mask_ = capacity - 1;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    used_.reserve(capacity / 2);
    // Entries move in the order they were first added and used_ is rebuilt in that order. Summing
    // over used_ therefore adds in the same order however often the table has grown.
    for (uint32_t index : oldUsed) {
        const Slot& slot = old[index];
        // The keys are known to differ, so the search is for a free slot only.
        size_t i = home(slot.key);
        while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
        slots_[i] = slot;
        used_.push_back(uint32_t(i));
    }
}

void TrigramTable::add(uint64_t key, double weight) {
    uint32_t index;
    // In a dense table an alphabet window lives in the counts and nowhere else; get makes the same
    // choice, so the two must change together.
    if (dense_ && denseIndex(key, index)) {
        reserveDense(1);
        addDense(index, denseUnits(weight));
    } else {
        addHashed(key, weight);
    }
}

void TrigramTable::addHashed(uint64_t key, double weight) {
    size_t i = home(key);
    for (;;) {
        Slot& slot = slots_[i];
        if (slot.key == key) {
            slot.weight += weight;
            return;
        }
        // Entries are never removed singly, so an empty slot proves that the key is absent.
        if (slot.key == kEmpty) break;
        i = (i + 1) & mask_;
    }
    // Growing at half full keeps free slots for the probes to stop at: with 256 slots, the 129th
    // key doubles the table. The slot found before is void after that and is searched again.
    if ((used_.size() + 1) * 2 > slots_.size()) {
        rehash(slots_.size() * 2);
        i = home(key);
        while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
    }
    // A missing entry starts at 0.
    slots_[i] = Slot{key, 0.0 + weight};
    used_.push_back(uint32_t(i));
}

double TrigramTable::get(uint64_t key) const {
    uint32_t index;
    if (dense_ && denseIndex(key, index)) return getDense(index);
    return getHashed(key);
}

double TrigramTable::getHashed(uint64_t key) const {
    size_t i = home(key);
    for (;;) {
        const Slot& slot = slots_[i];
        if (slot.key == key) return slot.weight;
        if (slot.key == kEmpty) return 0.0;
        i = (i + 1) & mask_;
    }
}

void TrigramTable::clear() {
    if (used_.size() * 4 > slots_.size()) {
        std::fill(slots_.begin(), slots_.end(), Slot{kEmpty, 0.0});
    } else {
        // Resetting the key is enough, since a new entry overwrites the whole slot, stale weight
        // included. Above a quarter full, wiping the array replaces this walk over scattered
        // slots.
        for (uint32_t index : used_) slots_[index].key = kEmpty;
    }
    used_.clear();
    // The same trade for the counts. A table that is not dense has a count of 0 here and touches
    // no array.
    if (denseCount_ > kDenseSize / 32) {
        std::fill(dense_.get(), dense_.get() + kDenseSize, DenseCount(0));
    } else {
        for (size_t i = 0; i < denseCount_; ++i) dense_[denseTouched_[i]] = 0;
    }
    denseCount_ = 0;
    denseSquares_ = 0;
}

std::vector<uint32_t> TrigramTable::denseEntries() const {
    std::vector<uint32_t> entries(denseTouched_.begin(), denseTouched_.begin() + std::ptrdiff_t(denseCount_));
    // Sorting and dropping repeats gives each touched index once, ascending, whatever the order of
    // the adds.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

double TrigramTable::sumOfSquares() const {
    // Counts of half units: the sum is exact, as a sum of squared weights would be.
    double sum = double(denseSquares_) * 0.25;
    for (uint32_t index : used_) sum += slots_[index].weight * slots_[index].weight;
    return sum;
}

// ---------------------------------------------------------------------------

bool isWordScalar(char32_t c) {
    if (c < 0x80) return kASCIIWord[size_t(c)];
    // Marks count as word scalars, so a combining accent stays within its word instead of
    // splitting it.
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

void appendUTF8(std::string& out, char32_t c) {
    // The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3 A9.
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

void lowercaseScalars(std::string_view text, std::u32string& out) {
    out.clear();
    if (!Text::lowercasesScalarByScalar(text)) {
        // Mapped whole, for the final form of capital sigma; rare enough that the text
        // may go through UTF-8 once more.
        const std::string lowered = Text::lowercased(text);
        const auto* s = reinterpret_cast<const uint8_t*>(lowered.data());
        const auto length = int32_t(lowered.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(s, i, length, c);
            out.push_back(char32_t(c < 0 ? 0xFFFD : c));
        }
        return;
    }
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        // A byte below 0x80 is a whole character in UTF-8, so it can skip the decoder. Other
        // scalars may lower-case to several, so out can hold more scalars than the text.
        if (s[i] < 0x80) {
            out.push_back(char32_t(asciiLower(s[i])));
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        Text::appendLowercaseScalar(char32_t(c < 0 ? 0xFFFD : c), out);
    }
}

// ---------------------------------------------------------------------------

// Whether every non-ASCII scalar of `text`, lower-cased, is a separator (dashes,
// quotes, symbols, non-breaking spaces...). Such text normalizes exactly like
// ASCII text whose non-ASCII bytes are separators.
bool TrigramBuilder::nonASCIIOnlySeparates(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = int32_t(text.size());
    // Holds the one to three scalars of one mapping: never allocates.
    std::u32string lower;
    for (int32_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) continue; // ill-formed: reads as U+FFFD, a separator
        // Its lower-case form decides (a capital sigma is a letter, so text that needs
        // the final form never comes here).
        lower.clear();
        Text::appendLowercaseScalar(char32_t(c), lower);
        for (char32_t l : lower)
            if (isWordScalar(l)) return false;
    }
    return true;
}

void TrigramBuilder::mergeVector(TrigramTable& table, std::string_view text, double weight, bool ascii) {
    // A caller passing ascii as true vouches for the text, as a non-ASCII letter would then be
    // read as separators. A dash of three bytes folds into one space, so it parts two words just
    // as a hyphen does.
    if (ascii || nonASCIIOnlySeparates(text)) {
        if (table.isDense()) {
            // A text of n bytes pads to at most n + 2 characters and so gives at most n windows;
            // the room is made once, ahead of the loop.
            table.reserveDense(text.size() + 2);
            const unsigned units = TrigramTable::denseUnits(weight);
            forEachASCIITrigram(text, [&](uint32_t index) { table.addDense(index, units); });
        } else {
            // denseKey yields the packed form that the Unicode route below builds, so a window met
            // by either route lands in one entry.
            forEachASCIITrigram(text, [&](uint32_t index) { table.addHashed(TrigramTable::denseKey(index), weight); });
        }
        return;
    }

    // The scratch buffers are members reused from call to call, so one builder cannot serve two
    // threads at once. The table is not cleared: texts add up, each padded on its own, so no
    // window spans two of them.
    lowercaseScalars(text, lowered_);
    padded_.clear();
    padded_.push_back(U' ');
    bool atBreak = true;
    for (char32_t c : lowered_) {
        if (isWordScalar(c)) {
            padded_.push_back(c);
            atBreak = false;
        } else if (!atBreak) {
            padded_.push_back(U' ');
            atBreak = true;
        }
    }
    if (!atBreak) padded_.push_back(U' ');
    if (padded_.size() == 1) return; // nothing but separators

    // Between two scalars of grapheme-break class Other there is always a character
    // boundary; only text with other classes (marks, joiners, Hangul jamo...) needs
    // the full segmentation.
    bool simple = true;
    for (char32_t c : padded_) {
        // What is ASCII here is a space or a word character, all of class Other, so those need no
        // lookup.
        if (c >= 0x80 && u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER) {
            simple = false;
            break;
        }
    }
    if (simple) {
        for (size_t i = 0; i + 3 <= padded_.size(); ++i) {
            table.add(packTrigram(uint32_t(padded_[i]), uint32_t(padded_[i + 1]), uint32_t(padded_[i + 2])), weight);
        }
        return;
    }

    paddedUTF8_.clear();
    for (char32_t c : padded_) appendUTF8(paddedUTF8_, c);
    const std::vector<size_t> bounds = Text::characterBoundaries(paddedUTF8_);
    // The boundaries include both ends, hence one more than there are characters.
    const size_t characters = bounds.size() - 1;
    // A mark right after the leading space joins it, so space, mark, space is only two characters.
    // The whole padded text then serves as its single key.
    if (characters < 3) {
        table.add(interner_.key(paddedUTF8_), weight);
        return;
    }
    const std::string_view padded(paddedUTF8_);
    for (size_t i = 0; i + 3 <= characters; ++i) {
        const std::string_view window = padded.substr(bounds[i], bounds[i + 3] - bounds[i]);
        uint64_t key;
        // Three characters of one scalar each get the packed key that the simple route gives them,
        // so they match across texts. A window holding a letter with a combining mark has more
        // scalars and is interned.
        if (!packThreeScalars(window, key)) key = interner_.key(window);
        table.add(key, weight);
    }
}

// ---------------------------------------------------------------------------

QueryVector makeQueryVector(const TrigramTable& table) {
    QueryVector vector;
    // Weights are copied out, so the table can be cleared and refilled while the query vector
    // stays in use.
    table.forEachDense([&](uint32_t index, double weight) { vector.dense.emplace_back(index, weight); });
    table.forEachHashed([&](uint64_t key, double weight) { vector.hashed.emplace_back(key, weight); });
    vector.norm = std::sqrt(table.sumOfSquares());
    return vector;
}

double cosine(const QueryVector& query, const TrigramTable& node) {
    if (query.empty() || node.empty()) return 0;
    // Weights of both sides are multiples of 0.5, so the sums are exact and do not
    // depend on which side is walked.
    double dot = 0;
    if (node.isDense()) {
        for (const auto& [index, weight] : query.dense) dot += weight * node.getDense(index);
    } else {
        // A table that is not dense keeps alphabet windows under their packed keys, so the index
        // is turned back into one.
        for (const auto& [index, weight] : query.dense) dot += weight * node.get(TrigramTable::denseKey(index));
    }
    if (!query.hashed.empty()) {
        for (const auto& [key, weight] : query.hashed) dot += weight * node.get(key);
    }
    if (!(dot > 0)) return 0;
    const double norms = query.norm * std::sqrt(node.sumOfSquares());
    if (!(norms > 0)) return 0;
    // Rounding in the square roots can lift the quotient of equal vectors slightly above 1.
    return std::min(dot / norms, 1.0);
}

size_t asciiTrigramIndexes(std::string_view text, uint8_t* characters, uint16_t* out) {
    // forEachASCIITrigram in two passes without branches, which text mispredicts at
    // every word. The first writes the padded text's characters as alphabet indexes
    // (every byte writes its character and counts it when it is pushed: a word
    // character, or the space after a word); the second reads each window of three.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // The caller provides room for text.size() + 2 characters, both padding spaces included, and
    // for text.size() indexes.
    size_t length = 1;
    characters[0] = 0; // the leading space
    uint32_t atBreak = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t entry = kASCIIEntries[bytes[i]];
        const uint32_t separator = entry >> 7;
        characters[length] = uint8_t(entry & 0x7F);
        // A separator after a break leaves length where it is, so the next byte overwrites it. In
        // "A- b" the second separator is written at position 3 and then replaced by b, which
        // leaves the five characters of " a b ".
        length += 1 ^ (separator & atBreak);
        atBreak = separator;
    }
    if (!atBreak) characters[length++] = 0;
    // This also keeps length - 2 from wrapping around below.
    if (length < 3) return 0; // nothing but separators
    constexpr uint32_t kN = TrigramTable::kAlphabet;
    // The indexes are stored in 16 bits, so kAlphabet cubed must not exceed 65536: 40 characters
    // would fit, 41 would not.
    const size_t count = length - 2;
    for (size_t k = 0; k < count; ++k)
        out[k] = uint16_t((uint32_t(characters[k]) * kN + characters[k + 1]) * kN + characters[k + 2]);
    return count;
}

DenseCosine::DenseCosine(const QueryVector& query) : query_(query), counts_(new uint16_t[TrigramTable::kDenseSize]()) {
    queryEntries_ = query.dense;
    for (const auto& [key, weight] : query.hashed) {
        uint32_t index;
        // A query from a table that is not dense has its alphabet windows among the hashed ones;
        // they are moved over to indexes. Other keys cannot occur in the texts add reads and are
        // left out of the product, though the query's norm still includes them.
        if (TrigramTable::denseIndex(key, index)) queryEntries_.emplace_back(index, weight);
    }
}

void DenseCosine::add(std::string_view text, unsigned units) {
    // Growing comes before begin is taken, because a resize may move the storage. The extra 1024
    // spares a resize for each short text.
    if (indexes_.size() < used_ + text.size() + 1) indexes_.resize(used_ + text.size() + 1024);
    if (characters_.size() < text.size() + 2) characters_.resize(text.size() + 1024);
    uint16_t* const begin = indexes_.data() + used_;
    const size_t added = asciiTrigramIndexes(text, characters_.data(), begin);
    uint64_t squares = 0;
    for (size_t k = 0; k < added; ++k) {
        uint16_t& value = counts_[begin[k]];
        const unsigned old = value;
        // The growth of the square, (old + units)² - old², without recomputing the sum: from 2 to
        // 4 it is (4 + 2) * 2 = 12, which is 16 - 4.
        squares += uint64_t(2 * old + units) * units;
        value = uint16_t(old + units);
    }
    squares_ += squares;
    used_ += added;
}

double DenseCosine::take() {
    double dot = 0;
    for (const auto& [index, weight] : queryEntries_) dot += weight * (double(counts_[index]) * 0.5);
    // The counts go back to zero before any return below, or the next node would start with this
    // one's windows. An index listed twice is merely zeroed twice.
    for (size_t k = 0; k < used_; ++k) counts_[indexes_[k]] = 0;
    // Both values are read before the reset that follows, as the result still depends on them.
    const bool empty = used_ == 0;
    const double squares = double(squares_) * 0.25;
    used_ = 0;
    squares_ = 0;
    if (query_.empty() || empty || !(dot > 0)) return 0;
    const double norms = query_.norm * std::sqrt(squares);
    if (!(norms > 0)) return 0;
    return std::min(dot / norms, 1.0);
}

} // namespace zavri::HybridRetrieval::Detail
