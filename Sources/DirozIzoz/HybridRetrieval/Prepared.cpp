#include "HybridRetrieval/Prepared.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "Common/FlatFile.hpp"
#include "Common/PreparedSections.hpp"
#include "Common/SavedArrays.hpp"
#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval::Detail {

using namespace PreparedSections;

namespace {

constexpr int64_t kContentCharacterCap = 3000;

// The first `limit` characters of `text`, viewed in place when that is possible.
std::string_view firstCharacters(std::string_view text, bool ascii, int64_t limit, std::string& storage) {
    if (int64_t(text.size()) <= limit) return text; // never more characters than bytes
    if (ascii) {
        size_t i = 0;
        for (int64_t count = 0; count < limit && i < text.size(); ++count) {
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        }
        return text.substr(0, i);
    }
    storage = Text::prefixCharacters(text, limit);
    return storage;
}

// Upper bound of the half units a text can add to one entry of a node's table:
// trigrams of a text are at most its bytes when ASCII; lower-casing may lengthen
// other text, by at most three scalars per scalar.
uint64_t unitBound(std::string_view text, bool ascii, double weight) {
    const uint64_t trigrams = ascii ? text.size() : 3 * text.size() + 2;
    return trigrams * uint64_t(TrigramTable::denseUnits(weight));
}

} // namespace

// Builds the trigram vector of one node after another in two reused tables: the label
// with weight 3, the summary 2, the path 1.5 and the content, cut to its first 3000
// characters, 1. A node is built in the dense table unless its texts could add more
// half units to one entry than it holds.
class PreparedCandidates::NodeVectors {
public:
    explicit NodeVectors(PreparedCandidates& owner) : owner_(owner) {}

    // The vector of candidate i, to be cleared by the caller once used.
    TrigramTable& build(size_t i, bool contentASCII) {
        const Texts texts = textsOf(i, contentASCII);
        TrigramTable& table = texts.bound <= TrigramTable::kMaxDenseUnits ? dense_ : plain_;
        TrigramBuilder& builder = owner_.builder_;
        for (size_t t = 0; t < kTexts; ++t) builder.mergeVector(table, texts.text[t], kWeights[t], texts.ascii[t]);
        return table;
    }

    // The cosine of the query's vector with candidate i's: straight from its texts when
    // they all normalize like ASCII text and fit the dense counts, else through its table.
    double cosineWith(size_t i, bool contentASCII, const QueryVector& query, DenseCosine& dense) {
        const Texts texts = textsOf(i, contentASCII);
        bool likeASCII = texts.bound <= TrigramTable::kMaxDenseUnits;
        for (size_t t = 0; t < kTexts && likeASCII; ++t)
            likeASCII = texts.ascii[t] || TrigramBuilder::nonASCIIOnlySeparates(texts.text[t]);
        if (!likeASCII) {
            TrigramTable& table = build(i, contentASCII);
            const double score = cosine(query, table);
            table.clear();
            return score;
        }
        for (size_t t = 0; t < kTexts; ++t) dense.add(texts.text[t], TrigramTable::denseUnits(kWeights[t]));
        return dense.take();
    }

private:
    // The label, the summary, the path and the capped content, with their weights.
    static constexpr size_t kTexts = 4;
    static constexpr double kWeights[kTexts] = {3.0, 2.0, 1.5, 1.0};
    struct Texts {
        std::string_view text[kTexts];
        bool ascii[kTexts];
        uint64_t bound = 0; // of the half units they add to one entry
    };
    Texts textsOf(size_t i, bool contentASCII) {
        const MemoryNode& node = owner_.candidates_[i];
        const std::string_view content = firstCharacters(node.content, contentASCII, kContentCharacterCap, capped_);
        Texts texts{{node.label, node.summary, node.path, content},
                    {isASCII(node.label), isASCII(node.summary), isASCII(node.path), contentASCII || isASCII(content)}};
        for (size_t t = 0; t < kTexts; ++t) texts.bound += unitBound(texts.text[t], texts.ascii[t], kWeights[t]);
        return texts;
    }

    PreparedCandidates& owner_;
    TrigramTable dense_{true};
    TrigramTable plain_{false};
    std::string capped_;
};

