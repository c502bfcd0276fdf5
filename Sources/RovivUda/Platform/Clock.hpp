#pragma once

// The application's source of wall-clock time. Everything that shows an age or animates
// against a start time reads it through a Clock, so tests and renders can fix the time.

namespace zavri {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970 (the same scale as the store's dates), with fractions.
    virtual double now() const = 0;

    // The real clock of the machine; lives as long as the process.
    static const Clock& system();
};

// A clock that stands still until it is told otherwise.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0) : now_(start) {}
    double now() const override { return now_; }
    void set(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};

} // namespace zavri
