// The user's actions on the model: query, focus, export, indexing, repository removal,
// client configuration, the web studio and the theme switches.

#include "DedozIvoZedar/DedozIvoZedar.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "DirozIzoz/RepoIndexer.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "DirozIzoz/WebStudio.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "Platform/Panels.hpp"
#include "RovorovUdoze/Vozudod.hpp"

namespace zavri {

// Carries out the user's actions: an action checks what it needs, works through the store, the
// panels or the platform, then publishes the result through the model's setters, a reload and a
// status or error message. Indexing alone leaves the UI thread: indexFolder starts a worker that
// fills one IndexOutcome and posts finishIndexRun back. That call joins the worker, reloads the
// lists and then performs the removals queued during the run. Until the join, indexWorker_ stays
// joinable, and this is what marks a run as busy. An outcome without a repo means failure, with
// the reason in its error.
struct DedozIvoZedar::IndexOutcome {
    std::optional<WatchedRepository> repo;
    QString error;
};

// Returns nothing when there is no store, the text is blank or the query throws; only the last
// sets an error message. A query without hits still returns its response and is published.
std::optional<QueryResponse> DedozIvoZedar::runQuery(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                                     const std::optional<std::string>& repoId,
                                                     const std::string& agent) {
    if (!store_) return std::nullopt;
    const std::string trimmed(Text::trimWhitespaceAndNewlines(text));
    if (trimmed.empty()) return std::nullopt;
    QueryResponse response;
    try {
        response = store_->query(trimmed, maxTokens, includeSuperseded, repoId, agent);
    } catch (const std::exception& e) {
        setErrorMessage(QStringLiteral("Query failed: ") + errorText(e));
        return std::nullopt;
    }
    lastQueryResponse_ = response;
    emit lastQueryResponseChanged();
    // Without hits the current beam and selection stay as they are.
    if (!response.hits.empty()) {
        std::vector<std::string> ids;
        ids.reserve(response.hits.size());
        for (const QueryHit& hit : response.hits) ids.push_back(hit.node.id);
        triggerBeam(ids, agent);
        setSelectedNode(response.hits.front().node);
    }
    reload();
    // With 3 hits and a savingsPct of 41.6 the line starts "Recalled 3 nodes" and ends "42%
    // saved"; std::round takes halves away from zero, so 62.5 shows as 63.
    showStatus(QStringLiteral("Recalled ") + QString::number(response.hits.size()) + QStringLiteral(" nodes \u00B7 ") +
               Vozudod::formatLatency(response.elapsedMs) + QStringLiteral(" \u00B7 ") +
               QString::number(static_cast<long long>(std::round(response.savingsPct))) + QStringLiteral("% saved"));
    return response;
}

// Searches the loaded list only, so an unknown id changes nothing. The layer and repository
// filters are not consulted: a node they hide is selected as well.
void DedozIvoZedar::focusNode(const std::string& id) {
    for (const MemoryNode& node : nodes_) {
        if (node.id != id) continue;
        setSelectedNode(node);
        setSelectedTab(StudioTab::graph);
        triggerBeam({id}, "studio");
        return;
    }
}

// The text is produced before a destination is asked for, so a store failure is reported without
// opening a dialog first.
void DedozIvoZedar::exportAgentsMd(bool toFile) {
    if (!store_) return;
    std::string markdown;
    try {
        markdown = store_->exportAgentsMarkdown();
    } catch (const std::exception& e) {
        setErrorMessage(QStringLiteral("Export failed: ") + errorText(e));
        return;
    }
    const QString text = QString::fromStdString(markdown);
    if (!toFile) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
        showStatus(QStringLiteral("Copied AGENTS.md to clipboard"));
        return;
    }
    if (!services_.panels) return;
    const std::optional<QString> target = services_.panels->chooseSaveFile(
        QStringLiteral("Export AGENTS.md"),
        QStringLiteral("Save distilled Zavri architectural memory and decisions to AGENTS.md."),
        QStringLiteral("AGENTS.md"));
    // A cancelled dialog ends the export silently; it is not an error.
    if (!target || target->isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(*target);
    const QByteArray bytes = QByteArray::fromStdString(markdown);
    // The checks run in order and stop at the first failure. Comparing the count with the size
    // catches a short write as well as the -1 of a failed one.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setErrorMessage(QStringLiteral("Export failed: ") + file.errorString());
        return;
    }
    showStatus(QStringLiteral("Exported AGENTS.md to ") + QFileInfo(*target).fileName());
}

