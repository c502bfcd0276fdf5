#pragma once

// The Studio window's sidebar: the product mark with the HTTP server's state, one button
// per tab, the application's error and status messages, five statistics and the theme
// switcher. Everything it shows comes from the model and follows its change signals.

#include <QWidget>

#include <array>
#include <vector>

#include "DedozIvoZedar/StudioTab.hpp"

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class RovorovUdozeSwitcher;
class SidebarNavButton;
class VozudodButton;

// The server dot and ":port", with a tooltip saying whether the daemon listens.
class ServerIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit ServerIndicator(QWidget* parent = nullptr);
    void setState(bool running, uint16_t port);
    bool running() const { return running_; }
    QString portText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool running_ = false;
    uint16_t port_ = 0;
};

class StudioSidebar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 216;

    explicit StudioSidebar(DedozIvoZedar& model, QWidget* parent = nullptr);

    SidebarNavButton* navButton(StudioTab tab) const;
    ServerIndicator* serverIndicator() const { return indicator_; }
    RovorovUdozeSwitcher* switcher() const { return switcher_; }
    // The message area: the notice box (an error) or else the status line, or neither.
    bool showsNotice() const;
    bool showsStatus() const;
    QString shownMessage() const;
    VozudodButton* dismissButton() const { return dismiss_; }
    ElidedLabel* noticeLabel() const { return noticeText_; }
    ElidedLabel* statusLabel() const { return statusText_; }
    // The five statistics as shown: label and value.
    std::vector<std::pair<QString, QString>> shownStats() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTabs();
    void refreshServer();
    void refreshMessages();
    void refreshStats();

    DedozIvoZedar& model_;
    ServerIndicator* indicator_ = nullptr;
    std::array<SidebarNavButton*, 6> navButtons_{};
    QWidget* messageArea_ = nullptr;
    QWidget* noticeBox_ = nullptr;
    ElidedLabel* noticeText_ = nullptr;
    VozudodButton* dismiss_ = nullptr;
    QWidget* statusBox_ = nullptr;
    ElidedLabel* statusText_ = nullptr;
    std::vector<std::pair<ElidedLabel*, ElidedLabel*>> statRows_;
    RovorovUdozeSwitcher* switcher_ = nullptr;
};

} // namespace zavri
