/*
 * Supplies the process-wide real clock as one stateless object; its readings follow adjustments of
 * the system time, even backwards.
 */
#include "Platform/Clock.hpp"

#include <chrono>

namespace zavri {

namespace {

class SystemClock final : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

} // namespace zavri
