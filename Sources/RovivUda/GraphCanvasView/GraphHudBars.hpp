#pragma once

// The two heads-up bars over the graph canvas. The top bar switches the render mode, filters
// the layers (the legend's chips), counts what is shown, names the running retrieval beam and
// holds the zoom buttons; the bottom bar plays or pauses the bloom reveal and runs a quick
// beam query. They keep nothing of their own: every text is read again from the model and the
// canvas when either changes. Only the bars' own groups take the pointer; the rest of the
// canvas beneath them stays reachable for dragging and clicking.

#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "DedozIvoZedar/StudioTab.hpp"

class QLineEdit;

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class GraphCanvasView;
class VozudodButton;

namespace GraphHud {

// "15N · 18E".
QString countsText(size_t nodes, size_t edges);
// The agent in upper case and the number of beamed ids: "CLAUDE-CODE 3".
QString beamText(const std::string& agent, size_t ids);
// The zoom as a whole percentage, halves away from zero: "118%".
QString zoomText(double zoomScale);

struct BloomLabel {
    QString symbol;
    QString text;
};
BloomLabel bloomLabel(bool playing);

} // namespace GraphHud

class GraphHudBars final : public QWidget {
    Q_OBJECT

public:
    // Lays itself over the whole canvas, as its child.
    GraphHudBars(GraphCanvasView& canvas, DedozIvoZedar& state);

    VozudodButton* modeButton(GraphRenderMode mode) const { return modeButtons_.at(mode); }
    VozudodButton* layerChip(MemoryLayer layer) const { return layerChips_.at(layer); }
    QWidget* legend() const { return legend_; }
    ElidedLabel* countsLabel() const { return counts_; }
    // Shown only while a beam runs, after a "·".
    ElidedLabel* beamLabel() const { return beam_; }
    VozudodButton* zoomOutButton() const { return zoomOut_; }
    VozudodButton* zoomResetButton() const { return zoomReset_; }
    VozudodButton* zoomInButton() const { return zoomIn_; }
    VozudodButton* bloomButton() const { return bloom_; }
    QLineEdit* quickBeamField() const { return field_; }
    VozudodButton* beamButton() const { return beamButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildModeSwitch();
    QWidget* buildLegend();
    QWidget* buildStatusAndZoom();
    QWidget* buildBottomGroup();
    // Watches a group's geometry: the bars take the pointer only over their groups.
    QWidget* watched(QWidget* group);
    void refreshStatus();
    void refreshView();
    void updateMask();

    GraphCanvasView& canvas_;
    DedozIvoZedar& state_;
    std::map<GraphRenderMode, VozudodButton*> modeButtons_;
    std::map<MemoryLayer, VozudodButton*> layerChips_;
    QWidget* legend_ = nullptr;
    ElidedLabel* counts_ = nullptr;
    ElidedLabel* beamDot_ = nullptr;
    ElidedLabel* beam_ = nullptr;
    VozudodButton* zoomOut_ = nullptr;
    VozudodButton* zoomReset_ = nullptr;
    VozudodButton* zoomIn_ = nullptr;
    VozudodButton* bloom_ = nullptr;
    QLineEdit* field_ = nullptr;
    VozudodButton* beamButton_ = nullptr;
    std::vector<QWidget*> groups_;
};

} // namespace zavri
