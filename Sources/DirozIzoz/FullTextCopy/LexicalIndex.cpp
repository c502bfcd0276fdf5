#include "FullTextCopy/LexicalIndex.hpp"

#include <algorithm>
#include <cmath>

#include "Common/FlatFile.hpp"
#include "Common/PreparedSections.hpp"
#include "Common/SavedArrays.hpp"

namespace zavri::HybridRetrieval::Detail {

using namespace PreparedSections;

namespace {

// The places of a posting, packed: its columns in ascending order, each a head byte (the
// last column's with the high bit set; the column in the next three bits; in the low four
// the number of its occurrences, or 0 when a variable-length number of them follows),
// then the offsets of the occurrences in ascending order, each as its distance from the
// one before (the first from 0) in seven-bit groups, low group first. An occurrence
// mostly takes one byte.
constexpr uint8_t kLastColumn = 0x80;

void putNumber(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(uint8_t(value));
}

// false when the bytes end first.
bool getNumber(const uint8_t*& at, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (at == end) return false;
        const uint8_t byte = *at++;
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// Calls `each(place)` for the places of the posting packed at `at`, in ascending order;
// where the next posting begins, or null when the bytes end first (a damaged file: the
// rest of the term is then left unread).
template <class Each>
const uint8_t* unpackPlaces(const uint8_t* at, const uint8_t* end, Each&& each) {
    for (;;) {
        if (at == end) return nullptr;
        const uint8_t head = *at++;
        uint64_t count = head & 0x0f;
        if (count == 0 && !getNumber(at, end, count)) return nullptr;
        const uint32_t column = (head >> 4) & 0x07;
        uint64_t offset = 0;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t distance = 0;
            if (!getNumber(at, end, distance)) return nullptr;
            offset += distance;
            each(LexicalIndex::placeOf(column, uint32_t(offset)));
        }
        if (head & kLastColumn) return at;
    }
}

} // namespace

uint32_t LexicalIndex::halvesOf(uint32_t posting) const {
    const auto it = std::lower_bound(wideHalves_.begin(), wideHalves_.end(), posting,
                                     [](const WideHalves& wide, uint32_t p) { return wide.posting < p; });
    return it != wideHalves_.end() && it->posting == posting ? it->halves : 0;
}

LexicalIndex::LexicalIndex(std::vector<uint32_t> halvesByColumn) : columnHalves_(std::move(halvesByColumn)) {
    columnHalves_.resize(std::min(columnHalves_.size(), kMaxColumns));
}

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

void LexicalIndex::packPlaces() {
    if (addingPlaces_.empty()) return;
    std::sort(addingPlaces_.begin(), addingPlaces_.end());
    for (size_t first = 0; first < addingPlaces_.size();) {
        const uint64_t column = addingPlaces_[first] >> 32;
        size_t last = first;
        while (last < addingPlaces_.size() && addingPlaces_[last] >> 32 == column) ++last;
        const uint64_t count = last - first;
        addingPlaceBytes_.push_back(
            uint8_t((last == addingPlaces_.size() ? kLastColumn : 0) | column << 4 | (count < 16 ? count : 0)));
        if (count >= 16) putNumber(addingPlaceBytes_, count);
        uint32_t offset = 0;
        for (; first < last; ++first) {
            const auto next = uint32_t(addingPlaces_[first]);
            putNumber(addingPlaceBytes_, next - offset);
            offset = next;
        }
    }
    addingPlaces_.clear();
}

bool LexicalIndex::beginTerm(std::string_view term) {
    if (!terms_.empty() && !(terms_.back() < term)) return false;
    packPlaces();
    terms_.push_back(keep(std::string(term)));
    addingStart_.push_back(uint32_t(addingRow_.size()));
    addingPlaceStart_.push_back(uint32_t(addingPlaceBytes_.size()));
    return true;
}

bool LexicalIndex::addOccurrence(int64_t rowid, uint32_t column, uint32_t offset) {
    if (terms_.empty() || column >= columnHalves_.size() || columnHalves_[column] == 0) return false;
    const uint32_t halfWeight = columnHalves_[column];
    const int64_t row = rowOf(rowid);
    if (row < 0) return false;
    // Occurrences of one row come one after another: they make one posting. A row met
    // again later makes another, which a search adds up all the same.
    if (addingRow_.size() > addingStart_.back() && addingRow_.back() == uint32_t(row)) {
        addingHalves_.back() += halfWeight;
        addingPlaces_.push_back(placeOf(column, offset));
        return true;
    }
    packPlaces();
    addingRow_.push_back(uint32_t(row));
    addingHalves_.push_back(halfWeight);
    addingPlaces_.push_back(placeOf(column, offset));
    return true;
}

void LexicalIndex::finish(int64_t totalRows, int64_t totalTokens) {
    rowByRowid_.clear();
    rowByRowid_.shrink_to_fit();
    packPlaces();
    addingStart_.push_back(uint32_t(addingRow_.size()));
    addingPlaceStart_.push_back(uint32_t(addingPlaceBytes_.size()));
    addingPlaceStart_.shrink_to_fit();
    addingPlaceBytes_.shrink_to_fit();
    addingPlaces_.shrink_to_fit();
    placeStart_ = std::move(addingPlaceStart_);
    placeBytes_ = std::move(addingPlaceBytes_);
    // The terms and postings read never grow (rows that come later are kept apart): no
    // room beyond them is kept.
    terms_.shrink_to_fit();
    addingStart_.shrink_to_fit();
    addingRow_.shrink_to_fit();
    termStart_ = std::move(addingStart_);
    postingRow_ = std::move(addingRow_);
    std::vector<uint8_t> narrow(addingHalves_.size());
    std::vector<WideHalves> wide;
    for (size_t p = 0; p < addingHalves_.size(); ++p) {
        const uint32_t halves = addingHalves_[p];
        narrow[p] = halves <= 0xFF ? uint8_t(halves) : 0;
        if (halves > 0xFF) wide.push_back(WideHalves{uint32_t(p), halves});
    }
    addingHalves_ = {};
    postingHalves_ = std::move(narrow);
    wideHalves_ = std::move(wide);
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

bool LexicalIndex::addLateRow(int64_t rowid, std::string nodeId, int64_t tokens,
                              const std::vector<std::pair<std::string, std::vector<uint64_t>>>& termPlaces) {
    std::vector<uint32_t> halves(termPlaces.size(), 0);
    for (size_t t = 0; t < termPlaces.size(); ++t) {
        for (const uint64_t at : termPlaces[t].second) {
            const uint64_t column = at >> 32;
            if (column >= columnHalves_.size() || columnHalves_[column] == 0) return false;
            halves[t] += columnHalves_[column];
        }
    }
    removeRow(rowid);
    const auto row = uint32_t(rowids_.size());
    rowids_.push_back(rowid);
    nodeIds_.push_back(keep(std::move(nodeId)));
    lengths_.push_back(tokens);
    gone_.push_back(0);
    lateRowByRowid_[rowid] = row;
    for (size_t t = 0; t < termPlaces.size(); ++t) {
        if (halves[t] > 0) lateTerms_[termPlaces[t].first].push_back({row, halves[t], termPlaces[t].second});
    }
    totalRows_ += 1;
    totalTokens_ += tokens;
    return true;
}

template <class Wanted, class Take>
void LexicalIndex::walkPlaces(std::string_view text, bool prefix, Wanted&& wanted, Take&& take) const {
    const auto matches = [&](std::string_view candidate) {
        return prefix ? candidate.substr(0, text.size()) == text : candidate == text;
    };
    std::vector<uint64_t>& decoded = scratch_.decoded;
    for (size_t t = firstTermFrom(text); t < termCount() && matches(term(t)); ++t) {
        const uint8_t* at = placeBytes_.data() + placeStart_[t];
        const uint8_t* const end = placeBytes_.data() + placeStart_[t + 1];
        for (uint32_t p = termStart_[t]; p < termStart_[t + 1] && at; ++p) {
            const uint32_t row = postingRow_[p];
            const bool want = !gone_[row] && wanted(row);
            decoded.clear();
            at = unpackPlaces(at, end, [&](uint64_t place) {
                if (want) decoded.push_back(place);
            });
            if (want && at) take(row, decoded);
        }
    }
    for (auto it = lateTerms_.lower_bound(std::string(text)); it != lateTerms_.end() && matches(it->first); ++it) {
        for (const LatePosting& posting : it->second) {
            if (!gone_[posting.row] && wanted(posting.row)) take(posting.row, posting.places);
        }
    }
}

size_t LexicalIndex::firstTermFrom(std::string_view text) const {
    size_t t = 0;
    for (size_t count = termCount(); count > 0;) {
        const size_t half = count / 2;
        if (term(t + half) < text) {
            t += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return t;
}

template <class Add>
void LexicalIndex::searchPhrase(const Phrase& terms, Add&& add) const {
    // The rows where the first terms stand one after another, each with the places of the
    // last of them so far: first every place of the first term, then, term by term, those
    // of the next term that follow one of them. The last term, a prefix, counts where it
    // follows, each time with the weight of its column. Each row's places are a range of
    // one array (a row met again in a term, in another posting, has its range moved to
    // the end first), put in order once a term is done.
    Scratch& s = scratch_;
    if (s.standing.size() < rowids_.size()) s.standing.resize(rowids_.size(), 0);
    s.standingRows.clear();
    s.ranges.clear();
    s.places.clear();
    struct Unstand {
        Scratch& scratch;
        ~Unstand() {
            for (const uint32_t row : scratch.standingRows) scratch.standing[row] = 0;
        }
    } unstand{s};
    const auto append = [](std::vector<uint64_t>& places, std::pair<uint32_t, uint32_t>& range, uint64_t place) {
        if (range.second != places.size()) {
            const size_t from = places.size();
            for (uint32_t i = range.first; i < range.second; ++i) places.push_back(places[i]);
            range = {uint32_t(from), uint32_t(places.size())};
        }
        places.push_back(place);
        ++range.second;
    };
    const auto sortRanges = [](std::vector<uint64_t>& places,
                               const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
        for (const auto& [first, last] : ranges) std::sort(places.begin() + first, places.begin() + last);
    };
    walkPlaces(
        terms[0], false, [](uint32_t) { return true; },
        [&](uint32_t row, const std::vector<uint64_t>& places) {
            uint32_t& slot = s.standing[row];
            if (slot == 0) {
                s.standingRows.push_back(row);
                slot = uint32_t(s.standingRows.size());
                s.ranges.emplace_back(uint32_t(s.places.size()), uint32_t(s.places.size()));
            }
            for (const uint64_t place : places) append(s.places, s.ranges[slot - 1], place);
        });
    if (s.standingRows.empty()) return;
    sortRanges(s.places, s.ranges);
    const auto standsIn = [&](uint32_t row) {
        const uint32_t slot = s.standing[row];
        return slot != 0 && s.ranges[slot - 1].first != s.ranges[slot - 1].second;
    };
    // Whether a term stands right before `place` in the row's range (the place before the
    // first of a column is none: its number is below the column's).
    const auto follows = [&](uint32_t row, uint64_t place) {
        const auto& [first, last] = s.ranges[s.standing[row] - 1];
        return place > 0 && std::binary_search(s.places.begin() + first, s.places.begin() + last, place - 1);
    };
    for (size_t j = 1; j + 1 < terms.size(); ++j) {
        s.nextPlaces.clear();
        s.nextRanges.assign(s.ranges.size(), {0, 0});
        walkPlaces(terms[j], false, standsIn, [&](uint32_t row, const std::vector<uint64_t>& places) {
            auto& range = s.nextRanges[s.standing[row] - 1];
            if (range.first == range.second) range = {uint32_t(s.nextPlaces.size()), uint32_t(s.nextPlaces.size())};
            for (const uint64_t place : places) {
                if (follows(row, place)) append(s.nextPlaces, range, place);
            }
        });
        sortRanges(s.nextPlaces, s.nextRanges);
        std::swap(s.places, s.nextPlaces);
        std::swap(s.ranges, s.nextRanges);
    }
    walkPlaces(terms.back(), true, standsIn, [&](uint32_t row, const std::vector<uint64_t>& places) {
        uint32_t halves = 0;
        for (const uint64_t place : places) {
            const uint64_t column = place >> 32;
            if (column < columnHalves_.size() && follows(row, place)) halves += columnHalves_[column];
        }
        if (halves > 0) add(row, halves);
    });
}

std::vector<LexicalIndex::Match> LexicalIndex::search(const std::vector<Phrase>& terms,
                                                      const std::vector<char>* allowed, size_t limit) const {
    const size_t phrases = terms.size();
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
        if (terms[i].size() != 1) {
            if (!terms[i].empty()) searchPhrase(terms[i], add);
            continue;
        }
        const std::string& prefix = terms[i][0];
        // The first term not below the prefix, then every term it begins.
        for (size_t t = firstTermFrom(prefix); t < termCount() && term(t).substr(0, prefix.size()) == prefix; ++t) {
            for (uint32_t p = termStart_[t]; p < termStart_[t + 1]; ++p) {
                if (gone_[postingRow_[p]]) continue;
                const uint32_t weight = postingHalves_[p];
                add(postingRow_[p], weight != 0 ? weight : halvesOf(p));
            }
        }
        for (auto term = lateTerms_.lower_bound(prefix);
             term != lateTerms_.end() && term->first.compare(0, prefix.size(), prefix) == 0; ++term) {
            for (const LatePosting& posting : term->second) {
                if (!gone_[posting.row]) add(posting.row, posting.halves);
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

template <class Self, class Visit>
void LexicalIndex::forEachSaved(Self& self, Visit&& visit) {
    visit(kFullTextRowids, self.rowids_);
    visit(kFullTextLengths, self.lengths_, self.rowids_.size());
    visit(kFullTextTermStart, self.termStart_);
    visit(kFullTextPostingRow, self.postingRow_);
    visit(kFullTextPostingHalves, self.postingHalves_, self.postingRow_.size());
    visit(kFullTextWideHalves, self.wideHalves_);
    visit(kFullTextTotalRows, self.totalRows_);
    visit(kFullTextTotalTokens, self.totalTokens_);
    visit(kFullTextColumnHalves, self.columnHalves_);
    visit(kFullTextPlaceStart, self.placeStart_, self.termStart_.size());
    visit(kFullTextPlaceBytes, self.placeBytes_);
}

bool LexicalIndex::save(FlatFile::Writer& out) const {
    if (rowids_.size() != firstRows_ || std::find(gone_.begin(), gone_.end(), 1) != gone_.end() || termStart_.empty())
        return false;
    forEachSaved(*this, FlatFile::Saving{out});
    out.addTexts(kFullTextNodeIds, rowids_.size(), [&](size_t row) { return nodeId(row); });
    out.addTexts(kFullTextTerms, termCount(), [&](size_t t) { return term(t); });
    return true;
}

LexicalIndex::LexicalIndex(const FlatFile::Mapping& file) {
    forEachSaved(*this, FlatFile::Loading{file});
    fileIds_ = file.texts(kFullTextNodeIds);
    fileTerms_ = file.texts(kFullTextTerms);
    const size_t rows = rowids_.size();
    if (fileIds_.size() != rows || termStart_.size() != fileTerms_.size() + 1 ||
        termStart_.back() != postingRow_.size() || !std::is_sorted(rowids_.begin(), rowids_.end()))
        throw FlatFile::Mismatch("full-text copy");
    // Every posting a search walks names a row of the copy.
    if (termStart_[0] != 0 || !std::is_sorted(termStart_.begin(), termStart_.end()) ||
        !std::all_of(postingRow_.begin(), postingRow_.end(), [&](uint32_t row) { return row < rows; }) ||
        !std::is_sorted(wideHalves_.begin(), wideHalves_.end(),
                        [](const WideHalves& a, const WideHalves& b) { return a.posting < b.posting; }))
        throw FlatFile::Mismatch("full-text postings");
    // Each term's places lie within the bytes, one term's after another's.
    if (columnHalves_.size() > kMaxColumns || !std::is_sorted(placeStart_.begin(), placeStart_.end()) ||
        placeStart_.back() != placeBytes_.size())
        throw FlatFile::Mismatch("full-text copy's places");
    firstRows_ = rows;
    gone_.assign(rows, 0);
}

} // namespace zavri::HybridRetrieval::Detail
