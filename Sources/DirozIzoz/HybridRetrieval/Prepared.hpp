#pragma once

// Ranking in two steps. Everything that depends only on the candidates and their
// edges is worked out once: every node's trigram vector (kept as an inverted index
// from trigram to nodes), the link graph PageRank walks, token estimates and the
// order of labels. A query then only builds its own trigram vector, walks the
// postings of its trigrams and ranks. The store keeps a prepared set for as long as
// its graph stays unchanged; rankAndAssemble prepares one for a single call.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/FlatFile.hpp"
#include "Common/KeptArray.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "HybridRetrieval/Graph.hpp"
#include "HybridRetrieval/Trigrams.hpp"

namespace zavri::HybridRetrieval::Detail {

class PreparedCandidates {
public:
    // `candidates` must outlive the value, unchanged but for this: once the node vectors
    // are kept, nothing of a candidate is read but its id (the other texts may go, and
    // the caller then reads the whole nodes of the positions rankToPositions gives, for
    // assembleResponse); `edges` are read only here.
    // `forOneQuery` keeps no node vectors: each query's dense scores are then worked
    // out by building them afresh, which costs less when there is a single query.
    PreparedCandidates(const std::vector<MemoryNode>& candidates, const std::vector<MemoryEdge>& edges,
                       bool forOneQuery = false);
    // The candidates after a change of a few of them, reusing what `previous` worked out
    // for those unchanged: `previousPosition[i]` is candidate i's position in `previous`
    // when the node is unchanged, else -1. The node vectors of unchanged candidates stay
    // where they were laid out (shared with `previous`), changed ones are kept apart (only
    // their texts are read); once there are many of those, all are laid out again from
    // the postings. `previousEdge[e]` is edge e's index in the edges `previous` was
    // prepared with when the edge is unchanged, else -1. `previous` gives up its vectors
    // kept apart and is to be dropped afterwards. Its candidate list may already hold the
    // new candidates (the store rewrites the list in place): nothing of `previous` is read
    // through it.
    PreparedCandidates(const std::vector<MemoryNode>& candidates, const EdgeEnds& edges, PreparedCandidates& previous,
                       const std::vector<int64_t>& previousPosition, const std::vector<int64_t>& previousEdge);

    // What `save` wrote, read back from a prepared file, for the candidates of the given
    // ids: everything stays where the file is mapped. The list `candidates` stays empty
    // until the candidates change (it is then the list of the set that follows, and holds
    // them by id); until then nothing is read of it. Throws FlatFile::Mismatch when the
    // file does not hold a set of as many candidates.
    PreparedCandidates(const FlatFile::Mapping& file, const std::vector<MemoryNode>& candidates, FlatFile::Texts ids);
    // Adds what was worked out, node vectors included, to a prepared file; false when the
    // vectors are not kept in one layout (only a set prepared afresh is saved). The
    // arrays written are this set's own: it must outlive the writing.
    bool save(FlatFile::Writer& out) const;

    PreparedCandidates(const PreparedCandidates&) = delete;
    PreparedCandidates& operator=(const PreparedCandidates&) = delete;

    // The candidates themselves: empty for a set read from a prepared file (see there).
    const std::vector<MemoryNode>& candidates() const { return candidates_; }
    size_t size() const { return size_; }
    std::string_view id(size_t position) const { return index_.id(position); }
    const IdIndex& index() const { return index_; }
    // Position whose scores a candidate takes: a repeated id takes its later position's.
    uint32_t canonical(size_t position) const {
        return index_.hasDuplicates() ? canonical_[position] : uint32_t(position);
    }
    const LinkGraph& graph() const { return graph_; }
    // Where a query's graph walk works, kept for the next query.
    PageRankRoom& pageRankRoom() { return pageRankRoom_; }

    int64_t fullTokens(size_t position) const { return fullTokens_[position]; }
    int64_t summaryTokens(size_t position) const { return summaryTokens_[position]; }
    // The sum of the contents' token estimates, at least 1.
    int64_t baselineTokens() const { return baseline_; }
    // Candidates with equal labels have equal ranks; a smaller label a smaller rank.
    uint32_t labelRank(size_t position) const { return labelRank_[position]; }
    // The layer's sort order and the status, kept apart from the nodes: fusion reads
    // them for every candidate, and the nodes themselves are far apart in memory.
    int layerOrder(size_t position) const { return layerOrder_[position]; }
    MemoryStatus status(size_t position) const { return MemoryStatus(status_[position]); }

    // Builds and keeps the node vectors (as postings) when they were not kept, so
    // that later queries only walk the postings of their own trigrams.
    void keepVectors();
    bool keepsVectors() const { return !forOneQuery_; }

