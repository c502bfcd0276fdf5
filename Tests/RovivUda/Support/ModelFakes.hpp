#pragma once

// Stand-ins for what the application model reaches outside itself: a store and a server
// that record their calls and fail on demand, a scheduler whose time tests advance, and
// panels that answer with prepared locations.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Panels.hpp"
#include "Platform/Scheduler.hpp"

namespace zavri::Testing {

// Timers that fire only when the test advances the time.
class SteppedScheduler final : public Scheduler {
public:
    TimerId schedule(std::chrono::milliseconds delay, Action action) override;
    void cancel(TimerId id) override;
    // Moves the time forward, firing every timer that falls due, in order.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return now_; }
    size_t pendingCount() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        Action action;
    };
    std::chrono::milliseconds now_{0};
    TimerId next_ = 1;
    std::map<TimerId, Timer> timers_;
};

// A store held in memory. Every read can be made to fail with a message.
class FakeStore final : public ModelStore {
public:
    struct Data {
        std::vector<MemoryNode> nodes;
        std::vector<MemoryEdge> edges;
        std::vector<WatchedRepository> repos;
        std::vector<ActivityEvent> activity;
        DodovArovu stats;
        std::optional<QueryResponse> queryResponse; // none: empty response
        std::string agentsMarkdown = "# AGENTS\n";
        // Name of an operation ("allNodes", "allEdges", "listRepos", "recentActivity",
        // "stats", "query", "export", "removeRepo", "seed", "remember", "supersede")
        // -> failure message.
        std::map<std::string, std::string> failures;
        // Indexing: called on the worker thread.
        std::function<WatchedRepository(const std::filesystem::path&)> indexer;
        // The graph's stamp as the store reports it; none: the store cannot tell.
        std::optional<VirerIruzorav::GraphStamp> graphStamp;
        // The graph's picture the store has at hand (a current prepared file); none: it has none.
        std::optional<VirerIruzorav::GraphPicture> picture;
        int allNodesCalls = 0;
        int allEdgesCalls = 0;
        int queryCalls = 0;
        std::vector<std::string> removed;
        std::optional<int64_t> lastActivityLimit;
        std::optional<uint16_t> lastStatsPort;
        std::string lastQueryText;
        std::string lastQueryAgent;
        bool lastQueryIncludeSuperseded = false;
        std::optional<std::string> lastQueryRepoId;
        // The memory forms' writes, as they reached the store (texts unredacted).
        std::vector<RememberRequest> remembered;
        std::vector<SupersedeRequest> superseded;
    };

    explicit FakeStore(std::shared_ptr<Data> data) : data_(std::move(data)) {}

    std::shared_ptr<VirerIruzorav> handle() const override { return nullptr; }
    void seedDefaultMemoriesIfEmpty() override { failIf("seed"); }
    std::optional<VirerIruzorav::GraphStamp> graphStamp() override { return data_->graphStamp; }
    std::vector<MemoryNode> allNodes() override;
    std::vector<MemoryEdge> allEdges() override;
    std::optional<VirerIruzorav::GraphPicture> graphPicture() override { return data_->picture; }
    std::vector<WatchedRepository> listRepos() override;
    std::vector<ActivityEvent> recentActivity(int64_t limit) override;
    DodovArovu stats(uint16_t port) override;
    QueryResponse query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                        const std::optional<std::string>& repoId, const std::string& agent) override;
    std::string exportAgentsMarkdown() override;
    void removeRepo(const std::string& id) override;
    // Stores the node in `nodes` as given (the fake redacts nothing).
    RememberResult remember(const RememberRequest& request) override;
    // Marks the old node superseded and adds its successor to `nodes`, like the store;
    // refuses an unknown or already superseded node.
    MemoryNode supersedeCurrent(const SupersedeRequest& request) override;
    WatchedRepository indexDirectory(const std::filesystem::path& folder) override;

private:
    void failIf(const std::string& operation);
    std::shared_ptr<Data> data_;
};

class FakeServer final : public ModelServer {
public:
    struct Record {
        std::atomic<int> stops{0};
        std::atomic<int> destroyed{0};
        LiveEventSink sink;
    };
    explicit FakeServer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~FakeServer() override { ++record_->destroyed; }
    void stop() override { ++record_->stops; }

private:
    std::shared_ptr<Record> record_;
};

class FakePanels final : public Panels {
public:
    std::optional<QString> saveAnswer;
    std::optional<QString> folderAnswer;
    bool confirmAnswer = true;
    int saveCalls = 0;
    int folderCalls = 0;
    int confirmCalls = 0;
    QString lastSaveTitle, lastSaveMessage, lastSuggestedName, lastFolderMessage, lastAcceptLabel;
    QString lastConfirmTitle, lastConfirmMessage, lastConfirmAcceptLabel;

    std::optional<QString> chooseSaveFile(const QString& title, const QString& message,
                                          const QString& suggestedName) override;
    std::optional<QString> chooseFolder(const QString& message, const QString& acceptLabel) override;
    bool confirm(const QString& title, const QString& message, const QString& acceptLabel) override;
};

// One model over fakes, with everything a test looks at.
struct ModelRig {
    std::shared_ptr<FakeStore::Data> store = std::make_shared<FakeStore::Data>();
    std::shared_ptr<FakeServer::Record> server = std::make_shared<FakeServer::Record>();
    std::optional<std::string> openFailure;   // the store cannot be opened
    std::optional<std::string> serverFailure; // the server cannot start
    ManualClock clock{1000};
    SteppedScheduler scheduler;
    FakePanels panels;
    std::pair<QString, bool> mcpBinary{QStringLiteral("/opt/zavri/bin/zavri-mcp"), true};
    bool systemDark = false;
    std::vector<VarazivOredeVivu> applied;

    DedozIvoZedarServices services();
    std::unique_ptr<DedozIvoZedar> make() { return std::make_unique<DedozIvoZedar>(services()); }
};

// Processes queued events until `done` holds (a run on another thread has reported back).
bool processEventsUntil(const std::function<bool()>& done, int maxMilliseconds = 20000);

// A node of the given id, layer and repository.
MemoryNode node(const std::string& id, MemoryLayer layer, const std::string& repoId = "");
MemoryEdge edge(const std::string& source, const std::string& target);

} // namespace zavri::Testing
