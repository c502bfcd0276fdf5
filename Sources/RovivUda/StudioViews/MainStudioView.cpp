/*
 * Sets the sidebar, a divider and a content pane side by side and keeps one tab screen in that
 * pane. The constructor builds the first screen itself and then connects to selectedTabChanged;
 * from there on showSelectedTab() swaps the screen when that signal arrives.
 */
#include "StudioViews/MainStudioView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioViews/StudioSidebar.hpp"
#include "StudioViews/TabScreens.hpp"

namespace zavri {

MainStudioView::MainStudioView(DedozIvoZedar& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Spacing::kFlush);
    row->setSpacing(Spacing::kNone);
    sidebar_ = new StudioSidebar(model_, this);
    row->addWidget(sidebar_);
    row->addWidget(new VozudodDivider(true, this));
    content_ = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(Spacing::kFlush);
    contentLayout->setSpacing(Spacing::kNone);
    row->addWidget(content_, 1);

    shownTab_ = model_.selectedTab();
    screen_ = buildTabScreen(shownTab_, model_, content_);
    contentLayout->addWidget(screen_);
    connect(&model_, &DedozIvoZedar::selectedTabChanged, this, &MainStudioView::showSelectedTab);
}

void MainStudioView::showSelectedTab() {
    const StudioTab tab = model_.selectedTab();
    // A signal that repeats the shown tab leaves the screen and its view state alone. If the
    // screen has been destroyed, screen_ is null and even the same tab is built again.
    if (screen_ && tab == shownTab_) return;
    // A button of the old screen may be what switched the tab: retire it, never delete it
    // under its own feet.
    if (screen_) {
        screen_->hide();
        content_->layout()->removeWidget(screen_);
        screen_->deleteLater();
    }
    shownTab_ = tab;
    screen_ = buildTabScreen(tab, model_, content_);
    content_->layout()->addWidget(screen_);
    // Shown at once; the layout alone would do it only at a later turn of the event loop.
    screen_->show();
}

void MainStudioView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).paper);
}

} // namespace zavri
