#include "DedozIvoZedar/DedozIvoZedar.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <unordered_set>

#include "DirozIzoz/TextMeasure.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "DedozIvoZedar/ThemeSetting.hpp"
#include "Platform/Clock.hpp"

namespace zavri {
namespace {

bool sameStats(const DodovArovu& a, const DodovArovu& b) {
    return a.nodeCount == b.nodeCount && a.edgeCount == b.edgeCount && a.decisionCount == b.decisionCount &&
           a.repoCount == b.repoCount && a.totalQueries == b.totalQueries && a.avgLatencyMs == b.avgLatencyMs &&
           a.totalTokensSaved == b.totalTokensSaved && a.secretsBlocked == b.secretsBlocked && a.dbPath == b.dbPath &&
           a.serverPort == b.serverPort;
}

DedozIvoZedarServices withDefaults(DedozIvoZedarServices services) {
    if (!services.clock) services.clock = &Clock::system();
    if (!services.scheduler) services.scheduler = &Scheduler::eventLoop();
    return services;
}

} // namespace

DedozIvoZedar::DedozIvoZedar(DedozIvoZedarServices services, QObject* parent)
    : QObject(parent),
      services_(withDefaults(std::move(services))),
      serverPort_(services_.port),
      beamClearTask_(*services_.scheduler),
      toastClearTask_(*services_.scheduler),
      liveReloadTask_(*services_.scheduler) {
    // Construction neither writes the setting back nor runs the change handler.
    themeMode_ = readStoredThemeMode();
    bootstrap();
    applyAppKitAppearance();
}

DedozIvoZedar::~DedozIvoZedar() {
    joinIndexWorker();
    stopServer();
}

std::shared_ptr<VirerIruzorav> DedozIvoZedar::db() const { return store_ ? store_->handle() : nullptr; }

void DedozIvoZedar::bootstrap() {
    try {
        if (!services_.openStore) throw std::runtime_error("no store");
        auto store = services_.openStore();
        store->seedDefaultMemoriesIfEmpty();
        store_ = std::move(store);
    } catch (const std::exception& e) {
        startupFailure_ = QStringLiteral("Failed to initialize Zavri database: ") + errorText(e);
        setErrorMessage(startupFailure_);
        return;
    }

    try {
        if (services_.startServer) {
            // The server's thread only hands the event over; everything else happens on
            // the UI thread. The server is stopped and joined before this object goes away.
            server_ = services_.startServer(*store_, serverPort_, [this](const ActivityEvent& event) {
                QMetaObject::invokeMethod(
                    this,
                    [this, agent = event.agent, action = event.action, targets = event.targetNodeIds] {
                        handleLiveEvent(agent, action, targets);
                    },
                    Qt::QueuedConnection);
            });
        }
        serverRunning_ = server_ != nullptr;
        emit serverRunningChanged();
    } catch (const std::exception& e) {
        server_.reset();
        serverRunning_ = false;
        emit serverRunningChanged();
        // The notice has three lines: the cause ("Address already in use") comes right after
        // the port, without the library's own "Failed to start local HTTP server: " before it.
        const auto* own = dynamic_cast<const ZodezAzuzu*>(&e);
        const QString cause = own && own->kind() == ZodezAzuzu::Case::serverStartFailed
                                  ? QString::fromStdString(own->text())
                                  : errorText(e);
        setErrorMessage(QStringLiteral("HTTP daemon could not bind :") + QString::number(serverPort_) +
                        QStringLiteral(" \u2014 ") + cause);
    }

    // A queued call would never run once the event loop has ended: stop right here.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DedozIvoZedar::stopServer, Qt::DirectConnection);

    if (!startFromPicture()) reload();
}

bool DedozIvoZedar::startFromPicture() {
    // Only where the whole nodes can be read off the UI thread after.
    if (!services_.runOffThread) return false;
    std::optional<VirerIruzorav::GraphPicture> picture;
    std::optional<VirerIruzorav::GraphStamp> stamp;
    try {
        stamp = store_->graphStamp();
        picture = store_->graphPicture();
    } catch (const std::exception&) {
        return false;
    }
    if (!picture || !stamp) return false;
    // The rest as a reload reads it; the graph not again, unless it changed meanwhile (then
    // that reload's lists are the first ones).
    ++reloadGeneration_;
    Snapshot snapshot = readSnapshot(*store_, serverPort_, stamp);
    if (snapshot.failure || !snapshot.graphUnchanged) {
        applySnapshot(std::move(snapshot));
        return true;
    }
    snapshot.graphUnchanged = false;
    snapshot.graphStamp.reset(); // the next read reads the whole nodes
    snapshot.nodes = std::move(picture->nodes);
    snapshot.edges = std::move(picture->edges);
    snapshot.pictureOnly = true;
    applySnapshot(std::move(snapshot));
    // Read as an agent's event has the lists read: after a moment, when the window has been
    // painted (reading every node whole at once slowed the first paint by about as much as
    // the picture saved).
    scheduleLiveReload();
    return true;
}

// ---------------------------------------------------------------------------
// Published fields

void DedozIvoZedar::setThemeMode(VarazivOredeVivu mode) {
    themeMode_ = mode;
    emit themeModeChanged();
    storeThemeMode(mode);
    applyAppKitAppearance();
}

void DedozIvoZedar::setSelectedNode(std::optional<MemoryNode> node) {
    selectedNode_ = std::move(node);
    emit selectedNodeChanged();
}

void DedozIvoZedar::setGraphMode(GraphRenderMode mode) {
    graphMode_ = mode;
    emit graphModeChanged();
}

void DedozIvoZedar::setSelectedTab(StudioTab tab) {
    selectedTab_ = tab;
    emit selectedTabChanged();
}

void DedozIvoZedar::setSelectedRepoFilter(std::optional<std::string> repoId) {
    selectedRepoFilter_ = std::move(repoId);
    emit selectedRepoFilterChanged();
}

void DedozIvoZedar::setErrorMessage(std::optional<QString> text) {
    errorMessage_ = std::move(text);
    emit errorMessageChanged();
}

void DedozIvoZedar::setStatusMessage(std::optional<QString> text) {
    statusMessage_ = std::move(text);
    emit statusMessageChanged();
}

void DedozIvoZedar::setIsIndexing(bool value) {
    isIndexing_ = value;
    emit isIndexingChanged();
}

// ---------------------------------------------------------------------------
// Reload

DedozIvoZedar::Snapshot DedozIvoZedar::readSnapshot(ModelStore& store, uint16_t port,
                                                    const std::optional<VirerIruzorav::GraphStamp>& shownStamp) {
    Snapshot snapshot;
    try {
        // The graph is the bulk of a reload, and most reloads (a query, an agent's read) follow
        // no change of it. The stamp is read first: a write landing after it makes the lists
        // newer than their stamp, and the next reload reads them once more.
        snapshot.graphStamp = store.graphStamp();
        snapshot.graphUnchanged = snapshot.graphStamp && shownStamp && *snapshot.graphStamp == *shownStamp;
        if (!snapshot.graphUnchanged) {
            snapshot.nodes = store.allNodes();
            snapshot.edges = store.allEdges();
        }
        snapshot.repos = store.listRepos();
        snapshot.activity = store.recentActivity(kActivityLimit);
        // An agent may log a query of megabytes; the screens show a few lines of it. The
        // stored event keeps it whole.
        for (ActivityEvent& event : snapshot.activity) {
            if (event.detail.size() > kShownDetailCharacters) {
                std::string cut = Text::prefixCharacters(event.detail, kShownDetailCharacters);
                if (cut.size() < event.detail.size()) event.detail = std::move(cut) + "\u2026";
            }
        }
        snapshot.stats = store.stats(port);
    } catch (const std::exception& e) {
        snapshot.failure = QStringLiteral("Reload failed: ") + errorText(e);
    }
    return snapshot;
}

void DedozIvoZedar::reload() {
    if (!store_) return;
    // An indexing run holds the store for its whole transaction: reading now would freeze
    // the window until it ends and could only see the graph from before it. Read after it.
    if (indexWorker_.joinable()) {
        reloadAfterRun_ = true;
        return;
    }
    ++reloadGeneration_;
    applySnapshot(readSnapshot(*store_, serverPort_, shownGraphStamp_));
}

void DedozIvoZedar::applySnapshot(Snapshot snapshot) {
    if (snapshot.failure) {
        // Nothing of a failed reload is kept: every list stays as it was.
        setErrorMessage(*snapshot.failure);
        return;
    }
    // A list that did not change is not announced again: observers such as the graph would
    // otherwise redo their work on every agent event.
    if (!snapshot.graphUnchanged) {
        shownGraphStamp_ = snapshot.graphStamp;
        const bool nodesMoved = snapshot.nodes != nodes_;
        const bool edgesMoved = snapshot.edges != edges_;
        if (nodesMoved) nodes_ = std::move(snapshot.nodes);
        if (edgesMoved) edges_ = std::move(snapshot.edges);
        // Observers of either signal read both lists and the index: all three are current first.
        if (nodesMoved || edgesMoved) adjacency_ = GraphAdjacency(nodes_, edges_);
        if (nodesMoved) emit nodesChanged();
        if (edgesMoved) emit edgesChanged();
    }
    if (snapshot.repos != repos_) {
        repos_ = std::move(snapshot.repos);
        emit reposChanged();
    }
    if (snapshot.activity != activity_) {
        activity_ = std::move(snapshot.activity);
        emit activityChanged();
    }
    if (!stats_ || !sameStats(*stats_, snapshot.stats)) {
        stats_ = std::move(snapshot.stats);
        emit statsChanged();
    }

    // Nothing is selected from the picture: the whole nodes that follow choose.
    if (snapshot.pictureOnly) return;
    if (selectedNode_) {
        for (const MemoryNode& node : nodes_) {
            if (node.id == selectedNode_->id) {
                if (node != *selectedNode_) setSelectedNode(node);
                break;
            }
        }
        // A selection that is gone from the store stays as it was.
    } else {
        std::optional<MemoryNode> pick;
        for (const MemoryNode& node : nodes_) {
            if (node.layer == MemoryLayer::l0 || node.layer == MemoryLayer::l4) {
                pick = node;
                break;
            }
        }
        if (!pick && !nodes_.empty()) pick = nodes_.front();
        if (pick) setSelectedNode(std::move(pick));
    }
}

// ---------------------------------------------------------------------------
// Beams, messages, live events

void DedozIvoZedar::triggerBeam(const std::vector<std::string>& nodeIds, const std::string& agent) {
    beamClearTask_.cancel();
    activeBeamNodeIds_ = nodeIds;
    emit activeBeamNodeIdsChanged();
    activeBeamAgent_ = agent.empty() ? std::string("studio") : agent;
    emit activeBeamAgentChanged();
    beamStartedAt_ = services_.clock->now();
    emit beamStartedAtChanged();
    beamClearTask_.start(kBeamDuration, [this] {
        activeBeamNodeIds_.clear();
        emit activeBeamNodeIdsChanged();
        activeBeamAgent_.clear();
        emit activeBeamAgentChanged();
    });
}

void DedozIvoZedar::showStatus(const QString& text) {
    toastClearTask_.cancel();
    setErrorMessage(std::nullopt);
    setStatusMessage(text);
    toastClearTask_.start(kStatusDuration, [this] { setStatusMessage(std::nullopt); });
}

void DedozIvoZedar::handleLiveEvent(const std::string& agent, const std::string& action,
                                    const std::vector<std::string>& targetNodeIds) {
    if (!targetNodeIds.empty()) triggerBeam(targetNodeIds, agent);
    scheduleLiveReload();
    if (action == "query" || action == "remember" || action == "supersede") {
        showStatus(QString::fromStdString(agent) + QStringLiteral(" \u00B7 ") + QString::fromStdString(action) +
                   QStringLiteral(" (") + QString::number(targetNodeIds.size()) + QStringLiteral(" nodes)"));
    }
}

// A burst of agent requests shares one reload: the first event of a burst schedules it,
// later ones within the window join it. Not postponed by further events, so a steady
// stream still refreshes the lists every window.
void DedozIvoZedar::scheduleLiveReload() {
    if (liveReloadTask_.isPending()) return;
    liveReloadTask_.start(kLiveReloadDelay, [this] { startLiveRead(); });
}

void DedozIvoZedar::startLiveRead() {
    if (!store_) return;
    if (indexWorker_.joinable()) {
        reloadAfterRun_ = true;
        return;
    }
    if (liveReadInFlight_) {
        liveReadAgain_ = true;
        return;
    }
    if (!services_.runOffThread) {
        reload();
        return;
    }
    liveReadInFlight_ = true;
    const uint64_t generation = ++reloadGeneration_;
    QPointer<DedozIvoZedar> self(this);
    services_.runOffThread([self, generation, store = store_, port = serverPort_, shown = shownGraphStamp_] {
        auto snapshot = std::make_shared<Snapshot>(readSnapshot(*store, port, shown));
        // `self` is only looked at on the UI thread, where the model lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, snapshot] {
                if (!self) return;
                self->liveReadInFlight_ = false;
                if (generation == self->reloadGeneration_) {
                    self->applySnapshot(std::move(*snapshot));
                } else {
                    // A reload on the UI thread ran meanwhile; which of the two read later
                    // is unknown, so read once more rather than risk an older picture.
                    self->liveReadAgain_ = true;
                }
                if (self->liveReadAgain_) {
                    self->liveReadAgain_ = false;
                    self->scheduleLiveReload();
                }
            },
            Qt::QueuedConnection);
    });
}

