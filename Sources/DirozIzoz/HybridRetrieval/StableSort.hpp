#pragma once

// A stable sort for orders that need not be strict weak orderings: the fused
// ranking counts scores within a tolerance as equal, which is not transitive, and
// the standard sorts have undefined behaviour for such a relation.

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstddef>
#include <utility>
#include <vector>

namespace zavri::HybridRetrieval::Detail {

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

// Puts `held`, items taken from positions `position` (ascending) of a range of n
// items, in the order stableSortBy gives them over the whole range, given that
// `before` puts each of them ahead of every item left out (and never one left out
// ahead of them): every merge of the full sort then takes the held items of its two
// runs ahead of the others, so running the same bottom-up merges over the held items
// alone, by their positions, orders them as the full sort does.
template <class T, class Before>
void mergeHeldBy(std::vector<T>& held, std::vector<size_t> position, size_t n, Before before) {
    const size_t m = held.size();
    std::vector<T> buffer(held);
    std::vector<size_t> bufferPosition(position);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < m;) {
            const size_t run = position[low] / (2 * width) * (2 * width);
            size_t middle = low;
            while (middle < m && position[middle] < run + width) ++middle;
            size_t high = middle;
            while (high < m && position[high] < run + 2 * width) ++high;
            size_t left = low;
            size_t right = middle;
            size_t out = low;
            const auto put = [&](size_t from) {
                bufferPosition[out] = position[from];
                buffer[out++] = std::move(held[from]);
            };
            while (left < middle && right < high) {
                if (before(held[right], held[left])) put(right++);
                else put(left++);
            }
            while (left < middle) put(left++);
            while (right < high) put(right++);
            low = high;
        }
        held.swap(buffer);
        position.swap(bufferPosition);
    }
}

// The first items of what stableSortBy gives, without sorting the rest: `items` ends
// holding at least min(count, size) items, equal to the head of stableSortBy(items,
// before). It holds for a `before` that puts a ahead of b, and never b ahead of a,
// whenever score(a) exceeds score(b) by more than `tolerance`. The head is the items
// above a gap in the scores wider than the tolerance: every merge of the full sort
// then takes each of them ahead of every other item, so the full sort's merges,
// restricted to them (by their positions), give their order.
template <class T, class Score, class Before>
void stableSortHeadBy(std::vector<T>& items, size_t count, Score score, double tolerance, Before before) {
    const size_t n = items.size();
    // Small or nearly whole: the full sort costs about as much.
    if (n < 512 || count > n / 16) {
        stableSortBy(items, before);
        return;
    }
    std::vector<double> scores(n);
    for (size_t i = 0; i < n; ++i) {
        scores[i] = score(items[i]);
        if (std::isnan(scores[i])) {
            stableSortBy(items, before);
            return;
        }
    }
    // The smallest head of at least `count` items whose lowest score stands above
    // every other by more than the tolerance, among the highest `take` scores.
    size_t head = 0;
    std::vector<double> top;
    for (size_t take = std::max<size_t>(2 * count, 16); take < n && head == 0; take *= 4) {
        top = scores;
        std::nth_element(top.begin(), top.begin() + std::ptrdiff_t(take), top.end(), std::greater<double>());
        std::sort(top.begin(), top.begin() + std::ptrdiff_t(take) + 1, std::greater<double>());
        for (size_t k = std::max<size_t>(count, 1); k <= take; ++k) {
            if (top[k - 1] > top[k] && std::fabs(top[k - 1] - top[k]) > tolerance) {
                head = k;
                break;
            }
        }
        if (take > n / 16) break;
    }
    if (head == 0) {
        stableSortBy(items, before);
        return;
    }
    const double lowest = top[head - 1];
    std::vector<size_t> position;
    std::vector<T> held;
    position.reserve(head);
    held.reserve(head);
    for (size_t i = 0; i < n; ++i) {
        if (scores[i] >= lowest) {
            position.push_back(i);
            held.push_back(std::move(items[i]));
        }
    }
    mergeHeldBy(held, std::move(position), n, before);
    items = std::move(held);
}

} // namespace zavri::HybridRetrieval::Detail
