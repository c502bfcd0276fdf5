#include "DirozIzoz/HybridRetrieval/Prepared.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::HybridRetrieval::detail {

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
    storage = text::prefixCharacters(text, limit);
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
        const MemoryNode& node = owner_.candidates_[i];
        const std::string_view content = firstCharacters(node.content, contentASCII, kContentCharacterCap, capped_);
        const bool labelASCII = isASCII(node.label);
        const bool summaryASCII = isASCII(node.summary);
        const bool pathASCII = isASCII(node.path);
        const bool cappedASCII = contentASCII || isASCII(content);
        const uint64_t bound = unitBound(node.label, labelASCII, 3.0) + unitBound(node.summary, summaryASCII, 2.0) +
                               unitBound(node.path, pathASCII, 1.5) + unitBound(content, cappedASCII, 1.0);
        TrigramTable& table = bound <= TrigramTable::kMaxDenseUnits ? dense_ : plain_;
        TrigramBuilder& builder = owner_.builder_;
        builder.mergeVector(table, node.label, 3.0, labelASCII);
        builder.mergeVector(table, node.summary, 2.0, summaryASCII);
        builder.mergeVector(table, node.path, 1.5, pathASCII);
        builder.mergeVector(table, content, 1.0, cappedASCII);
        return table;
    }

private:
    PreparedCandidates& owner_;
    TrigramTable dense_{true};
    TrigramTable plain_{false};
    std::string capped_;
};

PreparedCandidates::PreparedCandidates(const std::vector<MemoryNode>& candidates,
                                       const std::vector<MemoryEdge>& edges, bool forOneQuery)
    : candidates_(candidates), index_(candidates) {
    const size_t n = candidates.size();
    if (index_.hasDuplicates()) {
        canonical_.resize(n);
        for (size_t i = 0; i < n; ++i) canonical_[i] = uint32_t(index_.find(candidates[i].id));
    }
    graph_ = buildLinkGraph(candidates, index_, edges);

    // Token estimates and the baseline.
    fullTokens_.resize(n);
    summaryTokens_.resize(n);
    std::vector<uint8_t> contentASCII(n);
    int64_t baseline = 0;
    for (size_t i = 0; i < n; ++i) {
        contentASCII[i] = isASCII(candidates[i].content);
        fullTokens_[i] = tokenEstimate(candidates[i].content, contentASCII[i]);
        summaryTokens_[i] = tokenEstimate(candidates[i].summary);
        baseline += fullTokens_[i];
    }
    baseline_ = std::max<int64_t>(baseline, 1);

    // Label order.
    {
        std::vector<std::string> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = text::canonicalComposition(candidates[i].label);
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        labelRank_.resize(n);
        uint32_t rank = 0;
        for (size_t k = 0; k < n; ++k) {
            if (k > 0 && keys[order[k - 1]] < keys[order[k]]) ++rank;
            labelRank_[order[k]] = rank;
        }
    }

    // Without kept vectors the dense scores are worked out when asked for, each node's
    // vector scored as it is built.
    forOneQuery_ = true;
    if (!forOneQuery) keepVectors();
}

void PreparedCandidates::keepVectors() {
    if (!forOneQuery_) return;
    forOneQuery_ = false;
    const std::vector<MemoryNode>& candidates = candidates_;
    const size_t n = candidates.size();
    std::vector<uint8_t> contentASCII(n);
    for (size_t i = 0; i < n; ++i) contentASCII[i] = isASCII(candidates[i].content);

    // The postings are laid out in two passes over the nodes, building each vector
    // twice: counting first lets every posting go straight to its place, which costs
    // less than growing (and copying) a list of all of them.
    norm_.assign(n, 0.0);
    empty_.assign(n, 1);
    NodeVectors vectors(*this);
    auto vectorOf = [&](size_t i) -> TrigramTable& { return vectors.build(i, contentASCII[i]); };
    denseStart_.assign(TrigramTable::kDenseSize + 1, 0);
    std::vector<uint8_t> irregular(n, 0);
    for (size_t i = 0; i < n; ++i) {
        TrigramTable& table = vectorOf(i);
        norm_[i] = std::sqrt(table.sumOfSquares());
        empty_[i] = table.empty();
        irregular[i] = !countPostings(uint32_t(i), table);
        table.clear();
    }
    for (size_t k = 0; k < TrigramTable::kDenseSize; ++k) denseStart_[k + 1] += denseStart_[k];

    // Postings go first to the run of their key's block of 256 keys (a few hundred
    // places written in turn, which stay in cache), then each block is put in key order
    // through a small buffer. Scattering them straight to their keys would miss the
    // cache on nearly every write.
    dense_.resize(denseStart_.back());
    constexpr uint32_t kBlockShift = 8;
    const size_t blocks = (size_t(TrigramTable::kDenseSize) >> kBlockShift) + 1;
    std::vector<uint32_t> blockFill(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        blockFill[b] = denseStart_[std::min<size_t>(b << kBlockShift, TrigramTable::kDenseSize)];
    }
    auto place = [&](uint32_t position, uint32_t index, double weight) {
        dense_[blockFill[index >> kBlockShift]++] = DensePosting{position, uint16_t(weight * 2), uint16_t(index)};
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
        const uint32_t begin = denseStart_[firstKey];
        const uint32_t end = denseStart_[endKey];
        if (begin == end) continue;
        buffer.assign(dense_.begin() + begin, dense_.begin() + end);
        fill.assign(denseStart_.begin() + std::ptrdiff_t(firstKey), denseStart_.begin() + std::ptrdiff_t(endKey));
        for (const DensePosting& posting : buffer) dense_[fill[posting.key - firstKey]++] = posting;
    }
    std::stable_sort(hashed_.begin(), hashed_.end(),
                     [](const HashedPosting& a, const HashedPosting& b) { return a.key < b.key; });
    hashed_.shrink_to_fit();
}

