#pragma once

// What the application model needs of the memory store and of the loopback HTTP
// server, as two small interfaces: the live ones wrap the library's VirerIruzorav and
// LocalHTTPServer, and tests hand the model fakes that fail on demand.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

class VirerIruzorav;

class ModelStore {
public:
    virtual ~ModelStore() = default;

    // The library's store behind this one, which the loopback server serves; none for fakes
    // (which therefore get no server).
    virtual std::shared_ptr<VirerIruzorav> handle() const = 0;

    virtual void seedDefaultMemoriesIfEmpty() = 0;
    // The state of the stored graph (nodes and edges): equal values mean nothing of it changed
    // in between, in any process. None: unknown, read the graph afresh.
    virtual std::optional<VirerIruzorav::GraphStamp> graphStamp() = 0;
    virtual std::vector<MemoryNode> allNodes() = 0; // every repository, superseded included
    virtual std::vector<MemoryEdge> allEdges() = 0;
    // The graph as a view of it draws it, when the store has it at hand without reading every
    // node (VirerIruzorav::graphPictureFromPreparedFile); none otherwise.
    virtual std::optional<VirerIruzorav::GraphPicture> graphPicture() { return std::nullopt; }
    virtual std::vector<WatchedRepository> listRepos() = 0;
    virtual std::vector<ActivityEvent> recentActivity(int64_t limit) = 0;
    virtual DodovArovu stats(uint16_t port) = 0;
    virtual QueryResponse query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                const std::optional<std::string>& repoId, const std::string& agent) = 0;
    virtual std::string exportAgentsMarkdown() = 0;
    // The two writes of the memory forms. Every text passes the secret scanner inside the
    // store; supersede refuses a target that is no longer current (see the library's
    // SupersedeTarget::currentOnly).
    virtual RememberResult remember(const RememberRequest& request) = 0;
    virtual MemoryNode supersedeCurrent(const SupersedeRequest& request) = 0;
    virtual void removeRepo(const std::string& id) = 0;
    // Runs on an indexing worker thread, never on the UI thread.
    virtual WatchedRepository indexDirectory(const std::filesystem::path& folder) = 0;
};

class ModelServer {
public:
    // Stops listening and joins the server's thread: the port is free afterwards.
    virtual ~ModelServer() = default;
    virtual void stop() = 0;
};

// Called on the server's own thread for each agent event.
using LiveEventSink = std::function<void(const ActivityEvent&)>;

// Opens (throws on failure) the store; starts (throws on failure) a server for it.
using StoreOpener = std::function<std::unique_ptr<ModelStore>()>;
using ServerStarter = std::function<std::unique_ptr<ModelServer>(ModelStore& store, uint16_t port, LiveEventSink sink)>;

// The library's store at its default location (or `path`).
std::unique_ptr<ModelStore> openLiveStore(std::optional<std::string> path = std::nullopt);
// The library's loopback server, started; a store without a library handle gets none.
std::unique_ptr<ModelServer> startLiveServer(ModelStore& store, uint16_t port, LiveEventSink sink);

} // namespace zavri
