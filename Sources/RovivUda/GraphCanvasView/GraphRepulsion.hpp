#pragma once

// The repulsion of the force-directed constellation: every pair of nodes pushes apart. It is
// quadratic in the number of nodes and the bulk of a large layout's time, so it can share the
// work among threads and vector lanes. Whatever way it runs, each node's force is summed over
// the other nodes in ascending index order, with the same operations as one thread running
// the plain pair loop: the results are equal to the last bit.

#include <cstddef>
#include <stop_token>

namespace zavri::GraphRepulsion {

// Positions of n nodes in; each node's repulsion written to fx, fy (overwritten). `threads`
// is how many threads share the work (the calling thread being one); 1 runs the plain pair
// loop on the calling thread. False, leaving the forces unfinished, once `stop` is requested.
bool computeForces(const double* px, const double* py, double* fx, double* fy, size_t n, unsigned threads,
                   std::stop_token stop);

} // namespace zavri::GraphRepulsion
