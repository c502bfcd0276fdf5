#pragma once

// What the remember form holds as typed, and what its commit hands to the store: the label
// trimmed, the citations split, and the defaults for what was left empty.
//
// The desktop's defaults (kind "decision", repository "default", accepted; the popover's
// quick note the same but recorded) are not the agents': an agent's remember that leaves
// them out is stored in repository "workspace", with the layer's title as its kind, recorded
// (the library's MCPProtocol/RequestRules.hpp, for the MCP tool and the HTTP route alike).
// Each door keeps its own defaults; changing one leaves the other as it is.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "DedozIvoZedar/ModelStore.hpp"

namespace zavri {

struct RememberInput {
    QString label;
    MemoryLayer layer = MemoryLayer::l4;
    QString kind = QStringLiteral("decision");
    QString repoId = QStringLiteral("default");
    QString path;
    MemoryStatus status = MemoryStatus::accepted;
    QString summary;
    QString content;
    QString citationsText;
};

// The label without white space and line breaks at either end; a commit needs it non-empty.
std::string trimmedLabel(const RememberInput& input);

// The request of the commit, agent "studio": the trimmed label; the summary as typed, else the
// label as typed; the content as typed, else the summary as typed; the kind as typed, else
// "decision"; the path as typed, else "memory/" and the trimmed label with its credentials
// redacted, lower-cased, each space a dash.
RememberRequest rememberRequest(const RememberInput& input);

// Every text the store keeps of the request, in the form's reading order (label, kind, path,
// summary, content, then each citation), for the live scan. The label is given as typed: a
// summary filled from it is then the same text, and its credentials are counted once.
std::vector<std::string> storedTexts(const RememberInput& input, const RememberRequest& request);

// The name of each of those texts, in the same order: "label", "kind", "path", "summary",
// "content", then "citation 1", "citation 2" and so on.
QStringList storedTextNames(const RememberRequest& request);

} // namespace zavri
