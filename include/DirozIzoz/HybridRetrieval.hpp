#pragma once

// Ranking of memory nodes for a query: character-trigram vectors, the full-text
// match text, personalized PageRank, reciprocal-rank fusion, the token-budget walk
// and the markdown context document. Everything here is pure and keeps no state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri::HybridRetrieval {

// A sparse vector: trigram text -> weight. The empty map is the zero vector.
using TrigramVector = std::unordered_map<std::string, double>;

// Node id -> score.
using ScoreMap = std::unordered_map<std::string, double>;

// Trigram vector of `text` (lower-cased, runs of non-word characters collapsed to one
// space, padded with one space on each side); every three-character window adds
// `weight` to its entry.
TrigramVector trigramVector(std::string_view text, double weight);

// Cosine of the angle between two vectors, in 0...1; 0 when either is empty.
double cosineSimilarity(const TrigramVector& a, const TrigramVector& b);

// Lower-cased words of at least two characters, without repeats, in order of first
// appearance.
std::vector<std::string> extractQueryTokens(std::string_view query);

// The FTS5 match text for a query ("tok"* OR "tok"* ...), or none when the query
// has no tokens.
std::optional<std::string> ftsMatchExpression(std::string_view query);

// Ten rounds of PageRank (damping 0.85) over the edges, walked both ways, with
// teleportation to the normalized seed weights. One entry per node id.
ScoreMap personalizedPageRank(const std::vector<MemoryNode>& nodes, const std::vector<MemoryEdge>& edges,
                              const ScoreMap& seedWeights);

// Scores every candidate three ways, fuses the rankings, fills the token budget
// and writes the context document. `elapsedMsProvider` is called once, after the
// document is written.
// The store does not come through here: it keeps its candidates prepared, often without
// their texts, and answers in three steps (HybridRetrieval/Prepared.hpp):
// Detail::rankToPositions, then its own read of the nodes at those positions in a
// transaction that checks the graph is still the one ranked (tried again when not),
// then Detail::assembleResponse. This entry point prepares the candidates for the one
// call and gives the same answer.
QueryResponse rankAndAssemble(std::string_view query, const std::vector<MemoryNode>& candidates,
                              const std::vector<MemoryEdge>& edges, const ScoreMap& bm25Scores, int64_t maxTokens,
                              const std::function<double()>& elapsedMsProvider);

} // namespace zavri::HybridRetrieval
