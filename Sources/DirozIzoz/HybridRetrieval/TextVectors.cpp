/*
 * Builds trigram weights keyed by readable text, compares two such maps by cosine, and turns a
 * query into a full-text match expression. The match expression takes its words from
 * extractQueryTokens, which uses the lower-casing and word test of the trigram builder, so both
 * see the same separators.
 */
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "DirozIzoz/HybridRetrieval.hpp"
#include "HybridRetrieval/Trigrams.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval {

TrigramVector trigramVector(std::string_view text, double weight) {
    Detail::KeyInterner interner;
    Detail::TrigramBuilder builder(interner);
    Detail::TrigramTable table(false); // any weight
    builder.mergeVector(table, text, weight);
    TrigramVector vector;
    vector.reserve(table.size());
    table.forEach([&](uint64_t key, double value) { vector.emplace(interner.text(key), value); });
    return vector;
}

double cosineSimilarity(const TrigramVector& a, const TrigramVector& b) {
    if (a.empty() || b.empty()) return 0;
    // Walking the smaller map keeps the lookups down to its size; on equal sizes a is walked.
    const TrigramVector& smaller = b.size() < a.size() ? b : a;
    const TrigramVector& larger = &smaller == &a ? b : a;
    double dot = 0;
    for (const auto& [key, weight] : smaller) {
        if (auto it = larger.find(key); it != larger.end()) dot += weight * it->second;
    }
    // Written as a negation so that NaN gives 0 as well as a zero or negative product.
    if (!(dot > 0)) return 0;
    double squaresA = 0;
    for (const auto& entry : a) squaresA += entry.second * entry.second;
    double squaresB = 0;
    for (const auto& entry : b) squaresB += entry.second * entry.second;
    const double norms = std::sqrt(squaresA) * std::sqrt(squaresB);
    if (!(norms > 0)) return 0;
    return std::min(dot / norms, 1.0);
}

std::vector<std::string> extractQueryTokens(std::string_view query) {
    std::u32string lowered;
    Detail::lowercaseScalars(query, lowered);

    std::vector<std::string> tokens;
    std::unordered_set<std::string> seen;
    std::string current;
    auto finish = [&] {
        if (current.empty()) return;
        // One-character words are dropped and repeats keep their first place: "Red a fox red"
        // gives red, fox.
        if (Text::characterCount(current) >= 2 && seen.insert(current).second) tokens.push_back(current);
        current.clear();
    };
    for (char32_t c : lowered) {
        if (Detail::isWordScalar(c)) {
            Detail::appendUTF8(current, c);
        } else {
            finish();
        }
    }
    finish();
    return tokens;
}

std::optional<std::string> ftsMatchExpression(std::string_view query) {
    const std::vector<std::string> tokens = extractQueryTokens(query);
    if (tokens.empty()) return std::nullopt;
    std::string match;
    for (const std::string& token : tokens) {
        if (!match.empty()) match += " OR ";
        // Tokens hold word scalars alone, so none can close the quotes. Quoting keeps a word such
        // as "or" from reading as an operator, and the star asks for a prefix match: "red"* OR
        // "fox"*.
        match += '"';
        match += token;
        match += "\"*";
    }
    return match;
}

} // namespace zavri::HybridRetrieval
