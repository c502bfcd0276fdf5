// Remember, supersede and the activity log: the writes that come from agents and the
// user. Their texts pass the secret scanner before anything is stored.

#include "VirerIruzorav/StoreImpl.hpp"

#include <algorithm>
#include <set>

#include "Common/Clock.hpp"
#include "DirozIzoz/SecretGuard.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

namespace {

// Passes every text of one write through the secret scanner, collecting the findings in the
// order the texts are given. Nothing a caller hands to the store reaches the database before
// it has been through here.
class Redactor {
public:
    std::string text(std::string_view value) {
        SecretScanResult result = SecretGuard::scan(value);
        findings_.insert(findings_.end(), result.findings.begin(), result.findings.end());
        return std::move(result.redacted);
    }

    std::vector<std::string> list(const std::vector<std::string>& values) {
        std::vector<std::string> redacted;
        redacted.reserve(values.size());
        for (const auto& value : values) redacted.push_back(text(value));
        return redacted;
    }

    const std::vector<SecretFinding>& findings() const { return findings_; }

private:
    std::vector<SecretFinding> findings_;
};

// "Redacted N secret(s) [typeA, typeB] while <doing>": every finding counted, distinct types
// sorted. Only the kinds are named, never the text that was found.
std::string blockedDetail(const std::vector<SecretFinding>& findings, const std::string& doing) {
    std::set<std::string> types;
    for (const auto& finding : findings) types.insert(finding.type);
    std::string joined;
    for (const auto& type : types) {
        if (!joined.empty()) joined += ", ";
        joined += type;
    }
    return "Redacted " + std::to_string(findings.size()) + " secret(s) [" + joined + "] while " + doing;
}

} // namespace

RememberResult VirerIruzorav::Impl::remember(const RememberRequest& request) {
    std::lock_guard guard(lock_);
    const double start = absoluteSeconds();
    // Every text that is stored, the node's and the agent's, is scanned; the findings of the
    // node's three main texts come first.
    Redactor redactor;
    MemoryNode node;
    node.label = redactor.text(request.label);
    node.summary = redactor.text(request.summary);
    node.content = redactor.text(request.content);
    node.kind = redactor.text(request.kind);
    node.repoId = redactor.text(request.repoId);
    node.path = redactor.text(request.path);
    node.citations = redactor.list(request.citations);
    const std::string storedAgent = redactor.text(request.agent);
    const std::vector<SecretFinding>& findings = redactor.findings();
    const Date now = currentDate();

    // The node, its full-text row and its events are stored together or not at all: a node
    // without its "remember" event would be missing from the statistics.
    Transaction transaction(*this);
    node.id = newNodeId();
    node.layer = request.layer;
    node.status = request.status;
    node.revision = 1;
    node.createdAt = now;
    node.updatedAt = now;
    lockedUpsertNode(node);

    const double elapsedMs = std::max((absoluteSeconds() - start) * 1000.0, 0.01);
    const int64_t tokensUsed = Text::tokenEstimate(node.content);
    auto event = [&](std::string action, std::string detail) {
        return ActivityEvent{newActivityId(),   now,       storedAgent, std::move(action),
                             std::move(detail), elapsedMs, tokensUsed,  {node.id}};
    };
    if (!findings.empty())
        lockedLogActivity(event("secret_blocked", blockedDetail(findings, "storing '" + node.label + "'")), 0);
    lockedLogActivity(event("remember", "Stored [" + std::string(rawValue(node.layer)) + "] " + node.label), 0);
    transaction.commit();

    SecretScanResult scan{findings.empty(), findings, node.content};
    return RememberResult{std::move(node), std::move(scan)};
}

