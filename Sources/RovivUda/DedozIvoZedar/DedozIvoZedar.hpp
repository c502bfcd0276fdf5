#pragma once

// The desktop application's one model: it owns the store and the loopback HTTP server,
// publishes every list and selection the windows show, follows agent activity arriving
// over HTTP and performs the user's actions. It lives on the UI thread; every published
// field has its own change signal, emitted on each assignment (views that rebuild only
// on a real change compare old and new values themselves). Which threads the application
// runs, what each may touch and how their results come back: DedozIvoZedar/Threads.hpp.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DirozIzoz/HTTPPort.hpp"
#include "DirozIzoz/MCPConfigInstaller.hpp"
#include "DirozIzoz/Models.hpp"
#include "DedozIvoZedar/GraphAdjacency.hpp"
#include "DedozIvoZedar/ModelStore.hpp"
#include "DedozIvoZedar/StudioTab.hpp"
#include "DedozIvoZedar/Threads.hpp"
#include "Platform/Scheduler.hpp"
#include "RovorovUdoze/VarazivOredeVivu.hpp"

namespace zavri {

class Clock;
class Panels;
class VirerIruzorav;

// Everything the model reaches outside itself. `live()` gives the real ones; tests
// replace any of them.
struct DedozIvoZedarServices {
    StoreOpener openStore;
    ServerStarter startServer;
    uint16_t port = kDefaultHTTPPort;
    const Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    Panels* panels = nullptr;
    // Applies a theme choice to the whole application (palette, style).
    std::function<void(VarazivOredeVivu)> applyAppearance;
    // Whether the platform's own appearance is dark (for toggling out of "system").
    std::function<bool()> systemIsDark;
    // Where zavri-mcp is, and whether it was found at all.
    std::function<std::pair<QString, bool>()> locateMCPBinary;
    // Runs a job on some other thread. Agent events refresh the lists through it, so the
    // window never waits for the store while agents keep it busy. None: the job runs at
    // once, on the calling thread.
    std::function<void(std::function<void()> job)> runOffThread;

    static DedozIvoZedarServices live(uint16_t port);
};

// How a memory form's write ended: the stored node, or the message saying why nothing was
// stored (already the model's error message; the form shows it and keeps what was typed).
struct MemoryWriteOutcome {
    std::optional<MemoryNode> node;
    QString error;

    bool stored() const { return node.has_value(); }
};

class DedozIvoZedar final : public QObject {
    Q_OBJECT

public:
    // Reads the stored theme, opens and seeds the store, starts the server, loads the
    // lists and applies the theme.
    explicit DedozIvoZedar(DedozIvoZedarServices services, QObject* parent = nullptr);
    // Stops the server and waits for its thread; waits for an indexing run to end.
    ~DedozIvoZedar() override;

    // ---- published fields
    VarazivOredeVivu themeMode() const { return themeMode_; }
    void setThemeMode(VarazivOredeVivu mode); // stores and applies it
    const std::vector<MemoryNode>& nodes() const { return nodes_; }
    const std::vector<MemoryEdge>& edges() const { return edges_; }
    // Who links to whom in `nodes` and `edges`; rebuilt with them, before their signals.
    const GraphAdjacency& adjacency() const { return adjacency_; }
    const std::vector<WatchedRepository>& repos() const { return repos_; }
    const std::vector<ActivityEvent>& activity() const { return activity_; }
    const std::optional<DodovArovu>& stats() const { return stats_; }
    const std::optional<MemoryNode>& selectedNode() const { return selectedNode_; }
    void setSelectedNode(std::optional<MemoryNode> node);
    const std::vector<std::string>& activeBeamNodeIds() const { return activeBeamNodeIds_; }
    const std::string& activeBeamAgent() const { return activeBeamAgent_; }
    Date beamStartedAt() const { return beamStartedAt_; }
    const std::optional<QueryResponse>& lastQueryResponse() const { return lastQueryResponse_; }
    GraphRenderMode graphMode() const { return graphMode_; }
    void setGraphMode(GraphRenderMode mode);
    StudioTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(StudioTab tab);
    const std::set<MemoryLayer>& enabledLayers() const { return enabledLayers_; }
    const std::optional<std::string>& selectedRepoFilter() const { return selectedRepoFilter_; }
    void setSelectedRepoFilter(std::optional<std::string> repoId);
    bool serverRunning() const { return serverRunning_; }
    uint16_t serverPort() const { return serverPort_; }
    bool isIndexing() const { return isIndexing_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> text);

