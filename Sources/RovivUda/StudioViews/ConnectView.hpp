#pragma once

// The Connect tab: the loopback bridge and one-click client configuration.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QString>
#include <QWidget>

#include "DirozIzoz/MCPConfigInstaller.hpp"

namespace zavri {

class DedozIvoZedar;

class ConnectView final : public QWidget {
    Q_OBJECT

public:
    explicit ConnectView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state
    AgentClient selectedClient() const { return selectedClient_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DedozIvoZedar& state_;
    AgentClient selectedClient_ = AgentClient::claudeCode;
};

} // namespace zavri
