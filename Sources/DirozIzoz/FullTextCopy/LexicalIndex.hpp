#pragma once

// Part of the full-text copy (see FullTextIndex.hpp).
// The full-text table's postings held in memory: for every term, the rows holding it
// and how much it weighs in each (the column weights of its occurrences added up),
// with every row's length and the table's totals. A search scores the rows exactly as
// SQLite's FTS5 bm25() scores them for an OR of one-term prefix phrases, with the same
// arithmetic in the same order, and keeps the same rows under a row limit (the lowest
// values; of equal values the lower rowids), so that it gives the very rows and values
// the full-text statement gives without reading the index on disk again.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/FlatFile.hpp"
#include "Common/KeptArray.hpp"

namespace zavri::HybridRetrieval::Detail {

class LexicalIndex {
public:
    LexicalIndex() = default;
    // What `save` wrote, read back from a prepared file: the terms and postings stay where
    // the file is mapped. Throws FlatFile::Mismatch when the file holds no index.
    explicit LexicalIndex(const FlatFile::Mapping& file);
    // Adds the index to a prepared file; false when rows came or went since it was read
    // (only an index read whole is saved). The arrays written are this index's own: it
    // must outlive the writing.
    bool save(FlatFile::Writer& out) const;
    // The node ids and terms are viewed in place: a copy would view the original's. A move
    // leaves them where they are (the deque keeps its elements).
    LexicalIndex(const LexicalIndex&) = delete;
    LexicalIndex& operator=(const LexicalIndex&) = delete;
    LexicalIndex(LexicalIndex&&) = default;
    LexicalIndex& operator=(LexicalIndex&&) = default;

    // Rows are added first, in ascending rowid order, with their length in tokens (all
    // columns together).
    void addRow(int64_t rowid, std::string nodeId, int64_t tokens);
    // Then the terms in ascending byte order, each followed by its occurrences in any
    // order; `halfWeight` is twice the weight of the occurrence's column (a positive
    // whole number). false when the term is out of order or the row unknown: the index
    // is then unusable.
    bool beginTerm(std::string_view term);
    bool addOccurrence(int64_t rowid, uint32_t halfWeight);
    // Then the table's totals: its number of rows and of tokens.
    void finish(int64_t totalRows, int64_t totalTokens);

    // After finish, rows change one at a time: a row goes (a rowid written again or
    // deleted), and a row comes with its terms and their weights. The totals are kept
    // with them. Rows that came are searched apart from those read first.
    void removeRow(int64_t rowid);
    void addLateRow(int64_t rowid, std::string nodeId, int64_t tokens,
                    const std::vector<std::pair<std::string, uint32_t>>& termHalves);
    int64_t totalRows() const { return totalRows_; }
    int64_t totalTokens() const { return totalTokens_; }

    // Rows ever added, gone ones included (their node ids stay, they match nothing).
    size_t rowCount() const { return rowids_.size(); }
    std::string_view nodeId(size_t row) const {
        return row < fileIds_.size() ? fileIds_[row] : nodeIds_[row - fileIds_.size()];
    }

    struct Match {
        uint32_t row;
        double score; // as bm25() gives it: the lower, the better
    };

    // The rows matching any phrase (phrase i matches a row holding a term that begins
    // with `prefixes[i]`), best first, at most `limit` of them. With `allowed`
    // (one entry per row), only rows marked there are candidates for the limit. Not safe
    // to call from two threads at once (the rows met are gathered in scratch space kept
    // here, so that a search costs what it meets rather than what the index holds).
    std::vector<Match> search(const std::vector<std::string>& prefixes, const std::vector<char>* allowed,
                              size_t limit) const;

private:
    int64_t rowOf(int64_t rowid);

    std::vector<int64_t> rowids_;
    // Node ids and terms are viewed where they are kept: in `texts_` (a deque, so that
    // they never move), or in the prepared file they were read from. The node ids of the
    // rows read from a file are those of `fileIds_`, then come those of `nodeIds_`; the
    // terms are those of `terms_` or else `fileTerms_`.
    FlatFile::Texts fileIds_;
    std::vector<std::string_view> nodeIds_;
    std::vector<int64_t> lengths_;
    std::deque<std::string> texts_;
    std::string_view keep(std::string text);

    std::vector<std::string_view> terms_;
    FlatFile::Texts fileTerms_;
    size_t termCount() const { return terms_.empty() ? fileTerms_.size() : terms_.size(); }
    std::string_view term(size_t t) const { return terms_.empty() ? fileTerms_[t] : terms_[t]; }
    // While terms are added; then kept below (or read from a prepared file).
    std::vector<uint32_t> addingStart_;
    std::vector<uint32_t> addingRow_;
    std::vector<uint32_t> addingHalves_;
    KeptArray<uint32_t> termStart_; // term -> first posting; one more entry than terms
    KeptArray<uint32_t> postingRow_;
    KeptArray<uint32_t> postingHalves_;

    int64_t totalRows_ = 0;
    int64_t totalTokens_ = 0;

    // Rows that came after finish, and rows gone.
    size_t firstRows_ = 0;
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> lateTerms_; // term -> (row, halves)
    std::map<int64_t, uint32_t> lateRowByRowid_;
    std::vector<char> gone_;

    // While adding: rows by rowid (or one entry -2 when rowids are too sparse for a
    // table), and the last row looked up.
    std::vector<int32_t> rowByRowid_;
    int64_t lastRowid_ = -1;
    int64_t lastRow_ = -1;

    // A search's scratch: each row's place among the rows met (plus one; 0 while unmet,
    // and 0 again for every row once the search is done), the rows met, their weights by
    // phrase, and their scores.
    struct Scratch {
        std::vector<uint32_t> place;
        std::vector<uint32_t> rows;
        std::vector<uint32_t> halves;
        std::vector<Match> matches;
    };
    mutable Scratch scratch_;
};

} // namespace zavri::HybridRetrieval::Detail
