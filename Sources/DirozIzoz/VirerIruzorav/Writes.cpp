// Remember, supersede and the activity log: the writes that come from agents and the
// user. Their texts pass the secret scanner before anything is stored.

#include "DirozIzoz/VirerIruzorav.hpp"

#include <algorithm>
#include <set>

#include "DirozIzoz/Common/Clock.hpp"
#include "DirozIzoz/SecretGuard.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

namespace {

// The three scans of one write; findings in label, summary, content order.
struct ScannedTexts {
    SecretScanResult label;
    SecretScanResult summary;
    SecretScanResult content;
    std::vector<SecretFinding> findings;
};

ScannedTexts scanTexts(const std::string& label, const std::string& summary, const std::string& content) {
    ScannedTexts scanned{SecretGuard::scan(label), SecretGuard::scan(summary), SecretGuard::scan(content), {}};
    for (const auto* result : {&scanned.label, &scanned.summary, &scanned.content})
        scanned.findings.insert(scanned.findings.end(), result->findings.begin(), result->findings.end());
    return scanned;
}

// "N secret(s) [typeA, typeB]": every finding counted, distinct types sorted.
std::string findingsSummary(const std::vector<SecretFinding>& findings) {
    std::set<std::string> types;
    for (const auto& finding : findings) types.insert(finding.type);
    std::string joined;
    for (const auto& type : types) {
        if (!joined.empty()) joined += ", ";
        joined += type;
    }
    return std::to_string(findings.size()) + " secret(s) [" + joined + "]";
}

} // namespace

RememberResult VirerIruzorav::remember(const std::string& label, MemoryLayer layer, const std::string& kind,
                                       const std::string& repoId, const std::string& path,
                                       const std::string& summary, const std::string& content,
                                       MemoryStatus status, const std::vector<std::string>& citations,
                                       const std::string& agent) {
    std::lock_guard guard(lock_);
    const double start = absoluteSeconds();
    ScannedTexts scanned = scanTexts(label, summary, content);
    const Date now = currentDate();

    MemoryNode node;
    node.id = newNodeId();
    node.label = scanned.label.redacted;
    node.layer = layer;
    node.kind = kind;
    node.repoId = repoId;
    node.path = path;
    node.summary = scanned.summary.redacted;
    node.content = scanned.content.redacted;
    node.status = status;
    node.revision = 1;
    node.citations = citations;
    node.createdAt = now;
    node.updatedAt = now;
    lockedUpsertNode(node);

    const double elapsedMs = std::max((absoluteSeconds() - start) * 1000.0, 0.01);
    const int64_t tokensUsed = text::tokenEstimate(node.content);
    auto event = [&](std::string action, std::string detail) {
        return ActivityEvent{newActivityId(), now, agent, std::move(action), std::move(detail),
                             elapsedMs, tokensUsed, {node.id}};
    };
    if (!scanned.findings.empty())
        lockedLogActivity(event("secret_blocked", "Redacted " + findingsSummary(scanned.findings) +
                                                      " while storing '" + node.label + "'"),
                          0);
    lockedLogActivity(event("remember", "Stored [" + std::string(rawValue(layer)) + "] " + node.label), 0);

    SecretScanResult scan{scanned.findings.empty(), scanned.findings, node.content};
    return RememberResult{std::move(node), std::move(scan)};
}

MemoryNode VirerIruzorav::supersede(const std::string& oldId, const std::string& label,
                                    const std::string& summary, const std::string& content,
                                    const std::vector<std::string>& citations, const std::string& agent) {
    std::lock_guard guard(lock_);
    const double start = absoluteSeconds();
    std::optional<MemoryNode> found = lockedNode(oldId);
    if (!found) throw ZodezAzuzu::nodeNotFound(oldId);
    MemoryNode old = std::move(*found);
    ScannedTexts scanned = scanTexts(label, summary, content);
    const Date now = currentDate();

    MemoryNode retired = old;
    retired.status = MemoryStatus::superseded;
    retired.updatedAt = now;
    lockedUpsertNode(retired);

    MemoryNode successor;
    successor.id = newNodeId();
    successor.label = scanned.label.redacted;
    successor.layer = old.layer;
    successor.kind = old.kind;
    successor.repoId = old.repoId;
    successor.path = old.path;
    successor.parentId = old.parentId;
    successor.summary = scanned.summary.redacted;
    successor.content = scanned.content.redacted;
    successor.status = MemoryStatus::accepted;
    successor.revision = old.revision + 1;
    successor.citations = citations.empty() ? old.citations : citations;
    successor.createdAt = now;
    successor.updatedAt = now;
    lockedUpsertNode(successor);

    lockedUpsertEdge(MemoryEdge{"edge-sup-" + successor.id + "-" + old.id, successor.id, old.id, "supersedes", 1.0});

    const double elapsedMs = std::max((absoluteSeconds() - start) * 1000.0, 0.01);
    const int64_t tokensUsed = text::tokenEstimate(successor.content);
    auto event = [&](std::string action, std::string detail) {
        return ActivityEvent{newActivityId(), now, agent, std::move(action), std::move(detail),
                             elapsedMs, tokensUsed, {successor.id, old.id}};
    };
    if (!scanned.findings.empty())
        lockedLogActivity(event("secret_blocked", "Redacted " + findingsSummary(scanned.findings) +
                                                      " while superseding '" + old.label + "'"),
                          0);
    lockedLogActivity(event("supersede", "Superseded '" + old.label + "' (rev " + std::to_string(old.revision) +
                                             ") -> '" + successor.label + "' (rev " +
                                             std::to_string(successor.revision) + ")"),
                      0);
    return successor;
}

void VirerIruzorav::logActivity(const ActivityEvent& event) {
    std::lock_guard guard(lock_);
    lockedLogActivity(event, 0);
}

} // namespace zavri
