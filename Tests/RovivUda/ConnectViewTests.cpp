// The Connect tab over a model of fakes: what each client shows and copies, the bridge's
// address, command and state, and an install that finds no zavri-mcp.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include "ModelFakes.hpp"
#include "Platform/ElidedLabel.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioViews/ConnectView.hpp"

using namespace zavri;
using namespace zavri::Testing;

namespace {

struct Screen {
    explicit Screen(DedozIvoZedar& model) : view(new ConnectView(model)), root(VarazivOredeVivu::dark, view) {
        root.resize(1100, 760);
        root.show();
    }
    template <class T = QWidget>
    T* child(const QString& name) const {
        T* found = view->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    void click(const QString& name) const { child<QAbstractButton>(name)->click(); }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }

    ConnectView* view;
    RovorovUdozeRoot root;
};

} // namespace

TEST(ConnectView, EachClientShowsItsFileItsSnippetAndCopiesWhatItShows) {
    ModelRig rig;
    rig.mcpBinary = {QStringLiteral("/opt/zavri/bin/zavri-mcp"), true};
    auto model = rig.make();
    Screen screen(*model);
    EXPECT_EQ(screen.view->selectedClient(), AgentClient::claudeCode);

    struct Case {
        AgentClient client;
        const char* segment;
        const char* description;
        const char* install;
        const char* snippetStart;
    };
    const Case cases[] = {
        {AgentClient::cursor, "client-segment-cursor", "Writes MCP server block to ~/.cursor/mcp.json",
         "Install Cursor Config", "{\n  \"mcpServers\": {\n    \"zavri\": {"},
        {AgentClient::codex, "client-segment-codex", "Adds [mcp_servers.zavri] block to ~/.codex/config.toml",
         "Install Codex Config", "[mcp_servers.zavri]\ncommand = \"/opt/zavri/bin/zavri-mcp\"\n"},
        // The file the installer really writes, not a shorter one.
        {AgentClient::grumol, "client-segment-grumol", "Registers zavri MCP bridge in ~/.grumol/agent/mcp.json",
         "Install Grumol Config", "{\n  \"mcpServers\": {\n    \"zavri\": {"},
        {AgentClient::claudeCode, "client-segment-claudeCode", "Writes MCP stdio entry to ~/.claude.json",
         "Install Claude Code Config", "{\n  \"mcpServers\": {\n    \"zavri\": {"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        screen.click(QString::fromLatin1(c.segment));
        EXPECT_EQ(screen.view->selectedClient(), c.client);
        EXPECT_EQ(screen.child<ElidedLabel>("client-description")->text(), QString::fromUtf8(c.description));
        EXPECT_EQ(screen.child<VozudodButton>("install-config")->text(), QString::fromUtf8(c.install));
        const QString shown = screen.child<QLabel>("snippet")->text();
        EXPECT_EQ(shown.toStdString(), MCPConfigInstaller::snippet(c.client, "/opt/zavri/bin/zavri-mcp", 7370));
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.snippetStart))) << shown.toStdString();

        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        screen.click(QStringLiteral("copy-snippet"));
        EXPECT_EQ(screen.clipboard(), shown);
        ASSERT_TRUE(model->statusMessage());
        EXPECT_EQ(*model->statusMessage(), QStringLiteral("Copied ") + QString::fromUtf8(displayName(c.client).data()) +
                                               QStringLiteral(" MCP snippet"));
    }
    // Three dividers in the strip: between the four segments, none after the last.
    EXPECT_EQ(screen.child<QWidget>("client-strip")->findChildren<VozudodDivider*>().size(), 3);
}

TEST(ConnectView, CopiedAddressAndCommandNameTheRunningApisOwnRoute) {
    ModelRig rig;
    auto model = rig.make();
    ASSERT_TRUE(model->serverRunning());
    Screen screen(*model);
    EXPECT_EQ(screen.child<QLabel>("base-url")->text(), QStringLiteral("http://127.0.0.1:7370"));

    screen.click(QStringLiteral("copy-base-url"));
    EXPECT_EQ(screen.clipboard(), QStringLiteral("http://127.0.0.1:7370"));
    EXPECT_EQ(model->statusMessage().value_or(QString()), QStringLiteral("Copied local API URL"));

    screen.click(QStringLiteral("copy-query-curl"));
    EXPECT_EQ(screen.clipboard(),
              QStringLiteral("curl -s -X POST http://127.0.0.1:7370/api/query -H 'Content-Type: application/json' "
                             "-d '{\"query\":\"architecture\",\"maxTokens\":1200}'"));
    EXPECT_EQ(model->statusMessage().value_or(QString()), QStringLiteral("Copied cURL command"));

    QStringList routes;
    for (VozudodTag* tag : screen.child<QWidget>("bridge-card")->findChildren<VozudodTag*>())
        if (tag->objectName() != QLatin1String("bridge-status")) routes << tag->text();
    EXPECT_EQ(routes, (QStringList{"GET /api/health", "GET /api/graph", "POST /api/query", "POST /api/remember",
                                   "GET /api/stats"}));
}

TEST(ConnectView, StatusTagFollowsTheServer) {
    struct Case {
        bool serverFails;
        const char* text;
        VozudodTag::Tone tone;
    };
    for (const Case& c :
         {Case{false, "LISTENING :7370", VozudodTag::Tone::accent}, Case{true, "STOPPED", VozudodTag::Tone::muted}}) {
        ModelRig rig;
        if (c.serverFails) rig.serverFailure = "port in use";
        auto model = rig.make();
        Screen screen(*model);
        auto* tag = screen.child<VozudodTag>("bridge-status");
        EXPECT_EQ(tag->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(tag->tone(), c.tone);
        model->stopServer();
        EXPECT_EQ(tag->text(), QStringLiteral("STOPPED"));
    }
}

TEST(ConnectView, InstallWithoutZavriMcpShowsTheRefusalAsTheModelsErrorAndThePathItWouldWrite) {
    ModelRig rig;
    rig.mcpBinary = {QStringLiteral("/usr/local/bin/zavri-mcp"), false};
    auto model = rig.make();
    Screen screen(*model);
    EXPECT_EQ(screen.child<ElidedLabel>("mcp-path")->text(), QStringLiteral("STDIO: /usr/local/bin/zavri-mcp"));
    screen.click(QStringLiteral("client-segment-codex"));
    screen.click(QStringLiteral("install-config"));
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(*model->errorMessage(), QStringLiteral("Failed to install Codex config: zavri-mcp was not found "
                                                     "(expected at /usr/local/bin/zavri-mcp)"));
    EXPECT_FALSE(model->statusMessage());
    EXPECT_EQ(screen.view->selectedClient(), AgentClient::codex); // the screen stays as it was
}

TEST(ConnectView, PathLineIsUnescapedAndLosesItsMiddleWhileTheSnippetEscapesIt) {
    ModelRig rig;
    const QString path = QStringLiteral("/home/a \"quoted\" \\ folder/") + QString(120, QLatin1Char('x')) +
                         QStringLiteral("/bin/zavri-mcp");
    rig.mcpBinary = {path, true};
    auto model = rig.make();
    Screen screen(*model);
    auto* line = screen.child<ElidedLabel>("mcp-path");
    EXPECT_EQ(line->text(), QStringLiteral("STDIO: ") + path);
    const QStringList shown = line->visibleLines(300);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("STDIO: /home"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("zavri-mcp"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QChar(0x2026)));
    EXPECT_TRUE(
        screen.child<QLabel>("snippet")->text().contains(QStringLiteral("/home/a \\\"quoted\\\" \\\\ folder/")));
}
