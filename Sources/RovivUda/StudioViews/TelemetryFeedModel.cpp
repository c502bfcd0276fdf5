/*
 * Keeps the activity log, one prepared row per event at the same position, and the filtered rows
 * that views see. Both row lists share the same row objects, so renaming chips through one shows
 * in the other. A new log or a new filter ends in refilter(), which resets the model only if the
 * visible rows differ.
 */
#include "StudioViews/TelemetryFeedModel.hpp"

#include <algorithm>
#include <unordered_map>

#include "RovorovUdoze/Vozudod.hpp"

namespace zavri {

TelemetryFeedModel::TelemetryFeedModel(QObject* parent) : QAbstractListModel(parent) {}

std::shared_ptr<TelemetryRow> TelemetryFeedModel::makeRow(const ActivityEvent& event) const {
    auto row = std::make_shared<TelemetryRow>();
    row->event = event;
    row->agent = QString::fromStdString(event.agent).toUpper();
    row->action = QString::fromStdString(event.action).toUpper();
    row->actionAccented = TelemetryFeed::actionIsAccented(event.action);
    row->detail = QString::fromStdString(event.detail);
    // A text left empty here takes no room in the row's layout.
    if (event.elapsedMs > 0) row->latency = Vozudod::formatLatency(event.elapsedMs);
    if (event.tokensUsed >= 1) row->tokens = QString::number(event.tokensUsed) + QStringLiteral(" tok");
    const size_t chips = std::min(event.targetNodeIds.size(), TelemetryFeed::kChipLimit);
    row->chipIds.assign(event.targetNodeIds.begin(), event.targetNodeIds.begin() + std::ptrdiff_t(chips));
    nameChips(*row);
    return row;
}

void TelemetryFeedModel::nameChips(TelemetryRow& row) const {
    row.chipNames.clear();
    for (const std::string& id : row.chipIds)
        row.chipNames << QStringLiteral("\u2192 ") + TelemetryFeed::shortNodeName(labels_, id);
}

void TelemetryFeedModel::setActivity(const std::vector<ActivityEvent>& activity) {
    // Rows of events still in the log, unchanged, are kept as they are.
    std::unordered_map<std::string, std::shared_ptr<TelemetryRow>> previous;
    previous.reserve(logRows_.size());
    // Moves the rows out, leaving empty pointers in logRows_ until the new list replaces it below.
    for (std::shared_ptr<TelemetryRow>& row : logRows_) previous.emplace(row->event.id, std::move(row));
    std::vector<std::shared_ptr<TelemetryRow>> rows;
    rows.reserve(activity.size());
    for (const ActivityEvent& event : activity) {
        const auto found = previous.find(event.id);
        // The id alone is not enough: an event whose content changed needs new texts. The pointer
        // is empty when an earlier event with the same id has already taken the row, and then a
        // new row is made.
        if (found != previous.end() && found->second && found->second->event == event) {
            rows.push_back(std::move(found->second));
            continue;
        }
        rows.push_back(makeRow(event));
    }
    log_ = activity;
    logRows_ = std::move(rows);
    refilter();
}

void TelemetryFeedModel::setFilter(const QString& filter) {
    if (filter == filter_) return;
    filter_ = filter;
    refilter();
}

void TelemetryFeedModel::setNodeLabels(TelemetryFeed::NodeLabels labels) {
    labels_ = std::move(labels);
    for (const std::shared_ptr<TelemetryRow>& row : logRows_) nameChips(*row);
    // The rows themselves stay the same, so a repaint is enough and no reset is needed.
    if (!shown_.empty()) emit dataChanged(index(0), index(int(shown_.size()) - 1));
}

void TelemetryFeedModel::refilter() {
    std::vector<std::shared_ptr<TelemetryRow>> shown;
    const std::vector<const ActivityEvent*> kept = TelemetryFeed::filteredActivity(log_, filter_);
    shown.reserve(kept.size());
    // The kept pointers point into log_, so the distance from its start is the position in
    // logRows_: a pointer to log_[3] picks logRows_[3]. This needs both lists to be replaced
    // before refilter() runs.
    for (const ActivityEvent* event : kept) shown.push_back(logRows_[size_t(event - log_.data())]);
    // Compares row pointers, not texts. An unchanged result skips the reset, which would make a
    // view drop its selection and current item.
    if (shown == shown_) return;
    // Until shown_ is replaced it keeps the old rows alive, so listeners to the reset's first
    // signal can still let go of them.
    beginResetModel();
    shown_ = std::move(shown);
    endResetModel();
}

int TelemetryFeedModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant TelemetryFeedModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return row(index.row()).detail;
}

} // namespace zavri
