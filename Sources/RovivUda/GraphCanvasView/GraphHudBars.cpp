/*
 * Builds two rows of bordered control groups laid over the graph canvas and keeps their labels in
 * step with it. Clicks and edits go out to the model or the canvas; the answer comes back through
 * their change signals, which either rewrite labels (refreshStatus, refreshView) or just repaint
 * buttons. Button colours are worked out in look callbacks that read the theme and current state
 * when called, so no colour is cached there. Each group is registered through watched(), whose
 * event filter rebuilds the widget mask from the groups' geometry. The build functions must run
 * before the first refresh, because they create the labels and buttons the refreshes write to.
 */
#include "GraphCanvasView/GraphHudBars.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "GraphCanvasView/GraphCanvasView.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/Shapes.hpp"
#include "Platform/SymbolPainter.hpp"
#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

namespace GraphHud {

QString countsText(size_t nodes, size_t edges) { return QString::asprintf("%zuN \u00B7 %zuE", nodes, edges); }

// The upper-casing is done on the QString, so it covers letters beyond ASCII; the space before the
// number belongs to the format string.
QString beamText(const std::string& agent, size_t ids) {
    return QString::fromStdString(agent).toUpper() + QString::asprintf(" %zu", ids);
}

QString zoomText(double zoomScale) { return QString::asprintf("%.0f%%", std::round(zoomScale * 100)); }

// The two texts must stay different: refreshView compares only the text to decide whether the
// symbol has to be swapped as well.
BloomLabel bloomLabel(bool playing) {
    if (playing) return {QStringLiteral("pause.fill"), QStringLiteral("BLOOM")};
    return {QStringLiteral("play.fill"), QStringLiteral("REPLAY")};
}

} // namespace GraphHud

namespace {

using Token = QColor DudurerOdurovu::*;

// A group of the bars: clipped to a rounded rectangle of radius 4 with a 1-point border in
// `line`, on an optional ground; its controls sit inside the border.
class HudGroup final : public QWidget {
public:
    // The hairline margins keep the controls off the painted border. The fixed size policy holds
    // the group at its size hint, so it covers no more of the canvas than its controls need.
    HudGroup(std::optional<std::pair<Token, double>> ground) : ground_(ground) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(Spacing::kHairline, Spacing::kHairline, Spacing::kHairline, Spacing::kHairline);
        layout->setSpacing(Spacing::kNone);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The cast holds because the constructor installs a QHBoxLayout; giving the group another kind
    // of layout would break it.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }

protected:
    // The theme is looked up on each paint, so a theme change needs a repaint and nothing else. A
    // group without a ground gets a transparent plate and shows just its border.
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ground = ground_ ? withOpacity(theme.*(ground_->first), ground_->second) : QColor(Qt::transparent);
        Shapes::paintPlate(painter, QRectF(rect()), 4, ground, theme.line);
    }
    // A press on a group's labels or gaps stays with the bar: it neither drags the canvas
    // beneath nor picks a node there.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    // The colour is kept as a pointer to a theme member with an opacity, not as a finished QColor,
    // so it can be applied to whichever theme is current.
    std::optional<std::pair<Token, double>> ground_;
};

// A named symbol of a fixed size in a palette colour.
class HudSymbol final : public QWidget {
public:
    HudSymbol(QString name, double size, Token token) : name_(std::move(name)), size_(size), token_(token) {
        // A fractional size is rounded up, so a 9.5-point symbol would get a 10-pixel widget and
        // not lose its edge.
        setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SymbolPainter::paint(painter, name_, QRectF(0, 0, size_, size_), Theme::of(this).*token_);
    }

private:
    QString name_;
    double size_;
    Token token_;
};

