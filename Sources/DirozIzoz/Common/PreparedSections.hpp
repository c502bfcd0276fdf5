#pragma once

// Every section of the prepared file beside the store (VirerIruzorav/PreparedFile.hpp), in
// one table: its tag, who writes and reads it, what it holds and the version of the
// sections it came in. Three parts of the library own sections: the store (the scope's
// places and edges, the graph's counts and its picture), the prepared candidates
// (HybridRetrieval/Prepared.cpp) and the full-text copy (FullTextCopy/LexicalIndex.cpp,
// with the state of the full-text index it was read in). Each owner saves and loads its
// own; the table only keeps their tags apart, so a section is added as one row here plus
// its save and its load. Texts take two tags: their ends at the row's tag, their bytes at
// the next one (FlatFile::Writer::addTexts).
//
// Kept beside the flat file's format rather than with the store, which reads the whole
// file: the retrieval and full-text folders below it include this too.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace zavri::PreparedSections {

// The meaning of the sections, named by the file's header beside the store's identity:
// moved whenever a row is added, dropped or holds something else, so that a file written
// by another version is refused and written again rather than read as this one's.
constexpr int kVersion = 5;

enum class Owner : uint8_t { store, candidates, fullTextCopy };
enum class Form : uint8_t { array, scalar, texts };

// X(name, tag, owner, form, since, what it holds); `since` is the version it came in.
#define ZAVRI_PREPARED_SECTIONS(X)                                                                        \
    /* The whole store's scope: the candidates in listing order and every edge. */                        \
    X(ScopeIds, 1, store, texts, 1, "the candidates' ids, in listing order")                              \
    X(ScopeLayerOf, 3, store, array, 1, "each candidate's layer, as its place among ScopeLayers")         \
    X(ScopeLayers, 4, store, texts, 1, "the layers the candidates name, each once")                       \
    X(ScopeUpdatedAt, 6, store, array, 1, "each candidate's update time")                                 \
    X(ScopeRowids, 7, store, array, 1, "each candidate's rowid")                                          \
    X(EdgeIds, 8, store, texts, 1, "every edge's id, in allEdges' order")                                 \
    X(EdgeSources, 10, store, texts, 1, "every edge's source id")                                         \
    X(EdgeTargets, 12, store, texts, 1, "every edge's target id")                                         \
    X(EdgeKinds, 14, store, texts, 1, "every edge's kind")                                                \
    X(EdgeWeights, 16, store, array, 1, "every edge's weight")                                            \
    X(EdgeRowids, 17, store, array, 1, "every edge's rowid")                                              \
    /* The graph's counts (GraphCounts' sorted id hashes), when they can follow changes. */               \
    X(CountedNodes, 30, store, array, 1, "the counted nodes' id hashes")                                  \
    X(CountedEdges, 31, store, array, 1, "the counted edges' id hashes")                                  \
    X(CountedDecisions, 32, store, array, 1, "the counted decisions' id hashes")                          \
    /* The graph as a view of it draws it: every node, superseded ones included, in the */                \
    /* listing's order with graphPartOf's fields. */                                                      \
    X(PictureIds, 40, store, texts, 3, "the picture's node ids")                                          \
    X(PictureLabels, 42, store, texts, 3, "their labels")                                                 \
    X(PictureRepoIds, 44, store, texts, 3, "their repositories")                                          \
    X(PictureParentIds, 46, store, texts, 3, "their parents (empty where PictureHasParent is 0)")         \
    X(PictureHasParent, 48, store, array, 3, "whether each has a parent")                                 \
    X(PictureLayers, 49, store, array, 3, "their layers")                                                 \
    X(PictureStatuses, 50, store, array, 3, "their statuses")                                             \
    X(PictureRevisions, 51, store, array, 3, "their revisions")                                           \
    X(PictureCreatedAt, 52, store, array, 3, "their creation times")                                      \
    X(PictureUpdatedAt, 53, store, array, 3, "their update times")                                        \
    /* The prepared candidates: their id index, link graph, figures and node vectors. */                  \
    X(CandidateCount, 100, candidates, scalar, 1, "how many candidates were prepared")                    \
    X(Canonical, 101, candidates, array, 1, "each candidate's first position of its id, when ids repeat") \
    X(IdSlots, 102, candidates, array, 1, "the id index's slots")                                         \
    X(IdHashes, 103, candidates, array, 1, "each candidate's id hash")                                    \
    X(Duplicates, 104, candidates, scalar, 1, "whether ids repeat")                                       \
    X(GatherOrder, 105, candidates, array, 1, "the link graph: slot to position")                         \
    X(GroupStart, 106, candidates, array, 1, "the link graph: each group's first slot")                   \
    X(InStart, 107, candidates, array, 1, "the link graph: each slot's first incoming entry")             \
    X(InSource, 108, candidates, array, 1, "the link graph: each entry's source slot")                    \
    X(InWeight, 109, candidates, array, 1, "the link graph: each entry's weight")                         \
    X(Divisor, 110, candidates, array, 1, "the link graph: each slot's outgoing weight")                  \
    X(Dangling, 111, candidates, array, 1, "the link graph: slots without outgoing weight")               \
    X(LinkEdgeSource, 112, candidates, array, 1, "the link graph: each edge's source position")           \
    X(LinkEdgeTarget, 113, candidates, array, 1, "the link graph: each edge's target position")           \
    X(LinkEdgeForward, 114, candidates, array, 1, "the link graph: each edge's forward weight")           \
    X(FullTokens, 115, candidates, array, 1, "each candidate's token estimate")                           \
    X(SummaryTokens, 116, candidates, array, 1, "each candidate's summary's token estimate")              \
    X(Baseline, 117, candidates, scalar, 1, "the token estimates' sum")                                   \
    X(LabelRank, 118, candidates, array, 1, "each candidate's label rank")                                \
    X(LayerOrder, 119, candidates, array, 1, "each candidate's layer order")                              \
    X(Status, 120, candidates, array, 1, "each candidate's status")                                       \
    X(Norm, 121, candidates, array, 1, "each node vector's norm")                                         \
    X(Empty, 122, candidates, array, 1, "whether each node vector is empty")                              \
    X(DenseStart, 123, candidates, array, 1, "each dense trigram's first posting")                        \
    X(DenseStep, 124, candidates, array, 1, "each dense posting's step from the one before")              \
    X(DenseUnits, 125, candidates, array, 1, "each dense posting's half units (0: wide, or a bridge)")    \
    X(Wide, 126, candidates, array, 1, "the dense postings of wide counts")                               \
    X(Hashed, 127, candidates, array, 1, "the postings of hashed trigrams")                               \
    X(IrregularPosition, 128, candidates, array, 1, "the irregular nodes' positions")                     \
    X(IrregularStart, 129, candidates, array, 1, "each irregular node's first entry")                     \
    X(IrregularEntries, 130, candidates, array, 1, "the irregular nodes' vector entries")                 \
    X(LastEnd, 131, candidates, scalar, 2, "the link graph: the last position an edge ends at")           \
    X(OpenEnds, 132, candidates, array, 2, "the link graph: positions without edges before LastEnd")      \
    X(LabelKeys, 150, candidates, texts, 1, "each candidate's label key")                                 \
    X(Interned, 152, candidates, texts, 1, "the interned label keys")                                     \
    /* The full-text copy and the state of the full-text index it was read in. */                         \
    X(FullTextRowids, 200, fullTextCopy, array, 1, "the rows' rowids")                                    \
    X(FullTextNodeIds, 201, fullTextCopy, texts, 1, "the rows' node ids")                                 \
    X(FullTextLengths, 203, fullTextCopy, array, 1, "the rows' lengths in tokens")                        \
    X(FullTextTerms, 204, fullTextCopy, texts, 1, "the terms, ascending")                                 \
    X(FullTextTermStart, 206, fullTextCopy, array, 1, "each term's first posting")                        \
    X(FullTextPostingRow, 207, fullTextCopy, array, 1, "each posting's row")                              \
    X(FullTextPostingHalves, 208, fullTextCopy, array, 1, "each posting's weight in halves (0: wide)")    \
    X(FullTextTotalRows, 209, fullTextCopy, scalar, 1, "the table's rows")                                \
    X(FullTextTotalTokens, 210, fullTextCopy, scalar, 1, "the table's tokens")                            \
    X(FullTextColumnHalves, 211, fullTextCopy, array, 4, "each column's weight in halves")                \
    X(FullTextPlaceStart, 212, fullTextCopy, array, 4, "each term's first byte of places")                \
    X(FullTextPlaceBytes, 213, fullTextCopy, array, 4, "the postings' places, packed")                    \
    X(FullTextWideHalves, 214, fullTextCopy, array, 4, "the postings of wide weights")                    \
    X(FullTextState, 215, fullTextCopy, texts, 5, "the full-text index's state the copy was read in")

