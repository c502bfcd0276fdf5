#include "RovivUda/StudioViews/VaultListModel.hpp"

namespace zavri {

VaultListModel::VaultListModel(QObject* parent) : QAbstractListModel(parent) {}

void VaultListModel::setNodes(const std::vector<MemoryNode>& nodes) {
    beginResetModel();
    nodes_ = &nodes;
    index_ = VaultIndex(nodes);
    ++indexBuilds_;
    rows_ = filterVault(index_, query_, status_);
    endResetModel();
}

void VaultListModel::setFilter(const QString& searchText, std::optional<MemoryStatus> status) {
    const QString query = vaultQuery(searchText);
    if (query == query_ && status == status_) return;
    // Rows that hold a longer query hold the shorter one too: typing on narrows what is kept.
    const bool narrowing = status == status_ && query.contains(query_);
    query_ = query;
    status_ = status;
    refilter(narrowing);
}

void VaultListModel::refilter(bool narrowing) {
    beginResetModel();
    if (nodes_) rows_ = narrowing ? filterVault(index_, query_, status_, &rows_) : filterVault(index_, query_, status_);
    endResetModel();
}

int VaultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant VaultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(node(index.row()).label);
}

} // namespace zavri
