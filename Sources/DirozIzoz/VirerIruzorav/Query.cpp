// The store's retrieval operation: nodes and edges in scope, the weighted BM25
// search over the full-text table, hybrid ranking, and the "query" activity event.
// The nodes and edges in scope, prepared for ranking, are kept and brought up to date
// by the changes recorded in the store; so is, once its statements have cost about as
// much as reading it, the full-text table itself, read into memory and searched there
// with the statement's own scores.

#include <algorithm>
#include <optional>

#include <sqlite3.h>

#include "Common/Clock.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "HybridRetrieval/Prepared.hpp"
#include "VirerIruzorav/StoreImpl.hpp"
#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/QueryCache.hpp"

namespace zavri {

namespace {

// The most words of a query searched in memory.
constexpr size_t kMaxWordsInMemory = 64;

// What reading the full-text table into memory costs per token it holds, about (measured
// on stores of one to sixty indexed repositories).
constexpr double kReadSecondsPerToken = 300e-9;

// Tries at an answer with what is kept before one that reads everything.
constexpr int kKeptAttempts = 3;

} // namespace

bool VirerIruzorav::Impl::lockedSearchFullTextInMemory(QueryCache& cache, QueryScope& scope, const std::string& text,
                                                       const std::optional<std::string>& repoId,
                                                       const std::function<void(int64_t, double)>& take) {
    QueryCache::Lexical& lexical = cache.lexical;
    // Read before every search: compiled once.
    std::optional<FullText::IndexState> state;
    try {
        state = FullText::indexState(lockedPrepareCached(FullText::kIndexStateSQL).get());
    } catch (const ZodezAzuzu&) {
    }
    if (!state) return false;
    // The full-text table written without the graph (by hand, or damaged): read again.
    if (lexical.index && lexical.indexRecords != state->records) lexical = QueryCache::Lexical();
    if (!lexical.index && !lexical.unreadable && cache.fullTextDeclared &&
        lexical.statementSeconds >= double(state->tokens) * kReadSecondsPerToken) {
        FullText::IndexState read;
        lexical.index = FullText::loadIndex(db_, FullText::kHalfWeights, read, answering_);
        lexical.indexRecords = read.records;
        lexical.unreadable = !lexical.index;
        ++cache.lexicalReads;
    }
    // Read in another state than the one just seen (written meanwhile): the next query reads again.
    if (!lexical.index || lexical.indexRecords != state->records) return false;

    // A search in memory keeps a frequency for every word and row: a query of very many
    // words is left to the statement.
    const std::vector<std::string> tokens = HybridRetrieval::extractQueryTokens(text);
    if (tokens.size() > kMaxWordsInMemory) return false;
    const std::optional<std::vector<std::vector<std::string>>> terms = FullText::phraseTerms(db_, tokens);
    if (!terms) return false;
    const std::vector<char>* allowed = nullptr;
    if (repoId) {
        auto& kept = lexical.repositoryRows;
        auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == *repoId; });
        if (it == kept.end()) {
            std::optional<std::vector<char>> rows = FullText::repositoryRows(db_, *lexical.index, *repoId);
            if (!rows) return false;
            if (kept.size() >= QueryCache::kMaxScopes) kept.erase(kept.begin());
            kept.emplace_back(*repoId, std::move(*rows));
            it = kept.end() - 1;
        }
        allowed = &it->second;
    }
    if (scope.rowPositionsRead != cache.lexicalReads) {
        scope.rowPositions.clear();
        scope.rowPositionsRead = cache.lexicalReads;
    }
    if (scope.rowPositions.size() < lexical.index->rowCount())
        scope.rowPositions.resize(lexical.index->rowCount(), QueryScope::kNotLookedUp);
    const HybridRetrieval::Detail::IdIndex& ids = scope.prepared->index();
    for (const auto& found : lexical.index->search(*terms, allowed, FullText::kSearchRows)) {
        int32_t& position = scope.rowPositions[found.row];
        if (position == QueryScope::kNotLookedUp) {
            const int64_t at = ids.find(lexical.index->nodeId(found.row));
            position = at >= 0 ? int32_t(at) : QueryScope::kOutOfScope;
        }
        take(position, found.score);
    }
    return true;
}

