#pragma once

// Reading the full-text table into a LexicalIndex, and what a search of it needs from
// the connection: the state of the table's index (to tell when a kept index no longer
// matches it), the terms the match text's phrases search for (made by the table's
// own tokenizer), and the rows of one repository. Everything here reads through the
// given connection, under the store's lock; a failure gives none, and the caller
// falls back to the full-text statement.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "DirozIzoz/HybridRetrieval/LexicalIndex.hpp"

namespace zavri::fulltext {

// What changes with every write that reaches the full-text index (its totals record
// and its structure record), with the table's totals.
struct IndexState {
    std::string records;
    int64_t rows = 0;
    int64_t tokens = 0;
};
std::optional<IndexState> indexState(sqlite3* db);

// Column name -> twice its weight in the full-text statement.
using HalfWeights = std::vector<std::pair<std::string, uint32_t>>;

// The full-text search of a query: the table's columns with their weights in bm25()
// (node_id is not searched), the statements over the whole table and within one
// repository (the scope applies before the row limit, so that the repository's own
// best matches are the ones read), their row limit, and the weights doubled for the
// same search in memory. Everything that searches the table reads them from here.
struct ColumnWeight {
    const char* column;
    double weight;
};
inline constexpr ColumnWeight kColumnWeights[] = {{"node_id", 0.0}, {"label", 4.0}, {"summary", 2.5},
                                                  {"content", 1.0}, {"path", 2.0},  {"kind", 1.5}};
inline constexpr size_t kSearchRows = 200;
const std::string& searchSQL();
const std::string& searchInRepositorySQL();
extern const HalfWeights kHalfWeights;

// The whole table in memory, read in one read transaction (outside of any other), with
// the state it was read in; none when the table is not declared as this store declares
// it, or is not read whole and consistent.
std::unique_ptr<HybridRetrieval::detail::LexicalIndex> loadIndex(sqlite3* db, const HalfWeights& weights,
                                                                 IndexState& state);

// The index term each query token searches for as a prefix (the phrase `"token"*` of
// the match text), made by the table's tokenizer as a query makes it; none when a
// token does not make exactly one term.
std::optional<std::vector<std::string>> prefixTerms(sqlite3* db, const std::vector<std::string>& tokens);

// The index brought up to date after writes of the given rowids: each row goes and, when
// it is still there, comes back as read now (its terms made by the table's tokenizer
// from its content, as the table's own insert makes them). The table's state after, or
// none when a row cannot be read so or the totals then differ from the table's (the
// index is then to be read whole again).
std::optional<IndexState> updateIndex(sqlite3* db, HybridRetrieval::detail::LexicalIndex& index,
                                      const std::vector<int64_t>& rowids, const HalfWeights& weights);

// For each row of `index`, whether its node is one of the repository's nodes.
std::optional<std::vector<char>> repositoryRows(sqlite3* db, const HybridRetrieval::detail::LexicalIndex& index,
                                                const std::string& repoId);

} // namespace zavri::fulltext
