#include "HybridRetrieval/DescendingOrder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zavri::HybridRetrieval::detail {

namespace {

// Below this many items a comparison sort costs less than the radix passes.
constexpr size_t kRadixFrom = 256;
constexpr unsigned kDigitBits = 11;
constexpr uint64_t kDigitMask = (uint64_t(1) << kDigitBits) - 1;
constexpr unsigned kPasses = (64 + kDigitBits - 1) / kDigitBits;

// A key whose ascending unsigned order is the descending order of the scores: the
// bits of a double put in ascending order (negative values flipped whole, others
// with the sign bit set), then complemented. Both zeros give one key; every value
// that is not a number gives the largest key.
uint64_t descendingKey(double score) {
    if (std::isnan(score)) return ~uint64_t(0);
    if (score == 0) score = 0; // -0 sorts with +0
    uint64_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    constexpr uint64_t sign = uint64_t(1) << 63;
    const uint64_t ascending = (bits & sign) ? ~bits : (bits | sign);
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

} // namespace

void sortDescending(std::vector<ScoredPosition>& items) {
    const size_t n = items.size();
    if (n < kRadixFrom) {
        std::sort(items.begin(), items.end(), before);
        return;
    }
    // Least significant digit first; each pass is stable, so items of equal keys stay
    // in the order they come in: by position once the items are put in position order.
    struct Keyed {
        uint64_t key;
        uint32_t index;
    };
    std::vector<Keyed> keyed(n);
    std::vector<Keyed> buffer(n);
    const auto byPosition = [](const ScoredPosition& a, const ScoredPosition& b) { return a.position < b.position; };
    if (!std::is_sorted(items.begin(), items.end(), byPosition)) std::sort(items.begin(), items.end(), byPosition);
    uint64_t differing = 0;
    for (size_t i = 0; i < n; ++i) {
        keyed[i] = {descendingKey(items[i].score), uint32_t(i)};
        differing |= keyed[i].key ^ keyed[0].key;
    }
    std::array<uint32_t, kDigitMask + 1> count{};
    for (unsigned pass = 0; pass < kPasses; ++pass) {
        const unsigned shift = pass * kDigitBits;
        if (((differing >> shift) & kDigitMask) == 0) continue; // every key has the same digit here
        count.fill(0);
        for (const Keyed& k : keyed) ++count[(k.key >> shift) & kDigitMask];
        uint32_t total = 0;
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = total;
            total += here;
        }
        for (const Keyed& k : keyed) buffer[count[(k.key >> shift) & kDigitMask]++] = k;
        keyed.swap(buffer);
    }
    std::vector<ScoredPosition> sorted(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = items[keyed[i].index];
    items.swap(sorted);
}

} // namespace zavri::HybridRetrieval::detail