// The quick beam field: a frameless line in monospaced 11, coloured from the palette and
// recoloured when the theme changes.
class HudQueryField final : public QLineEdit {
public:
    HudQueryField() {
        setFrame(false);
        setFont(Fonts::mono(TypeSize::kBody));
        // On macOS Qt would otherwise draw the native focus ring around the frameless line.
        setAttribute(Qt::WA_MacShowFocusRect, false);
        applyTheme();
    }

protected:
    bool event(QEvent* event) override {
        // The field is built without a parent, so its colours are read again when it is given one.
        // The event still goes on to QLineEdit in either case.
        if (event->type() == ThemeRoot::themeChangedEvent() || event->type() == QEvent::ParentChange) applyTheme();
        return QLineEdit::event(event);
    }

private:
    void applyTheme() {
        const DudurerOdurovu theme = Theme::of(this);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Text, theme.ink);
        palette.setColor(QPalette::PlaceholderText, theme.muted);
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Highlight, theme.accent);
        palette.setColor(QPalette::HighlightedText, theme.paper);
        // Setting a palette makes Qt send a palette change event, so an unchanged one is not set
        // again.
        if (palette != this->palette()) setPalette(palette);
    }
};

// The bars' buttons: monospaced text on a square ground, spaced by `padding`.
ButtonLook hudLook(double fontSize, double trackingPoints, QColor text, QColor ground, QMarginsF padding) {
    // Tracking is applied only above zero; callers pass 0 to leave the font as it is. Look
    // callbacks call this afresh, so it must stay free of side effects.
    ButtonLook look;
    look.font = Fonts::mono(fontSize);
    if (trackingPoints > 0) look.font = Fonts::tracked(look.font, trackingPoints);
    look.text = text;
    look.ground = ground;
    look.padding = padding;
    look.radius = 0;
    return look;
}

VozudodDivider* divider(int height) {
    auto* line = new VozudodDivider(true);
    line->setFixedHeight(height);
    return line;
}

