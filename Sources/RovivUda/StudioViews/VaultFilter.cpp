/*
 * Turns a list of memory nodes into the positions that a status and a search keep, in display
 * order. Building the index does the costly work, folding and sorting, so that filterVault() only
 * compares statuses and scans bytes. The query must come from vaultQuery(), because both sides
 * have to be folded alike for bytes to match. Positions point into the list the index was built
 * from and mean nothing for another one.
 */
#include "StudioViews/VaultFilter.hpp"

#include <string.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "DedozIvoZedar/ModelText.hpp"
#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "StudioKit/SearchText.hpp"

namespace zavri {

QString vaultFolded(const QString& text) {
    // Lower-casing can decompose (U+0130 becomes i and a combining dot): compose afterwards.
    return SearchText::lowercased(text).normalized(QString::NormalizationForm_C);
}

std::string vaultFoldedUTF8(std::string_view text) {
    // ASCII has nothing to compose, so it skips the round trip through QString.
    if (Text::isASCII(text)) return Text::asciiLowercased(text);
    return vaultFolded(fromUtf8View(text)).toStdString();
}

std::string vaultQuery(const QString& searchText) {
    const std::string utf8 = searchText.toStdString();
    return vaultFoldedUTF8(Text::trimWhitespaceAndNewlines(utf8));
}

VaultIndex::VaultIndex(const std::vector<MemoryNode>& nodes) {
    const size_t count = nodes.size();
    searchTexts_.reserve(count);
    statuses_.reserve(count);
    std::vector<std::string> labels;
    labels.reserve(count);
    std::string joined;
    for (const MemoryNode& node : nodes) {
        joined.clear();
        // The 4 is for the spaces between the five fields.
        joined.reserve(node.label.size() + node.summary.size() + node.path.size() + node.kind.size() +
                       node.content.size() + 4);
        for (const std::string* field : {&node.label, &node.summary, &node.path, &node.kind, &node.content}) {
            if (field != &node.label) joined += ' ';
            joined += *field;
        }
        searchTexts_.push_back(vaultFoldedUTF8(joined));
        statuses_.push_back(node.status);
        // Labels that differ only in how their accents are encoded compare equal this way.
        labels.push_back(Text::canonicalForm(node.label));
    }
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), 0);
    // Nodes updated at 5, 9 and 9 with the labels x, b and a give the order 2, 1, 0.
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const Date da = nodes[size_t(a)].updatedAt, db = nodes[size_t(b)].updatedAt;
        if (da != db) return da > db;
        // UTF-8 bytes of canonical forms order as their code points.
        return labels[size_t(a)] < labels[size_t(b)];
    });
}

std::vector<int> filterVault(const VaultIndex& index, const std::string& query, std::optional<MemoryStatus> status,
                             const std::vector<int>* among) {
    const std::vector<int>& candidates = among ? *among : index.order();
    if (!status && query.empty()) return candidates;
    std::vector<int> kept;
    kept.reserve(candidates.size());
    for (int position : candidates) {
        if (status && index.status(position) != *status) continue;
        // UTF-8 is searched byte for byte: a match always starts and ends on whole characters.
        if (!query.empty()) {
            const std::string& text = index.searchText(position);
            // Both lengths are passed, so a zero byte inside a text does not end the search.
            if (!::memmem(text.data(), text.size(), query.data(), query.size())) continue;
        }
        kept.push_back(position);
    }
    return kept;
}

} // namespace zavri
