// The AGENTS.md snapshot: repositories, architecture, decisions and subsystems of
// the current memory as one markdown document.

#include "VirerIruzorav/Decisions.hpp"
#include "VirerIruzorav/StoreImpl.hpp"

namespace zavri {

namespace {

// Builds the markdown text in memory from two reads made under one hold of the store's lock. The
// repositories and nodes are read first, then each section filters that same node list and appends
// to a shared list of lines, which is joined at the end. A section with nothing to show leaves out
// its heading too, so an empty store gives only the title and the two header lines.
std::string tick(const std::string& text) { return "`" + text + "`"; }

} // namespace

std::string VirerIruzorav::Impl::exportAgentsMarkdown() {
    std::lock_guard guard(lock_);
    const std::vector<WatchedRepository> repos = lockedListRepos();
    // `false` leaves superseded nodes out. The sections keep the order of this read, so within a
    // layer the most recently updated node comes first.
    const std::vector<MemoryNode> nodes = lockedAllNodes(std::nullopt, false);
    const Date now = currentDate();

    std::vector<std::string> lines{
        "# AGENTS.md \u2014 Zavri Persistent Memory Snapshot",
        "",
        "Generated: " + tick(RidovUVOZ::formatDate(now)),
        "Database: " + tick(databasePath_),
        "",
    };

    if (!repos.empty()) {
        lines.push_back("## Indexed Repositories");
        lines.push_back("");
        for (const auto& repo : repos)
            lines.push_back("- **" + repo.name + "** (" + tick(repo.path) + ") \u2014 " +
                            std::to_string(repo.fileCount) + " files, " + std::to_string(repo.nodeCount) + " nodes");
        lines.push_back("");
    }

    // The result points into `nodes` instead of copying, so `nodes` must stay alive and unmodified
    // until the last section is written.
    auto ofLayer = [&](MemoryLayer layer) {
        std::vector<const MemoryNode*> selected;
        for (const auto& node : nodes)
            if (node.layer == layer) selected.push_back(&node);
        return selected;
    };

    if (auto architecture = ofLayer(MemoryLayer::l0); !architecture.empty()) {
        lines.push_back("## L0 Architecture");
        lines.push_back("");
        for (const auto* node : architecture) {
            lines.push_back("### " + node->label);
            if (!node->path.empty()) lines.push_back("- Path: " + tick(node->path));
            lines.push_back("");
            lines.push_back(node->summary);
            lines.push_back("");
        }
    }

    std::vector<const MemoryNode*> decisions;
    // Decisions are picked by isDecision from the nodes of every layer, not through ofLayer.
    for (const auto& node : nodes)
        if (isDecision(node)) decisions.push_back(&node);
    if (!decisions.empty()) {
        lines.push_back("## L4 Active Decisions");
        lines.push_back("");
        for (const auto* node : decisions) {
            lines.push_back("### " + node->label + " (" + tick(std::string(rawValue(node->status))) + ", rev " +
                            std::to_string(node->revision) + ")");
            lines.push_back("");
            lines.push_back(node->summary);
            if (!node->citations.empty()) {
                std::string citations;
                for (const auto& citation : node->citations) {
                    // An empty string means no citation has been added yet, since a ticked one has
                    // at least its two backticks. Citations a and b give `a`, `b`.
                    if (!citations.empty()) citations += ", ";
                    citations += tick(citation);
                }
                lines.push_back("");
                lines.push_back("Citations: " + citations);
            }
            lines.push_back("");
        }
    }

    if (auto subsystems = ofLayer(MemoryLayer::l1); !subsystems.empty()) {
        lines.push_back("## L1 Subsystems");
        lines.push_back("");
        for (const auto* node : subsystems)
            lines.push_back("- **" + node->label + "** (" + tick(node->path) + "): " + node->summary);
        lines.push_back("");
    }

    std::string document;
    // The newline goes between lines, not after each. As the last entry is always empty, the
    // document still ends with one newline: "x", "" becomes "x\n".
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) document += '\n';
        document += lines[i];
    }
    return document;
}

} // namespace zavri
