#include "RovivUda/StudioViews/VaultFilter.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

QString vaultFolded(const QString& text) {
    // Lower-casing can decompose (U+0130 becomes i and a combining dot): compose afterwards.
    return text.toLower().normalized(QString::NormalizationForm_C);
}

QString vaultQuery(const QString& searchText) {
    const std::string utf8 = searchText.toStdString();
    const std::string_view trimmed = text::trimWhitespaceAndNewlines(utf8);
    return vaultFolded(QString::fromUtf8(trimmed.data(), qsizetype(trimmed.size())));
}

VaultIndex::VaultIndex(const std::vector<MemoryNode>& nodes) {
    const size_t count = nodes.size();
    searchTexts_.reserve(count);
    statuses_.reserve(count);
    std::vector<std::string> labels;
    labels.reserve(count);
    const QChar space(u' ');
    for (const MemoryNode& node : nodes) {
        QString joined;
        joined.reserve(qsizetype(node.label.size() + node.summary.size() + node.path.size() + node.kind.size() +
                                 node.content.size() + 4));
        joined += QString::fromStdString(node.label);
        joined += space;
        joined += QString::fromStdString(node.summary);
        joined += space;
        joined += QString::fromStdString(node.path);
        joined += space;
        joined += QString::fromStdString(node.kind);
        joined += space;
        joined += QString::fromStdString(node.content);
        searchTexts_.push_back(vaultFolded(joined));
        statuses_.push_back(node.status);
        labels.push_back(text::canonicalForm(node.label));
    }
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const Date da = nodes[size_t(a)].updatedAt, db = nodes[size_t(b)].updatedAt;
        if (da != db) return da > db;
        // UTF-8 bytes of canonical forms order as their code points.
        return labels[size_t(a)] < labels[size_t(b)];
    });
}

std::vector<int> filterVault(const VaultIndex& index, const QString& query, std::optional<MemoryStatus> status,
                             const std::vector<int>* among) {
    const std::vector<int>& candidates = among ? *among : index.order();
    if (!status && query.isEmpty()) return candidates;
    std::vector<int> kept;
    kept.reserve(candidates.size());
    for (int position : candidates) {
        if (status && index.status(position) != *status) continue;
        if (!query.isEmpty() && !index.searchText(position).contains(query, Qt::CaseSensitive)) continue;
        kept.push_back(position);
    }
    return kept;
}

} // namespace zavri
