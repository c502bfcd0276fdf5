/*
 * Keeps everything a model reads or changes in records that the test holds too:
 * ModelRig::services() hands out callbacks that wrap FakeStore and FakeServer around the rig's
 * shared data, so a test can alter it or inspect calls while the model owns the wrappers. Store
 * operations pass through failIf, which throws when the test has set a failure under that name.
 * Timers move only with SteppedScheduler::advance, whereas processEventsUntil waits in real time.
 * The callbacks and pointers refer to the rig itself, so it must stay in place and outlive their
 * use.
 */
#include "ModelFakes.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace zavri::Testing {

// ---------------------------------------------------------------------------
// SteppedScheduler

Scheduler::TimerId SteppedScheduler::schedule(std::chrono::milliseconds delay, Action action) {
    const TimerId id = next_++;
    timers_[id] = Timer{now_ + delay, std::move(action)};
    return id;
}

void SteppedScheduler::cancel(TimerId id) { timers_.erase(id); }

// Searches all timers afresh for the earliest one each time, because an action may add or cancel
// timers. From time 0, advance(100) with timers due at 30 and 80 runs the first; if that schedules
// another with delay 20, it is due at 50 and runs before the one at 80. On equal due times the
// strict comparison keeps the lower id, the one scheduled first.
void SteppedScheduler::advance(std::chrono::milliseconds by) {
    const auto end = now_ + by;
    for (;;) {
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= end && (due == timers_.end() || it->second.due < due->second.due)) due = it;
        if (due == timers_.end()) break;
        // Set before the action runs, so a delay scheduled inside it counts from this timer's due
        // time, not from the end of the interval.
        now_ = due->second.due;
        // Moved out and erased before the call, so the action can change timers_ freely and is no
        // longer counted as pending while it runs.
        Action action = std::move(due->second.action);
        timers_.erase(due);
        if (action) action();
    }
    now_ = end;
}

// ---------------------------------------------------------------------------
// FakeStore

void FakeStore::failIf(const std::string& operation) {
    auto it = data_->failures.find(operation);
    if (it != data_->failures.end()) throw ZodezAzuzu::sqliteError(1, it->second);
}

RememberResult FakeStore::remember(const RememberRequest& request) {
    data_->remembered.push_back(request);
    failIf("remember");
    MemoryNode stored;
    // Failed attempts count as well, since the request is recorded before failIf: after one
    // failure the first stored node is mem-fake2.
    stored.id = "mem-fake" + std::to_string(data_->remembered.size());
    stored.label = request.label;
    stored.layer = request.layer;
    stored.kind = request.kind;
    stored.repoId = request.repoId;
    stored.path = request.path;
    stored.summary = request.summary;
    stored.content = request.content;
    stored.status = request.status;
    stored.citations = request.citations;
    stored.revision = 1;
    data_->nodes.push_back(stored);
    if (data_->graphStamp) ++data_->graphStamp->generation;
    return RememberResult{stored, SecretScanResult{true, {}, stored.content}};
}

MemoryNode FakeStore::supersedeCurrent(const SupersedeRequest& request) {
    data_->superseded.push_back(request);
    const std::string& oldId = request.oldId;
    failIf("supersede");
    auto old = std::find_if(data_->nodes.begin(), data_->nodes.end(),
                            [&](const MemoryNode& n) { return n.id == oldId; });
    if (old == data_->nodes.end()) throw ZodezAzuzu::nodeNotFound(oldId);
    // The error carries the successor's revision, one above that of the node already replaced.
    if (old->status == MemoryStatus::superseded) throw ZodezAzuzu::alreadySuperseded(oldId, old->revision + 1);
    old->status = MemoryStatus::superseded;
    // Copied before the push_back below, which may reallocate nodes and leave `old` dangling.
    // Superseding a node of revision 1 gives the id mem-fake-r2 and revision 2.
    MemoryNode next = *old;
    next.id = "mem-fake-r" + std::to_string(old->revision + 1);
    next.label = request.label;
    next.summary = request.summary;
    next.content = request.content;
    // A request without citations keeps those of the old node.
    if (!request.citations.empty()) next.citations = request.citations;
    next.status = MemoryStatus::accepted;
    next.revision = old->revision + 1;
    data_->nodes.push_back(next);
    // The edge runs from the new node to the one it replaces.
    data_->edges.push_back(MemoryEdge{"edge-sup-" + next.id + "-" + oldId, next.id, oldId, "supersedes", 1.0});
    if (data_->graphStamp) ++data_->graphStamp->generation;
    return next;
}

std::vector<MemoryNode> FakeStore::allNodes() {
    ++data_->allNodesCalls;
    failIf("allNodes");
    return data_->nodes;
}

