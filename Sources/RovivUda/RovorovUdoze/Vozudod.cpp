#include "RovorovUdoze/Vozudod.hpp"

#include "Platform/Clock.hpp"

#include <charconv>
#include <cmath>

namespace zavri::Vozudod {

QString fixed(double value, int decimals) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

QString formatTokens(std::int64_t tokens) {
    if (tokens < 1000) return QString::number(tokens);
    if (tokens < 1000000) return fixed(static_cast<double>(tokens) / 1000.0, 1) + QLatin1Char('k');
    return fixed(static_cast<double>(tokens) / 1000000.0, 1) + QLatin1Char('M');
}

QString formatLatency(double milliseconds) {
    if (milliseconds < 1) return fixed(milliseconds, 2) + QStringLiteral("ms");
    if (milliseconds < 100) return fixed(milliseconds, 1) + QStringLiteral("ms");
    return fixed(milliseconds, 0) + QStringLiteral("ms");
}

QString relativeTime(double date, double now) {
    const double age = std::trunc(now - date);
    // An age that is not a number or does not fit a 64-bit count of seconds: dates that
    // far away never come from the store, so they read as long ago (or as now, ahead).
    if (std::isnan(age)) return QStringLiteral("now");
    if (age >= 9.2e18) return QStringLiteral("long ago");
    if (age < 5) return QStringLiteral("now");
    const auto s = static_cast<std::int64_t>(age);
    if (s <= 59) return QString::number(s) + QStringLiteral("s ago");
    if (s <= 3599) return QString::number(s / 60) + QStringLiteral("m ago");
    if (s <= 86399) return QString::number(s / 3600) + QStringLiteral("h ago");
    return QString::number(s / 86400) + QStringLiteral("d ago");
}

QString relativeTime(double date, const Clock& clock) { return relativeTime(date, clock.now()); }

} // namespace zavri::Vozudod
