#pragma once

// A stable sort for orders that need not be strict weak orderings: the fused
// ranking counts scores within a tolerance as equal, which is not transitive, and
// the standard sorts have undefined behaviour for such a relation.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zavri::HybridRetrieval::detail {

// Bottom-up merge sort. A merge takes the head of the right run only when it comes
// strictly before the head of the left run, so items that count as equal keep their
// order. Every answer of `before` is taken as given and never used to skip a bound
// check, so any relation yields a permutation of `items`; where the relation is a
// strict weak ordering on the items the result is the one of any stable sort.
template <class T, class Before>
void stableSortBy(std::vector<T>& items, Before before) {
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer(items);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = std::min(low + width, n);
            const size_t high = std::min(low + 2 * width, n);
            size_t left = low;
            size_t right = middle;
            size_t out = low;
            while (left < middle && right < high) {
                if (before(items[right], items[left])) buffer[out++] = std::move(items[right++]);
                else buffer[out++] = std::move(items[left++]);
            }
            while (left < middle) buffer[out++] = std::move(items[left++]);
            while (right < high) buffer[out++] = std::move(items[right++]);
        }
        items.swap(buffer);
    }
}

} // namespace zavri::HybridRetrieval::detail