enum Tag : uint32_t {
#define ZAVRI_PREPARED_SECTION_TAG(name, tag, owner, form, since, holds) k##name = tag,
    ZAVRI_PREPARED_SECTIONS(ZAVRI_PREPARED_SECTION_TAG)
#undef ZAVRI_PREPARED_SECTION_TAG
};

struct Section {
    uint32_t tag;
    Owner owner;
    Form form;
    int since;
    const char* holds;
};

inline constexpr Section kSections[] = {
#define ZAVRI_PREPARED_SECTION_ROW(name, tag, owner, form, since, holds) \
    Section{tag, Owner::owner, Form::form, since, holds},
    ZAVRI_PREPARED_SECTIONS(ZAVRI_PREPARED_SECTION_ROW)
#undef ZAVRI_PREPARED_SECTION_ROW
};

// Whether no two sections take one tag (texts taking theirs and the next), and every one
// came in a version up to this one.
constexpr bool tagsApart() {
    const auto takes = [](const Section& s, uint32_t tag) {
        return s.tag == tag || (s.form == Form::texts && s.tag + 1 == tag);
    };
    for (size_t a = 0; a < std::size(kSections); ++a) {
        if (kSections[a].since < 1 || kSections[a].since > kVersion) return false;
        for (size_t b = 0; b < std::size(kSections); ++b) {
            if (a == b) continue;
            if (takes(kSections[b], kSections[a].tag)) return false;
            if (kSections[a].form == Form::texts && takes(kSections[b], kSections[a].tag + 1)) return false;
        }
    }
    return true;
}
static_assert(tagsApart(), "two prepared sections share a tag, or one names a version yet to come");

#undef ZAVRI_PREPARED_SECTIONS

} // namespace zavri::PreparedSections