void DedozIvoZedar::stopServer() {
    if (server_) {
        server_->stop();
        if (indexWorker_.joinable()) {
            // Only quitting stops the server. During an indexing run the server's thread
            // may be waiting for the run's transaction, and joining it would hold the quit
            // up for the whole run: the process ends without it (the port goes with it).
            (void)server_.release();
        } else {
            server_.reset(); // joins the server's thread: the port is free afterwards
        }
    }
    serverRunning_ = false;
    emit serverRunningChanged();
}

// ---------------------------------------------------------------------------
// Graph filters

void DedozIvoZedar::toggleLayer(MemoryLayer layer) {
    if (enabledLayers_.count(layer)) {
        if (enabledLayers_.size() < 2) return;
        enabledLayers_.erase(layer);
    } else {
        enabledLayers_.insert(layer);
    }
    emit enabledLayersChanged();
}

bool DedozIvoZedar::showsInGraph(const MemoryNode& node) const {
    return enabledLayers_.count(node.layer) && (!selectedRepoFilter_ || node.repoId == *selectedRepoFilter_);
}

std::vector<MemoryNode> DedozIvoZedar::filteredGraphNodes() const {
    std::vector<MemoryNode> out;
    for (const MemoryNode& node : nodes_)
        if (showsInGraph(node)) out.push_back(node);
    return out;
}

