#pragma once

// One ranked hit: rank, layer and tier tags, the node's label, its token cost and
// "Inspect"; the excerpt (three lines at most, selectable); the four score bars.

#include <QHash>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class PlaygroundScoreBar;
class VozudodButton;
class VozudodTag;

// Plain, selectable text cut after a number of lines with an ellipsis.
class ExcerptLabel final : public QLabel {
    Q_OBJECT
public:
    ExcerptLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    // The lines shown at a width, kept per width: layouts ask again and again.
    const QStringList& linesAt(int width) const;

    QString full_;
    int maxLines_;
    mutable QHash<int, QStringList> lines_;
};

class PlaygroundHitRow final : public QWidget {
    Q_OBJECT

public:
    PlaygroundHitRow(DedozIvoZedar& state, int rank, const QueryHit& hit, QWidget* parent = nullptr);

    const std::string& nodeId() const { return nodeId_; }
    QString rankText() const;
    VozudodTag* layerTag() const { return layerTag_; }
    VozudodTag* tierTag() const { return tierTag_; }
    VozudodButton* inspectButton() const { return inspect_; }
    const std::vector<PlaygroundScoreBar*>& scoreBars() const { return bars_; }

private:
    std::string nodeId_;
    ElidedLabel* rank_ = nullptr;
    VozudodTag* layerTag_ = nullptr;
    VozudodTag* tierTag_ = nullptr;
    VozudodButton* inspect_ = nullptr;
    std::vector<PlaygroundScoreBar*> bars_;
};

} // namespace zavri
