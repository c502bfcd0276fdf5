#pragma once

// The Graph tab's right-hand rail: the node the model holds as its selection (tags, label
// and path, token footprint, summary, content, citations, up to eight edges each way, its
// id and repository) with Copy, Pulse and Supersede; a prompt while nothing is selected.
// It keeps nothing of its own: its content is built again from the model whenever the
// selection or the graph changes.

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>

#include "RovorovUdoze/VozudodButton.hpp"
#include "StudioViews/InspectorEdgeLink.hpp"

class QVBoxLayout;

namespace zavri {

class DedozIvoZedar;
class InspectorEdgeRow;
class SelectableText;
class VozudodTag;

class NodeInspectorRail final : public QWidget {
    Q_OBJECT

public:
    explicit NodeInspectorRail(DedozIvoZedar& state, QWidget* parent = nullptr);

    // What "Supersede" does with the inspected node (the workspace opens its sheet).
    void setSupersedeAction(std::function<void(const MemoryNode&)> action) { supersede_ = std::move(action); }

    // The parts on screen now; none where the current state shows none.
    VozudodTag* revisionTag() const { return revisionTag_; }
    QWidget* emptyState() const { return emptyState_; }
    QScrollArea* details() const { return details_; }
    VozudodButton* copyButton() const { return copyButton_; }
    VozudodButton* pulseButton() const { return pulseButton_; }
    VozudodButton* supersedeButton() const { return supersedeButton_; }
    QList<InspectorEdgeRow*> edgeRows(InspectorEdgeLink::Direction direction) const;

private:
    void rebuild();
    QWidget* buildEmptyState();
    QWidget* buildDetails(const MemoryNode& node);
    QWidget* buildActionBar(const MemoryNode& node);
    QWidget* buildEdgeSection(const MemoryNode& node, const std::vector<InspectorEdgeLink>& links,
                              const QString& title);
    void refreshAge();

    DedozIvoZedar& state_;
    std::function<void(const MemoryNode&)> supersede_;
    QVBoxLayout* layout_ = nullptr;
    VozudodTag* revisionTag_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<QWidget> emptyState_;
    QPointer<QScrollArea> details_;
    QPointer<VozudodButton> copyButton_;
    QPointer<VozudodButton> pulseButton_;
    QPointer<VozudodButton> supersedeButton_;
    QPointer<SelectableText> repoLine_;
};

} // namespace zavri
