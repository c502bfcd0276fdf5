#pragma once

// The full-text copy: the store's full-text table (nodes_fts, an FTS5 table with the
// porter and unicode61 tokenizers) mirrored in memory, searched with the very rows and
// bm25() values its weighted statement gives. Everything the mirror depends on has its
// home here: the table's declaration (the schema creates the table from it, and a
// table declared otherwise is never mirrored), the statements and column weights of
// the search, reading the table into a LexicalIndex, bringing it up to date after rows
// were written (with the table's own tokenizer), the state of the table's index (to
// tell when a kept copy no longer matches it), the terms of the phrases a query searches for,
// and the rows of one repository. Everything here reads through the given connection,
// under the store's lock; a failure gives none, and the caller falls back to the
// full-text statement.
//
// Held to SQLite's own answers by Tests/DirozIzoz/VirerIruzoravFullTextIndexTests.cpp
// (the statement and the copy compared bit for bit) and HybridRetrievalLexicalIndexTests.cpp;
// kept current through writes of every kind by VirerIruzoravQueryCacheTests.cpp.
// Benchmarked by Benchmarks/QueryBenchmark.cpp: BM_ReadFullTextIntoMemory (reading it),
// BM_BM25Statement (the statement it replaces), BM_QueriesAfterWrite and
// BM_FirstQueryAfterRemember (keeping it current).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "FullTextCopy/LexicalIndex.hpp"

namespace zavri::FullText {

// What changes with every write that reaches the full-text index (its totals record
// and its structure record), with the table's totals.
struct IndexState {
    std::string records;
    int64_t rows = 0;
    int64_t tokens = 0;
};
std::optional<IndexState> indexState(sqlite3* db);
// The same through a statement compiled from kIndexStateSQL, for a caller that reads the
// state before every search and keeps the statement compiled; the statement is left reset.
extern const char* const kIndexStateSQL;
std::optional<IndexState> indexState(sqlite3_stmt* statement);

// The table's module and arguments, as the schema declares it.
inline constexpr const char* kTableModule =
    "fts5(\n"
    "    node_id UNINDEXED,\n"
    "    label,\n"
    "    summary,\n"
    "    content,\n"
    "    path,\n"
    "    kind,\n"
    "    tokenize = 'porter unicode61'\n"
    ")";
// The statement that creates the table when it is missing.
std::string tableSQL();
// Whether the store's table is declared as kTableModule says, however laid out. The
// store checks it when it opens and whenever its schema changes; a table declared
// otherwise (by another version) is never mirrored, and searches read it through the
// full-text statement.
bool declaredAsExpected(sqlite3* db);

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
// The same columns as the table's content table names them: "c0, c1, ...".
std::string contentColumnList();
inline constexpr size_t kSearchRows = 200;
const std::string& searchSQL();
const std::string& searchInRepositorySQL();
extern const HalfWeights kHalfWeights;

// The whole table in memory, read in one read transaction (outside of any other, or in
// the caller's own read transaction `withinRead`), with the state it was read in; none
// when the table is not declared as this store declares it, or is not read whole and
// consistent.
std::unique_ptr<HybridRetrieval::Detail::LexicalIndex> loadIndex(sqlite3* db, const HalfWeights& weights,
                                                                 IndexState& state, bool withinRead = false);

// The index terms of the phrase each query token searches for (`"token"*` in the match
// text: the terms one after another, the last as a prefix), made by the table's tokenizer
// as a query makes them: one term or several (the tokenizer parts "max_retries" or "v2β"
// where the query's words do not), or none (a token of no letters or digits to it,
// whose phrase matches nothing). None when a token makes terms the copy does not
// search: colocated or empty ones, or a phrase the query parser cuts short.
std::optional<std::vector<std::vector<std::string>>> phraseTerms(sqlite3* db, const std::vector<std::string>& tokens);

// The index brought up to date after writes of the given rowids and of the given nodes'
// rows (of a table declared as expected, the schema unchanged since it was read): each such row goes and, when it is there now, comes back as read now (its terms
// made by the table's tokenizer from its content, as the table's own insert makes them, in
// the columns the index searches).
// The table's state after, or none when a row cannot be read so or the totals then
// differ from the table's (a row written that neither names; the index is then to be
// read whole again).
std::optional<IndexState> updateIndex(sqlite3* db, HybridRetrieval::Detail::LexicalIndex& index,
                                      const std::vector<int64_t>& rowids, const std::vector<std::string>& nodeIds);

// For each row of `index`, whether its node is one of the repository's nodes.
std::optional<std::vector<char>> repositoryRows(sqlite3* db, const HybridRetrieval::Detail::LexicalIndex& index,
                                                const std::string& repoId);

} // namespace zavri::FullText