// The label starts empty and gets its text later. Its fixed policy keeps the row from stretching
// or squeezing it away from its size hint.
ElidedLabel* monoLabel(Token token) {
    ElidedLabel* label = themedLabel({}, Fonts::mono(TypeSize::kCaption), token);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace

// Keeps references to both arguments, so the state must outlive the bars; the canvas does so as
// their parent. Builders come first, then the connections, then one refresh of each kind, since
// those write through pointers the builders set.
GraphHudBars::GraphHudBars(GraphCanvasView& canvas, DedozIvoZedar& state)
    : QWidget(&canvas), canvas_(canvas), state_(state) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(Spacing::kS14, Spacing::kS12, Spacing::kS14, Spacing::kS14);
    stack->setSpacing(Spacing::kNone);

    auto* top = new QHBoxLayout;
    top->setSpacing(Spacing::kS8);
    // Each group must pass through watched(): a group left out would fall outside the mask and be
    // neither drawn nor clickable.
    top->addWidget(watched(buildModeSwitch()), 0, Qt::AlignVCenter);
    top->addWidget(watched(buildLegend()), 0, Qt::AlignVCenter);
    // The expanding spacer pushes the status group to the right edge while asking for a gap of at
    // least kS12 after the legend.
    top->addSpacerItem(new QSpacerItem(Spacing::kS12, Spacing::kNone, QSizePolicy::Expanding, QSizePolicy::Minimum));
    top->addWidget(watched(buildStatusAndZoom()), 0, Qt::AlignVCenter);
    stack->addLayout(top);
    stack->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(Spacing::kFlush);
    // Equal stretches on both sides keep the bottom group centred.
    bottom->addStretch(1);
    bottom->addWidget(watched(buildBottomGroup()), 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    stack->addLayout(bottom);

    for (auto signal : {&DedozIvoZedar::activeBeamNodeIdsChanged, &DedozIvoZedar::activeBeamAgentChanged})
        connect(&state_, signal, this, &GraphHudBars::refreshStatus);
    connect(&canvas_, &GraphCanvasView::graphChanged, this, &GraphHudBars::refreshStatus);
    connect(&canvas_, &GraphCanvasView::viewChanged, this, &GraphHudBars::refreshView);
    // A repaint is enough here, because each button's look compares its own mode with the model
    // when it is asked.
    connect(&state_, &DedozIvoZedar::graphModeChanged, this, [this] {
        for (const auto& [mode, button] : modeButtons_) button->update();
    });
    connect(&state_, &DedozIvoZedar::enabledLayersChanged, this, [this] {
        for (const auto& [layer, chip] : layerChips_) chip->update();
    });
    // Signals report later changes only, so the starting texts are filled in by hand.
    refreshStatus();
    refreshView();
    setGeometry(canvas.rect());
}

// Returns the group it was given, so the call can be nested inside addWidget. The filter is
// installed before the group is laid out, which lets its first move and resize reach the mask.
QWidget* GraphHudBars::watched(QWidget* group) {
    groups_.push_back(group);
    group->installEventFilter(this);
    return group;
}

QWidget* GraphHudBars::buildModeSwitch() {
    auto* group = new HudGroup(std::nullopt);
    for (GraphRenderMode mode : kAllGraphRenderModes) {
        auto* button = new VozudodButton(fromUtf8View(title(mode)));
        // The callback outlives the loop, so it captures the mode by value. The selected mode is
        // drawn in paper on accent, the others in muted on a nearly opaque panel.
        button->setLook([this, mode](const QWidget& self, const ButtonState&) {
            const DudurerOdurovu theme = Theme::of(&self);
            const bool selected = state_.graphMode() == mode;
            return hudLook(TypeSize::kCaption, 1, selected ? theme.paper : theme.muted,
                           selected ? theme.accent : withOpacity(theme.panel, 0.92),
                           QMarginsF(Spacing::kS10, Spacing::kS5, Spacing::kS10, Spacing::kS5));
        });
        // The click changes the model and nothing in the button; the new colours arrive through
        // graphModeChanged.
        connect(button, &QAbstractButton::clicked, this, [this, mode] { state_.setGraphMode(mode); });
        group->row()->addWidget(button);
        // modeButton() looks up with at(), which throws for a mode that was not added here.
        modeButtons_[mode] = button;
    }
    return group;
}

QWidget* GraphHudBars::buildLegend() {
    auto* group = new HudGroup(std::nullopt);
    for (MemoryLayer layer : kAllMemoryLayers) {
        auto* chip = new VozudodButton(fromUtf8View(rawValue(layer)));
        chip->setToolTip(fromUtf8View(title(layer)));
        chip->setLook([this, layer](const QWidget& self, const ButtonState&) {
            const DudurerOdurovu theme = Theme::of(&self);
            // A disabled layer stays in place as a faded chip, so it can be clicked on again.
            if (!state_.enabledLayers().count(layer))
                return hudLook(TypeSize::kCaption, 0, withOpacity(theme.muted, 0.45), withOpacity(theme.panel, 0.85),
                               QMarginsF(Spacing::kS7, Spacing::kS5, Spacing::kS7, Spacing::kS5));
            // Among the enabled chips, l0 and l4 stand out in accent and the rest use ink.
            const bool anchor = layer == MemoryLayer::l0 || layer == MemoryLayer::l4;
            return hudLook(TypeSize::kCaption, 0, anchor ? theme.accent : theme.ink, theme.soft,
                           QMarginsF(Spacing::kS7, Spacing::kS5, Spacing::kS7, Spacing::kS5));
        });
        // The model keeps the last enabled layer on, so that chip simply stays on.
        connect(chip, &QAbstractButton::clicked, this, [this, layer] { state_.toggleLayer(layer); });
        group->row()->addWidget(chip);
        layerChips_[layer] = chip;
        // Dividers go between chips and not after the last one, so n chips get n - 1 dividers.
        if (layer != kAllMemoryLayers.back()) group->row()->addWidget(divider(14), 0, Qt::AlignVCenter);
    }
    legend_ = group;
    return group;
}

QWidget* GraphHudBars::buildStatusAndZoom() {
    auto* group = new HudGroup(std::pair<Token, double>(&DudurerOdurovu::panel, 0.94));

    auto* status = new QWidget;
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(Spacing::kS10, Spacing::kS5, Spacing::kS10, Spacing::kS5);
    statusRow->setSpacing(Spacing::kS8);
    counts_ = monoLabel(&DudurerOdurovu::muted);
    // The dot is a label of its own, so it can be hidden together with the beam text; Qt layouts
    // give hidden widgets no room, and the group then shrinks to the counts.
    beamDot_ = monoLabel(&DudurerOdurovu::line);
    beamDot_->setText(QStringLiteral("\u00B7"));
    beam_ = monoLabel(&DudurerOdurovu::accent);
    statusRow->addWidget(counts_);
    statusRow->addWidget(beamDot_);
    statusRow->addWidget(beam_);
    group->row()->addWidget(status, 0, Qt::AlignVCenter);

    // Each call puts a divider before its button, so the first one also separates the status text
    // from the zoom controls.
    const auto zoomButton = [this, group](const QString& text, const QString& help, double fontSize, Token token) {
        group->row()->addWidget(divider(16), 0, Qt::AlignVCenter);
        auto* button = new VozudodButton(text);
        button->setToolTip(help);
        // Size and token are captured by value, because the look is used long after this function
        // has returned.
        button->setLook([fontSize, token](const QWidget& self, const ButtonState&) {
            return hudLook(fontSize, 0, Theme::of(&self).*token, Qt::transparent,
                           QMarginsF(Spacing::kS8, Spacing::kS5, Spacing::kS8, Spacing::kS5));
        });
        group->row()->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    zoomOut_ = zoomButton(QStringLiteral("\u2212"), QStringLiteral("Zoom Out"), TypeSize::kBody, &DudurerOdurovu::ink);
    // Starts without text; refreshView, called at the end of the constructor, writes the
    // percentage into it.
    zoomReset_ = zoomButton(QString(), QStringLiteral("Reset Zoom & Center"), TypeSize::kCaption,
                            &DudurerOdurovu::muted);
    zoomIn_ = zoomButton(QStringLiteral("+"), QStringLiteral("Zoom In"), TypeSize::kBody, &DudurerOdurovu::ink);
    // The zoom buttons act on the canvas directly, and the percentage follows when the canvas
    // emits viewChanged.
    connect(zoomOut_, &QAbstractButton::clicked, &canvas_, &GraphCanvasView::zoomOut);
    connect(zoomReset_, &QAbstractButton::clicked, &canvas_, &GraphCanvasView::resetZoomAndCenter);
    connect(zoomIn_, &QAbstractButton::clicked, &canvas_, &GraphCanvasView::zoomIn);
    return group;
}

QWidget* GraphHudBars::buildBottomGroup() {
    auto* group = new HudGroup(std::pair<Token, double>(&DudurerOdurovu::panel, 0.95));

    bloom_ = new VozudodButton;
    bloom_->setToolTip(QStringLiteral("Play or pause chronological Gource bloom"));
    // This decides just the colours. The words and the symbol are set by refreshView, so a change
    // of playback needs viewChanged to show in full.
    bloom_->setLook([this](const QWidget& self, const ButtonState&) {
        const DudurerOdurovu theme = Theme::of(&self);
        const bool playing = canvas_.isBloomPlaying();
        ButtonLook look = hudLook(TypeSize::kCaption, 0.8, playing ? theme.accent : theme.muted, Qt::transparent,
                                  QMarginsF(Spacing::kS11, Spacing::kS7, Spacing::kS11, Spacing::kS7));
        // When not playing, the symbol is drawn in ink against muted text, so it needs a colour
        // separate from the label's.
        look.symbol = playing ? theme.accent : theme.ink;
        return look;
    });
    connect(bloom_, &QAbstractButton::clicked, &canvas_, &GraphCanvasView::toggleBloomPlayback);
    group->row()->addWidget(bloom_, 0, Qt::AlignVCenter);
    group->row()->addWidget(divider(18), 0, Qt::AlignVCenter);

    auto* beam = new QWidget;
    auto* beamRow = new QHBoxLayout(beam);
    beamRow->setContentsMargins(Spacing::kS10, Spacing::kS4, Spacing::kS10, Spacing::kS4);
    beamRow->setSpacing(Spacing::kS8);
    beamRow->addWidget(new HudSymbol(QStringLiteral("magnifyingglass"), 10, &DudurerOdurovu::muted), 0,
                       Qt::AlignVCenter);
    field_ = new HudQueryField;
    field_->setPlaceholderText(QStringLiteral("Quick beam query\u2026"));
    // A fixed width keeps the centred group from shifting while text is typed.
    field_->setFixedWidth(220);
    // Each edit is passed on at once, so the canvas already has the current text when Return or
    // the Beam button runs the query.
    connect(field_, &QLineEdit::textChanged, &canvas_, &GraphCanvasView::setQuickBeamQuery);
    connect(field_, &QLineEdit::returnPressed, &canvas_, &GraphCanvasView::runQuickBeam);
    beamRow->addWidget(field_, 0, Qt::AlignVCenter);
    beamButton_ = makeVozudodButton(QStringLiteral("Beam"), {VozudodButtonStyle::Variant::accent, true});
    connect(beamButton_, &QAbstractButton::clicked, &canvas_, &GraphCanvasView::runQuickBeam);
    beamRow->addWidget(beamButton_, 0, Qt::AlignVCenter);
    group->row()->addWidget(beam, 0, Qt::AlignVCenter);
    return group;
}

void GraphHudBars::refreshStatus() {
    // The sizes of the lists the canvas keeps: no copy of the filtered graph for a count.
    counts_->setText(GraphHud::countsText(canvas_.shownNodes().size(), canvas_.shownEdges().size()));
    const auto& ids = state_.activeBeamNodeIds();
    beamDot_->setVisible(!ids.empty());
    beam_->setVisible(!ids.empty());
    // With no beamed ids the old text is left in the hidden label; it is rewritten before it can
    // matter again, in the same call that shows it.
    if (!ids.empty()) beam_->setText(GraphHud::beamText(state_.activeBeamAgent(), ids.size()));
}

// Runs on each viewChanged, so a label is touched only when its text differs; panning alone leaves
// both buttons as they are.
void GraphHudBars::refreshView() {
    const QString zoom = GraphHud::zoomText(canvas_.zoomScale());
    if (zoomReset_->text() != zoom) zoomReset_->setLabel(zoom);
    const GraphHud::BloomLabel label = GraphHud::bloomLabel(canvas_.isBloomPlaying());
    if (bloom_->text() != label.text) {
        bloom_->setSymbol(label.symbol, 9.5, 6);
        bloom_->setLabel(label.text);
    }
}

// Qt updates a widget's geometry and hidden flag before delivering these events, so the mask can
// be computed right away. The base class result is returned, so the group still gets the event.
bool GraphHudBars::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show ||
        event->type() == QEvent::Hide)
        updateMask();
    return QWidget::eventFilter(watched, event);
}

void GraphHudBars::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMask();
}

// The mask clips drawing as well as the pointer, so it has to follow each change of a group's
// place, size or visibility. Group geometry can be used as it is, because the layouts make the
// groups direct children of the bars.
void GraphHudBars::updateMask() {
    // Only the groups take the pointer; elsewhere it reaches the canvas beneath.
    QRegion region;
    for (QWidget* group : groups_)
        if (!group->isHidden()) region += group->geometry();
    // An empty mask would mean no mask at all (the whole canvas covered) before the first layout.
    setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

} // namespace zavri