// ---------------------------------------------------------------------------
// Indexing

namespace {
const QString kIndexingBusyText = QStringLiteral("Indexing already in progress");
}

void DedozIvoZedar::pickAndIndexFolder() {
    // Checked before the dialog, so nobody picks a folder for a run that would be refused.
    // indexFolder checks again because it can be called directly.
    if (indexWorker_.joinable()) {
        showStatus(kIndexingBusyText);
        return;
    }
    if (!services_.panels) return;
    const std::optional<QString> folder = services_.panels->chooseFolder(
        QStringLiteral("Select a local repository or project directory to index into Zavri."),
        QStringLiteral("Index Folder"));
    if (!folder || folder->isEmpty()) return;
    indexFolder(*folder);
}

void DedozIvoZedar::indexFolder(const QString& folder) {
    if (!store_) {
        // The user asked for something that cannot happen: say why instead of nothing.
        setErrorMessage(startupFailure_);
        return;
    }
    // A thread stays joinable after its function has returned, so a run counts as busy until
    // finishIndexRun has joined it, not merely until the indexing is done.
    if (indexWorker_.joinable()) {
        showStatus(kIndexingBusyText);
        return;
    }
    setIsIndexing(true);
    // Shared by the worker and the posted call. The worker writes it before posting and the UI
    // thread reads it after joining, so it needs no lock.
    auto outcome = std::make_shared<IndexOutcome>();
    // A plain pointer that does not keep the store alive: the store must outlast the run, so
    // store_ must not be replaced while the worker is active.
    ModelStore* store = store_.get();
    const std::filesystem::path path(folder.toStdString());
    indexWorker_ = std::jthread([this, store, path, outcome] {
        // An exception leaving a thread's function would terminate the application, so both
        // handlers turn it into an outcome.
        try {
            outcome->repo = store->indexDirectory(path);
        } catch (const std::exception& e) {
            outcome->error = errorText(e);
        } catch (...) {
            outcome->error = QStringLiteral("unknown error");
        }
        // The model joins this thread before it goes away, so `this` is alive here; the
        // posted call is dropped if the model is destroyed before it runs.
        QMetaObject::invokeMethod(
            this, [this, outcome] { finishIndexRun(outcome); }, Qt::QueuedConnection);
    });
}

void DedozIvoZedar::joinIndexWorker() {
    if (indexWorker_.joinable()) indexWorker_.join();
}

void DedozIvoZedar::finishIndexRun(const std::shared_ptr<IndexOutcome>& outcome) {
    // Must come first: while the worker is joinable, removeRepo below would only queue its
    // removals again and a new run would be refused.
    joinIndexWorker();
    if (!outcome->repo) {
        setErrorMessage(QStringLiteral("Indexing failed: ") + outcome->error);
        // A failed run reloads only if a reload was put off meanwhile; a successful one always
        // reloads, which covers a waiting request too.
        if (reloadAfterRun_) {
            reloadAfterRun_ = false;
            reload();
        }
    } else {
        const WatchedRepository& repo = *outcome->repo;
        reloadAfterRun_ = false;
        reload();
        std::vector<std::string> ids;
        // Reads the list just reloaded and beams at most the first 12 nodes of the repository: 5
        // nodes give 5 ids, 300 give 12.
        for (const MemoryNode& node : nodes_) {
            if (node.repoId != repo.id) continue;
            ids.push_back(node.id);
            if (ids.size() == 12) break;
        }
        if (!ids.empty()) triggerBeam(ids, "indexer");
        showStatus(QStringLiteral("Indexed ") + QString::fromStdString(repo.name) + QStringLiteral(" \u00B7 ") +
                   QString::number(repo.fileCount) + QStringLiteral(" files \u00B7 ") +
                   QString::number(repo.nodeCount) + QStringLiteral(" nodes"));
    }
    setIsIndexing(false);
    // Removals asked for during the run, in the order they were asked.
    std::vector<std::string> removals;
    // Takes the queue out of the member first, because removeRepo appends to that member whenever
    // a run is active, which would invalidate a loop over it.
    removals.swap(removalsAfterRun_);
    for (const std::string& id : removals) removeRepo(id);
}

