/*
 * Builds the strings for the Connect tab from a port, an AgentClient or the shared route
 * constants. The functions keep no state and build on each other: the cURL command extends
 * baseURL, the descriptions end in homePath, and the install label wraps clientName. Text held as
 * UTF-8 elsewhere becomes a QString through fromUtf8View.
 */
#include "StudioViews/ConnectTexts.hpp"

#include "DirozIzoz/LocalHTTPRoutes.hpp"
#include "DirozIzoz/WebStudio.hpp"
#include "DedozIvoZedar/ModelText.hpp"

namespace zavri::ConnectTexts {
namespace {

// The configured path is relative to the home directory, so only "~/" goes in front; this is text
// to read, not a path to open.
QString homePath(AgentClient client) { return QStringLiteral("~/") + fromUtf8View(configRelativePath(client)); }

} // namespace

QString baseURL(uint16_t port) { return QStringLiteral("http://127.0.0.1:") + QString::number(port); }

// The JSON body stands in single quotes so that a shell passes its double quotes on unchanged. The
// route follows the base URL directly, so it has to bring its own leading slash.
QString queryCurl(uint16_t port) {
    return QStringLiteral("curl -s -X POST ") + baseURL(port) + fromUtf8View(HTTPRoutes::kQuery) +
           QStringLiteral(" -H 'Content-Type: application/json' -d '{\"query\":\"architecture\",\"maxTokens\":1200}'");
}

QStringList endpointTags() {
    return {QStringLiteral("GET ") + fromUtf8View(HTTPRoutes::kHealth),
            QStringLiteral("GET ") + fromUtf8View(HTTPRoutes::kGraph),
            QStringLiteral("POST ") + fromUtf8View(HTTPRoutes::kQuery),
            QStringLiteral("POST ") + fromUtf8View(HTTPRoutes::kRemember),
            QStringLiteral("GET ") + fromUtf8View(HTTPRoutes::kStats)};
}

QString subtitle(uint16_t port) {
    return QStringLiteral("One-click stdio MCP configuration plus local HTTP daemon on 127.0.0.1:") +
           QString::number(port);
}

QString webStudioLabel() {
    return QStringLiteral("Open Web Studio \u00B7 ") + QString::fromStdString(WebStudio::host()) +
           QStringLiteral("/app");
}

QString clientName(AgentClient client) { return fromUtf8View(displayName(client)); }

QString clientCaption(AgentClient client) {
    // Each case returns, so the empty string below the switch is reached only by a value outside
    // the listed clients.
    switch (client) {
    case AgentClient::claudeCode: return QStringLiteral("CLAUDE");
    case AgentClient::cursor: return QStringLiteral("CURSOR");
    case AgentClient::codex: return QStringLiteral("CODEX");
    case AgentClient::grumol: return QStringLiteral("GRUMOL");
    }
    return {};
}

QString clientDescription(AgentClient client) {
    switch (client) {
    case AgentClient::claudeCode: return QStringLiteral("Writes MCP stdio entry to ") + homePath(client);
    case AgentClient::cursor: return QStringLiteral("Writes MCP server block to ") + homePath(client);
    case AgentClient::codex: return QStringLiteral("Adds [mcp_servers.zavri] block to ") + homePath(client);
    case AgentClient::grumol: return QStringLiteral("Registers zavri MCP bridge in ") + homePath(client);
    }
    return {};
}

QString installLabel(AgentClient client) {
    return QStringLiteral("Install ") + clientName(client) + QStringLiteral(" Config");
}

} // namespace zavri::ConnectTexts
