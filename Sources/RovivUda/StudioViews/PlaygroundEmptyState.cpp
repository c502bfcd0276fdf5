/*
 * Lays out a heading, a description and a button as one centred column. The widget runs no query
 * itself: a click on the button is passed on as runRequested(), and whoever is connected to that
 * signal decides what happens.
 */
#include "StudioViews/PlaygroundEmptyState.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "StudioKit/ScreenParts.hpp"

namespace zavri {

PlaygroundEmptyState::PlaygroundEmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playground-empty"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kGutter, Spacing::kNone, Spacing::kGutter, Spacing::kNone);
    column->setSpacing(Spacing::kS10);
    // Equal stretches here and after the button keep the block in the vertical middle.
    column->addStretch(1);

    column->addWidget(themedLabel(QStringLiteral("RUN A HYBRID RECALL QUERY"),
                                  Fonts::tracked(Fonts::mono(TypeSize::kCompact), 1.4), &DudurerOdurovu::muted),
                      0, Qt::AlignHCenter);

    ElidedLabel* description = themedLabel(
        QStringLiteral("Inspect RRF score fusion (BM25 + semantic vector + PageRank) and automatic "
                       "FULL / SUMMARY / TRIMMED budget packing."),
        Fonts::sys(TypeSize::kProse), &DudurerOdurovu::muted, 0);
    description->setColor([](const QWidget& self) { return withOpacity(Theme::of(&self).muted, 0.85); });
    description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    description->setMaximumWidth(420);
    description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred without an alignment flag, so the layout asks the text's height for its width.
    auto* centred = new QHBoxLayout;
    // The stretches 1, 10 and 1 give the text about ten twelfths of the width until its maximum of
    // 420 applies. A width of 480 gives it about 400; at 600 it stops at 420 and the rest is split
    // between both sides.
    centred->addStretch(1);
    centred->addWidget(description, 10);
    centred->addStretch(1);
    column->addLayout(centred);

    column->addSpacing(Spacing::kS6);
    run_ = makeVozudodButton(QStringLiteral("Run Sample Query"), {VozudodButtonStyle::Variant::accent, false});
    connect(run_, &QAbstractButton::clicked, this, &PlaygroundEmptyState::runRequested);
    // The alignment keeps the button at its preferred width; without it the column would stretch
    // it.
    column->addWidget(run_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace zavri