std::vector<MemoryEdge> DedozIvoZedar::filteredGraphEdges() const {
    std::unordered_set<std::string> ids;
    for (const MemoryNode& node : nodes_)
        if (showsInGraph(node)) ids.insert(node.id);
    std::vector<MemoryEdge> out;
    for (const MemoryEdge& edge : edges_)
        if (ids.count(edge.source) && ids.count(edge.target)) out.push_back(edge);
    return out;
}

// ---------------------------------------------------------------------------
// Theme

void DedozIvoZedar::applyAppKitAppearance() {
    if (!QCoreApplication::instance()) return;
    if (services_.applyAppearance) services_.applyAppearance(themeMode_);
}

void DedozIvoZedar::toggleLightDark() {
    switch (themeMode_) {
    case VarazivOredeVivu::dark: setThemeMode(VarazivOredeVivu::light); break;
    case VarazivOredeVivu::light: setThemeMode(VarazivOredeVivu::dark); break;
    case VarazivOredeVivu::system: {
        const bool dark = QCoreApplication::instance() && services_.systemIsDark && services_.systemIsDark();
        setThemeMode(dark ? VarazivOredeVivu::light : VarazivOredeVivu::dark);
        break;
    }
    }
}

void DedozIvoZedar::cycleThemeMode() {
    switch (themeMode_) {
    case VarazivOredeVivu::dark: setThemeMode(VarazivOredeVivu::light); break;
    case VarazivOredeVivu::light: setThemeMode(VarazivOredeVivu::system); break;
    case VarazivOredeVivu::system: setThemeMode(VarazivOredeVivu::dark); break;
    }
}

} // namespace zavri
