/*
 * Lists the nodes that pass the current search and status, as positions into a node list it does
 * not own. New nodes rebuild the index and drop the remembered searches; a new filter takes its
 * rows from the cheapest source that has them.
 */
#include "StudioViews/VaultListModel.hpp"

namespace zavri {

VaultListModel::VaultListModel(QObject* parent) : QAbstractListModel(parent) {}

void VaultListModel::setNodes(const std::vector<MemoryNode>& nodes) {
    beginResetModel();
    nodes_ = &nodes;
    index_ = VaultIndex(nodes);
    ++indexBuilds_;
    // Remembered rows are positions in the previous nodes, so they must not survive the change.
    recent_.clear();
    rows_ = filterVault(index_, query_, status_);
    endResetModel();
}

const VaultListModel::Kept* VaultListModel::recall(const std::string& query, std::optional<MemoryStatus> status) const {
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
        if (it->query == query && it->status == status) return &*it;
    return nullptr;
}

void VaultListModel::remember(std::vector<int> rows) {
    // When full, the oldest search makes room.
    if (recent_.size() == kKeptSearches) recent_.erase(recent_.begin());
    recent_.push_back({query_, status_, std::move(rows)});
}

void VaultListModel::setFilter(const QString& searchText, std::optional<MemoryStatus> status) {
    const std::string query = vaultQuery(searchText);
    if (query == query_ && status == status_) return;
    // The rows shown are kept for when the user erases back to this search.
    if (!recall(query_, status_)) remember(rows_);
    // Rows that hold a longer query hold the shorter one too: typing on narrows what is kept.
    const bool narrowing = status == status_ && query.find(query_) != std::string::npos;
    // Looked up after remember(), which can move the entries and would leave this pointer
    // dangling.
    const Kept* earlier = recall(query, status);
    // From "ab" to "abc" only the shown rows are searched; back to "ab" the remembered rows are
    // copied. Anything else searches all nodes.
    std::vector<int> rows = earlier     ? earlier->rows
                            : narrowing ? filterVault(index_, query, status, &rows_)
                                        : filterVault(index_, query, status);
    beginResetModel();
    query_ = query;
    status_ = status;
    rows_ = std::move(rows);
    endResetModel();
}

int VaultListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant VaultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(node(index.row()).label);
}

} // namespace zavri