void PreparedCandidates::VectorLayout::appendDense(uint32_t position, uint32_t units, uint32_t& previous) {
    uint32_t step = position - previous; // the run ascends
    previous = position;
    for (; step > 0xFFFF; step -= 0xFFFF) { // postings of no weight bridge a gap
        denseStep.push_back(0xFFFF);
        denseUnits.push_back(0);
    }
    denseStep.push_back(uint16_t(step));
    if (units <= 0xFF) {
        denseUnits.push_back(uint8_t(units));
        return;
    }
    wide.push_back(WidePosting{uint32_t(denseStep.size() - 1), position, uint16_t(units)});
    denseUnits.push_back(0);
}

PreparedCandidates::Vectors::Vectors(VectorLayout&& laid)
    : norm(std::move(laid.norm)),
      empty(std::move(laid.empty)),
      denseStart(std::move(laid.denseStart)),
      denseStep(std::move(laid.denseStep)),
      denseUnits(std::move(laid.denseUnits)),
      wide(std::move(laid.wide)),
      hashed(std::move(laid.hashed)),
      irregular(std::move(laid.irregular)) {}

const PreparedCandidates::WidePosting* PreparedCandidates::Vectors::firstWide(uint32_t posting) const {
    return std::lower_bound(wide.begin(), wide.end(), posting,
                            [](const WidePosting& w, uint32_t p) { return w.posting < p; });
}

template <class F>
void PreparedCandidates::Vectors::forEachDense(uint32_t index, F&& f) const {
    auto next = firstWide(denseStart[index]);
    uint32_t position = 0;
    for (uint32_t e = denseStart[index]; e < denseStart[index + 1]; ++e) {
        position += denseStep[e];
        unsigned units = denseUnits[e];
        if (units == 0) {
            if (next == wide.end() || next->posting != e) continue; // a bridge
            units = next->units;
            ++next;
        }
        f(position, units);
    }
}

template <class F>
void PreparedCandidates::Vectors::addDense(uint32_t index, F&& add) const {
    // A posting whose count is wide, and a bridge, adds nothing here: the wide counts
    // are added after. Every product is exact, so the order of the additions is free.
    const uint32_t begin = denseStart[index];
    const uint32_t end = denseStart[index + 1];
    uint32_t position = 0;
    for (uint32_t e = begin; e < end; ++e) {
        position += denseStep[e];
        add(position, denseUnits[e]);
    }
    for (auto it = firstWide(begin); it != wide.end() && it->posting < end; ++it) add(it->position, it->units);
}

PreparedCandidates::PreparedCandidates(const std::vector<MemoryNode>& candidates, const std::vector<MemoryEdge>& edges,
                                       bool forOneQuery)
    : candidates_(candidates), size_(candidates.size()), index_(candidates) {
    const size_t n = candidates.size();
    findCanonical(candidates);
    graph_ = buildLinkGraph(candidates, index_, edges);

    // Token estimates and the baseline.
    Figures figures(n);
    contentASCII_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        contentASCII_[i] = isASCII(candidates[i].content);
        figures.ofNode(i, candidates[i], tokenEstimate(candidates[i].content, contentASCII_[i]));
    }
    keepFigures(std::move(figures));

    for (size_t i = 0; i < n; ++i) labelKeys_->add(Text::canonicalComposition(candidates[i].label));
    rankLabels();

    // Without kept vectors the dense scores are worked out when asked for, each node's
    // vector scored as it is built.
    forOneQuery_ = true;
    if (!forOneQuery) keepVectors();
}

void PreparedCandidates::findCanonical(const std::vector<MemoryNode>& candidates) {
    if (!index_.hasDuplicates()) return;
    std::vector<uint32_t> canonical(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) canonical[i] = uint32_t(index_.find(candidates[i].id));
    canonical_ = std::move(canonical);
}

void PreparedCandidates::Figures::ofNode(size_t i, const MemoryNode& node, int64_t contentTokens) {
    layerOrder[i] = uint8_t(sortOrder(node.layer));
    status[i] = uint8_t(node.status);
    fullTokens[i] = contentTokens;
    summaryTokens[i] = tokenEstimate(node.summary);
    baseline += contentTokens;
}

void PreparedCandidates::Figures::keptFrom(size_t i, const PreparedCandidates& previous, size_t before) {
    layerOrder[i] = previous.layerOrder_[before];
    status[i] = previous.status_[before];
    fullTokens[i] = previous.fullTokens_[before];
    summaryTokens[i] = previous.summaryTokens_[before];
    baseline += fullTokens[i];
}

void PreparedCandidates::keepFigures(Figures&& figures) {
    baseline_ = std::max<int64_t>(figures.baseline, 1);
    fullTokens_ = std::move(figures.fullTokens);
    summaryTokens_ = std::move(figures.summaryTokens);
    layerOrder_ = std::move(figures.layerOrder);
    status_ = std::move(figures.status);
}

