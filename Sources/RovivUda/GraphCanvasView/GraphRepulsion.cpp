#include "GraphCanvasView/GraphRepulsion.hpp"

// This file is compiled with floating-point contraction off: a fused multiply-add rounds
// once where the plain loop rounds twice, and every way of running must give the same bits.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zavri::GraphRepulsion {

namespace {

struct Force {
    double x;
    double y;
};

// The push on the first node of a pair from the second, given the first's position minus
// the second's; the second gets the opposite. Pairs closer than 2 units push along a fixed
// direction, so coincident nodes still part.
Force pairForce(double dx, double dy) {
    double q = dx * dx + dy * dy;
    if (q < 4) {
        dx = 2;
        dy = 0.5;
        q = 4.25;
    }
    // Below this distance 5200 / q exceeds the cap for certain.
    const double m = q < 115 ? 45.0 : std::min(5200 / q, 45.0);
    const double root = std::sqrt(q);
    return {(dx / root) * m, (dy / root) * m};
}

struct Arrays {
    const double* px;
    const double* py;
    double* fx;
    double* fy;
};

// The plain pair loop over nodes [from, to): row i adds its pushes from i + 1 onwards to
// what earlier rows already took away from it. Over all nodes it is the whole repulsion;
// over one block, the pairs within that block.
bool triangle(const Arrays& a, size_t from, size_t to, const std::stop_token& stop) {
    for (size_t i = from; i < to; ++i) {
        if (stop.stop_requested()) return false;
        const double xi = a.px[i];
        const double yi = a.py[i];
        double sumX = a.fx[i];
        double sumY = a.fy[i];
        for (size_t j = i + 1; j < to; ++j) {
            const Force f = pairForce(xi - a.px[j], yi - a.py[j]);
            sumX += f.x;
            sumY += f.y;
            a.fx[j] -= f.x;
            a.fy[j] -= f.y;
        }
        a.fx[i] = sumX;
        a.fy[i] = sumY;
    }
    return true;
}

// Row r against the columns [from, c1) of a later block: the row adds its pushes in column
// order, each column takes its push away.
void crossTail(const Arrays& a, size_t r, size_t from, size_t c1, double& sumX, double& sumY) {
    for (size_t j = from; j < c1; ++j) {
        const Force f = pairForce(a.px[r] - a.px[j], a.py[r] - a.py[j]);
        sumX += f.x;
        sumY += f.y;
        a.fx[j] -= f.x;
        a.fy[j] -= f.y;
    }
}

// Rows [r0, r1) against the columns [c0, c1) of a later block: each row adds its pushes in
// column order, each column takes them away in row order.
void crossPlain(const Arrays& a, size_t r0, size_t r1, size_t c0, size_t c1) {
    for (size_t r = r0; r < r1; ++r) {
        double sumX = a.fx[r];
        double sumY = a.fy[r];
        crossTail(a, r, c0, c1, sumX, sumY);
        a.fx[r] = sumX;
        a.fy[r] = sumY;
    }
}

#if defined(__x86_64__)
// pairForce for four pairs, one per lane: the same operations, the close-pair case chosen by
// lane, 5200 / q capped with a minimum that picks the same value.
__attribute__((target("avx"))) inline void pairForces(__m256d dx, __m256d dy, __m256d& forceX, __m256d& forceY) {
    __m256d q = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m256d close = _mm256_cmp_pd(q, _mm256_set1_pd(4), _CMP_LT_OQ);
    if (_mm256_movemask_pd(close) != 0) { // rare
        dx = _mm256_blendv_pd(dx, _mm256_set1_pd(2), close);
        dy = _mm256_blendv_pd(dy, _mm256_set1_pd(0.5), close);
        q = _mm256_blendv_pd(q, _mm256_set1_pd(4.25), close);
    }
    const __m256d m = _mm256_min_pd(_mm256_div_pd(_mm256_set1_pd(5200), q), _mm256_set1_pd(45));
    const __m256d root = _mm256_sqrt_pd(q);
    forceX = _mm256_mul_pd(_mm256_div_pd(dx, root), m);
    forceY = _mm256_mul_pd(_mm256_div_pd(dy, root), m);
}

// crossPlain with four columns per step and `Rows` rows at a time: each column takes the
// rows' pushes in row order, each row adds its four lanes in column order. Several rows keep
// several of those chains of additions going at once.
template <size_t Rows>
__attribute__((target("avx"))) void crossRowsAvx(const Arrays& a, size_t r, size_t c0, size_t c1) {
    const size_t vectorEnd = c0 + (c1 - c0) / 4 * 4;
    __m256d xr[Rows], yr[Rows];
    double sumX[Rows], sumY[Rows];
    for (size_t k = 0; k < Rows; ++k) {
        xr[k] = _mm256_set1_pd(a.px[r + k]);
        yr[k] = _mm256_set1_pd(a.py[r + k]);
        sumX[k] = a.fx[r + k];
        sumY[k] = a.fy[r + k];
    }
    for (size_t j = c0; j < vectorEnd; j += 4) {
        const __m256d xj = _mm256_loadu_pd(a.px + j);
        const __m256d yj = _mm256_loadu_pd(a.py + j);
        __m256d columnX = _mm256_loadu_pd(a.fx + j);
        __m256d columnY = _mm256_loadu_pd(a.fy + j);
        alignas(32) double lanesX[Rows][4];
        alignas(32) double lanesY[Rows][4];
        for (size_t k = 0; k < Rows; ++k) {
            __m256d forceX, forceY;
            pairForces(_mm256_sub_pd(xr[k], xj), _mm256_sub_pd(yr[k], yj), forceX, forceY);
            columnX = _mm256_sub_pd(columnX, forceX);
            columnY = _mm256_sub_pd(columnY, forceY);
            _mm256_store_pd(lanesX[k], forceX);
            _mm256_store_pd(lanesY[k], forceY);
        }
        _mm256_storeu_pd(a.fx + j, columnX);
        _mm256_storeu_pd(a.fy + j, columnY);
        for (size_t l = 0; l < 4; ++l) {
            for (size_t k = 0; k < Rows; ++k) {
                sumX[k] += lanesX[k][l];
                sumY[k] += lanesY[k][l];
            }
        }
    }
    for (size_t k = 0; k < Rows; ++k) {
        crossTail(a, r + k, vectorEnd, c1, sumX[k], sumY[k]);
        a.fx[r + k] = sumX[k];
        a.fy[r + k] = sumY[k];
    }
}

// Two rows at a time measured fastest: with four the sixteen vector registers run out.
// Also measured slower, by about half again: both divisions by the distance replaced by one
// reciprocal and two fused multiply-add corrections each, which round exactly as the
// divisions do. Fewer divisions did not make this loop faster.
__attribute__((target("avx"))) void crossAvx(const Arrays& a, size_t r0, size_t r1, size_t c0, size_t c1) {
    size_t r = r0;
    for (; r + 2 <= r1; r += 2) crossRowsAvx<2>(a, r, c0, c1);
    if (r < r1) crossRowsAvx<1>(a, r, c0, c1);
}

bool hasAvx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

void cross(const Arrays& a, size_t r0, size_t r1, size_t c0, size_t c1) {
#if defined(__x86_64__)
    if (hasAvx()) return crossAvx(a, r0, r1, c0, c1);
#endif
    crossPlain(a, r0, r1, c0, c1);
}

// Nodes go in blocks of this many; a pair of blocks is one piece of work (a tile).
constexpr size_t kBlockSize = 64;

// Tile (R, C), R <= C, holds the pairs of block R's rows with block C's columns. A block's
// rows take the tiles of their columns in ascending order, so tile (R, C) waits for the
// tiles before it in both of its blocks: (R, C - 1) and (R - 1, C). Whichever thread is free
// takes any tile whose two have finished, so a thread the system holds back delays only the
// tiles after its own, not the whole pass.
class TileSchedule {
public:
    explicit TileSchedule(size_t blocks)
        : blocks_(blocks), waiting_(blocks * blocks), remaining_(blocks * (blocks + 1) / 2) {
        for (size_t r = 0; r < blocks; ++r)
            for (size_t c = r; c < blocks; ++c) waiting_[r * blocks + c] = uint8_t((r > 0) + (c > r));
        ready_.push_back({0, 0});
    }