MemoryNode VirerIruzorav::Impl::supersede(const SupersedeRequest& request, SupersedeTarget target) {
    std::lock_guard guard(lock_);
    const double start = absoluteSeconds();
    // The retired node, its successor, the edge between them and the events are stored
    // together or not at all: never a superseded node without a successor. The old node is
    // read inside the transaction too, so no other process changes it between the read and
    // the write that retires it.
    Transaction transaction(*this);
    std::optional<MemoryNode> found = lockedNode(request.oldId);
    if (!found) throw ZodezAzuzu::nodeNotFound(request.oldId);
    MemoryNode old = std::move(*found);
    if (target == SupersedeTarget::currentOnly && old.status == MemoryStatus::superseded)
        throw ZodezAzuzu::alreadySuperseded(old.id, lockedNewestSuccessorRevision(old));
    Redactor redactor;
    MemoryNode successor;
    successor.label = redactor.text(request.label);
    successor.summary = redactor.text(request.summary);
    successor.content = redactor.text(request.content);
    successor.citations = request.citations.empty() ? old.citations : redactor.list(request.citations);
    const std::string storedAgent = redactor.text(request.agent);
    const std::vector<SecretFinding>& findings = redactor.findings();
    const Date now = currentDate();

    MemoryNode retired = old;
    retired.status = MemoryStatus::superseded;
    retired.updatedAt = now;
    lockedUpsertNode(retired);

    successor.id = newNodeId();
    successor.layer = old.layer;
    successor.kind = old.kind;
    successor.repoId = old.repoId;
    successor.path = old.path;
    successor.parentId = old.parentId;
    successor.status = MemoryStatus::accepted;
    successor.revision = old.revision + 1;
    successor.createdAt = now;
    successor.updatedAt = now;
    lockedUpsertNode(successor);

    lockedUpsertEdge(MemoryEdge{"edge-sup-" + successor.id + "-" + old.id, successor.id, old.id, "supersedes", 1.0});

    const double elapsedMs = std::max((absoluteSeconds() - start) * 1000.0, 0.01);
    const int64_t tokensUsed = Text::tokenEstimate(successor.content);
    auto event = [&](std::string action, std::string detail) {
        return ActivityEvent{newActivityId(),   now,       storedAgent, std::move(action),
                             std::move(detail), elapsedMs, tokensUsed,  {successor.id, old.id}};
    };
    if (!findings.empty())
        lockedLogActivity(event("secret_blocked", blockedDetail(findings, "superseding '" + old.label + "'")), 0);
    lockedLogActivity(event("supersede", "Superseded '" + old.label + "' (rev " + std::to_string(old.revision) +
                                             ") -> '" + successor.label + "' (rev " +
                                             std::to_string(successor.revision) + ")"),
                      0);
    transaction.commit();
    return successor;
}

int64_t VirerIruzorav::Impl::lockedNewestSuccessorRevision(const MemoryNode& old) {
    Statement s = lockedPrepare(
        "SELECT MAX(n.revision) FROM edges e JOIN nodes n ON n.id = e.source "
        "WHERE e.target = ? AND e.kind = 'supersedes';");
    s.bindText(1, old.id);
    // A node marked superseded by hand, without a successor, names the revision after its own.
    if (!s.step() || s.columnIsNull(0)) return old.revision + 1;
    return s.columnInt(0);
}

void VirerIruzorav::Impl::logActivity(const ActivityEvent& event) {
    std::lock_guard guard(lock_);
    lockedLogRedactedActivity(event, 0, "");
}

void VirerIruzorav::Impl::lockedLogRedactedActivity(ActivityEvent event, int64_t tokensSaved,
                                                    const std::string& doing) {
    Redactor redactor;
    event.agent = redactor.text(event.agent);
    event.action = redactor.text(event.action);
    event.detail = redactor.text(event.detail);
    event.targetNodeIds = redactor.list(event.targetNodeIds);
    // The redaction is counted like every other: a "secret_blocked" event just before the
    // event itself, at the same instant, so the event stays the newest of the two.
    std::optional<ActivityEvent> blocked;
    if (!redactor.findings().empty())
        blocked = ActivityEvent{
            newActivityId(),
            event.timestamp,
            event.agent,
            "secret_blocked",
            blockedDetail(redactor.findings(), doing.empty() ? "logging '" + event.action + "'" : doing),
            event.elapsedMs,
            event.tokensUsed,
            event.targetNodeIds};
    if (lockedQueueActivity(blocked, event, tokensSaved)) return;
    if (!blocked) {
        lockedLogActivity(event, tokensSaved);
        return;
    }
    Transaction transaction(*this);
    lockedLogActivity(*blocked, 0);
    lockedLogActivity(event, tokensSaved);
    transaction.commit();
}

} // namespace zavri
