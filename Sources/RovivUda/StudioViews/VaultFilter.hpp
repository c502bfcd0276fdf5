#pragma once

// Which memories the vault lists and in what order: a search over each node's texts and a
// status chip, newest first. The sort keys and the searched texts of a list of nodes are
// prepared once (VaultIndex) and serve every keystroke until the nodes change; since the
// sort is stable, filtering the sorted order gives the order of sorting the filtered nodes.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri {

// A text as the vault compares it: lower-cased (Unicode's default mapping, no locale) and
// canonically composed, so a letter typed with a combining accent equals its precomposed form.
QString vaultFolded(const QString& text);
// The search field's text as it is looked for: trimmed of white space and line breaks, folded,
// in UTF-8 (the searched texts are kept in UTF-8: half the memory, and a keystroke searches
// bytes). Empty: every node passes.
std::string vaultQuery(const QString& searchText);
// vaultFolded() of a UTF-8 text, in UTF-8; ASCII text only has its capitals lowered.
std::string vaultFoldedUTF8(std::string_view text);

class VaultIndex {
public:
    VaultIndex() = default;
    explicit VaultIndex(const std::vector<MemoryNode>& nodes);

    size_t size() const { return order_.size(); }
    // Positions in the nodes: newest `updatedAt` first, then by label in code-point order of
    // the canonical forms, then as the nodes came.
    const std::vector<int>& order() const { return order_; }
    // Label, summary, path, kind and content joined by single spaces, folded.
    const std::string& searchText(int position) const { return searchTexts_[size_t(position)]; }
    MemoryStatus status(int position) const { return statuses_[size_t(position)]; }

private:
    std::vector<int> order_;
    std::vector<std::string> searchTexts_;
    std::vector<MemoryStatus> statuses_;
};

// The positions kept by the status (none: all) and the folded query (vaultQuery), in the
// index's order. `among`, when given, is an earlier result, in the index's order, that holds
// every position this one keeps (the same status and a query contained in this one).
std::vector<int> filterVault(const VaultIndex& index, const std::string& query, std::optional<MemoryStatus> status,
                             const std::vector<int>* among = nullptr);

} // namespace zavri
