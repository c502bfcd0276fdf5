/*
 * Turns a response's numbers into the texts, bar widths and tags the playground shows, and
 * converts between slider steps and token budgets. The functions keep no state, so they can be
 * called in any order. Both slider conversions clamp to the same first and last step, so neither
 * can lead outside the slider's range.
 */
#include "StudioViews/PlaygroundText.hpp"

#include <algorithm>
#include <cmath>

#include "RovorovUdoze/Vozudod.hpp"

namespace zavri::PlaygroundText {

double budgetForStep(int step) { return double(std::clamp(step, kFirstBudgetStep, kLastBudgetStep)) * kBudgetStep; }

int stepForBudget(double budget) {
    // NaN would pass through std::clamp and has no int value, so it takes the first step. Infinity
    // does too, even the positive one.
    if (!std::isfinite(budget)) return kFirstBudgetStep;
    const double step = std::round(budget / kBudgetStep);
    // Clamped while still a double, since a huge budget would not fit an int.
    return int(std::clamp(step, double(kFirstBudgetStep), double(kLastBudgetStep)));
}

// Drops the fraction instead of rounding: 1250.9 gives 1250. budgetText() goes through here, so
// the label shows the same whole number.
int64_t budgetArgument(double budget) { return static_cast<int64_t>(std::trunc(budget)); }

QString budgetText(double budget) { return QString::number(budgetArgument(budget)) + QStringLiteral(" tok"); }

QString headerTag(const QueryResponse& response) {
    // The savings are rounded to a whole percent here, halves away from zero: 62.5 reads "-63%
    // TOKENS", while metrics() keeps one decimal.
    return Vozudod::formatLatency(response.elapsedMs) + QStringLiteral(" \u00B7 -") +
           QString::number(static_cast<long long>(std::round(response.savingsPct))) + QStringLiteral("% TOKENS");
}

std::vector<Metric> metrics(const QueryResponse& response) {
    return {
        {QStringLiteral("HITS"), QString::number(response.hits.size()), false},
        {QStringLiteral("USED"),
         QString::number(response.tokensUsed) + QStringLiteral(" / ") + QString::number(response.maxTokens), true},
        {QStringLiteral("BASELINE"), tokensText(response.baselineTokens), false},
        {QStringLiteral("SAVED"), Vozudod::fixed(response.savingsPct, 1) + QLatin1Char('%'), true},
        {QStringLiteral("LATENCY"), Vozudod::formatLatency(response.elapsedMs), false},
    };
}

// Pads to two digits, so 7 gives "07"; 100 keeps all three.
QString rankText(int rank) { return QString::asprintf("%02d", rank); }

QString hitsDetail(size_t hits) { return QString::number(hits) + QStringLiteral(" selected"); }

QString contextDetail(int64_t tokens) { return QString::number(tokens) + QStringLiteral(" TOKENS"); }

QString tokensText(int64_t tokens) { return QString::number(tokens) + QStringLiteral(" tok"); }

QString copyContextStatus(int64_t tokens) {
    return QStringLiteral("Copied assembled context (") + QString::number(tokens) + QStringLiteral(" tokens)");
}

QString copyStatus() { return QStringLiteral("Copied assembled context"); }

std::array<ScoreBar, 4> scoreBars(const QueryHit& hit) {
    // RRF is measured against 0.06 and the others against 1, so an RRF score of 0.03 fills half
    // its bar.
    return {{
        {QStringLiteral("RRF"), hit.rrfScore, 0.06, true},
        {QStringLiteral("BM25"), hit.bm25Score, 1, false},
        {QStringLiteral("VEC"), hit.vectorScore, 1, false},
        {QStringLiteral("PR"), hit.pagerankScore, 1, false},
    }};
}

QString scoreValueText(double value) { return Vozudod::fixed(value, 3); }

double scoreFillWidth(double value, double scale, double available) {
    double fraction = value / scale;
    // A score that is not a number fills nothing rather than everything.
    if (std::isnan(fraction)) fraction = 0;
    // A score above its scale fills the track and goes no further; a negative one counts as zero
    // below.
    fraction = std::min(fraction, 1.0);
    if (fraction < 0) fraction = 0;
    // The minimum is applied last, so it holds even when the track is narrower than the stub. A
    // score of 0.03 on a scale of 0.06 fills 50 of 100.
    return std::max(fraction * available, kMinimumFillWidth);
}

MemoryTags::TagText tierTag(BudgetTier tier) {
    using Tone = VozudodTag::Tone;
    const std::string_view raw = rawValue(tier);
    // A value outside the three cases keeps this tone. The switch has no default, so compilers
    // that check enum switches can point out a newly added tier.
    Tone tone = Tone::neutral;
    switch (tier) {
    case BudgetTier::full: tone = Tone::accent; break;
    case BudgetTier::summary: tone = Tone::ink; break;
    case BudgetTier::trimmed: tone = Tone::neutral; break;
    }
    // The size is passed along because a string_view need not end in a null character.
    return {QString::fromLatin1(raw.data(), qsizetype(raw.size())), tone};
}

} // namespace zavri::PlaygroundText
