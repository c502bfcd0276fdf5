/*
 * Turns a node into the inspector's strings by joining its fields and computing one percentage;
 * nothing is stored, so the age in the repository line moves on only when the caller asks again.
 */
#include "StudioViews/NodeInspectorText.hpp"

#include <algorithm>
#include <cmath>

#include "RovorovUdoze/Vozudod.hpp"

namespace zavri {

QString inspectorCopyText(const MemoryNode& node) {
    return QStringLiteral("# ") + QString::fromStdString(node.label) + QStringLiteral(" [") +
           QString::fromStdString(std::string(rawValue(node.layer))) + QStringLiteral("]\n") +
           QString::fromStdString(node.summary) + QStringLiteral("\n\n") + QString::fromStdString(node.content);
}

QString savedText(int64_t summaryTokens, int64_t fullTokens) {
    // The divisor is at least 1, so a full count of 0 does not divide by zero.
    const double share = 1.0 - double(summaryTokens) / double(std::max<int64_t>(fullTokens, 1));
    // With 30 of 400 tokens the share is 0.925 and the result "-92%"; with 500 of 400 it is -0.25,
    // which is raised to 0.
    const auto percent = std::max<int64_t>(int64_t(std::trunc(share * 100.0)), 0);
    return QStringLiteral("-") + QString::number(percent) + QStringLiteral("%");
}

TokenFootprint tokenFootprint(const MemoryNode& node) {
    TokenFootprint footprint;
    footprint.full = node.tokensFull();
    footprint.summary = node.tokensSummary();
    footprint.saved = savedText(footprint.summary, footprint.full);
    return footprint;
}

QString inspectorIdLine(const MemoryNode& node) { return QStringLiteral("ID  ") + QString::fromStdString(node.id); }

QString inspectorRepoLine(const MemoryNode& node, const Clock& clock) {
    return QStringLiteral("REPO  ") + QString::fromStdString(node.repoId) + QStringLiteral(" \u00B7 ") +
           Vozudod::relativeTime(node.updatedAt, clock);
}

} // namespace zavri