bool PreparedCandidates::contentIsASCII(size_t position) const {
    return contentASCII_.empty() ? isASCII(candidates_[position].content) : contentASCII_[position] != 0;
}

void PreparedCandidates::rankLabels() {
    const size_t n = size_;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return labelKey(a) < labelKey(b); });
    std::vector<uint32_t> labelRank(n);
    uint32_t rank = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && labelKey(order[k - 1]) < labelKey(order[k])) ++rank;
        labelRank[order[k]] = rank;
    }
    labelRank_ = std::move(labelRank);
}

PreparedCandidates::PreparedCandidates(const std::vector<MemoryNode>& candidates, const EdgeEnds& edges,
                                       PreparedCandidates& previous, const std::vector<int64_t>& previousPosition,
                                       const std::vector<int64_t>& previousEdge)
    : candidates_(candidates),
      size_(candidates.size()),
      index_(candidates, previous.index_, previousPosition),
      labelKeys_(previous.labelKeys_),
      interner_(previous.interner_) {
    const size_t n = candidates.size();
    findCanonical(candidates);
    graph_ = rebuildLinkGraph(candidates, index_, edges, previous.graph_, previousPosition, previousEdge);

    Figures figures(n);
    keyOf_.resize(n);
    std::vector<uint32_t> fresh; // changed candidates
    for (size_t i = 0; i < n; ++i) {
        const int64_t before = previousPosition[i];
        if (before >= 0) {
            figures.keptFrom(i, previous, size_t(before));
            keyOf_[i] = previous.keyNumber(size_t(before));
        } else {
            figures.ofNode(i, candidates[i], tokenEstimate(candidates[i].content));
            keyOf_[i] = labelKeys_->add(Text::canonicalComposition(candidates[i].label));
            fresh.push_back(uint32_t(i));
        }
    }
    keepFigures(std::move(figures));

    // Label ranks: the unchanged candidates keep their order (by their earlier ranks,
    // counted into place), the changed ones are put into it by their keys.
    {
        const auto keyOf = [&](uint32_t i) { return labelKey(i); };
        const auto earlierRank = [&](uint32_t i) { return previous.labelRank_[size_t(previousPosition[i])]; };
        std::vector<uint32_t> start(previous.labelRank_.size() + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            if (previousPosition[i] >= 0) ++start[earlierRank(uint32_t(i)) + 1];
        }
        for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
        std::vector<uint32_t> order(n - fresh.size());
        for (size_t i = 0; i < n; ++i) {
            if (previousPosition[i] >= 0) order[start[earlierRank(uint32_t(i))]++] = uint32_t(i);
        }
        std::sort(fresh.begin(), fresh.end(), [&](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
        // Ranked as the two sorted lists are walked together: a rank more for every label
        // greater than the one before.
        std::vector<uint32_t> labelRank(n);
        uint32_t rank = 0;
        std::optional<std::pair<uint32_t, bool>> last; // the candidate ranked last, and whether it changed
        const auto rankNext = [&](uint32_t i, bool changed) {
            if (last) {
                const auto [before, beforeChanged] = *last;
                if ((changed || beforeChanged) ? keyOf(before) < keyOf(i) : earlierRank(before) < earlierRank(i))
                    ++rank;
            }
            labelRank[i] = rank;
            last = {i, changed};
        };
        auto from = order.begin();
        for (const uint32_t i : fresh) {
            const auto at = std::lower_bound(from, order.end(), i,
                                             [&](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
            for (; from != at; ++from) rankNext(*from, false);
            rankNext(i, true);
        }
        for (; from != order.end(); ++from) rankNext(*from, false);
        labelRank_ = std::move(labelRank);
    }

    forOneQuery_ = true;
    if (previous.forOneQuery_) return;
    forOneQuery_ = false;
    vectors_ = previous.vectors_;
    slot_.assign(n, -1);
    std::vector<int64_t> ownOf; // earlier position -> its entry in previous.own_
    if (!previous.own_.empty()) {
        // Sized by the count `previous` was prepared for, not by its candidate list: that is
        // the caller's, already rewritten to the new candidates, which may be fewer than
        // the positions of the vectors kept apart.
        ownOf.assign(previous.status_.size(), -1);
        for (size_t k = 0; k < previous.own_.size(); ++k) ownOf[previous.own_[k].position] = int64_t(k);
    }
    for (size_t i = 0; i < n; ++i) {
        const int64_t before = previousPosition[i];
        if (before >= 0) {
            const int32_t slot = previous.slot_.empty() ? int32_t(before) : previous.slot_[size_t(before)];
            if (slot >= 0) {
                slot_[i] = slot;
                continue;
            }
            OwnVector moved = std::move(previous.own_[size_t(ownOf[size_t(before)])]);
            moved.position = uint32_t(i);
            own_.push_back(std::move(moved));
            continue;
        }
        own_.push_back(ownVector(uint32_t(i)));
    }
    // Many vectors apart cost more to score than laying all out again.
    if (own_.size() > std::max<size_t>(64, n / 32)) relayOut();
}

PreparedCandidates::OwnVector PreparedCandidates::ownVector(uint32_t position) {
    NodeVectors vectors(*this);
    TrigramTable& table = vectors.build(position, contentIsASCII(position));
    OwnVector own{position, std::sqrt(table.sumOfSquares()), table.empty(), {}};
    table.forEachHashed([&](uint64_t key, double weight) { own.entries.emplace_back(key, weight); });
    table.drainDense(
        [&](uint32_t index, double weight) { own.entries.emplace_back(TrigramTable::denseKey(index), weight); });
    table.clear();
    std::sort(own.entries.begin(), own.entries.end());
    return own;
}

void PreparedCandidates::keepVectors() {
    if (!forOneQuery_) return;
    forOneQuery_ = false;
    const std::vector<MemoryNode>& candidates = candidates_;
    const size_t n = candidates.size();
    std::vector<uint8_t> contentASCII(n);
    for (size_t i = 0; i < n; ++i) contentASCII[i] = contentIsASCII(i);

    // The postings are laid out in two passes over the nodes, building each vector
    // twice: counting first lets every posting go straight to its place, which costs
    // less than growing (and copying) a list of all of them.
    VectorLayout v;
    v.norm.assign(n, 0.0);
    v.empty.assign(n, 1);
    NodeVectors vectors(*this);
    auto vectorOf = [&](size_t i) -> TrigramTable& { return vectors.build(i, contentASCII[i]); };
    v.denseStart.assign(TrigramTable::kDenseSize + 1, 0);
    std::vector<uint8_t> irregular(n, 0);
    for (size_t i = 0; i < n; ++i) {
        TrigramTable& table = vectorOf(i);
        v.norm[i] = std::sqrt(table.sumOfSquares());
        v.empty[i] = table.empty();
        irregular[i] = !countPostings(uint32_t(i), table, v);
        table.clear();
    }
    for (size_t k = 0; k < TrigramTable::kDenseSize; ++k) v.denseStart[k + 1] += v.denseStart[k];

    // Postings go first to the run of their key's block of 256 keys (a few hundred
    // places written in turn, which stay in cache), then each block is put in key order
    // through a small buffer. Scattering them straight to their keys would miss the
    // cache on nearly every write.
    std::vector<DensePosting> dense(v.denseStart.back());
    constexpr uint32_t kBlockShift = 8;
    const size_t blocks = (size_t(TrigramTable::kDenseSize) >> kBlockShift) + 1;
    std::vector<uint32_t> blockFill(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        blockFill[b] = v.denseStart[std::min<size_t>(b << kBlockShift, TrigramTable::kDenseSize)];
    }
    auto place = [&](uint32_t position, uint32_t index, double weight) {
        dense[blockFill[index >> kBlockShift]++] = DensePosting{position, uint16_t(weight * 2), uint16_t(index)};
    };
    for (size_t i = 0; i < n; ++i) {
        if (irregular[i]) continue;
        TrigramTable& table = vectorOf(i);
        const auto position = uint32_t(i);
        table.drainDense([&](uint32_t index, double weight) { place(position, index, weight); });
        table.forEachHashed([&](uint64_t key, double weight) {
            uint32_t index;
            if (TrigramTable::denseIndex(key, index)) place(position, index, weight);
        });
        table.clear();
    }
    std::vector<DensePosting> buffer;
    std::vector<uint32_t> fill;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t firstKey = std::min<size_t>(b << kBlockShift, TrigramTable::kDenseSize);
        const size_t endKey = std::min<size_t>((b + 1) << kBlockShift, TrigramTable::kDenseSize);
        const uint32_t begin = v.denseStart[firstKey];
        const uint32_t end = v.denseStart[endKey];
        if (begin == end) continue;
        buffer.assign(dense.begin() + begin, dense.begin() + end);
        fill.assign(v.denseStart.begin() + std::ptrdiff_t(firstKey), v.denseStart.begin() + std::ptrdiff_t(endKey));
        for (const DensePosting& posting : buffer) dense[fill[posting.key - firstKey]++] = posting;
    }
    // Then in their compact form, run after run (a run's postings came in slot order).
    v.denseStep.reserve(dense.size());
    v.denseUnits.reserve(dense.size());
    for (uint32_t k = 0; k < TrigramTable::kDenseSize; ++k) {
        const uint32_t begin = v.denseStart[k];
        v.denseStart[k] = uint32_t(v.denseStep.size());
        uint32_t previous = 0;
        for (uint32_t e = begin; e < v.denseStart[k + 1]; ++e)
            v.appendDense(dense[e].position, dense[e].units, previous);
    }
    v.denseStart[TrigramTable::kDenseSize] = uint32_t(v.denseStep.size());
    dense = {};
    v.denseStep.shrink_to_fit();
    v.denseUnits.shrink_to_fit();
    v.wide.shrink_to_fit();
    std::stable_sort(v.hashed.begin(), v.hashed.end(),
                     [](const HashedPosting& a, const HashedPosting& b) { return a.key < b.key; });
    v.hashed.shrink_to_fit();
    vectors_ = std::make_shared<const Vectors>(std::move(v));
    slot_.clear();
    own_.clear();
}

namespace {

// Whether a weight is a whole number of half units that fits 16 bits.
bool fitsUnits(double weight) {
    const double half = weight * 2;
    return half >= 1 && half <= 0xFFFF && half == std::floor(half);
}

} // namespace

bool PreparedCandidates::countPostings(uint32_t position, TrigramTable& table, VectorLayout& vectors) {
    // Counts of a dense table always fit; only a plain table (all its entries hashed)
    // can hold a weight that does not. Such a node keeps its own vector.
    bool regular = true;
    table.forEachHashed([&](uint64_t key, double weight) {
        uint32_t index;
        if (TrigramTable::denseIndex(key, index) && !fitsUnits(weight)) regular = false;
    });
    if (!regular) {
        IrregularNode node{position, {}};
        table.forEachHashed([&](uint64_t key, double weight) { node.entries.emplace_back(key, weight); });
        std::sort(node.entries.begin(), node.entries.end());
        vectors.irregular.push_back(std::move(node));
        return false;
    }
    table.drainDense([&](uint32_t index, double) { ++vectors.denseStart[index + 1]; });
    table.forEachHashed([&](uint64_t key, double weight) {
        uint32_t index;
        if (TrigramTable::denseIndex(key, index)) ++vectors.denseStart[index + 1];
        else vectors.hashed.push_back({key, position, weight});
    });
    return true;
}

void PreparedCandidates::relayOut() {
    const Vectors& old = *vectors_;
    const size_t n = size();
    std::vector<int32_t> positionOf(old.norm.size(), -1); // slot -> the position of its node now
    for (size_t i = 0; i < n; ++i) {
        if (slot_[i] >= 0) positionOf[size_t(slot_[i])] = int32_t(i);
    }
    const auto now = [&](uint32_t slot) { return positionOf[slot]; };

    VectorLayout v;
    v.norm.assign(n, 0.0);
    v.empty.assign(n, 1);
    for (size_t i = 0; i < n; ++i) {
        if (slot_[i] < 0) continue;
        v.norm[i] = old.norm[size_t(slot_[i])];
        v.empty[i] = old.empty[size_t(slot_[i])];
    }
    for (const IrregularNode& node : old.irregular) {
        if (now(node.position) >= 0) v.irregular.push_back(IrregularNode{uint32_t(now(node.position)), node.entries});
    }
    for (const HashedPosting& posting : old.hashed) {
        if (now(posting.position) >= 0)
            v.hashed.push_back({posting.key, uint32_t(now(posting.position)), posting.weight});
    }
    // The vectors kept apart go where the layout puts them, as countPostings would.
    struct Apart {
        uint32_t index;
        uint32_t position;
        uint32_t units;
        bool operator<(const Apart& other) const {
            return index < other.index || (index == other.index && position < other.position);
        }
    };
    std::vector<Apart> apart;
    for (OwnVector& own : own_) {
        v.norm[own.position] = own.norm;
        v.empty[own.position] = own.empty;
        const bool regular = std::all_of(own.entries.begin(), own.entries.end(), [](const auto& entry) {
            uint32_t index;
            return !TrigramTable::denseIndex(entry.first, index) || fitsUnits(entry.second);
        });
        if (!regular) {
            v.irregular.push_back(IrregularNode{own.position, std::move(own.entries)});
            continue;
        }
        for (const auto& [key, weight] : own.entries) {
            uint32_t index;
            if (TrigramTable::denseIndex(key, index)) {
                apart.push_back(Apart{index, own.position, uint32_t(weight * 2)});
            } else {
                v.hashed.push_back({key, own.position, weight});
            }
        }
    }
    std::stable_sort(v.hashed.begin(), v.hashed.end(), [](const HashedPosting& a, const HashedPosting& b) {
        return a.key < b.key || (a.key == b.key && a.position < b.position);
    });
    std::sort(apart.begin(), apart.end());

    // Each run: the unchanged nodes' postings at their positions now, merged with those
    // kept apart.
    v.denseStart.assign(TrigramTable::kDenseSize + 1, 0);
    v.denseStep.reserve(old.denseStep.size() + apart.size());
    v.denseUnits.reserve(old.denseUnits.size() + apart.size());
    std::vector<std::pair<uint32_t, uint32_t>> run; // (position, units)
    size_t next = 0;
    for (uint32_t k = 0; k < TrigramTable::kDenseSize; ++k) {
        run.clear();
        old.forEachDense(k, [&](uint32_t slot, unsigned units) {
            if (now(slot) >= 0) run.emplace_back(uint32_t(now(slot)), units);
        });
        const size_t unchanged = run.size();
        for (; next < apart.size() && apart[next].index == k; ++next)
            run.emplace_back(apart[next].position, apart[next].units);
        if (!std::is_sorted(run.begin(), run.begin() + std::ptrdiff_t(unchanged))) {
            std::sort(run.begin(), run.begin() + std::ptrdiff_t(unchanged));
        }
        std::inplace_merge(run.begin(), run.begin() + std::ptrdiff_t(unchanged), run.end());
        v.denseStart[k] = uint32_t(v.denseStep.size());
        uint32_t previous = 0;
        for (const auto& [position, units] : run) v.appendDense(position, units, previous);
    }
    v.denseStart[TrigramTable::kDenseSize] = uint32_t(v.denseStep.size());
    v.denseStep.shrink_to_fit();
    v.denseUnits.shrink_to_fit();
    v.wide.shrink_to_fit();
    vectors_ = std::make_shared<const Vectors>(std::move(v));
    slot_.clear();
    own_.clear();
}

std::vector<double> PreparedCandidates::denseScores(std::string_view query) {
    const size_t n = size_;
    std::vector<double> scores(n, 0.0);

    const bool queryASCII = isASCII(query);
    const uint64_t queryBound = unitBound(query, queryASCII, 1.0);
    TrigramTable queryTable(queryBound <= TrigramTable::kMaxDenseUnits);
    builder_.mergeVector(queryTable, query, 1.0, queryASCII);
    const QueryVector queryVector = makeQueryVector(queryTable);
    if (queryVector.empty()) return scores;

    if (forOneQuery_) {
        NodeVectors vectors(*this);
        DenseCosine dense(queryVector);
        for (size_t i = 0; i < n; ++i) scores[i] = vectors.cosineWith(i, contentIsASCII(i), queryVector, dense);
        return scores;
    }

    // Dot products by slot. Every weight is a whole number of half units, so every
    // product and sum is exact: the order in which they are added changes nothing.
    const Vectors& v = *vectors_;
    std::vector<double> dot(v.norm.size(), 0.0);
    auto addDense = [&](uint32_t index, double weight) {
        v.addDense(index, [&](uint32_t slot, unsigned units) { dot[slot] += weight * (double(units) * 0.5); });
    };
    for (const auto& [index, weight] : queryVector.dense) addDense(index, weight);
    for (const auto& [key, weight] : queryVector.hashed) {
        uint32_t index;
        if (TrigramTable::denseIndex(key, index)) {
            addDense(index, weight);
            continue;
        }
        auto it = std::lower_bound(v.hashed.begin(), v.hashed.end(), key,
                                   [](const HashedPosting& p, uint64_t k) { return p.key < k; });
        for (; it != v.hashed.end() && it->key == key; ++it) dot[it->position] += weight * it->weight;
    }
    const auto dotOf = [&](const std::vector<std::pair<uint64_t, double>>& entries) {
        double sum = 0;
        auto weightOf = [&](uint64_t key) {
            auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(key, -HUGE_VAL));
            return (it != entries.end() && it->first == key) ? it->second : 0.0;
        };
        for (const auto& [index, weight] : queryVector.dense) sum += weight * weightOf(TrigramTable::denseKey(index));
        for (const auto& [key, weight] : queryVector.hashed) sum += weight * weightOf(key);
        return sum;
    };
    for (const IrregularNode& node : v.irregular) dot[node.position] = dotOf(node.entries);

    const auto score = [&](size_t i, double product, double norm, bool empty) {
        if (empty || !(product > 0)) return;
        const double norms = queryVector.norm * norm;
        if (!(norms > 0)) return;
        scores[i] = std::min(product / norms, 1.0);
    };
    if (slot_.empty()) {
        for (size_t i = 0; i < n; ++i) score(i, dot[i], v.norm[i], v.empty[i]);
        return scores;
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t slot = slot_[i];
        if (slot >= 0) score(i, dot[size_t(slot)], v.norm[size_t(slot)], v.empty[size_t(slot)]);
    }
    for (const OwnVector& own : own_) score(own.position, dotOf(own.entries), own.norm, own.empty);
    return scores;
}

namespace {

// An entry of an irregular node's vector, as the file holds it.
struct FlatEntry {
    uint64_t key;
    double weight;
};

template <class T>
KeptArray<T> viewed(const FlatFile::Mapping& file, uint32_t tag, size_t count) {
    KeptArray<T> array;
    FlatFile::Loading{file}(tag, array, count);
    return array;
}

template <class T>
bool allBelow(const KeptArray<T>& array, size_t bound) {
    return std::all_of(array.begin(), array.end(), [&](T value) { return size_t(value) < bound; });
}

} // namespace

template <class Self, class V, class Visit>
void PreparedCandidates::forEachSaved(Self& self, V& vectors, Visit&& visit) {
    const size_t n = self.size_;
    auto& graph = self.graph_;
    visit(kCanonical, self.canonical_, self.index_.hasDuplicates() ? n : 0);
    visit(kGatherOrder, graph.gatherOrder, n);
    visit(kGroupStart, graph.groupStart, n == 0 ? 0 : size_t(LinkGraph::kFixedGroups) + 2);
    visit(kInStart, graph.inStart, n == 0 ? 0 : n + 1);
    visit(kInSource, graph.inSource, graph.inStart.empty() ? 0 : size_t(graph.inStart.back()));
    visit(kInWeight, graph.inWeight, graph.inSource.size());
    visit(kDivisor, graph.divisor, n);
    visit(kDangling, graph.dangling);
    visit(kLinkEdgeSource, graph.edgeSource);
    visit(kLinkEdgeTarget, graph.edgeTarget, graph.edgeSource.size());
    visit(kLinkEdgeForward, graph.edgeForward, graph.edgeSource.size());
    visit(kLastEnd, graph.lastEnd);
    visit(kOpenEnds, graph.openEnds);
    visit(kFullTokens, self.fullTokens_, n);
    visit(kSummaryTokens, self.summaryTokens_, n);
    visit(kBaseline, self.baseline_);
    visit(kLabelRank, self.labelRank_, n);
    visit(kLayerOrder, self.layerOrder_, n);
    visit(kStatus, self.status_, n);
    visit(kNorm, vectors.norm, n);
    visit(kEmpty, vectors.empty, n);
    visit(kDenseStart, vectors.denseStart, size_t(TrigramTable::kDenseSize) + 1);
    visit(kDenseStep, vectors.denseStep, size_t(vectors.denseStart.back()));
    visit(kDenseUnits, vectors.denseUnits, vectors.denseStep.size());
    visit(kWide, vectors.wide);
    visit(kHashed, vectors.hashed);
}

void PreparedCandidates::checkPostings(const Vectors& v, size_t n) {
    // Each run ascends from slot 0 by its steps, so its last posting's slot is the sum of
    // its steps: every slot a query adds to is below n when those sums are.
    const KeptArray<uint32_t>& start = v.denseStart;
    if (start[0] != 0) throw FlatFile::Mismatch("postings");
    for (size_t k = 0; k + 1 < start.size(); ++k) {
        if (start[k] > start[k + 1]) throw FlatFile::Mismatch("postings out of order");
        uint64_t last = 0;
        for (uint32_t e = start[k]; e < start[k + 1]; ++e) last += v.denseStep[e];
        if (start[k] < start[k + 1] && last >= n) throw FlatFile::Mismatch("posting slot");
    }
    const size_t postings = v.denseStep.size();
    for (const WidePosting& wide : v.wide) {
        if (wide.posting >= postings || wide.position >= n) throw FlatFile::Mismatch("wide posting");
    }
    for (const HashedPosting& hashed : v.hashed) {
        if (hashed.position >= n) throw FlatFile::Mismatch("hashed posting");
    }
}

bool PreparedCandidates::save(FlatFile::Writer& out) const {
    if (forOneQuery_ || !vectors_ || !slot_.empty() || !own_.empty() || graph_.laidOut() != size()) return false;
    const size_t n = size();
    out.addScalar(kCandidateCount, int64_t(n));
    out.add(kIdSlots, index_.slots());
    out.add(kIdHashes, index_.hashes());
    out.addScalar(kDuplicates, index_.hasDuplicates() ? 1 : 0);
    const Vectors& v = *vectors_;
    forEachSaved(*this, v, FlatFile::Saving{out});
    out.addTexts(kLabelKeys, n, [&](size_t i) { return labelKey(i); });
    const std::vector<std::string>& interned = interner_->texts();
    out.addTexts(kInterned, interned.size(), [&](size_t i) { return std::string_view(interned[i]); });
    // The few irregular nodes, flattened: their positions, where each one's entries start.
    std::vector<uint32_t> positions;
    std::vector<uint64_t> starts(1, 0);
    std::vector<FlatEntry> entries;
    for (const IrregularNode& node : v.irregular) {
        positions.push_back(node.position);
        for (const auto& [key, weight] : node.entries) entries.push_back(FlatEntry{key, weight});
        starts.push_back(entries.size());
    }
    out.addOwn(kIrregularPosition, positions);
    out.addOwn(kIrregularStart, starts);
    out.addOwn(kIrregularEntries, entries);
    return true;
}

PreparedCandidates::PreparedCandidates(const FlatFile::Mapping& file, const std::vector<MemoryNode>& candidates,
                                       FlatFile::Texts ids)
    : candidates_(candidates),
      size_(ids.size()),
      index_(NodeIds(std::move(ids)), file.array<uint64_t>(kIdSlots), file.array<uint64_t>(kIdHashes),
             file.scalar(kDuplicates) != 0) {
    const size_t n = size_;
    if (file.scalar(kCandidateCount) != int64_t(n)) throw FlatFile::Mismatch("another number of candidates");
    Vectors v;
    forEachSaved(*this, v, FlatFile::Loading{file});
    // What the lengths above do not bound, before anything is followed.
    if (!allBelow(canonical_, n)) throw FlatFile::Mismatch("canonical positions");
    checkLaidOut(graph_, n);
    for (size_t i = 0; i < n; ++i) {
        // A rebuild counts the ranks into place.
        if (fullTokens_[i] < 0 || summaryTokens_[i] < 0 || labelRank_[i] >= n ||
            status_[i] > uint8_t(MemoryStatus::superseded))
            throw FlatFile::Mismatch("candidate figures");
    }
    // The label keys are read only once the candidates change.
    labelKeys_->file = file.texts(kLabelKeys);
    if (labelKeys_->file.size() != n) throw FlatFile::Mismatch("label keys");
    const FlatFile::Texts interned = file.texts(kInterned);
    for (size_t k = 0; k < interned.size(); ++k) interner_->key(interned[k]);
    if (interner_->texts().size() != interned.size()) throw FlatFile::Mismatch("interned keys");
    checkPostings(v, n);
    const KeptArray<uint32_t> positions = file.array<uint32_t>(kIrregularPosition);
    if (!allBelow(positions, n)) throw FlatFile::Mismatch("irregular nodes");
    const KeptArray<uint64_t> starts = viewed<uint64_t>(file, kIrregularStart, positions.size() + 1);
    const KeptArray<FlatEntry> flat = viewed<FlatEntry>(file, kIrregularEntries, starts.back());
    for (size_t k = 0; k < positions.size(); ++k) {
        if (starts[k] > starts[k + 1]) throw FlatFile::Mismatch("irregular nodes");
        IrregularNode node{positions[k], {}};
        for (uint64_t e = starts[k]; e < starts[k + 1]; ++e) node.entries.emplace_back(flat[e].key, flat[e].weight);
        v.irregular.push_back(std::move(node));
    }
    vectors_ = std::make_shared<const Vectors>(std::move(v));
    forOneQuery_ = false;
}

} // namespace zavri::HybridRetrieval::Detail