namespace {

// Whether a weight is a whole number of half units that fits 16 bits.
bool fitsUnits(double weight) {
    const double half = weight * 2;
    return half >= 1 && half <= 0xFFFF && half == std::floor(half);
}

} // namespace

bool PreparedCandidates::countPostings(uint32_t position, TrigramTable& table) {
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
        irregular_.push_back(std::move(node));
        return false;
    }
    table.drainDense([&](uint32_t index, double) { ++denseStart_[index + 1]; });
    table.forEachHashed([&](uint64_t key, double weight) {
        uint32_t index;
        if (TrigramTable::denseIndex(key, index)) ++denseStart_[index + 1];
        else hashed_.push_back({key, position, weight});
    });
    return true;
}

std::vector<double> PreparedCandidates::denseScores(std::string_view query) {
    const size_t n = candidates_.size();
    std::vector<double> scores(n, 0.0);

    const bool queryASCII = isASCII(query);
    const uint64_t queryBound = unitBound(query, queryASCII, 1.0);
    TrigramTable queryTable(queryBound <= TrigramTable::kMaxDenseUnits);
    builder_.mergeVector(queryTable, query, 1.0, queryASCII);
    const QueryVector queryVector = makeQueryVector(queryTable);
    if (queryVector.empty()) return scores;

    if (forOneQuery_) {
        NodeVectors vectors(*this);
        for (size_t i = 0; i < n; ++i) {
            TrigramTable& table = vectors.build(i, isASCII(candidates_[i].content));
            scores[i] = cosine(queryVector, table);
            table.clear();
        }
        return scores;
    }

    // Dot products. Every weight is a whole number of half units, so every product and
    // sum is exact: the order in which they are added changes nothing.
    std::vector<double> dot(n, 0.0);
    auto addDense = [&](uint32_t index, double weight) {
        for (uint32_t e = denseStart_[index]; e < denseStart_[index + 1]; ++e)
            dot[dense_[e].position] += weight * (double(dense_[e].units) * 0.5);
    };
    for (const auto& [index, weight] : queryVector.dense) addDense(index, weight);
    for (const auto& [key, weight] : queryVector.hashed) {
        uint32_t index;
        if (TrigramTable::denseIndex(key, index)) {
            addDense(index, weight);
            continue;
        }
        auto it = std::lower_bound(hashed_.begin(), hashed_.end(), key,
                                   [](const HashedPosting& p, uint64_t k) { return p.key < k; });
        for (; it != hashed_.end() && it->key == key; ++it) dot[it->position] += weight * it->weight;
    }
    for (const IrregularNode& node : irregular_) {
        double sum = 0;
        auto weightOf = [&](uint64_t key) {
            auto it = std::lower_bound(node.entries.begin(), node.entries.end(), std::make_pair(key, -HUGE_VAL));
            return (it != node.entries.end() && it->first == key) ? it->second : 0.0;
        };
        for (const auto& [index, weight] : queryVector.dense) sum += weight * weightOf(TrigramTable::denseKey(index));
        for (const auto& [key, weight] : queryVector.hashed) sum += weight * weightOf(key);
        dot[node.position] = sum;
    }

    for (size_t i = 0; i < n; ++i) {
        if (empty_[i] || !(dot[i] > 0)) continue;
        const double norms = queryVector.norm * norm_[i];
        if (!(norms > 0)) continue;
        scores[i] = std::min(dot[i] / norms, 1.0);
    }
    return scores;
}

size_t PreparedCandidates::memoryBytes() const {
    size_t bytes = 0;
    bytes += canonical_.capacity() * sizeof(uint32_t);
    bytes += graph_.start.capacity() * sizeof(uint32_t) + graph_.neighbour.capacity() * sizeof(uint32_t) +
             graph_.weight.capacity() * sizeof(double) + graph_.outWeight.capacity() * sizeof(double);
    bytes += (fullTokens_.capacity() + summaryTokens_.capacity()) * sizeof(int64_t);
    bytes += labelRank_.capacity() * sizeof(uint32_t);
    bytes += norm_.capacity() * sizeof(double) + empty_.capacity();
    bytes += denseStart_.capacity() * sizeof(uint32_t) + dense_.capacity() * sizeof(DensePosting);
    bytes += hashed_.capacity() * sizeof(HashedPosting);
    for (const IrregularNode& node : irregular_) bytes += node.entries.capacity() * sizeof(node.entries[0]);
    return bytes;
}

} // namespace zavri::HybridRetrieval::detail
