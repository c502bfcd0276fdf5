#include "HybridRetrieval/DescendingOrder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zavri::HybridRetrieval::Detail {

namespace {

// Below this many items a comparison sort costs less than the radix passes.
constexpr size_t kRadixFrom = 256;
// The radix passes order the items by 32 bits of their keys, those from the highest bit
// in which any two keys differ down: three passes where the whole key would take six.
// Items whose 32 bits are equal are then put in order by their whole keys, which is
// seldom needed but for equal scores (already in order).
constexpr unsigned kPrefixBits = 32;
constexpr unsigned kDigitBits = 11;
constexpr uint32_t kDigitMask = (uint32_t(1) << kDigitBits) - 1;
constexpr unsigned kPasses = (kPrefixBits + kDigitBits - 1) / kDigitBits;

// A key whose ascending unsigned order is the descending order of the scores: the
// bits of a double put in ascending order (negative values flipped whole, others
// with the sign bit set), then complemented. Both zeros give one key; every value
// that is not a number gives the largest key.
uint64_t descendingKey(double score) {
    if (std::isnan(score)) return ~uint64_t(0);
    if (score == 0) score = 0; // -0 sorts with +0
    uint64_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    constexpr uint64_t kSign = uint64_t(1) << 63;
    const uint64_t ascending = (bits & kSign) ? ~bits : (bits | kSign);
    return ~ascending;
}

bool before(const ScoredPosition& a, const ScoredPosition& b) {
    const bool aNaN = std::isnan(a.score);
    const bool bNaN = std::isnan(b.score);
    if (aNaN != bNaN) return bNaN;
    if (!aNaN) {
        if (a.score > b.score) return true;
        if (b.score > a.score) return false;
    }
    return a.position < b.position;
}

// The items 0 .. n - 1 ordered by their keys ascending, items of equal keys by index:
// their indexes in that order. Least significant digit first; each pass is stable, so
// items of equal prefixes stay in index order.
std::vector<uint32_t> orderByKeys(const std::vector<uint64_t>& keys) {
    const size_t n = keys.size();
    uint64_t differing = 0;
    for (size_t i = 0; i < n; ++i) differing |= keys[i] ^ keys[0];
    // The 32 bits that decide: the highest bit that differs and the 31 below it.
    const unsigned top = differing == 0 ? 0 : 63 - unsigned(__builtin_clzll(differing));
    const unsigned shift = top < kPrefixBits ? 0 : top + 1 - kPrefixBits;
    struct Keyed {
        uint32_t prefix;
        uint32_t index;
    };
    std::vector<Keyed> keyed(n);
    std::vector<Keyed> buffer(n);
    // Every pass's counts in one read of the keys.
    std::array<std::array<uint32_t, kDigitMask + 1>, kPasses> count{};
    uint32_t prefixDiffering = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto prefix = uint32_t(keys[i] >> shift);
        keyed[i] = {prefix, uint32_t(i)};
        prefixDiffering |= prefix ^ keyed[0].prefix;
        for (unsigned pass = 0; pass < kPasses; ++pass) ++count[pass][(prefix >> (pass * kDigitBits)) & kDigitMask];
    }
    for (unsigned pass = 0; pass < kPasses; ++pass) {
        const unsigned digitShift = pass * kDigitBits;
        if (((prefixDiffering >> digitShift) & kDigitMask) == 0) continue; // every item has the same digit here
        uint32_t total = 0;
        for (uint32_t& c : count[pass]) {
            const uint32_t here = c;
            c = total;
            total += here;
        }
        for (const Keyed& k : keyed) buffer[count[pass][(k.prefix >> digitShift) & kDigitMask]++] = k;
        keyed.swap(buffer);
    }
    // Runs of equal prefixes, put in order by the whole keys and then by index: runs are
    // short but for equal keys, which already stand in that order.
    if (shift > 0) {
        const auto wholeKeyBefore = [&](const Keyed& a, const Keyed& b) {
            const uint64_t ka = keys[a.index];
            const uint64_t kb = keys[b.index];
            return ka < kb || (ka == kb && a.index < b.index);
        };
        for (size_t begin = 0; begin < n;) {
            size_t end = begin + 1;
            bool ordered = true;
            for (; end < n && keyed[end].prefix == keyed[begin].prefix; ++end)
                ordered = ordered && keys[keyed[end - 1].index] <= keys[keyed[end].index];
            if (!ordered)
                std::sort(keyed.begin() + std::ptrdiff_t(begin), keyed.begin() + std::ptrdiff_t(end), wholeKeyBefore);
            begin = end;
        }
    }
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = keyed[i].index;
    return order;
}

} // namespace

std::vector<uint32_t> descendingRanks(const std::vector<double>& scores, const std::vector<uint32_t>& positions) {
    std::vector<uint32_t> rank(scores.size(), 0);
    const size_t n = positions.size();
    if (n < kRadixFrom) {
        std::vector<ScoredPosition> items(n);
        for (size_t i = 0; i < n; ++i) items[i] = {scores[positions[i]], positions[i]};
        std::sort(items.begin(), items.end(), before);
        for (size_t r = 0; r < n; ++r) rank[items[r].position] = uint32_t(r + 1);
        return rank;
    }
    std::vector<uint64_t> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = descendingKey(scores[positions[i]]);
    const std::vector<uint32_t> order = orderByKeys(keys);
    for (size_t r = 0; r < n; ++r) rank[positions[order[r]]] = uint32_t(r + 1);
    return rank;
}

} // namespace zavri::HybridRetrieval::Detail
