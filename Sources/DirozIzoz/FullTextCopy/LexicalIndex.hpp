#pragma once

// Part of the full-text copy (see FullTextIndex.hpp).
// The full-text table's postings held in memory: for every term, the rows holding it
// and how much it weighs in each (the column weights of its occurrences added up), the
// places of its occurrences (column and offset, packed in bytes beside the postings),
// with every row's length and the table's totals. A search scores the rows exactly as
// SQLite's FTS5 bm25() scores them for an OR of prefix phrases of one term or more, with
// the same arithmetic in the same order, and keeps the same rows under a row limit (the
// lowest values; of equal values the lower rowids), so that it gives the very rows and
// values the full-text statement gives without reading the index on disk again.
//
// A phrase of several terms needs the places: it stands where its terms follow one
// another in one column, the last one matched as a prefix. The places of a posting are
// packed (see LexicalIndex.cpp) about a byte per occurrence, and walked only for the
// terms of such phrases; the weights stay beside them, so that a search of one-term
// phrases reads what it read before.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/FlatFile.hpp"
#include "Common/KeptArray.hpp"

namespace zavri::HybridRetrieval::Detail {

class LexicalIndex {
public:
    // The column weights of the table: `halvesByColumn[c]` is twice the weight of column
    // c in bm25() (0 for a column not searched). At most kMaxColumns columns.
    static constexpr size_t kMaxColumns = 8;
    explicit LexicalIndex(std::vector<uint32_t> halvesByColumn);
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
    // order: the row, the column and the offset among the column's tokens. false when the
    // term is out of order, the row unknown or the column not searched: the index is then
    // unusable.
    bool beginTerm(std::string_view term);
    bool addOccurrence(int64_t rowid, uint32_t column, uint32_t offset);
    // Then the table's totals: its number of rows and of tokens.
    void finish(int64_t totalRows, int64_t totalTokens);

    // A place of an occurrence: its column and its offset among the column's tokens, as
    // one number (the column in the high half), so that the next token of a column is
    // the next number and no two columns ever meet.
    static uint64_t placeOf(uint32_t column, uint32_t offset) { return uint64_t(column) << 32 | offset; }

    // After finish, rows change one at a time: a row goes (a rowid written again or
    // deleted), and a row comes with its terms and the places of each (ascending). The
    // totals are kept with them. Rows that came are searched apart from those read first.
    void removeRow(int64_t rowid);
    bool addLateRow(int64_t rowid, std::string nodeId, int64_t tokens,
                    const std::vector<std::pair<std::string, std::vector<uint64_t>>>& termPlaces);
    // Whether occurrences in the column weigh in a search.
    bool searches(uint32_t column) const { return column < columnHalves_.size() && columnHalves_[column] > 0; }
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

    // The rows matching any phrase, best first, at most `limit` of them. Phrase i is the
    // terms `phrases[i]`: it stands in a row where they follow one another in one column,
    // all but the last as they are and the last as the beginning of a term; a phrase of
    // no terms matches nothing. With `allowed` (one entry per row), only rows marked there
    // are candidates for the limit. Not safe to call from two threads at once (the rows
    // met are gathered in scratch space kept here, so that a search costs what it meets
    // rather than what the index holds).
    using Phrase = std::vector<std::string>;
    std::vector<Match> search(const std::vector<Phrase>& phrases, const std::vector<char>* allowed, size_t limit) const;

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
    std::vector<uint32_t> columnHalves_; // by column
    // While terms are added; then kept below (or read from a prepared file). The places
    // of the posting being added wait in `addingPlaces_` until it is complete.
    std::vector<uint32_t> addingStart_;
    std::vector<uint32_t> addingRow_;
    std::vector<uint32_t> addingHalves_;
    std::vector<uint32_t> addingPlaceStart_;
    std::vector<uint8_t> addingPlaceBytes_;
    std::vector<uint64_t> addingPlaces_;
    void packPlaces();
    KeptArray<uint32_t> termStart_; // term -> first posting; one more entry than terms
    KeptArray<uint32_t> postingRow_;
    // A posting's weight in halves, in one byte: a weight is seldom more than a few dozen
    // halves, and the byte is most of what a posting holds besides its row. A weight that
    // does not fit is 0 here (no posting weighs nothing) and kept among the wide ones,
    // sorted by posting.
    KeptArray<uint8_t> postingHalves_;
    struct WideHalves {
        uint32_t posting;
        uint32_t halves;
    };
    KeptArray<WideHalves> wideHalves_;
    uint32_t halvesOf(uint32_t posting) const;
    // term -> its postings' places, packed one posting after another from this byte on;
    // one more entry than terms.
    KeptArray<uint32_t> placeStart_;
    KeptArray<uint8_t> placeBytes_;

    int64_t totalRows_ = 0;
    int64_t totalTokens_ = 0;

    // Rows that came after finish, and rows gone.
    size_t firstRows_ = 0;
    struct LatePosting {
        uint32_t row;
        uint32_t halves;
        std::vector<uint64_t> places;
    };
    std::map<std::string, std::vector<LatePosting>> lateTerms_;
    std::map<int64_t, uint32_t> lateRowByRowid_;
    std::vector<char> gone_;

    // While adding: rows by rowid (or one entry -2 when rowids are too sparse for a
    // table), and the last row looked up.
    std::vector<int32_t> rowByRowid_;
    int64_t lastRowid_ = -1;
    int64_t lastRow_ = -1;

    // A search's scratch: each row's place among the rows met (plus one; 0 while unmet,
    // and 0 again for every row once the search is done), the rows met, their weights by
    // phrase, and their scores; for a phrase of several terms, the rows where its first
    // terms stand (each row's entry among them plus one, 0 again once the phrase is done),
    // with the range of `places` where the last of them stand, and the same for the next
    // term; and the places of the posting read last.
    struct Scratch {
        std::vector<uint32_t> place;
        std::vector<uint32_t> rows;
        std::vector<uint32_t> halves;
        std::vector<Match> matches;
        std::vector<uint32_t> standing;
        std::vector<uint32_t> standingRows;
        std::vector<std::pair<uint32_t, uint32_t>> ranges, nextRanges;
        std::vector<uint64_t> places, nextPlaces;
        std::vector<uint64_t> decoded;
    };
    mutable Scratch scratch_;

    // Every array and figure `save` writes as this index holds it and the file's
    // constructor reads back, each named once (Common/SavedArrays.hpp); `self` is this index.
    template <class Self, class Visit>
    static void forEachSaved(Self& self, Visit&& visit);
    // The first term not below `text`.
    size_t firstTermFrom(std::string_view text) const;
    // Each posting of the term `text` (or, as a prefix, of every term it begins) whose row
    // is not gone and is `wanted(row)`, with its places: `take(row, places)`.
    template <class Wanted, class Take>
    void walkPlaces(std::string_view text, bool prefix, Wanted&& wanted, Take&& take) const;
    // The weight (in halves) of the phrase of several `terms` in every row where it
    // stands, handed to `add(row, halves)`.
    template <class Add>
    void searchPhrase(const Phrase& terms, Add&& add) const;
};

} // namespace zavri::HybridRetrieval::Detail