// During a run the request is only queued and no status appears until it is carried out. If the
// store throws, the filter and the lists stay unchanged.
void DedozIvoZedar::removeRepo(const std::string& id) {
    if (!store_) return;
    if (indexWorker_.joinable()) {
        // The run may be writing this very repository: remove it once the run is over.
        removalsAfterRun_.push_back(id);
        return;
    }
    try {
        store_->removeRepo(id);
    } catch (const std::exception& e) {
        setErrorMessage(QStringLiteral("Remove repository failed: ") + errorText(e));
        return;
    }
    // Otherwise the graph would stay filtered to a repository that no longer exists.
    if (selectedRepoFilter_ && *selectedRepoFilter_ == id) setSelectedRepoFilter(std::nullopt);
    reload();
    showStatus(QStringLiteral("Removed watched repository"));
}

// Counts in the loaded nodes, without asking the store: of 40 nodes in the repository, 37 of them
// rewritten by indexing, 3 are lost.
int64_t DedozIvoZedar::nodesLostByRemoving(const std::string& repoId) const {
    return std::count_if(nodes_.begin(), nodes_.end(), [&](const MemoryNode& node) {
        return node.repoId == repoId && !RepoIndexer::rewrittenByIndexing(node);
    });
}

void DedozIvoZedar::confirmRemoveRepo(const std::string& id) {
    if (!store_) return;
    const int64_t lost = nodesLostByRemoving(id);
    if (lost > 0) {
        // Without a way to ask, nothing that cannot come back is deleted.
        if (!services_.panels) return;
        // The id stands in for the name when the repository is not in the loaded list.
        QString name = QString::fromStdString(id);
        for (const WatchedRepository& repo : repos_)
            if (repo.id == id) name = QString::fromStdString(repo.name);
        const QString message =
            lost == 1 ? QStringLiteral(
                            "It holds 1 node that re-indexing cannot bring back: a decision, a remembered "
                            "note or a revision. Removing the repository deletes it for good.")
                      : QStringLiteral("It holds ") + QString::number(lost) +
                            QStringLiteral(
                                " nodes that re-indexing cannot bring back: decisions, remembered notes and "
                                "revisions. Removing the repository deletes them for good.");
        if (!services_.panels->confirm(QStringLiteral("Remove ") + name + QStringLiteral("?"), message,
                                       QStringLiteral("Remove")))
            return;
    }
    removeRepo(id);
}

// ---------------------------------------------------------------------------
// Client configuration, web studio

QString DedozIvoZedar::resolvedMCPBinaryPath() const {
    // Drops the found flag, so a path returned here does not prove that the binary exists; without
    // a locator it is empty.
    return services_.locateMCPBinary ? services_.locateMCPBinary().first : QString();
}

void DedozIvoZedar::installMCPConfig(AgentClient client) {
    const QString name = fromUtf8View(displayName(client));
    // A missing locator counts as not found, so nothing is written then.
    const auto [path, found] = services_.locateMCPBinary ? services_.locateMCPBinary()
                                                         : std::pair<QString, bool>{QString(), false};
    if (!found) {
        // A configuration that points at nothing would fail only later, inside the client.
        setErrorMessage(QStringLiteral("Failed to install ") + name +
                        QStringLiteral(" config: zavri-mcp was not found (expected at ") + path + QStringLiteral(")"));
        return;
    }
    try {
        const std::filesystem::path written = MCPConfigInstaller::installConfig(client, path.toStdString(),
                                                                                serverPort_);
        showStatus(QStringLiteral("Installed ") + name + QStringLiteral(" MCP config \u2192 ") +
                   QString::fromStdString(written.string()));
    } catch (const std::exception& e) {
        setErrorMessage(QStringLiteral("Failed to install ") + name + QStringLiteral(" config: ") + errorText(e));
    }
}

void DedozIvoZedar::openWebStudio() {
    const QUrl url(QString::fromStdString(WebStudio::pageAddress()));
    if (!url.isValid()) return;
    // openUrl reports only whether the request could be handed over, not whether the page loaded.
    if (!QDesktopServices::openUrl(url))
        setErrorMessage(QStringLiteral("Could not open ") + url.toString() +
                        QStringLiteral(": no web browser is available"));
}

} // namespace zavri
