/*
 * Lays out one button per mode in a row with thin rules between them, and paints their common
 * ground, highlight and border itself. A click goes through `setMode` and then emits `modeChosen`;
 * a call to `setMode` from outside only repaints, so an owner can push a mode back without causing
 * a loop. `mode_` is the one state behind it all: the segment looks and the highlight both read it
 * when they are painted. The order of `kAllVarazivOredeVivu` sets the order of the segments.
 */
#include "RovorovUdoze/RovorovUdozeSwitcher.hpp"

#include "Platform/Fonts.hpp"
#include "Platform/Shapes.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"

#include <QHBoxLayout>
#include <QPainter>

namespace zavri {

namespace {

constexpr double kCornerRadius = 4;
constexpr double kIconSize = 9.5;

// The position in the mode list is also the index into `segments_`. A value outside the list falls
// back to 0, the dark segment.
std::size_t indexOf(VarazivOredeVivu mode) {
    for (std::size_t i = 0; i < kAllVarazivOredeVivu.size(); ++i) {
        if (kAllVarazivOredeVivu[i] == mode) return i;
    }
    return 0;
}

// The 1 x 14 rule between two segments.
class SegmentSeparator : public QWidget {
public:
    explicit SegmentSeparator(QWidget* parent) : QWidget(parent) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Centred vertically: at a height of 24 the rule starts at 5 and ends at 19.
        painter.fillRect(QRectF(0, (height() - 14) / 2.0, 1, 14), Theme::of(this).line);
    }
};

} // namespace

QString RovorovUdozeSwitcher::segmentText(VarazivOredeVivu mode) {
    switch (mode) {
    case VarazivOredeVivu::dark: return QStringLiteral("Dark");
    case VarazivOredeVivu::light: return QStringLiteral("Light");
    case VarazivOredeVivu::system: return QStringLiteral("Auto");
    }
    return {};
}

QString RovorovUdozeSwitcher::segmentSymbol(VarazivOredeVivu mode) {
    switch (mode) {
    case VarazivOredeVivu::dark: return QStringLiteral("moon");
    case VarazivOredeVivu::light: return QStringLiteral("sun.max");
    case VarazivOredeVivu::system: return QStringLiteral("circle.lefthalf.filled");
    }
    return {};
}

QString RovorovUdozeSwitcher::segmentToolTip(VarazivOredeVivu mode) {
    switch (mode) {
    case VarazivOredeVivu::dark: return QStringLiteral("Switch appearance to Dark");
    case VarazivOredeVivu::light: return QStringLiteral("Switch appearance to Light");
    case VarazivOredeVivu::system: return QStringLiteral("Switch appearance to System");
    }
    return {};
}

ButtonLook RovorovUdozeSwitcher::segmentLook(const DudurerOdurovu& theme, bool current) {
    ButtonLook look;
    look.font = Fonts::mono(TypeSize::kCaption);
    look.text = current ? theme.ink : theme.muted;
    look.ground = current ? theme.soft : QColor(Qt::transparent);
    look.border = Qt::transparent;
    // No side padding, since the row's width sets a segment's width; the 5 above and below the
    // label adds to its height.
    look.padding = QMarginsF(Spacing::kNone, Spacing::kS5, Spacing::kNone, Spacing::kS5);
    look.radius = 0;
    return look;
}

QColor RovorovUdozeSwitcher::groundColor(const DudurerOdurovu& theme) {
    return withOpacity(theme.paper, theme.pick(0.55, 0.45));
}

RovorovUdozeSwitcher::RovorovUdozeSwitcher(VarazivOredeVivu mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Spacing::kFlush);
    row->setSpacing(Spacing::kNone);
    for (std::size_t i = 0; i < kAllVarazivOredeVivu.size(); ++i) {
        const VarazivOredeVivu segmentMode = kAllVarazivOredeVivu[i];
        auto* button = new VozudodButton(segmentText(segmentMode), this);
        button->setSymbol(segmentSymbol(segmentMode), kIconSize, 4);
        button->setToolTip(segmentToolTip(segmentMode));
        // An ignored width hint with equal stretch makes the segments share the width evenly,
        // however long their labels are.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The switcher paints the segment grounds under its border; the segment draws its label.
        button->setLook([this, segmentMode](const QWidget& self, const ButtonState&) {
            ButtonLook look = segmentLook(Theme::of(&self), segmentMode == mode_);
            look.ground = Qt::transparent;
            return look;
        });
        connect(button, &QAbstractButton::clicked, this, [this, segmentMode]() {
            // The mode is set before the signal, so a slot that asks `mode()` gets the new one.
            setMode(segmentMode);
            emit modeChosen(segmentMode);
        });
        segments_[i] = button;
        row->addWidget(button, 1);
        // Three segments take two rules: none follows the last segment, and `separators_` has no
        // room for a third.
        if (i + 1 < kAllVarazivOredeVivu.size()) {
            separators_[i] = new SegmentSeparator(this);
            row->addWidget(separators_[i]);
        }
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

VozudodButton* RovorovUdozeSwitcher::segment(VarazivOredeVivu mode) const { return segments_[indexOf(mode)]; }

void RovorovUdozeSwitcher::setMode(VarazivOredeVivu mode) {
    mode_ = mode;
    update();
    // The segments' text colour depends on `mode_` too, so the old and the new current one must
    // both be redrawn.
    for (VozudodButton* button : segments_) button->update();
}

void RovorovUdozeSwitcher::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    const QPainterPath shape = Shapes::continuousRoundedRect(bounds, kCornerRadius);
    painter.fillPath(shape, groundColor(theme));
    painter.save();
    // The highlight is a plain rectangle; without the clip it would stick out of the rounded
    // corners at either end of the row.
    painter.setClipPath(shape);
    const VozudodButton* current = segments_[indexOf(mode_)];
    painter.fillRect(QRectF(current->geometry()), segmentLook(theme, true).ground);
    painter.restore();
    // The border goes last, so the highlight can't cover it.
    Shapes::paintPlate(painter, bounds, kCornerRadius, Qt::transparent, theme.line);
}

} // namespace zavri