std::vector<MemoryEdge> FakeStore::allEdges() {
    ++data_->allEdgesCalls;
    failIf("allEdges");
    return data_->edges;
}

std::vector<WatchedRepository> FakeStore::listRepos() {
    failIf("listRepos");
    return data_->repos;
}

std::vector<ActivityEvent> FakeStore::recentActivity(int64_t limit) {
    data_->lastActivityLimit = limit;
    failIf("recentActivity");
    return data_->activity;
}

DodovArovu FakeStore::stats(uint16_t port) {
    data_->lastStatsPort = port;
    failIf("stats");
    DodovArovu s = data_->stats;
    s.serverPort = port;
    return s;
}

QueryResponse FakeStore::query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                               const std::optional<std::string>& repoId, const std::string& agent) {
    ++data_->queryCalls;
    data_->lastQueryText = text;
    data_->lastQueryAgent = agent;
    data_->lastQueryIncludeSuperseded = includeSuperseded;
    data_->lastQueryRepoId = repoId;
    failIf("query");
    QueryResponse response = data_->queryResponse.value_or(QueryResponse{});
    response.query = text;
    response.maxTokens = maxTokens;
    return response;
}

std::string FakeStore::exportAgentsMarkdown() {
    failIf("export");
    return data_->agentsMarkdown;
}

void FakeStore::removeRepo(const std::string& id) {
    // Checked before anything changes, so a failed removal leaves the repositories, the nodes and
    // the removed list as they were.
    failIf("removeRepo");
    data_->removed.push_back(id);
    std::erase_if(data_->repos, [&](const WatchedRepository& r) { return r.id == id; });
    std::erase_if(data_->nodes, [&](const MemoryNode& n) { return n.repoId == id; });
}

WatchedRepository FakeStore::indexDirectory(const std::filesystem::path& folder) {
    // Without an indexer, every folder is refused as an invalid directory.
    if (data_->indexer) return data_->indexer(folder);
    throw ZodezAzuzu::invalidDirectory(folder.string());
}

// ---------------------------------------------------------------------------
// FakePanels

std::optional<QString> FakePanels::chooseSaveFile(const QString& title, const QString& message,
                                                  const QString& suggestedName) {
    ++saveCalls;
    lastSaveTitle = title;
    lastSaveMessage = message;
    lastSuggestedName = suggestedName;
    return saveAnswer;
}

std::optional<QString> FakePanels::chooseFolder(const QString& message, const QString& acceptLabel) {
    ++folderCalls;
    lastFolderMessage = message;
    lastAcceptLabel = acceptLabel;
    return folderAnswer;
}

bool FakePanels::confirm(const QString& title, const QString& message, const QString& acceptLabel) {
    ++confirmCalls;
    lastConfirmTitle = title;
    lastConfirmMessage = message;
    lastConfirmAcceptLabel = acceptLabel;
    return confirmAnswer;
}

// ---------------------------------------------------------------------------
// ModelRig

DedozIvoZedarServices ModelRig::services() {
    DedozIvoZedarServices s;
    s.openStore = [this]() -> std::unique_ptr<ModelStore> {
        // Looked up when the store is opened, so a test may set the failure after services() has
        // returned.
        if (openFailure) throw ZodezAzuzu::databaseOpenFailed(*openFailure);
        return std::make_unique<FakeStore>(store);
    };
    s.startServer = [this](ModelStore&, uint16_t, LiveEventSink sink) -> std::unique_ptr<ModelServer> {
        if (serverFailure) throw ZodezAzuzu::serverStartFailed(*serverFailure);
        // Kept in the shared record so that a test can send live events through it.
        server->sink = std::move(sink);
        return std::make_unique<FakeServer>(server);
    };
    s.port = 7370;
    s.clock = &clock;
    s.scheduler = &scheduler;
    s.panels = &panels;
    s.applyAppearance = [this](VarazivOredeVivu mode) { applied.push_back(mode); };
    s.systemIsDark = [this] { return systemDark; };
    s.locateMCPBinary = [this] { return mcpBinary; };
    return s;
}

bool processEventsUntil(const std::function<bool()>& done, int maxMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    // Tested before any event is processed, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (timer.elapsed() > maxMilliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep gives other threads time to finish instead of spinning on an empty
        // queue.
        QThread::msleep(1);
    }
    return true;
}

MemoryNode node(const std::string& id, MemoryLayer layer, const std::string& repoId) {
    MemoryNode n;
    n.id = id;
    n.label = id;
    n.layer = layer;
    n.repoId = repoId;
    return n;
}

MemoryEdge edge(const std::string& source, const std::string& target) {
    MemoryEdge e;
    e.id = "edge-" + source + "-" + target;
    e.source = source;
    e.target = target;
    e.kind = "contains";
    return e;
}

} // namespace zavri::Testing
