#pragma once

// The clock elapsed times are measured with.

#include <chrono>

namespace zavri {

// Seconds on the steady (monotonic) clock. Only the difference of two readings means
// anything: the clock never jumps when the wall clock is set.
inline double absoluteSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace zavri
