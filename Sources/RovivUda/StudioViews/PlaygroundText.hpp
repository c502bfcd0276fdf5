#pragma once

// The playground's texts and numbers: the budget steps, the header tag, the metrics, the
// ranks, the score bars and the tier tags. Plain functions of a response, so the screen's
// widgets only place what these say.

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "StudioKit/MemoryTags.hpp"

namespace zavri::PlaygroundText {

// The budget moves in steps of 50 tokens from 150 to 4000; the slider counts steps.
inline constexpr int kBudgetStep = 50;
inline constexpr int kFirstBudgetStep = 3; // 150 tokens
inline constexpr int kLastBudgetStep = 80; // 4000 tokens
double budgetForStep(int step);
// The nearest step of a budget, kept within the slider's ends.
int stepForBudget(double budget);
// What a query receives: the budget truncated toward zero.
int64_t budgetArgument(double budget);
// "1200 tok": the budget's integer part.
QString budgetText(double budget);

// "3.5ms · -87% TOKENS": the latency, then the savings rounded half away from zero.
QString headerTag(const QueryResponse& response);

struct Metric {
    QString caption;
    QString value;
    bool accent = false;
};
// HITS, USED, BASELINE, SAVED and LATENCY, in this order.
std::vector<Metric> metrics(const QueryResponse& response);

// "01" to "16".
QString rankText(int rank);
// "7 selected".
QString hitsDetail(size_t hits);
// "412 TOKENS".
QString contextDetail(int64_t tokens);
// "412 tok".
QString tokensText(int64_t tokens);
// The status after "Copy Context": "Copied assembled context (412 tokens)".
QString copyContextStatus(int64_t tokens);
// The status after the context column's "Copy".
QString copyStatus();

struct ScoreBar {
    QString label;
    double value = 0;
    double scale = 1;
    bool accent = false;
};
// RRF (scale 0.06, accent), BM25, VEC and PR (scale 1).
std::array<ScoreBar, 4> scoreBars(const QueryHit& hit);
// The raw score with three decimals ("4.271").
QString scoreValueText(double value);
// The fill's width in a bar `available` wide: value / scale, at most the whole bar, never
// below zero, and at least a 2-point stub.
double scoreFillWidth(double value, double scale, double available);
inline constexpr double kMinimumFillWidth = 2;

// "FULL" accent, "SUMMARY" ink, "TRIMMED" neutral.
MemoryTags::TagText tierTag(BudgetTier tier);

} // namespace zavri::PlaygroundText
