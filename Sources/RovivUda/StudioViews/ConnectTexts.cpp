#include "StudioViews/ConnectTexts.hpp"

#include "DirozIzoz/LocalHTTPRoutes.hpp"
#include "DirozIzoz/WebStudio.hpp"

namespace zavri::ConnectTexts {
namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString homePath(AgentClient client) { return QStringLiteral("~/") + fromView(configRelativePath(client)); }

} // namespace

QString baseURL(uint16_t port) { return QStringLiteral("http://127.0.0.1:") + QString::number(port); }

QString queryCurl(uint16_t port) {
    return QStringLiteral("curl -s -X POST ") + baseURL(port) + fromView(HTTPRoutes::query) +
           QStringLiteral(" -H 'Content-Type: application/json' -d '{\"query\":\"architecture\",\"maxTokens\":1200}'");
}

QStringList endpointTags() {
    return {QStringLiteral("GET ") + fromView(HTTPRoutes::health), QStringLiteral("GET ") + fromView(HTTPRoutes::graph),
            QStringLiteral("POST ") + fromView(HTTPRoutes::query),
            QStringLiteral("POST ") + fromView(HTTPRoutes::remember),
            QStringLiteral("GET ") + fromView(HTTPRoutes::stats)};
}

QString subtitle(uint16_t port) {
    return QStringLiteral("One-click stdio MCP configuration plus local HTTP daemon on 127.0.0.1:") +
           QString::number(port);
}

QString webStudioLabel() {
    return QStringLiteral("Open Web Studio \u00B7 ") + QString::fromStdString(WebStudio::host()) +
           QStringLiteral("/app");
}

QString clientName(AgentClient client) { return fromView(displayName(client)); }

QString clientCaption(AgentClient client) {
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
