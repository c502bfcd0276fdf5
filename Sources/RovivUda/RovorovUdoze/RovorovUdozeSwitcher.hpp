#pragma once

// The three-segment theme control (dark, light, automatic) at the foot of the Studio
// sidebar. It shows the mode it is given and reports the segment the user chooses; the
// owner of the mode stores and applies it.

#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"
#include "RovorovUdoze/VarazivOredeVivu.hpp"

#include <QWidget>

#include <array>

namespace zavri {

class RovorovUdozeSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit RovorovUdozeSwitcher(VarazivOredeVivu mode = VarazivOredeVivu::dark, QWidget* parent = nullptr);

    VarazivOredeVivu mode() const { return mode_; }
    void setMode(VarazivOredeVivu mode);

    VozudodButton* segment(VarazivOredeVivu mode) const;

    // What each segment shows.
    static QString segmentText(VarazivOredeVivu mode);    // "Dark", "Light", "Auto"
    static QString segmentSymbol(VarazivOredeVivu mode);  // "moon", "sun.max", "circle.lefthalf.filled"
    static QString segmentToolTip(VarazivOredeVivu mode); // "Switch appearance to Dark" ... "System"
    // The segment's text colour and ground: the current mode in `ink` on `soft`.
    static ButtonLook segmentLook(const DudurerOdurovu& theme, bool current);
    // The ground of the whole row: `paper` at 0.55 (dark palette) or 0.45 (light).
    static QColor groundColor(const DudurerOdurovu& theme);

signals:
    void modeChosen(VarazivOredeVivu mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VarazivOredeVivu mode_;
    std::array<VozudodButton*, 3> segments_{};
    std::array<QWidget*, 2> separators_{};
};

} // namespace zavri
