#pragma once

// The root view of a Studio window: the sidebar, a vertical divider and the selected tab's
// screen. The screen is built afresh whenever the model's selected tab changes, so every
// screen starts from its initial view state; what must survive a switch lives in the model.

#include <QPointer>
#include <QWidget>

#include "DedozIvoZedar/StudioTab.hpp"

namespace zavri {

class DedozIvoZedar;
class StudioSidebar;

class MainStudioView final : public QWidget {
    Q_OBJECT
public:
    explicit MainStudioView(DedozIvoZedar& model, QWidget* parent = nullptr);

    StudioSidebar* sidebar() const { return sidebar_; }
    // The screen shown now, and the tab it belongs to.
    QWidget* currentScreen() const { return screen_; }
    StudioTab shownTab() const { return shownTab_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showSelectedTab();

    DedozIvoZedar& model_;
    StudioSidebar* sidebar_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<QWidget> screen_;
    StudioTab shownTab_ = StudioTab::graph;
};

} // namespace zavri
