// The whole store's scope written to the prepared file beside the store and taken from
// it: by a process that starts, in place of reading and preparing the graph itself.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Clock.hpp"
#include "Common/FlatFile.hpp"
#include "DirozIzoz/FreeMemory.hpp"
#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/GraphChanges.hpp"
#include "VirerIruzorav/PreparedFile.hpp"
#include "VirerIruzorav/QueryCache.hpp"

namespace zavri {

namespace {

// The scope's sections (tags 1 to 99; texts take two).
enum Tag : uint32_t {
    kTagIds = 1,
    kTagLayerOf = 3,
    kTagLayers = 4,
    kTagUpdatedAt = 6,
    kTagRowids = 7,
    kTagEdgeIds = 8,
    kTagEdgeSources = 10,
    kTagEdgeTargets = 12,
    kTagEdgeKinds = 14,
    kTagEdgeWeights = 16,
    kTagEdgeRowids = 17,
    kTagFullTextState = 20, // and 21: the state of the full-text index its copy was read in
    // The graph's counts (GraphCounts' sorted id hashes), when they can follow changes.
    kTagCountedNodes = 30,
    kTagCountedEdges = 31,
    kTagCountedDecisions = 32,
    // The graph as a view of it draws it: every node, superseded ones included, in the
    // listing's order with graphPartOf's fields (a parent only where `HasParent` says so).
    kTagPictureIds = 40, // and 41
    kTagPictureLabels = 42,
    kTagPictureRepoIds = 44,
    kTagPictureParentIds = 46,
    kTagPictureHasParent = 48,
    kTagPictureLayers = 49,
    kTagPictureStatuses = 50,
    kTagPictureRevisions = 51,
    kTagPictureCreatedAt = 52,
    kTagPictureUpdatedAt = 53,
};

// Every edge of the store as the file lists them (allEdges' order). Throws
// FlatFile::Mismatch when the columns are not all as long.
std::vector<MemoryEdge> edgesIn(const FlatFile::Mapping& file) {
    const FlatFile::Texts ids = file.texts(kTagEdgeIds);
    const FlatFile::Texts sources = file.texts(kTagEdgeSources);
    const FlatFile::Texts targets = file.texts(kTagEdgeTargets);
    const FlatFile::Texts kinds = file.texts(kTagEdgeKinds);
    const KeptArray<double> weights = file.array<double>(kTagEdgeWeights);
    const size_t count = ids.size();
    if (sources.size() != count || targets.size() != count || kinds.size() != count || weights.size() != count)
        throw FlatFile::Mismatch("edges");
    std::vector<MemoryEdge> edges(count);
    for (size_t e = 0; e < count; ++e) {
        edges[e] = MemoryEdge{std::string(ids[e]), std::string(sources[e]), std::string(targets[e]),
                              std::string(kinds[e]), weights[e]};
    }
    return edges;
}

// The graph's picture, read in the same transaction as the scope, and its sections.
struct Picture {
    std::vector<MemoryNode> nodes;

    void addTo(FlatFile::Writer& out) const {
        const size_t n = nodes.size();
        out.addTexts(kTagPictureIds, n, [&](size_t i) { return std::string_view(nodes[i].id); });
        out.addTexts(kTagPictureLabels, n, [&](size_t i) { return std::string_view(nodes[i].label); });
        out.addTexts(kTagPictureRepoIds, n, [&](size_t i) { return std::string_view(nodes[i].repoId); });
        out.addTexts(kTagPictureParentIds, n, [&](size_t i) {
            return nodes[i].parentId ? std::string_view(*nodes[i].parentId) : std::string_view();
        });
        std::vector<uint8_t> hasParent(n), layers(n), statuses(n);
        std::vector<int64_t> revisions(n);
        std::vector<double> createdAt(n), updatedAt(n);
        for (size_t i = 0; i < n; ++i) {
            hasParent[i] = nodes[i].parentId ? 1 : 0;
            layers[i] = uint8_t(nodes[i].layer);
            statuses[i] = uint8_t(nodes[i].status);
            revisions[i] = nodes[i].revision;
            createdAt[i] = nodes[i].createdAt;
            updatedAt[i] = nodes[i].updatedAt;
        }
        out.addOwn(kTagPictureHasParent, hasParent);
        out.addOwn(kTagPictureLayers, layers);
        out.addOwn(kTagPictureStatuses, statuses);
        out.addOwn(kTagPictureRevisions, revisions);
        out.addOwn(kTagPictureCreatedAt, createdAt);
        out.addOwn(kTagPictureUpdatedAt, updatedAt);
    }

