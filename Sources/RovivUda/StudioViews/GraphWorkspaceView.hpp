#pragma once

// The Graph tab: a graph column (top bar with the repository filter and Reload, then the
// canvas) beside a 312-point inspector rail, and the host of the supersede sheet. It owns
// no data: everything it shows comes from the model, and its actions are model calls.

#include <QWidget>

#include "StudioKit/SupersedeSheetHost.hpp"

namespace zavri {

class Clock;
class DedozIvoZedar;
class GraphCanvasView;
class NodeInspectorRail;
class VozudodButton;
class VozudodDropdown;

class GraphWorkspaceView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRailWidth = 312;

    explicit GraphWorkspaceView(DedozIvoZedar& state, QWidget* parent = nullptr);
    GraphWorkspaceView(DedozIvoZedar& state, const Clock& clock, QWidget* parent = nullptr);
    ~GraphWorkspaceView() override;

    GraphCanvasView* canvas() const { return canvas_; }
    VozudodDropdown* repoControl() const { return repoControl_; }
    VozudodButton* reloadButton() const { return reloadButton_; }
    QWidget* rail() const { return rail_; }
    NodeInspectorRail* inspector() const { return inspector_; }

    // The supersede form's target and its one sheet (view state: gone with the tab).
    SupersedeSheetHost& supersede() { return *supersede_; }

private:
    void build(const Clock& clock);
    QWidget* buildTopBar();
    void refreshRepoControl();

    DedozIvoZedar& state_;
    GraphCanvasView* canvas_ = nullptr;
    VozudodDropdown* repoControl_ = nullptr;
    VozudodButton* reloadButton_ = nullptr;
    QWidget* rail_ = nullptr;
    NodeInspectorRail* inspector_ = nullptr;
    SupersedeSheetHost* supersede_ = nullptr;
};

} // namespace zavri
