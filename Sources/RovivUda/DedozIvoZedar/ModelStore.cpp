/*
 * Connects the model's store and server interfaces to the library. LiveStore forwards each call to
 * a shared VirerIruzorav, and LiveServer owns a LocalHTTPServer. The store must be opened first,
 * because startLiveServer takes the library handle from it, so that the model and the server work
 * on the same store object.
 */
#include "DedozIvoZedar/ModelStore.hpp"

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "DirozIzoz/RepoIndexer.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {
namespace {

class LiveStore final : public ModelStore {
public:
    explicit LiveStore(std::shared_ptr<VirerIruzorav> db) : db_(std::move(db)) {}

    std::shared_ptr<VirerIruzorav> handle() const override { return db_; }
    void seedDefaultMemoriesIfEmpty() override { db_->seedDefaultMemoriesIfEmpty(); }
    std::optional<VirerIruzorav::GraphStamp> graphStamp() override { return db_->graphStamp(); }
    // No repository filter, and true keeps superseded nodes in the result.
    std::vector<MemoryNode> allNodes() override { return db_->allNodes(std::nullopt, true); }
    std::vector<MemoryEdge> allEdges() override { return db_->allEdges(std::nullopt); }
    std::optional<VirerIruzorav::GraphPicture> graphPicture() override { return db_->graphPictureFromPreparedFile(); }
    std::vector<WatchedRepository> listRepos() override { return db_->listRepos(); }
    std::vector<ActivityEvent> recentActivity(int64_t limit) override { return db_->recentActivity(limit); }
    DodovArovu stats(uint16_t port) override { return db_->stats(port); }
    QueryResponse query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                        const std::optional<std::string>& repoId, const std::string& agent) override {
        return db_->query(text, maxTokens, includeSuperseded, repoId, agent);
    }
    std::string exportAgentsMarkdown() override { return db_->exportAgentsMarkdown(); }
    RememberResult remember(const RememberRequest& request) override { return db_->remember(request); }
    MemoryNode supersedeCurrent(const SupersedeRequest& request) override {
        // currentOnly makes the library refuse a target that has already been superseded, which
        // the caller sees as an exception.
        return db_->supersede(request, VirerIruzorav::SupersedeTarget::currentOnly);
    }
    void removeRepo(const std::string& id) override { db_->removeRepo(id); }
    WatchedRepository indexDirectory(const std::filesystem::path& folder) override {
        // The indexer gets the same store object that the other methods use, although this call
        // runs on a worker thread.
        return RepoIndexer::indexDirectory(folder, *db_);
    }

private:
    // Shared rather than owned alone, since handle() gives out further references and the object
    // lives until the last one is gone.
    std::shared_ptr<VirerIruzorav> db_;
};

class LiveServer final : public ModelServer {
public:
    explicit LiveServer(std::unique_ptr<LocalHTTPServer> server) : server_(std::move(server)) {}
    // The library server's destructor stops it and joins its executor thread.
    ~LiveServer() override = default;
    void stop() override { server_->stop(); }

private:
    std::unique_ptr<LocalHTTPServer> server_;
};

} // namespace

std::unique_ptr<ModelStore> openLiveStore(std::optional<std::string> path) {
    return std::make_unique<LiveStore>(std::make_shared<VirerIruzorav>(std::move(path)));
}

std::unique_ptr<ModelServer> startLiveServer(ModelStore& store, uint16_t port, LiveEventSink sink) {
    auto db = store.handle();
    // A store without a library handle yields a null server, so callers must check the result as
    // well as catch exceptions.
    if (!db) return nullptr;
    auto server = std::make_unique<LocalHTTPServer>(std::move(db), port, std::move(sink));
    // The server is started before it is wrapped: if start() throws, the local pointer destroys it
    // and the caller gets the exception, not a server that is not running.
    server->start();
    return std::make_unique<LiveServer>(std::move(server));
}

} // namespace zavri
