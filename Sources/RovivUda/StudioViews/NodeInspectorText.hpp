#pragma once

// The texts the node inspector derives from a node: what "Copy" puts on the clipboard, the
// token footprint and the footer lines.

#include <QString>

#include <cstdint>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class Clock;

// "# label [Lx]", a line feed, the summary, two line feeds, the content (nothing after it).
QString inspectorCopyText(const MemoryNode& node);

struct TokenFootprint {
    int64_t full = 0;    // estimate of the content
    int64_t summary = 0; // estimate of the summary
    QString saved;       // "-98%"
};
TokenFootprint tokenFootprint(const MemoryNode& node);
// What reading the summary instead of the content saves: "-" and the whole percent, cut
// toward zero, never below 0 ("-0%" when the summary is as long as the content or longer).
QString savedText(int64_t summaryTokens, int64_t fullTokens);

// "ID  <id>" and "REPO  <repo> · 42s ago".
QString inspectorIdLine(const MemoryNode& node);
QString inspectorRepoLine(const MemoryNode& node, const Clock& clock);

} // namespace zavri
