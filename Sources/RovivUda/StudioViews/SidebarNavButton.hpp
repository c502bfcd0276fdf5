#pragma once

// One tab row of the Studio sidebar: selection bar, two-digit number, upper-case title
// and, for Repos and Telemetry, a count badge. The whole row is clickable.

#include <QAbstractButton>

#include <optional>

#include "DedozIvoZedar/StudioTab.hpp"

namespace zavri {

class SidebarNavButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SidebarNavButton(StudioTab tab, QWidget* parent = nullptr);

    StudioTab tab() const { return tab_; }
    bool isSelectedTab() const { return selected_; }
    void setSelectedTab(bool selected);
    const std::optional<QString>& badge() const { return badge_; }
    void setBadge(std::optional<QString> badge);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioTab tab_;
    bool selected_ = false;
    std::optional<QString> badge_;
};

} // namespace zavri
