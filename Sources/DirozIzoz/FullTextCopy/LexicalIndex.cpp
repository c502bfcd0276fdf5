#include "FullTextCopy/LexicalIndex.hpp"

#include <algorithm>
#include <cmath>

#include "Common/FlatFile.hpp"

namespace zavri::HybridRetrieval::Detail {

std::string_view LexicalIndex::keep(std::string text) { return texts_.emplace_back(std::move(text)); }

void LexicalIndex::addRow(int64_t rowid, std::string nodeId, int64_t tokens) {
    rowids_.push_back(rowid);
    nodeIds_.push_back(keep(std::move(nodeId)));
    lengths_.push_back(tokens);
}

int64_t LexicalIndex::rowOf(int64_t rowid) {
    if (rowid == lastRowid_) return lastRow_;
    if (rowByRowid_.empty() && !rowids_.empty()) {
        // Rowids mostly follow one another: a table by rowid when they are not too sparse.
        const uint64_t span = uint64_t(rowids_.back()) - uint64_t(rowids_.front());
        if (span < 8 * uint64_t(rowids_.size()) + 1024) {
            rowByRowid_.assign(size_t(span) + 1, -1);
            for (size_t row = 0; row < rowids_.size(); ++row)
                rowByRowid_[size_t(uint64_t(rowids_[row]) - uint64_t(rowids_.front()))] = int32_t(row);
        } else {
            rowByRowid_.assign(1, -2); // sparse: searched
        }
    }
    int64_t row = -1;
    if (rowByRowid_.size() == 1 && rowByRowid_[0] == -2) {
        const auto it = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
        if (it != rowids_.end() && *it == rowid) row = it - rowids_.begin();
    } else if (!rowids_.empty() && rowid >= rowids_.front() && rowid <= rowids_.back()) {
        row = rowByRowid_[size_t(uint64_t(rowid) - uint64_t(rowids_.front()))];
    }
    if (row < 0) return -1;
    lastRowid_ = rowid;
    lastRow_ = row;
    return row;
}

bool LexicalIndex::beginTerm(std::string_view term) {
    if (!terms_.empty() && !(terms_.back() < term)) return false;
    terms_.push_back(keep(std::string(term)));
    addingStart_.push_back(uint32_t(addingRow_.size()));
    return true;
}

bool LexicalIndex::addOccurrence(int64_t rowid, uint32_t halfWeight) {
    if (terms_.empty() || halfWeight == 0) return false;
    const int64_t row = rowOf(rowid);
    if (row < 0) return false;
    // Occurrences of one row come one after another: they make one posting. A row met
    // again later makes another, which a search adds up all the same.
    if (addingRow_.size() > addingStart_.back() && addingRow_.back() == uint32_t(row)) {
        addingHalves_.back() += halfWeight;
        return true;
    }
    addingRow_.push_back(uint32_t(row));
    addingHalves_.push_back(halfWeight);
    return true;
}

void LexicalIndex::finish(int64_t totalRows, int64_t totalTokens) {
    rowByRowid_.clear();
    rowByRowid_.shrink_to_fit();
    addingStart_.push_back(uint32_t(addingRow_.size()));
    // The terms and postings read never grow (rows that come later are kept apart): no
    // room beyond them is kept.
    terms_.shrink_to_fit();
    addingStart_.shrink_to_fit();
    addingRow_.shrink_to_fit();
    addingHalves_.shrink_to_fit();
    termStart_ = std::move(addingStart_);
    postingRow_ = std::move(addingRow_);
    postingHalves_ = std::move(addingHalves_);
    totalRows_ = totalRows;
    totalTokens_ = totalTokens;
    firstRows_ = rowids_.size();
    gone_.assign(rowids_.size(), 0);
}

void LexicalIndex::removeRow(int64_t rowid) {
    int64_t row = -1;
    if (auto late = lateRowByRowid_.find(rowid); late != lateRowByRowid_.end()) {
        row = late->second;
        lateRowByRowid_.erase(late);
    } else {
        const auto first = rowids_.begin();
        const auto last = first + std::ptrdiff_t(firstRows_);
        const auto it = std::lower_bound(first, last, rowid);
        if (it != last && *it == rowid && !gone_[size_t(it - first)]) row = it - first;
    }
    if (row < 0) return;
    gone_[size_t(row)] = 1;
    totalRows_ -= 1;
    totalTokens_ -= lengths_[size_t(row)];
}

void LexicalIndex::addLateRow(int64_t rowid, std::string nodeId, int64_t tokens,
                              const std::vector<std::pair<std::string, uint32_t>>& termHalves) {
    removeRow(rowid);
    const auto row = uint32_t(rowids_.size());
    rowids_.push_back(rowid);
    nodeIds_.push_back(keep(std::move(nodeId)));
    lengths_.push_back(tokens);
    gone_.push_back(0);
    lateRowByRowid_[rowid] = row;
    for (const auto& [term, halves] : termHalves) lateTerms_[term].emplace_back(row, halves);
    totalRows_ += 1;
    totalTokens_ += tokens;
}

std::vector<LexicalIndex::Match> LexicalIndex::search(const std::vector<std::string>& prefixes,
                                                      const std::vector<char>* allowed, size_t limit) const {
    const size_t phrases = prefixes.size();
    // The matched rows in the order first met, and their weights by phrase; a row's
    // place among them is kept by row (plus one; 0 while unmatched). The order of the
    // rows does not matter: each row's score is worked out on its own, and the final
    // order is total. The places are put back to 0 row by row before returning, which
    // costs the rows met rather than every row of the index.
    std::vector<uint32_t>& place = scratch_.place;
    if (place.size() < rowids_.size()) place.resize(rowids_.size(), 0);
    std::vector<uint32_t>& rows = scratch_.rows;
    std::vector<uint32_t>& halves = scratch_.halves; // by matched row, then phrase
    rows.clear();
    halves.clear();
    struct Unplace {
        Scratch& scratch;
        ~Unplace() {
            for (const uint32_t row : scratch.rows) scratch.place[row] = 0;
        }
    } unplace{scratch_};
    std::vector<int64_t> hits(phrases, 0); // rows matching each phrase
    for (size_t i = 0; i < phrases; ++i) {
        const std::string& prefix = prefixes[i];
        const auto add = [&](uint32_t row, uint32_t weight) {
            uint32_t& at = place[row];
            if (at == 0) {
                rows.push_back(row);
                at = uint32_t(rows.size());
                halves.resize(halves.size() + phrases, 0);
            }
            uint32_t& h = halves[size_t(at - 1) * phrases + i];
            if (h == 0) ++hits[i];
            h += weight;
        };
        // The first term not below the prefix, then every term it begins.
        size_t t = 0;
        for (size_t count = termCount(); count > 0;) {
            const size_t half = count / 2;
            if (term(t + half) < std::string_view(prefix)) {
                t += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        for (; t < termCount() && term(t).substr(0, prefix.size()) == prefix; ++t) {
            for (uint32_t p = termStart_[t]; p < termStart_[t + 1]; ++p) {
                if (gone_[postingRow_[p]]) continue;
                add(postingRow_[p], postingHalves_[p]);
            }
        }
        for (auto term = lateTerms_.lower_bound(prefix);
             term != lateTerms_.end() && term->first.compare(0, prefix.size(), prefix) == 0; ++term) {
            for (const auto& [row, weight] : term->second) {
                if (!gone_[row]) add(row, weight);
            }
        }
    }

    // bm25() of SQLite's FTS5, operation for operation: the inverse document frequency
    // of each phrase over the whole table, and each row's sum over the phrases in
    // order. The weighted frequencies are sums of halves, exact in a double whatever
    // order the occurrences are added in.
    const double k1 = 1.2;
    const double b = 0.75;
    const int64_t nRow = totalRows_;
    const double avgdl = double(totalTokens_) / double(nRow);
    std::vector<double> idf(phrases);
    for (size_t i = 0; i < phrases; ++i) {
        const int64_t nHit = hits[i];
        idf[i] = std::log((double(nRow - nHit) + 0.5) / (double(nHit) + 0.5));
        if (idf[i] <= 0.0) idf[i] = 1e-6;
    }
    std::vector<Match>& matches = scratch_.matches;
    matches.clear();
    for (size_t matched = 0; matched < rows.size(); ++matched) {
        const uint32_t row = rows[matched];
        if (allowed && !(*allowed)[row]) continue;
        const double D = double(int(lengths_[row]));
        const uint32_t* const rowHalves = halves.data() + matched * phrases;
        double score = 0.0;
        for (size_t i = 0; i < phrases; ++i) {
            const double freq = double(rowHalves[i]) * 0.5;
            score += idf[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
        }
        matches.push_back({row, -1.0 * score});
    }

    // Lowest values first; of equal values the lower rowid, as the statement's sort keeps
    // rows in the order the full-text table gives them (ascending rowid).
    const auto before = [&](const Match& a, const Match& c) {
        return a.score < c.score || (a.score == c.score && rowids_[a.row] < rowids_[c.row]);
    };
    if (matches.size() > limit) {
        std::nth_element(matches.begin(), matches.begin() + std::ptrdiff_t(limit), matches.end(), before);
        matches.resize(limit);
    }
    std::sort(matches.begin(), matches.end(), before);
    return std::vector<Match>(matches.begin(), matches.end());
}

namespace {

// The sections of the full-text copy in a prepared file (tags 200 to 299; texts take two).
enum Tag : uint32_t {
    kTagRowids = 200,
    kTagNodeIds = 201, // and 202
    kTagLengths = 203,
    kTagTerms = 204, // and 205
    kTagTermStart = 206,
    kTagPostingRow = 207,
    kTagPostingHalves = 208,
    kTagTotalRows = 209,
    kTagTotalTokens = 210,
};

} // namespace

bool LexicalIndex::save(FlatFile::Writer& out) const {
    if (rowids_.size() != firstRows_ || std::find(gone_.begin(), gone_.end(), 1) != gone_.end() || termStart_.empty())
        return false;
    out.add(kTagRowids, rowids_);
    out.addTexts(kTagNodeIds, rowids_.size(), [&](size_t row) { return nodeId(row); });
    out.add(kTagLengths, lengths_);
    out.addTexts(kTagTerms, termCount(), [&](size_t t) { return term(t); });
    out.add(kTagTermStart, termStart_);
    out.add(kTagPostingRow, postingRow_);
    out.add(kTagPostingHalves, postingHalves_);
    out.addScalar(kTagTotalRows, totalRows_);
    out.addScalar(kTagTotalTokens, totalTokens_);
    return true;
}

LexicalIndex::LexicalIndex(const FlatFile::Mapping& file) {
    rowids_ = file.array<int64_t>(kTagRowids).copy();
    fileIds_ = file.texts(kTagNodeIds);
    lengths_ = file.array<int64_t>(kTagLengths).copy();
    fileTerms_ = file.texts(kTagTerms);
    termStart_ = file.array<uint32_t>(kTagTermStart);
    postingRow_ = file.array<uint32_t>(kTagPostingRow);
    postingHalves_ = file.array<uint32_t>(kTagPostingHalves);
    const size_t rows = rowids_.size();
    if (fileIds_.size() != rows || lengths_.size() != rows || termStart_.size() != fileTerms_.size() + 1 ||
        postingHalves_.size() != postingRow_.size() || termStart_.back() != postingRow_.size() ||
        !std::is_sorted(rowids_.begin(), rowids_.end()))
        throw FlatFile::Mismatch("full-text copy");
    // Every posting a search walks names a row of the copy.
    if (termStart_[0] != 0 || !std::is_sorted(termStart_.begin(), termStart_.end()) ||
        !std::all_of(postingRow_.begin(), postingRow_.end(), [&](uint32_t row) { return row < rows; }))
        throw FlatFile::Mismatch("full-text postings");
    totalRows_ = file.scalar(kTagTotalRows);
    totalTokens_ = file.scalar(kTagTotalTokens);
    firstRows_ = rows;
    gone_.assign(rows, 0);
}

} // namespace zavri::HybridRetrieval::Detail