    // The library's store behind the model's: none when opening it failed or when the model's
    // store is a fake.
    std::shared_ptr<VirerIruzorav> db() const;
    bool hasStore() const { return store_ != nullptr; }
    // The store as the model sees it: every read and write goes through it, so that tests can
    // make one fail. None when opening the store failed.
    ModelStore* store() const { return store_.get(); }
    // The time the model stamps beams with; screens show ages against it.
    const Clock& clock() const { return *services_.clock; }

    // Before the first beam: a finite time long ago.
    static constexpr Date kDistantPast = -62135596800.0;
    static constexpr int kActivityLimit = 80;
    // How much of an activity event's detail the model keeps (characters; the rest is cut
    // and marked with an ellipsis).
    static constexpr size_t kShownDetailCharacters = 2000;
    static constexpr std::chrono::milliseconds kBeamDuration{8000};
    static constexpr std::chrono::milliseconds kStatusDuration{4500};
    // Agent events arriving within this window share one reload.
    static constexpr std::chrono::milliseconds kLiveReloadDelay{100};

    // ---- lists, beams, messages
    void reload();
    void triggerBeam(const std::vector<std::string>& nodeIds, const std::string& agent);
    void showStatus(const QString& text);
    // Stops and drops the server (joining its thread); safe to call again.
    void stopServer();
    void toggleLayer(MemoryLayer layer);
    void applyAppKitAppearance();
    // Whether the graph shows the node under the enabled layers and the repository filter.
    bool showsInGraph(const MemoryNode& node) const;
    std::vector<MemoryNode> filteredGraphNodes() const;
    std::vector<MemoryEdge> filteredGraphEdges() const;

    // ---- actions
    // The writes of the memory forms. A stored node is selected, beamed for the writing agent
    // and shown in the reloaded lists, with a status line. `typedFindings` is the form's own
    // count of the credentials in what was typed (the store counts one per text it redacts, a
    // credential typed once may be in several); zero: none, or the form did not count.
    MemoryWriteOutcome remember(const RememberRequest& request, size_t typedFindings);
    // Publishes the next revision of the request's node; refused when it is no longer current.
    MemoryWriteOutcome supersede(const SupersedeRequest& request);
    std::optional<QueryResponse> runQuery(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                          const std::optional<std::string>& repoId, const std::string& agent);
    void focusNode(const std::string& id);
    void exportAgentsMd(bool toFile);
    void pickAndIndexFolder();
    // Starts a run on a worker thread; its result arrives on the UI thread.
    void indexFolder(const QString& folder);
    void removeRepo(const std::string& id);
    // Remove as the repositories screen offers it: at once when re-indexing can bring back
    // everything the repository holds, else only after the user agreed to lose what it cannot
    // (asked through the panels, naming how many nodes).
    void confirmRemoveRepo(const std::string& id);
    // The nodes of a repository that re-indexing would not write again (decisions,
    // remembered notes, successors of superseded nodes).
    int64_t nodesLostByRemoving(const std::string& repoId) const;
    void installMCPConfig(AgentClient client);
    QString resolvedMCPBinaryPath() const;
    void openWebStudio();
    void toggleLightDark();
    void cycleThemeMode();