    // Cosine similarity of the query's trigram vector and each candidate's vector, by
    // position. Not safe to call from two threads at once (the query's vector is built
    // in scratch space kept here).
    std::vector<double> denseScores(std::string_view query);

private:
    class NodeVectors;

    struct Vectors;
    struct VectorLayout;
    // Counts the postings of a node's vector by key, or keeps the vector of an
    // irregular node (false).
    static bool countPostings(uint32_t position, TrigramTable& table, VectorLayout& vectors);
    void rankLabels();
    // The positions whose scores each candidate takes, when ids repeat.
    void findCanonical(const std::vector<MemoryNode>& candidates);
    // What is worked out of each candidate alone, as it is gathered: of its node, or kept
    // from the set before a change.
    struct Figures {
        explicit Figures(size_t n) : fullTokens(n), summaryTokens(n), layerOrder(n), status(n) {}
        std::vector<int64_t> fullTokens, summaryTokens;
        std::vector<uint8_t> layerOrder, status;
        int64_t baseline = 0;
        void ofNode(size_t i, const MemoryNode& node, int64_t contentTokens);
        void keptFrom(size_t i, const PreparedCandidates& previous, size_t before);
    };
    void keepFigures(Figures&& figures);
    // Whether candidate i's content is ASCII, as found when its token estimate was made.
    bool contentIsASCII(size_t position) const;

    const std::vector<MemoryNode>& candidates_;
    size_t size_ = 0;
    IdIndex index_;
    KeptArray<uint32_t> canonical_;
    LinkGraph graph_;
    PageRankRoom pageRankRoom_;
    KeptArray<int64_t> fullTokens_;
    KeptArray<int64_t> summaryTokens_;
    int64_t baseline_ = 1;
    KeptArray<uint32_t> labelRank_;
    KeptArray<uint8_t> layerOrder_;
    KeptArray<uint8_t> status_;
    // The canonical composition of each candidate's label, by key number: those a prepared
    // file holds, where they lie, then keys of their own. Shared by the sets that follow a
    // change, which add the keys of the changed candidates.
    struct LabelKeys {
        FlatFile::Texts file;
        std::deque<std::string> own; // never moved as keys are added
        std::string_view operator[](uint32_t key) const {
            return key < file.size() ? file[key] : std::string_view(own[key - file.size()]);
        }
        uint32_t add(std::string key) {
            own.push_back(std::move(key));
            return uint32_t(file.size() + own.size() - 1);
        }
    };
    std::shared_ptr<LabelKeys> labelKeys_ = std::make_shared<LabelKeys>();
    // Candidate -> the number of its label's key; empty while that is its position.
    std::vector<uint32_t> keyOf_;
    uint32_t keyNumber(size_t position) const { return keyOf_.empty() ? uint32_t(position) : keyOf_[position]; }
    std::string_view labelKey(size_t position) const { return (*labelKeys_)[keyNumber(position)]; }
    // Whether each candidate's content is ASCII; empty when prepared from a previous set.
    std::vector<uint8_t> contentASCII_;

    // Node vectors. Keys of the 38-character alphabet of normalized ASCII text are
    // dense indexes with weights kept as counts of half units; the postings of a key are
    // a run in ascending slot order (CSR layout), each posting held in three bytes: its
    // slot as the step from the previous posting's (from 0 for the first of the run)
    // and its count. A posting whose count does not fit a byte has a count of 0 and its
    // values in `wide`; a step too long for 16 bits is made of postings of count 0 and
    // no values (bridges). Other keys (non-ASCII trigrams) are sorted (key, slot,
    // weight) triples. A node whose weights do not fit these forms keeps its own vector
    // and is scored on its own. A slot is the position a node had when the vectors were
    // laid out; the layout is shared by the candidates that follow a change of a few nodes.
    struct DensePosting { // while laying out
        uint32_t position;
        uint16_t units;
        uint16_t key;
    };
    struct WidePosting {
        uint32_t posting;
        uint32_t position;
        uint16_t units;
    };
    struct HashedPosting {
        uint64_t key;
        uint32_t position;
        double weight;
    };
    struct IrregularNode {
        uint32_t position;
        std::vector<std::pair<uint64_t, double>> entries; // sorted by key
    };
    // The node vectors while they are laid out.
    struct VectorLayout {
        std::vector<double> norm;
        std::vector<uint8_t> empty;
        std::vector<uint32_t> denseStart;
        std::vector<uint16_t> denseStep;
        std::vector<uint8_t> denseUnits;
        std::vector<WidePosting> wide;
        std::vector<HashedPosting> hashed;
        std::vector<IrregularNode> irregular;