    // The next tile to compute; no value once all are done or the pass stops.
    std::optional<std::pair<size_t, size_t>> take() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !ready_.empty() || remaining_ == 0 || stopped_; });
        if (ready_.empty() || stopped_) return std::nullopt;
        const auto tile = ready_.front();
        ready_.pop_front();
        return tile;
    }

    void finish(size_t r, size_t c) {
        std::lock_guard lock(mutex_);
        --remaining_;
        if (c + 1 < blocks_) lockedRelease(r, c + 1);
        if (r < c) lockedRelease(r + 1, c);
        if (remaining_ == 0) wake_.notify_all();
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        wake_.notify_all();
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    void lockedRelease(size_t r, size_t c) {
        if (--waiting_[r * blocks_ + c] > 0) return;
        ready_.push_back({r, c});
        wake_.notify_one();
    }

    size_t blocks_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<uint8_t> waiting_; // guarded by mutex_; per tile: how many of its two earlier tiles are unfinished
    std::deque<std::pair<size_t, size_t>> ready_; // guarded by mutex_
    size_t remaining_;                            // guarded by mutex_
    bool stopped_ = false;                        // guarded by mutex_
};

bool tiled(const Arrays& a, size_t n, unsigned threads, const std::stop_token& stop) {
    const size_t blocks = (n + kBlockSize - 1) / kBlockSize;
    TileSchedule schedule(blocks);
    auto work = [&] {
        while (const auto tile = schedule.take()) {
            if (stop.stop_requested()) return schedule.stop();
            const auto [r, c] = *tile;
            const size_t r0 = r * kBlockSize;
            const size_t c0 = c * kBlockSize;
            if (r == c) triangle(a, r0, std::min(n, r0 + kBlockSize), {});
            else cross(a, r0, r0 + kBlockSize, c0, std::min(n, c0 + kBlockSize));
            schedule.finish(r, c);
        }
    };
    {
        std::vector<std::jthread> helpers;
        const size_t helperCount = std::min<size_t>(threads, blocks * (blocks + 1) / 2) - 1;
        for (size_t i = 0; i < helperCount; ++i) helpers.emplace_back(work);
        work();
    }
    return !schedule.stopped();
}

} // namespace

bool computeForces(const double* px, const double* py, double* fx, double* fy, size_t n, unsigned threads,
                   std::stop_token stop) {
    std::fill(fx, fx + n, 0.0);
    std::fill(fy, fy + n, 0.0);
    const Arrays arrays{px, py, fx, fy};
    if (threads <= 1 || n <= kBlockSize) return triangle(arrays, 0, n, stop);
    return tiled(arrays, n, threads, stop);
}

} // namespace zavri::GraphRepulsion
