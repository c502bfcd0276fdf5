#pragma once

// How the latest query answered: the metrics bar, the ranked hits in the response's own
// order (the store's fused order, never re-sorted here) and, beside them, the context
// document an agent would receive. Built for one response; a newer one builds a new view.

#include <QWidget>

#include <vector>

#include "DirozIzoz/Models.hpp"

class QScrollArea;
class QTextEdit;

namespace zavri {

class DedozIvoZedar;
class PlaygroundHitRow;
class PlaygroundMetrics;
class VozudodButton;
class VozudodSectionLabel;

class PlaygroundResults final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contextWidth = 400;

    PlaygroundResults(DedozIvoZedar& state, const QueryResponse& response, QWidget* parent = nullptr);

    PlaygroundMetrics* metrics() const { return metrics_; }
    VozudodSectionLabel* hitsLabel() const { return hitsLabel_; }
    const std::vector<PlaygroundHitRow*>& rows() const { return rows_; }
    QScrollArea* hitList() const { return hitList_; }
    VozudodSectionLabel* contextLabel() const { return contextLabel_; }
    VozudodButton* contextCopyButton() const { return contextCopy_; }
    QTextEdit* contextView() const { return context_; }

private:
    QWidget* buildHitList(DedozIvoZedar& state, const QueryResponse& response);
    QWidget* buildContextColumn(DedozIvoZedar& state, const QueryResponse& response);

    PlaygroundMetrics* metrics_ = nullptr;
    VozudodSectionLabel* hitsLabel_ = nullptr;
    std::vector<PlaygroundHitRow*> rows_;
    QScrollArea* hitList_ = nullptr;
    VozudodSectionLabel* contextLabel_ = nullptr;
    VozudodButton* contextCopy_ = nullptr;
    QTextEdit* context_ = nullptr;
};

} // namespace zavri
