#pragma once

// The repulsion of the force-directed constellation: every pair of nodes pushes apart. It is
// quadratic in the number of nodes and the bulk of a large layout's time, so it can share the
// work among threads and vector lanes. Whatever way it runs, each node's force is summed over
// the other nodes in ascending index order, with the same operations as one thread running
// the plain pair loop: the results are equal to the last bit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stop_token>

namespace zavri::GraphRepulsion {

struct Force {
    double x;
    double y;
};

// The push on the first node of a pair from the second, given the first's position minus
// the second's; the second gets the opposite. Pairs closer than 2 units push along a fixed
// direction, so coincident nodes still part.
inline Force pairForce(double dx, double dy) {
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

// Positions of n nodes in; each node's repulsion written to fx, fy (overwritten). `threads`
// is how many threads share the work (the calling thread being one); 1 runs the plain pair
// loop on the calling thread. False, leaving the forces unfinished, once `stop` is requested.
bool computeForces(const double* px, const double* py, double* fx, double* fy, size_t n, unsigned threads,
                   std::stop_token stop);

} // namespace zavri::GraphRepulsion
