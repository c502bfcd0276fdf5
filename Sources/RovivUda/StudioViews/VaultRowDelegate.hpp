#pragma once

// Paints one row of the vault's list (layer and status tags, revision, label, size and age,
// the "Graph" and "Supersede" buttons, the summary in at most two lines, path, kind and the
// citation count) and turns clicks on its two buttons into requests. Rows are painted, not
// built from widgets: the vault lists every node of the store.

#include <QAbstractItemDelegate>
#include <QFont>
#include <QPersistentModelIndex>
#include <QRectF>

#include <string>

#include "DirozIzoz/Models.hpp"
#include "StudioKit/RowButtons.hpp"
#include "StudioKit/TagSizes.hpp"

namespace zavri {

class Clock;
class DedozIvoZedar;
class ElidedLabel;
class VaultListModel;

class VaultRowDelegate final : public QAbstractItemDelegate {
    Q_OBJECT

public:
    enum class Button { none, graph, supersede };

    // `rows` and `view` outlive the delegate; `view` is the list whose viewport it paints.
    VaultRowDelegate(const DedozIvoZedar& state, const Clock& clock, const VaultListModel& rows, QWidget* view);
    ~VaultRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Every row has this height: two lines of summary are always reserved.
    int rowHeight() const;

    // Where a row's buttons are, for a row drawn in `rect` ("Supersede" only on nodes that are
    // not superseded; an empty rectangle otherwise).
    QRectF buttonRect(const QRectF& rect, const MemoryNode& node, Button button) const;
    Button buttonAt(const QRectF& rect, const MemoryNode& node, const QPointF& point) const;

signals:
    void graphRequested(const std::string& nodeId);
    void supersedeRequested(const MemoryNode& node);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Line1;
    Line1 line1(const QRectF& rect, const MemoryNode& node) const;

    const DedozIvoZedar& state_;
    const Clock& clock_;
    const VaultListModel& rows_;
    QWidget* view_;
    QFont labelFont_, summaryFont_, monoFont_;
    // What every row shares, measured once: text is shaped again at every measure.
    QSizeF graphSize_, supersedeSize_;
    double line1Height_ = 0;
    int rowHeight_ = 0;
    TagSizes tagSizes_;
    // Breaks a summary into its two lines as every label of the application does.
    ElidedLabel* summaryLines_;
    RowButtons buttons_;
};

} // namespace zavri