    // The agent event reaction, as the server's callback delivers it on the UI thread.
    void handleLiveEvent(const std::string& agent, const std::string& action,
                         const std::vector<std::string>& targetNodeIds);

signals:
    void themeModeChanged();
    void nodesChanged();
    void edgesChanged();
    void reposChanged();
    void activityChanged();
    void statsChanged();
    void selectedNodeChanged();
    void activeBeamNodeIdsChanged();
    void activeBeamAgentChanged();
    void beamStartedAtChanged();
    void lastQueryResponseChanged();
    void graphModeChanged();
    void selectedTabChanged();
    void enabledLayersChanged();
    void selectedRepoFilterChanged();
    void serverRunningChanged();
    void serverPortChanged();
    void isIndexingChanged();
    void statusMessageChanged();
    void errorMessageChanged();

private:
    struct IndexOutcome;
    // Everything one reload reads, or why it could not.
    struct Snapshot {
        // The graph's stamp read before its nodes and edges; when it equals the one of the
        // lists shown, they were not read again (`graphUnchanged`).
        std::optional<VirerIruzorav::GraphStamp> graphStamp;
        bool graphUnchanged = false;
        std::vector<MemoryNode> nodes;
        std::vector<MemoryEdge> edges;
        // The nodes are the graph's picture (graphPartOf's fields of each): whole ones follow.
        bool pictureOnly = false;
        std::vector<WatchedRepository> repos;
        std::vector<ActivityEvent> activity;
        DodovArovu stats;
        std::optional<QString> failure;
    };
    static Snapshot readSnapshot(ModelStore& store, uint16_t port,
                                 const std::optional<VirerIruzorav::GraphStamp>& shownStamp);
    void applySnapshot(Snapshot snapshot);
    void startLiveRead();

    void bootstrap();
    // The first lists from the graph's picture in the prepared file beside the store, the
    // whole nodes then read off the UI thread; false (nothing applied) without a current one.
    bool startFromPicture();
    void finishIndexRun(const std::shared_ptr<IndexOutcome>& outcome);
    void joinIndexWorker();
    void scheduleLiveReload();
    void setIsIndexing(bool value);
    void setStatusMessage(std::optional<QString> text);

    DedozIvoZedarServices services_;

    VarazivOredeVivu themeMode_ = VarazivOredeVivu::dark;
    std::vector<MemoryNode> nodes_;
    std::vector<MemoryEdge> edges_;
    GraphAdjacency adjacency_;
    std::vector<WatchedRepository> repos_;
    std::vector<ActivityEvent> activity_;
    std::optional<DodovArovu> stats_;
    std::optional<MemoryNode> selectedNode_;
    std::vector<std::string> activeBeamNodeIds_;
    std::string activeBeamAgent_;
    Date beamStartedAt_ = kDistantPast;
    std::optional<QueryResponse> lastQueryResponse_;
    GraphRenderMode graphMode_ = GraphRenderMode::gource;
    StudioTab selectedTab_ = StudioTab::graph;
    std::set<MemoryLayer> enabledLayers_{kAllMemoryLayers.begin(), kAllMemoryLayers.end()};
    std::optional<std::string> selectedRepoFilter_;
    bool serverRunning_ = false;
    uint16_t serverPort_ = kDefaultHTTPPort;
    bool isIndexing_ = false;
    std::optional<QString> statusMessage_;
    std::optional<QString> errorMessage_;

    std::shared_ptr<ModelStore> store_;
    // The stamp of the graph that `nodes_` and `edges_` hold; none: unknown.
    std::optional<VirerIruzorav::GraphStamp> shownGraphStamp_;
    std::unique_ptr<ModelServer> server_;
    // Why the store could not be opened, shown again when an action needs it.
    QString startupFailure_;
    OneShotTimer beamClearTask_;
    OneShotTimer toastClearTask_;
    OneShotTimer liveReloadTask_;

    // The one indexing run (an owned worker thread) and what waits for its end.
    std::jthread indexWorker_;
    bool reloadAfterRun_ = false;
    std::vector<std::string> removalsAfterRun_;

    // The reload that agent events asked for, read away from the UI thread: one at a time,
    // and one more afterwards when events arrived meanwhile. A synchronous reload started
    // after it makes its result stale.
    bool liveReadInFlight_ = false;
    bool liveReadAgain_ = false;
    uint64_t reloadGeneration_ = 0;
};

} // namespace zavri