    // Throws FlatFile::Mismatch when the sections do not hold a picture.
    static std::vector<MemoryNode> read(const FlatFile::Mapping& file) {
        const FlatFile::Texts ids = file.texts(kTagPictureIds);
        const FlatFile::Texts labels = file.texts(kTagPictureLabels);
        const FlatFile::Texts repoIds = file.texts(kTagPictureRepoIds);
        const FlatFile::Texts parentIds = file.texts(kTagPictureParentIds);
        const KeptArray<uint8_t> hasParent = file.array<uint8_t>(kTagPictureHasParent);
        const KeptArray<uint8_t> layers = file.array<uint8_t>(kTagPictureLayers);
        const KeptArray<uint8_t> statuses = file.array<uint8_t>(kTagPictureStatuses);
        const KeptArray<int64_t> revisions = file.array<int64_t>(kTagPictureRevisions);
        const KeptArray<double> createdAt = file.array<double>(kTagPictureCreatedAt);
        const KeptArray<double> updatedAt = file.array<double>(kTagPictureUpdatedAt);
        const size_t n = ids.size();
        for (const size_t count : {labels.size(), repoIds.size(), parentIds.size(), hasParent.size(), layers.size(),
                                   statuses.size(), revisions.size(), createdAt.size(), updatedAt.size()}) {
            if (count != n) throw FlatFile::Mismatch("picture");
        }
        std::vector<MemoryNode> nodes(n);
        for (size_t i = 0; i < n; ++i) {
            if (layers[i] > uint8_t(MemoryLayer::l4) || statuses[i] > uint8_t(MemoryStatus::superseded))
                throw FlatFile::Mismatch("picture");
            MemoryNode& node = nodes[i];
            node.id = ids[i];
            node.label = labels[i];
            node.layer = MemoryLayer(layers[i]);
            node.repoId = repoIds[i];
            if (hasParent[i]) node.parentId = std::string(parentIds[i]);
            node.status = MemoryStatus(statuses[i]);
            node.revision = revisions[i];
            node.createdAt = createdAt[i];
            node.updatedAt = updatedAt[i];
        }
        return nodes;
    }
};

// Changes brought in on top of the file at a start, beyond which a new file is written:
// each process that starts would read them again.
constexpr size_t kRewriteAfterChanges = 64;

std::atomic<uint64_t> mappedScopes{0};
std::atomic<int> setAsideCount{0};
// A file that cannot be written is told of once a process: answers come from memory all the same.
std::atomic<bool> toldNotWritten{false};
std::atomic<uint64_t> broughtUpToDate{0};
std::atomic<uint64_t> fullTextCopies{0};
std::atomic<uint64_t> countsTaken{0};
std::atomic<uint64_t> filesWrittenCount{0};
std::atomic<double> lastWrite{0};

// What the file's header names it by: the store, and the meaning of its sections (their
// tags and what each holds), to be moved whenever that changes, so that a file written by
// another version is never read as this one's.
constexpr int kSectionsVersion = 4;
std::string originIdentity(const std::string& storeIdentity) {
    return "zavri " + std::to_string(kSectionsVersion) + " " + storeIdentity;
}

// Runs `work` on a detached thread and hands its result (or what it threw) over through the
// future. Detached, as the writer is: the thread holds nothing of the handle, and a finished
// thread left to be joined until its result is taken shows, in a process forked from this
// one, as a thread never joined. Throws std::system_error when no thread can be had.
template <class Work>
auto onDetachedThread(Work work) -> std::future<decltype(work())> {
    std::promise<decltype(work())> result;
    auto future = result.get_future();
    std::thread([result = std::move(result), work = std::move(work)]() mutable {
        try {
            result.set_value(work());
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

} // namespace

namespace PreparedFile {

std::string filePath(const std::string& databasePath) { return databasePath + "-prepared"; }
std::string lockPath(const std::string& databasePath) { return databasePath + "-prepared.lock"; }

bool applies(const std::string& databasePath) { return storeSharedByPath(databasePath); }

SetAside::SetAside() { ++setAsideCount; }
SetAside::~SetAside() { --setAsideCount; }
bool setAside() { return setAsideCount.load() > 0; }

uint64_t scopesMapped() { return mappedScopes.load(); }
uint64_t filesWritten() { return filesWrittenCount.load(); }
double lastWriteSeconds() { return lastWrite.load(); }
void countWritten(double seconds) {
    lastWrite.store(seconds);
    ++filesWrittenCount;
}

uint64_t fullTextCopiesMapped() { return fullTextCopies.load(); }
uint64_t countsMapped() { return countsTaken.load(); }
void countCountsMapped() { ++countsTaken; }
void countFullTextMapped() { ++fullTextCopies; }
uint64_t scopesBroughtUpToDate() { return broughtUpToDate.load(); }
void countMapped(bool upToDate) {
    ++mappedScopes;
    if (upToDate) ++broughtUpToDate;
}

} // namespace PreparedFile

bool VirerIruzorav::Impl::writePreparedFile(const std::string& databasePath, std::string& error) {
    using namespace PreparedFile;
    if (!applies(databasePath)) {
        error = "no prepared file for this store";
        return false;
    }
    struct stat store {};
    if (::stat(databasePath.c_str(), &store) != 0) {
        error = std::string("cannot read the store's permissions: ") + std::strerror(errno);
        return false;
    }
    const unsigned mode = store.st_mode & 0666;
    // O_NONBLOCK: a FIFO in the lock's place must not hold the writer up.
    const int lock = ::open(lockPath(databasePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                            mode);
    if (lock < 0) {
        error = "cannot open " + lockPath(databasePath) + ": " + std::strerror(errno);
        return false;
    }
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); } // lets go of the lock too
    } closing{lock};
    if (struct stat info{}; ::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = lockPath(databasePath) + " is not a regular file";
        return false;
    }
    // Another process is writing one: it will be there for the next start.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return true;

    // Files being written by another holder of the lock are left by a killed writer.
    const std::filesystem::path file(filePath(databasePath));
    const std::string temporaryPrefix = file.filename().string() + ".tmp-";
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(file.parent_path().empty() ? "." : file.parent_path(), ignored)) {
        if (entry.path().filename().string().rfind(temporaryPrefix, 0) == 0) std::filesystem::remove(entry, ignored);
    }
    try {
        VirerIruzorav::Impl writer(databasePath, ReadingOnly{});
        const bool written = writer.writePrepared(
            filePath(databasePath), filePath(databasePath) + ".tmp-" + std::to_string(::getpid()), mode, error);
        handBackFreeMemory();
        return written;
    } catch (const ZodezAzuzu& failure) {
        error = failure.what();
        return false;
    }
}

bool VirerIruzorav::Impl::writePrepared(const std::string& path, const std::string& temporary, unsigned mode,
                                        std::string& error) {
    std::lock_guard guard(lock_);
    const auto started = std::chrono::steady_clock::now();
    if (identity_.empty()) {
        error = "the store has no identity";
        return false;
    }
    // One read transaction: the scope is the graph exactly as the stamp names it.
    std::unique_ptr<QueryScope> scope;
    GraphStamp stamp;
    GraphCounts counts;
    bool countsFollow = false;
    Picture picture;
    {
        lockedExec("BEGIN;");
        struct Ending {
            Impl& store;
            ~Ending() {
                try {
                    store.lockedExec("COMMIT;");
                } catch (const ZodezAzuzu&) {
                }
            }
        } ending{*this};
        const std::optional<GraphStamp> now = lockedGraphStamp();
        // Without a stamp no process could tell whether the file is current.
        if (!now) return true;
        stamp = *now;
        // Already there.
        std::string why;
        if (const auto there = FlatFile::Mapping::open(path, originIdentity(identity_), why);
            there && there->origin().stamp[0] == stamp.generation && there->origin().stamp[1] == stamp.schemaVersion &&
            there->origin().stamp[2] == stamp.origin)
            return true;
        scope = lockedReadScope(std::nullopt, false, true);
        countsFollow = lockedCountGraph(counts);
        // By the statement allNodes runs, so in its very order.
        lockedForEachNode(std::nullopt, true, true, false,
                          [&](MemoryNode&& node, const Statement&) { picture.nodes.push_back(graphPartOf(node)); });
    }
    releaseReadPages(db_, false);
    // A listing this process cannot put in order itself is read whole by every process.
    if (!scope->placed || !scope->rankedOnly) return true;
    scope->prepared->keepVectors();
    scope->shedTexts();

    FlatFile::Writer out;
    const size_t n = scope->candidates.size();
    out.addTexts(kTagIds, n, [&](size_t i) { return std::string_view(scope->candidates[i].id); });
    std::vector<std::string> layers;
    std::vector<uint16_t> layerOf(n);
    std::vector<double> updatedAt(n);
    std::vector<int64_t> rowids(n);
    for (size_t i = 0; i < n; ++i) {
        const ListingPlace& place = scope->places[i];
        auto at = std::find(layers.begin(), layers.end(), place.layer);
        if (at == layers.end()) {
            if (layers.size() == 0xFFFF) return true; // not a store's layers
            at = layers.insert(layers.end(), std::string(place.layer));
        }
        layerOf[i] = uint16_t(at - layers.begin());
        updatedAt[i] = place.updatedAt;
        rowids[i] = place.rowid;
    }
    out.add(kTagLayerOf, layerOf);
    out.addTexts(kTagLayers, layers.size(), [&](size_t i) { return std::string_view(layers[i]); });
    out.add(kTagUpdatedAt, updatedAt);
    out.add(kTagRowids, rowids);
    const std::vector<MemoryEdge>& edges = scope->edges;
    out.addTexts(kTagEdgeIds, edges.size(), [&](size_t e) { return std::string_view(edges[e].id); });
    out.addTexts(kTagEdgeSources, edges.size(), [&](size_t e) { return std::string_view(edges[e].source); });
    out.addTexts(kTagEdgeTargets, edges.size(), [&](size_t e) { return std::string_view(edges[e].target); });
    out.addTexts(kTagEdgeKinds, edges.size(), [&](size_t e) { return std::string_view(edges[e].kind); });
    std::vector<double> weights(edges.size());
    for (size_t e = 0; e < edges.size(); ++e) weights[e] = edges[e].weight;
    out.add(kTagEdgeWeights, weights);
    out.add(kTagEdgeRowids, scope->edgeRowids);
    if (!scope->prepared->save(out)) return true;
    picture.addTo(out);
    if (countsFollow) {
        out.add(kTagCountedNodes, counts.nodeHashes());
        out.add(kTagCountedEdges, counts.edgeHashes());
        out.add(kTagCountedDecisions, counts.decisionHashes());
    }
    // The full-text table in memory, read now in a read transaction of its own: possibly
    // after writes the scope does not show, which a process taking the file brings it past
    // again by the same record (the rows it names are read as they are then).
    FullText::IndexState fullTextState;
    std::unique_ptr<HybridRetrieval::Detail::LexicalIndex> fullText;
    if (FullText::declaredAsExpected(db_)) fullText = FullText::loadIndex(db_, FullText::kHalfWeights, fullTextState);
    releaseReadPages(db_, false);
    if (fullText && fullText->save(out))
        out.addTexts(kTagFullTextState, 1, [&](size_t) { return std::string_view(fullTextState.records); });

    FlatFile::Origin origin;
    origin.identity = originIdentity(identity_);
    origin.stamp[0] = stamp.generation;
    origin.stamp[1] = stamp.schemaVersion;
    origin.stamp[2] = stamp.origin;
    if (!out.write(path, temporary, mode, origin, error)) return false;
    PreparedFile::countWritten(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return true;
}

// Throws nothing: the file's edges were checked when the scope was taken from it.
void VirerIruzorav::Impl::QueryScope::readEdgesFromFile() {
    if (!edgesFile) return;
    edges = edgesIn(*edgesFile);
    edgeRowids = edgesFile->array<int64_t>(kTagEdgeRowids).copy();
    edgesFile.reset();
    edgeSources = {};
    edgeTargets = {};
}

std::unique_ptr<VirerIruzorav::Impl::QueryScope> VirerIruzorav::Impl::lockedScopeFromFile(QueryCache& cache,
                                                                                          const GraphStamp& stamp) {
    if (!PreparedFile::applies(databasePath_) || identity_.empty() || PreparedFile::setAside()) return nullptr;
    std::string why;
    std::shared_ptr<const FlatFile::Mapping> file = lockedTakeOpenedFile();
    // None when the store opened: one may have been written since.
    if (!file) file = FlatFile::Mapping::open(PreparedFile::filePath(databasePath_), originIdentity(identity_), why);
    if (!file) {
        lockedSchedulePreparedWrite();
        return nullptr;
    }
    const GraphStamp fileStamp{file->origin().stamp[0], file->origin().stamp[1], file->origin().stamp[2]};
    // A file of another schema, or of a later generation than the store holds (a store
    // put back from a copy), tells nothing about this graph.
    // So does one made under another generation counter (the counter's row made again):
    // its generations name other changes.
    if (fileStamp.schemaVersion != stamp.schemaVersion || fileStamp.origin != stamp.origin ||
        fileStamp.generation > stamp.generation) {
        lockedSchedulePreparedWrite();
        return nullptr;
    }
    std::optional<GraphChanges::Delta> delta;
    if (fileStamp.generation < stamp.generation) {
        if (!cache.triggersRecord || !lockedReadsCommittedState()) return nullptr;
        delta = GraphChanges::read(db_, fileStamp.generation, stamp.generation, kMaxChangedRows);
        if (!delta) {
            lockedSchedulePreparedWrite();
            return nullptr;
        }
    }

    auto scope = std::make_unique<QueryScope>();
    try {
        const FlatFile::Texts ids = file->texts(kTagIds);
        const size_t n = ids.size();
        const KeptArray<uint16_t> layerOf = file->array<uint16_t>(kTagLayerOf);
        const FlatFile::Texts layers = file->texts(kTagLayers);
        const KeptArray<double> updatedAt = file->array<double>(kTagUpdatedAt);
        const KeptArray<int64_t> rowids = file->array<int64_t>(kTagRowids);
        if (layerOf.size() != n || updatedAt.size() != n || rowids.size() != n) throw FlatFile::Mismatch("places");
        // The candidates themselves are listed only once they change: ranking reads their ids
        // where the file lists them.
        std::vector<std::string_view> layerTexts(layers.size());
        for (size_t k = 0; k < layers.size(); ++k) layerTexts[k] = scope->layerText(layers[k]);
        scope->places.reserve(n + kMaxChangedRows); // see lockedUpdateScope
        scope->places.resize(n);
        for (size_t i = 0; i < n; ++i) {
            if (layerOf[i] >= layers.size()) throw FlatFile::Mismatch("layers");
            scope->places[i] = ListingPlace{layerTexts[layerOf[i]], updatedAt[i], rowids[i]};
        }
        // The edges are read only once the scope changes; that they can be is known now.
        const size_t edges = file->texts(kTagEdgeIds).size();
        for (const uint32_t tag : {kTagEdgeSources, kTagEdgeTargets, kTagEdgeKinds}) {
            if (file->texts(tag).size() != edges) throw FlatFile::Mismatch("edges");
        }
        if (file->array<double>(kTagEdgeWeights).size() != edges ||
            file->array<int64_t>(kTagEdgeRowids).size() != edges)
            throw FlatFile::Mismatch("edges");
        scope->edgesFile = file;
        scope->edgeSources = file->texts(kTagEdgeSources);
        scope->edgeTargets = file->texts(kTagEdgeTargets);
        scope->prepared = std::make_unique<HybridRetrieval::Detail::PreparedCandidates>(*file, scope->candidates, ids);
        // A rebuild reads the graph's ends of an edge by the edge's place in the scope's list.
        if (scope->prepared->graph().edgeSource.size() != edges) throw FlatFile::Mismatch("edges");
    } catch (const FlatFile::Mismatch&) {
        lockedSchedulePreparedWrite();
        return nullptr;
    }
    scope->placed = true;
    scope->textsShed = true;
    if (delta) {
        try {
            if (!lockedUpdateScope(*scope, delta->nodes, delta->edges)) return nullptr;
        } catch (const FlatFile::Mismatch&) {
            lockedSchedulePreparedWrite();
            return nullptr;
        }
        if (delta->size() > kRewriteAfterChanges) lockedSchedulePreparedWrite();
    }
    if (!delta) {
        try {
            scope->listedById = onDetachedThread(
                [ids = file->texts(kTagIds)] { return candidatesById([&](size_t i) { return ids[i]; }, ids.size()); });
        } catch (const std::system_error&) {
            // No thread to be had: the first change lists them itself.
        }
    }
    lockedFullTextFromFile(cache, *file, delta);
    lockedCountsFromFile(cache, *file, delta);
    PreparedFile::countMapped(delta.has_value());
    return scope;
}

void VirerIruzorav::Impl::lockedFullTextFromFile(QueryCache& cache, const FlatFile::Mapping& file,
                                                 const std::optional<GraphChanges::Delta>& delta) {
    QueryCache::Lexical& lexical = cache.lexical;
    if (lexical.index || lexical.unreadable || !cache.fullTextDeclared || !file.has(kTagFullTextState)) return;
    try {
        auto index = std::make_unique<HybridRetrieval::Detail::LexicalIndex>(file);
        const FlatFile::Texts state = file.texts(kTagFullTextState);
        if (state.size() != 1) return;
        std::string records(state[0]);
        if (delta && (!delta->fullTextRows.empty() || !delta->nodes.empty())) {
            const std::optional<FullText::IndexState> now = FullText::updateIndex(db_, *index, delta->fullTextRows,
                                                                                  delta->nodes, FullText::kHalfWeights);
            if (!now) return;
            records = now->records;
        }
        // Searched only while the table's index is in this state (checked before each search).
        lexical.index = std::move(index);
        lexical.indexRecords = std::move(records);
        ++cache.lexicalReads;
        PreparedFile::countFullTextMapped();
    } catch (const FlatFile::Mismatch&) {
    }
}

void VirerIruzorav::Impl::lockedCountsFromFile(QueryCache& cache, const FlatFile::Mapping& file,
                                               const std::optional<GraphChanges::Delta>& delta) {
    if (cache.graphCounts || !file.has(kTagCountedNodes)) return;
    try {
        GraphCounts counts;
        if (!counts.take(file.array<uint64_t>(kTagCountedNodes).copy(), file.array<uint64_t>(kTagCountedEdges).copy(),
                         file.array<uint64_t>(kTagCountedDecisions).copy()))
            return;
        if (delta) lockedFollowCounts(counts, delta->nodes, delta->edges);
        cache.graphCounts = std::move(counts);
        cache.countsFollow = true;
        PreparedFile::countCountsMapped();
    } catch (const FlatFile::Mismatch&) {
    }
}

std::shared_ptr<const FlatFile::Mapping> VirerIruzorav::Impl::lockedOpenedFile() {
    if (preparedOpening_.valid()) preparedOpened_ = preparedOpening_.get();
    return preparedOpened_;
}

std::shared_ptr<const FlatFile::Mapping> VirerIruzorav::Impl::lockedTakeOpenedFile() {
    lockedOpenedFile();
    return std::move(preparedOpened_);
}

std::optional<VirerIruzorav::GraphPicture> VirerIruzorav::Impl::graphPictureFromPreparedFile() {
    std::lock_guard guard(lock_);
    if (!PreparedFile::applies(databasePath_) || identity_.empty() || PreparedFile::setAside()) return std::nullopt;
    // The file found as the store opened, left for the first query to take.
    const std::shared_ptr<const FlatFile::Mapping> file = lockedOpenedFile();
    if (!file) return std::nullopt;
    const std::optional<GraphStamp> stamp = lockedGraphStamp();
    if (!stamp || file->origin().stamp[0] != stamp->generation || file->origin().stamp[1] != stamp->schemaVersion ||
        file->origin().stamp[2] != stamp->origin)
        return std::nullopt;
    try {
        GraphPicture picture;
        picture.nodes = Picture::read(*file);
        picture.edges = edgesIn(*file);
        return picture;
    } catch (const FlatFile::Mismatch&) {
        return std::nullopt;
    }
}

void VirerIruzorav::Impl::prepareForQueries() {
    std::lock_guard guard(lock_);
    // Only from a file found as the store opened: without one, the whole graph would be
    // read here rather than by the first query.
    if (!preparedOpening_.valid()) return;
    if (!lockedOpenedFile()) return;
    // A question of the usual shape, so that what a query walks through is made ready.
    constexpr const char* kWarmUpQuestion = "how does the store answer a query";
    constexpr int64_t kWarmUpBudget = 1200;
    bool handBack = false;
    try {
        (void)lockedAnswer(kWarmUpQuestion, kWarmUpBudget, false, std::nullopt, absoluteSeconds(), true, handBack);
    } catch (const ZodezAzuzu&) {
        // The first query tries again.
    }
    if (handBack) releaseReadPages(db_, true);
}

struct VirerIruzorav::Impl::PreparedWriting {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // Asked for while a file was being written: what it reads may be older than the graph
    // the request was made for, so one more is written after it.
    bool again = false;
};

void VirerIruzorav::Impl::lockedStartOpeningPreparedFile() {
    if (!PreparedFile::applies(databasePath_) || identity_.empty() || PreparedFile::setAside()) return;
    preparedOpening_ = onDetachedThread(
        [path = PreparedFile::filePath(databasePath_), identity = originIdentity(identity_)] {
            std::string why;
            return FlatFile::Mapping::open(path, identity, why);
        });
}

void VirerIruzorav::Impl::lockedSchedulePreparedWrite() {
    if (!PreparedFile::applies(databasePath_) || identity_.empty() || PreparedFile::setAside()) return;
    if (preparedWriting_) {
        std::lock_guard guard(preparedWriting_->lock);
        if (!preparedWriting_->done) {
            preparedWriting_->again = true;
            return;
        }
    }
    auto writing = std::make_shared<PreparedWriting>();
    preparedWriting_ = writing;
    std::thread([path = databasePath_, writing] {
        for (;;) {
            std::string error;
            if (!writePreparedFile(path, error) && !toldNotWritten.exchange(true))
                std::fprintf(stderr, "zavri: the prepared index beside the store was not written (%s)\n",
                             error.c_str());
            std::lock_guard guard(writing->lock);
            if (!writing->again) {
                writing->done = true;
                break;
            }
            writing->again = false;
        }
        writing->finished.notify_all();
    }).detach();
}

void VirerIruzorav::Impl::waitForPreparedWrite() {
    if (!preparedWriting_) return;
    std::unique_lock guard(preparedWriting_->lock);
    preparedWriting_->finished.wait(guard, [&] { return preparedWriting_->done; });
}

} // namespace zavri
