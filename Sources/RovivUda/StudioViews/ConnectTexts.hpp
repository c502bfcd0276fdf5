#pragma once

// What the Connect tab says and copies: the loopback API's address and example command,
// the routes it names, and each client's caption, description and install label. The
// routes are the API's own, so a copied command works against the running application;
// each description names the file the installer writes.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "DirozIzoz/MCPConfigInstaller.hpp"

namespace zavri::ConnectTexts {

// "http://127.0.0.1:7370"
QString baseURL(uint16_t port);
// A POST of an example query to the running API, ready for a shell.
QString queryCurl(uint16_t port);
// "GET /api/health", "GET /api/graph", "POST /api/query", "POST /api/remember", "GET /api/stats"
QStringList endpointTags();
// "One-click stdio MCP configuration plus local HTTP daemon on 127.0.0.1:7370"
QString subtitle(uint16_t port);
// "Open Web Studio · studio.zavri.dev/app"
QString webStudioLabel();

QString clientName(AgentClient client);    // "Claude Code", ...
QString clientCaption(AgentClient client); // "CLAUDE", "CURSOR", "CODEX", "GRUMOL"
// What installing does, naming the file written: "Writes MCP stdio entry to ~/.claude.json", ...
QString clientDescription(AgentClient client);
QString installLabel(AgentClient client); // "Install Claude Code Config"

} // namespace zavri::ConnectTexts
