#pragma once

// The rows of the vault's list: the application model's nodes that the search and the status
// chip keep, newest first. The nodes' sort keys and searched texts are prepared when the nodes
// change, not per keystroke; a keystroke that extends the search looks only among the rows
// already kept, and erasing returns to rows kept a moment ago.

#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "StudioViews/VaultFilter.hpp"

namespace zavri {

class VaultListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit VaultListModel(QObject* parent = nullptr);

    // The nodes to list; they stay where they are (the application model's list) until the
    // next call, which the owner makes whenever they change.
    void setNodes(const std::vector<MemoryNode>& nodes);
    // The search field's text and the chosen status (none: all); refilters when either changed.
    void setFilter(const QString& searchText, std::optional<MemoryStatus> status);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The label, for accessibility and tests; the delegate paints the node itself.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const MemoryNode& node(int row) const { return (*nodes_)[size_t(rows_[size_t(row)])]; }
    // How many times the nodes were prepared: once per change of the nodes.
    int indexBuilds() const { return indexBuilds_; }

private:
    // The rows of one search and status.
    struct Kept {
        std::string query;
        std::optional<MemoryStatus> status;
        std::vector<int> rows;
    };
    // The searches typed since the nodes changed, newest last: erasing a character finds the
    // rows of the shorter search here. Bounded, like the number of keystrokes worth keeping.
    static constexpr size_t kKeptSearches = 32;
    const Kept* recall(const std::string& query, std::optional<MemoryStatus> status) const;
    void remember(std::vector<int> rows);

    const std::vector<MemoryNode>* nodes_ = nullptr;
    VaultIndex index_;
    int indexBuilds_ = 0;
    std::string query_;
    std::optional<MemoryStatus> status_;
    std::vector<int> rows_;
    std::vector<Kept> recent_;
};

} // namespace zavri