        // Appends a posting to the run being written (`previous` is the position of the
        // run's last posting, 0 before the first).
        void appendDense(uint32_t position, uint32_t units, uint32_t& previous);
    };
    // Laid out, or viewed where a prepared file holds them.
    struct Vectors {
        Vectors() = default;
        explicit Vectors(VectorLayout&& laid);
        KeptArray<double> norm;   // square root of the sum of squared weights
        KeptArray<uint8_t> empty; // the zero vector
        KeptArray<uint32_t> denseStart;
        KeptArray<uint16_t> denseStep;
        KeptArray<uint8_t> denseUnits;
        KeptArray<WidePosting> wide; // by posting
        KeptArray<HashedPosting> hashed;
        std::vector<IrregularNode> irregular;

        // The first wide posting at or after the given posting.
        const WidePosting* firstWide(uint32_t posting) const;
        // Calls f(position, units) for each posting of the key's run, in order.
        template <class F>
        void forEachDense(uint32_t index, F&& f) const;
        // Calls add(position, units) for each posting of the key's run, in no particular
        // order, and for bridges and wide postings also with 0 units.
        template <class F>
        void addDense(uint32_t index, F&& add) const;
    };
    // Keys of non-ASCII trigrams are numbered by the interner: shared with the layout.
    std::shared_ptr<KeyInterner> interner_ = std::make_shared<KeyInterner>();
    TrigramBuilder builder_{*interner_};
    std::shared_ptr<const Vectors> vectors_;
    // Candidate -> its slot in vectors_, or -1 when its vector is among own_; empty
    // when every candidate is at its own slot.
    std::vector<int32_t> slot_;
    struct OwnVector {
        uint32_t position;
        double norm;
        bool empty;
        std::vector<std::pair<uint64_t, double>> entries; // sorted by key
    };
    std::vector<OwnVector> own_;
    OwnVector ownVector(uint32_t position);
    // Throws FlatFile::Mismatch unless every slot the postings of `v` name is below n (the
    // postings of a prepared file, before a query adds to them).
    static void checkPostings(const Vectors& v, size_t n);
    // Every array and figure `save` writes as this set holds it and the file's constructor
    // reads back, each named once (Common/SavedArrays.hpp): `self` is this set, `vectors`
    // its node vectors.
    template <class Self, class V, class Visit>
    static void forEachSaved(Self& self, V& vectors, Visit&& visit);
    // Lays the vectors of the shared layout and those kept apart out again as one, from
    // the postings themselves (the nodes' texts are not read again).
    void relayOut();
    bool forOneQuery_ = false;
};

// A query's lexical scores by candidate position, for callers that know the positions
// of what they found without looking its ids up. Scores are kept by node id, so each
// entry names the position whose scores its node takes (PreparedCandidates::canonical's,
// that is IdIndex::find's) and, of entries naming one position, the later holds.
// `outsideMax` is the highest score given to nodes that are not candidates (scores given
// by id may name such nodes; they weigh in the scale of the others).
struct LexicalScores {
    std::vector<std::pair<uint32_t, double>> byPosition;
    double outsideMax = -std::numeric_limits<double>::infinity();
};
// The same scores as given by node id.
LexicalScores lexicalScoresOf(const PreparedCandidates& prepared, const ScoreMap& bm25Scores);

// A query ranked down to the candidates its hits come from, worked out from prepared data
// alone: the positions the budget walk takes, in ranking order, with their scores. Where
// the walk reaches a trimmed excerpt, whose tokens depend on its text, every position
// that could still become a hit is listed; assembleResponse takes those it needs.
struct RankedQuery {
    struct Scores {
        double rrf;
        double lexical;
        double vector;
        double pagerank;
    };
    int64_t budget = 1; // the token budget, at least 1
    std::vector<uint32_t> positions;
    std::vector<Scores> scores; // one per position
};
RankedQuery rankToPositions(std::string_view query, PreparedCandidates& prepared, const LexicalScores& lexical,
                            int64_t maxTokens);
// The answer from a ranked query and the whole nodes of its positions (`nodes[k]` is the
// node at `ranked.positions[k]`): the hits with their excerpts, the token figures and the
// context document. `elapsedMsProvider` is called once, after the document is written.
QueryResponse assembleResponse(std::string_view query, const PreparedCandidates& prepared, const RankedQuery& ranked,
                               const std::vector<const MemoryNode*>& nodes,
                               const std::function<double()>& elapsedMsProvider);

// The whole ranking on prepared candidates that hold their nodes whole; see rankAndAssemble.
QueryResponse rankPreparedByPosition(std::string_view query, PreparedCandidates& prepared, const LexicalScores& lexical,
                                     int64_t maxTokens, const std::function<double()>& elapsedMsProvider);
QueryResponse rankPrepared(std::string_view query, PreparedCandidates& prepared, const ScoreMap& bm25Scores,
                           int64_t maxTokens, const std::function<double()>& elapsedMsProvider);

} // namespace zavri::HybridRetrieval::Detail
