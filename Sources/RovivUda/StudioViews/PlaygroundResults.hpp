#pragma once

// How the latest query answered: the metrics bar, the ranked hits in the response's own
// order (the store's fused order, never re-sorted here) and, beside them, the context
// document an agent would receive. Built for one response; a newer one builds a new view.

#include <QWidget>

#include <vector>

#include "DirozIzoz/Models.hpp"

class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace zavri {

class DedozIvoZedar;
class PlaygroundHitRow;
class PlaygroundMetrics;
class VozudodButton;
class VozudodSectionLabel;

class PlaygroundResults final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kContextWidth = 400;

    PlaygroundResults(DedozIvoZedar& state, const QueryResponse& response, QWidget* parent = nullptr);

    PlaygroundMetrics* metrics() const { return metrics_; }
    VozudodSectionLabel* hitsLabel() const { return hitsLabel_; }
    // Every row, building those not built yet.
    const std::vector<PlaygroundHitRow*>& rows();
    // The rows built so far: those that fill the list's first screen, then, once it has
    // been painted, the rest.
    size_t builtRowCount() const { return rows_.size(); }
    VozudodSectionLabel* contextLabel() const { return contextLabel_; }
    VozudodButton* contextCopyButton() const { return contextCopy_; }
    QTextEdit* contextView() const { return context_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHitList(const QueryResponse& response, QSize firstScreen);
    void addRow();
    void buildRemainingRows();
    QWidget* buildContextColumn(DedozIvoZedar& state, const QueryResponse& response);

    DedozIvoZedar& state_;
    // The hits whose rows are not built yet come after the built ones.
    std::vector<QueryHit> hits_;
    QVBoxLayout* rowStack_ = nullptr;
    bool restScheduled_ = false;
    PlaygroundMetrics* metrics_ = nullptr;
    VozudodSectionLabel* hitsLabel_ = nullptr;
    std::vector<PlaygroundHitRow*> rows_;
    QScrollArea* hitList_ = nullptr;
    VozudodSectionLabel* contextLabel_ = nullptr;
    VozudodButton* contextCopy_ = nullptr;
    QTextEdit* context_ = nullptr;
};

} // namespace zavri