// A query's read transaction, opened outside any other (inside a caller's transaction
// what is read may yet be rolled back, and nothing is kept).
class VirerIruzorav::Impl::AnswerTransaction {
public:
    explicit AnswerTransaction(Impl& store) : store_(store) {
        if (!sqlite3_get_autocommit(store_.db_)) return;
        store_.lockedPrepareCached("BEGIN;").step();
        open_ = store_.answering_ = true;
    }
    ~AnswerTransaction() {
        if (!open_) return;
        store_.answering_ = false;
        try {
            store_.lockedPrepareCached("COMMIT;").step();
        } catch (const ZodezAzuzu&) {
            try {
                store_.lockedExec("ROLLBACK;");
            } catch (const ZodezAzuzu&) {
            }
        }
    }
    AnswerTransaction(const AnswerTransaction&) = delete;
    AnswerTransaction& operator=(const AnswerTransaction&) = delete;
    bool open() const { return open_; }

private:
    Impl& store_;
    bool open_ = false;
};

VirerIruzorav::Impl::QueryScope* VirerIruzorav::Impl::lockedScopeToAnswer(
    QueryCache* cache, const GraphStamp* stamp, const std::optional<std::string>& repoId, bool includeSuperseded,
    std::optional<WholeReadMapping>& mapped, std::unique_ptr<QueryScope>& unkept, bool& handBack) {
    if (QueryScope* kept = cache ? cache->find(repoId, includeSuperseded) : nullptr) {
        kept->prepared->keepVectors();
        if (kept->shedTexts()) handBack = true;
        return kept;
    }
    // The whole store's scope comes from the prepared file when there is one to trust.
    std::unique_ptr<QueryScope> fresh;
    if (cache && !repoId && !includeSuperseded) fresh = lockedScopeFromFile(*cache, *stamp);
    if (!fresh) {
        // A whole scope (and the full-text table) read to keep: the pages read stay in
        // SQLite's page cache, a second copy of what is now kept in memory.
        if (cache) handBack = true;
        mapped.emplace(db_);
        // Hits are read back only under a stamp, outside a transaction: into a kept scope.
        fresh = lockedReadScope(repoId, includeSuperseded, cache != nullptr);
    }
    if (cache) return cache->keep(std::move(fresh));
    unkept = std::move(fresh);
    return unkept.get();
}

HybridRetrieval::Detail::LexicalScores VirerIruzorav::Impl::lockedLexicalScores(
    QueryCache* cache, QueryScope& scope, const std::string& text, const std::optional<std::string>& repoId,
    bool& handBack) {
    // A full-text copy taken from the prepared file with the scope read nothing through SQLite.
    const void* lexicalBefore = cache ? cache->lexical.index.get() : nullptr;
    // The search is best effort: a statement that cannot be prepared, or a step that fails,
    // leaves the scores read so far. Each row found is handed by the position whose scores
    // its node takes; rows of one node keep the value of the later row, as scores kept by
    // node id would.
    HybridRetrieval::Detail::LexicalScores lexical;
    const auto take = [&](int64_t position, double score) {
        if (position < 0) return; // out of scope
        lexical.byPosition.emplace_back(uint32_t(position), std::max(-score, 0.0001));
    };
    if (const std::optional<std::string> match = HybridRetrieval::ftsMatchExpression(text)) {
        if (!cache || !lockedSearchFullTextInMemory(*cache, scope, text, repoId, take)) {
            const double statementStart = absoluteSeconds();
            Statement statement;
            try {
                statement = lockedPrepare(repoId ? FullText::searchInRepositorySQL() : FullText::searchSQL());
            } catch (const ZodezAzuzu&) {
            }
            if (statement) {
                statement.bindText(1, *match);
                if (repoId) statement.bindText(2, *repoId);
                while (statement.stepRaw() == SQLITE_ROW)
                    take(scope.prepared->index().find(statement.columnText(0)), statement.columnDouble(1));
                statement.finalize();
            }
            if (cache) cache->lexical.statementSeconds += absoluteSeconds() - statementStart;
        }
    }
    if (cache && cache->lexical.index.get() != lexicalBefore && cache->lexical.index) handBack = true;
    return lexical;
}

