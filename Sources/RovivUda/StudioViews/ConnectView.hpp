#pragma once

// The Connect tab: the loopback bridge and one-click client configuration.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QString>
#include <QWidget>

#include <map>

#include "DirozIzoz/MCPConfigInstaller.hpp"

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class VozudodButton;
class VozudodTag;

class ConnectView final : public QWidget {
    Q_OBJECT

public:
    explicit ConnectView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state
    AgentClient selectedClient() const { return selectedClient_; }
    // What the client strip does: shows that client's description, snippet and install button.
    void selectClient(AgentClient client);

private slots:
    // Everything drawn from the model, read again at every change the model announces (the
    // executable's path too, so one placed beside the application is picked up).
    void refresh();

protected:
    // Follows the snippet box's width (see fitSnippetBox).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitSnippetBox();
    QWidget* buildBridgeCard();
    QWidget* buildInstallerCard();
    QWidget* buildClientStrip();
    QString currentSnippet() const;

    DedozIvoZedar& state_;
    AgentClient selectedClient_ = AgentClient::claudeCode;

    VozudodTag* statusTag_ = nullptr;
    QLabel* baseURL_ = nullptr;
    ElidedLabel* pathLine_ = nullptr;
    std::map<AgentClient, QAbstractButton*> segments_;
    ElidedLabel* description_ = nullptr;
    VozudodButton* installButton_ = nullptr;
    QLabel* snippet_ = nullptr;
    QScrollArea* snippetScroll_ = nullptr;
};

} // namespace zavri
