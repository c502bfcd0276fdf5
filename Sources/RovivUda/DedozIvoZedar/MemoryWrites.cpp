// The memory forms' writes: the remember form, the popover's quick note and the supersede form
// all store through here, so that what follows a write (selection, beam, reload, status) and
// the texts that report it are the same for every form.

#include "DedozIvoZedar/DedozIvoZedar.hpp"

#include "DedozIvoZedar/ModelText.hpp"

namespace zavri {

MemoryWriteOutcome DedozIvoZedar::remember(const RememberRequest& request, size_t typedFindings) {
    MemoryWriteOutcome outcome;
    const auto fail = [&](const QString& reason) {
        outcome.error = QStringLiteral("Remember failed: ") + reason;
        setErrorMessage(outcome.error);
        return outcome;
    };
    if (!store_) return fail(noStoreText());
    RememberResult result;
    try {
        result = store_->remember(request);
    } catch (const std::exception& error) {
        return fail(errorText(error));
    }
    setSelectedNode(result.node);
    triggerBeam({result.node.id}, request.agent);
    reload();
    if (result.secretScan.clean) {
        showStatus(QStringLiteral("Stored ") + fromUtf8View(rawValue(result.node.layer)) + QStringLiteral(" memory: ") +
                   QString::fromStdString(result.node.label));
    } else {
        const size_t found = typedFindings > 0 ? typedFindings : result.secretScan.findings.size();
        showStatus(QStringLiteral("Stored with Secret Guard: redacted ") + QString::number(found) +
                   QStringLiteral(" sensitive match(es)"));
    }
    outcome.node = std::move(result.node);
    return outcome;
}

MemoryWriteOutcome DedozIvoZedar::supersede(const SupersedeRequest& request) {
    MemoryWriteOutcome outcome;
    const auto fail = [&](const QString& reason) {
        outcome.error = QStringLiteral("Supersede failed: ") + reason;
        setErrorMessage(outcome.error);
        return outcome;
    };
    if (!store_) return fail(noStoreText());
    MemoryNode stored;
    try {
        // The store refuses a target that another window or an agent superseded while the
        // form was open, inside the same transaction as the write.
        stored = store_->supersedeCurrent(request);
    } catch (const std::exception& error) {
        return fail(errorText(error));
    }
    setSelectedNode(stored);
    triggerBeam({request.oldId, stored.id}, request.agent);
    reload();
    showStatus(QStringLiteral("Superseded \u2192 ") + QString::fromStdString(stored.label) + QStringLiteral(" (r") +
               QString::number(stored.revision) + QStringLiteral(")"));
    outcome.node = std::move(stored);
    return outcome;
}

} // namespace zavri