std::optional<QueryResponse> VirerIruzorav::Impl::lockedAnswer(const std::string& text, int64_t maxTokens,
                                                               bool includeSuperseded,
                                                               const std::optional<std::string>& repoId, double start,
                                                               bool mayKeep, bool& handBack) {
    // Lives past the read transaction, which releases the last mapped pages.
    std::optional<WholeReadMapping> mapped;
    // One read transaction: what is read below is all of one state of the file, the one
    // the stamp names (the transaction's snapshot starts with the stamp's read).
    const AnswerTransaction answering(*this);
    const std::optional<GraphStamp> stamp = lockedGraphStamp();
    QueryCache* cache = mayKeep && stamp && answering.open() ? &lockedQueryCache(stamp) : nullptr;
    std::unique_ptr<QueryScope> unkept;
    QueryScope& scope = *lockedScopeToAnswer(cache, stamp ? &*stamp : nullptr, repoId, includeSuperseded, mapped,
                                             unkept, handBack);
    HybridRetrieval::Detail::PreparedCandidates& prepared = *scope.prepared;
    const HybridRetrieval::Detail::LexicalScores lexical = lockedLexicalScores(cache, scope, text, repoId, handBack);

    // Ranked to positions, the hits' nodes read (by the store when the candidates are
    // kept without their texts), then the answer written.
    const HybridRetrieval::Detail::RankedQuery ranked = HybridRetrieval::Detail::rankToPositions(text, prepared,
                                                                                                 lexical, maxTokens);
    std::vector<const MemoryNode*> nodes;
    nodes.reserve(ranked.positions.size());
    if (scope.readsHitsBack()) {
        if (!lockedReadHits(scope, ranked.positions, nodes)) return std::nullopt;
    } else {
        for (const uint32_t position : ranked.positions) nodes.push_back(&prepared.candidates()[position]);
    }
    return HybridRetrieval::Detail::assembleResponse(text, prepared, ranked, nodes,
                                                     [start] { return (absoluteSeconds() - start) * 1000.0; });
}

bool VirerIruzorav::Impl::lockedReadHits(QueryScope& scope, const std::vector<uint32_t>& positions,
                                         std::vector<const MemoryNode*>& nodes) {
    // The nodes are handed out where the scope keeps them, so none is copied before it
    // becomes a hit; room is made first, so that none handed out goes while others are read.
    size_t missing = 0;
    for (const uint32_t position : positions) missing += scope.hitNodes.count(position) ? 0 : 1;
    if (scope.hitNodes.size() + missing > QueryScope::kMaxHitNodes) scope.hitNodes.clear();
    // Read in the query's transaction, under the stamp the scope was brought to: the answer
    // is exactly the one a fresh read under the stamp would give.
    try {
        for (const uint32_t position : positions) {
            if (const auto kept = scope.hitNodes.find(position); kept != scope.hitNodes.end()) {
                nodes.push_back(&kept->second);
                continue;
            }
            Statement s = lockedPrepareCached(kNodeByRowidSQL.c_str());
            s.bindInt(1, scope.places[position].rowid);
            if (!s.step()) return false;
            MemoryNode node = readNode(s);
            if (node.id != scope.prepared->id(position)) return false;
            nodes.push_back(&scope.hitNodes.emplace(position, std::move(node)).first->second);
        }
    } catch (const ZodezAzuzu&) {
        return false;
    }
    return true;
}

QueryResponse VirerIruzorav::Impl::query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                         const std::optional<std::string>& repoId, const std::string& agent) {
    std::lock_guard guard(lock_);
    const double start = absoluteSeconds();

    // A read that fails makes the answer be worked out again; failing so again and again
    // leaves it to a read of everything.
    bool handBack = false;
    std::optional<QueryResponse> answer;
    for (int attempt = 0; !answer; ++attempt)
        answer = lockedAnswer(text, maxTokens, includeSuperseded, repoId, start, attempt < kKeptAttempts, handBack);
    QueryResponse& response = *answer;

    const int64_t tokensSaved = std::max<int64_t>(response.baselineTokens - response.tokensUsed, 0);
    ActivityEvent event;
    event.id = newActivityId();
    event.timestamp = currentDate();
    event.agent = agent;
    event.action = "query";
    event.detail = text;
    event.elapsedMs = response.elapsedMs;
    event.tokensUsed = response.tokensUsed;
    event.targetNodeIds.reserve(response.hits.size());
    for (const QueryHit& hit : response.hits) event.targetNodeIds.push_back(hit.node.id);
    // The query text and the agent are stored, so they pass the secret scanner first.
    lockedLogRedactedActivity(std::move(event), tokensSaved, "querying");
    if (handBack) releaseReadPages(db_, true);
    return std::move(response);
}

} // namespace zavri
