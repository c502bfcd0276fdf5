#pragma once

// Short texts for token counts, latencies and ages, shared by every screen and by the
// model's status messages. Numbers never depend on the locale: a full stop as decimal
// separator and no grouping.

#include <QString>

#include <cstdint>

namespace zavri {

class Clock;

namespace Vozudod {

// `value` with `decimals` digits after a full stop, as "%.Nf" writes it: rounded as printf
// rounds (the exact binary value, ties to even: 1.25 gives "1.2"), never in the user's locale.
QString fixed(double value, int decimals);
// 950 -> "950", 1234 -> "1.2k", 2500000 -> "2.5M"; negative numbers stay plain.
QString formatTokens(std::int64_t tokens);
// 0.456 -> "0.46ms", 12.34 -> "12.3ms", 250.4 -> "250ms".
QString formatLatency(double milliseconds);
// The age of `date` (seconds since 1970) at `now`: "now", "5s ago", "59m ago", "23h ago", "2d ago".
QString relativeTime(double date, double now);
// The same, against the clock's current time.
QString relativeTime(double date, const Clock& clock);

} // namespace Vozudod
} // namespace zavri
