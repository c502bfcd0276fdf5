/*
 * Builds three rows of controls whose handlers write straight into the panel's view state, and
 * signals a run without carrying one out. The getters expose that state, so a handler that emits
 * runRequested() has to have the state up to date first. The state members have their defaults
 * before any control exists, and the builders seed the controls from them. The repository list
 * alone is refilled later, when the state reports a change.
 */
#include "StudioViews/PlaygroundQueryPanel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "RovorovUdoze/VozudodDropdownStyle.hpp"
#include "StudioKit/ThemedPalette.hpp"
#include "StudioViews/PlaygroundText.hpp"

namespace zavri {

PlaygroundQueryPanel::PlaygroundQueryPanel(DedozIvoZedar& state, QWidget* parent) : PanelArea(parent), state_(state) {
    setObjectName(QStringLiteral("playground-query-panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kGutter, Spacing::kS16, Spacing::kGutter, Spacing::kS16);
    column->setSpacing(Spacing::kS12);
    column->addWidget(buildQueryRow());
    column->addWidget(buildControlsRow());
    column->addWidget(buildPresetsRow());
}

const QStringList& PlaygroundQueryPanel::sampleQueries() {
    // Built on the first call and kept, so the returned reference stays valid. The order here is
    // the order of the preset buttons.
    static const QStringList kQueries{
        QStringLiteral("architecture layers L0 L4 decisions"),
        QStringLiteral("secret guard redaction credentials"),
        QStringLiteral("token budget compression RRF ranking"),
        QStringLiteral("MCP server config local HTTP API"),
    };
    return kQueries;
}

QWidget* PlaygroundQueryPanel::buildQueryRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kS10);

    field_ = new QLineEdit(queryText_);
    field_->setObjectName(QStringLiteral("playground-query-field"));
    field_->setFrame(false);
    field_->setFont(Fonts::mono(TypeSize::kControl));
    field_->setPlaceholderText(QStringLiteral("Ask Zavri about architecture, symbols, or accepted decisions\u2026"));
    // macOS would otherwise draw its own focus ring around the bare field, inside the box that
    // already frames it.
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    followThemePalette(*field_, [](QPalette& palette, const DudurerOdurovu& theme) {
        // The box around the field draws its ground; the field has none of its own.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, theme.ink);
        palette.setColor(QPalette::PlaceholderText, theme.muted);
    });
    // textChanged also fires for setText(), which textEdited does not. The presets depend on that
    // to get their text into queryText_.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { queryText_ = text; });
    // Return and the button emit the same signal, with whatever the field holds, empty text
    // included.
    connect(field_, &QLineEdit::returnPressed, this, &PlaygroundQueryPanel::runRequested);
    // The box keeps its unfocused border while the field is edited.
    layout->addWidget(new VozudodInputBox(false, 9, field_), 1);

    runButton_ = makeVozudodButton(QStringLiteral("Run Recall"), {VozudodButtonStyle::Variant::solidAccent, false});
    connect(runButton_, &QAbstractButton::clicked, this, &PlaygroundQueryPanel::runRequested);
    layout->addWidget(runButton_);
    return row;
}

QWidget* PlaygroundQueryPanel::buildControlsRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kS18);

    auto* budget = new QHBoxLayout;
    budget->setContentsMargins(Spacing::kFlush);
    budget->setSpacing(Spacing::kS10);
    budget->addWidget(themedLabel(QStringLiteral("BUDGET"), Fonts::tracked(Fonts::mono(TypeSize::kCaption), 0.8),
                                  &DudurerOdurovu::muted));
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName(QStringLiteral("playground-budget"));
    // The slider counts budget steps, not tokens; budgetForStep() and stepForBudget() convert
    // between the two.
    slider_->setRange(PlaygroundText::kFirstBudgetStep, PlaygroundText::kLastBudgetStep);
    slider_->setSingleStep(1);
    slider_->setPageStep(4);
    // Set before valueChanged is connected: the handler writes to budgetValue_, which is still
    // null here, and maxTokens_ keeps its starting 1200 until the user moves the slider.
    slider_->setValue(PlaygroundText::stepForBudget(maxTokens_));
    slider_->setFixedWidth(170);
    budget->addWidget(slider_);
    budgetValue_ = themedLabel(PlaygroundText::budgetText(maxTokens_), Fonts::mono(TypeSize::kCompact),
                               &DudurerOdurovu::accent);
    budgetValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the controls to the right from shifting as the number gains or loses a
    // digit.
    budgetValue_->setFixedWidth(62);
    budget->addWidget(budgetValue_);
    connect(slider_, &QSlider::valueChanged, this, [this](int step) {
        // The label is made from the converted budget, so it and maxTokens() cannot disagree after
        // a move.
        maxTokens_ = PlaygroundText::budgetForStep(step);
        budgetValue_->setText(PlaygroundText::budgetText(maxTokens_));
    });
    layout->addLayout(budget);

    superseded_ = new QCheckBox(QStringLiteral("Include Superseded"));
    superseded_->setFont(Fonts::mono(TypeSize::kFootnote));
    superseded_->setChecked(includeSuperseded_);
    followThemePalette(*superseded_, [](QPalette& palette, const DudurerOdurovu& theme) {
        palette.setColor(QPalette::WindowText, theme.muted);
    });
    connect(superseded_, &QCheckBox::toggled, this, [this](bool on) { includeSuperseded_ = on; });
    layout->addWidget(superseded_);

    // Starts with no options; refreshRepoDropdown() fills them in at the end of this method.
    repoDropdown_ = makeVozudodDropdown(QStringLiteral("REPO"), QVariant(), {}, true, false);
    repoDropdown_->setObjectName(QStringLiteral("playground-repo"));
    connect(repoDropdown_, &VozudodDropdown::selectionChosen, this, [this](const QVariant& value) {
        // An invalid QVariant stands for "All Repos" and becomes an empty filter; any other value
        // is a repository id. The filter is stored first, then the same value goes back to the
        // dropdown so that both agree.
        repoFilter_ = value.isValid() ? std::optional<std::string>(value.toString().toStdString()) : std::nullopt;
        repoDropdown_->setSelection(value);
    });
    layout->addWidget(repoDropdown_);
    layout->addStretch(1);

    connect(&state_, &DedozIvoZedar::reposChanged, this, &PlaygroundQueryPanel::refreshRepoDropdown);
    // The signal reports later changes only, so the repositories already known need this direct
    // call. It uses repoDropdown_, which must exist by now.
    refreshRepoDropdown();
    return row;
}

QWidget* PlaygroundQueryPanel::buildPresetsRow() {
    auto* strip = new QWidget;
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kS6);
    layout->addWidget(themedLabel(QStringLiteral("PRESETS"), Fonts::tracked(Fonts::mono(TypeSize::kTiny), 1),
                                  &DudurerOdurovu::glyph));
    for (const QString& preset : sampleQueries()) {
        VozudodButton* button = makeVozudodButton(preset, {VozudodButtonStyle::Variant::ghost, true});
        connect(button, &QAbstractButton::clicked, this, [this, preset] {
            // setText() updates queryText_ through textChanged before the run is asked for, so the
            // run sees the preset. If the field already holds this text no signal comes, but
            // queryText_ then matches anyway.
            field_->setText(preset);
            emit runRequested();
        });
        presets_.push_back(button);
        layout->addWidget(button);
    }
    layout->addStretch(1);

    auto* scroller = new QScrollArea;
    scroller->setObjectName(QStringLiteral("playground-presets"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the strip grow with the viewport, while its minimum width below stops it from
    // shrinking. With both bars hidden, the overflow scrolls without showing one.
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    // The strip keeps its full width and scrolls when the tab is narrower; the panel shows
    // through it.
    strip->setMinimumWidth(strip->sizeHint().width());
    scroller->setWidget(strip);
    // setWidget() turns this property on for the widget it takes, so switching it off only holds
    // after that call.
    strip->setAutoFillBackground(false);
    // A scroll area would otherwise claim more height than one line of buttons. No bar is shown,
    // so the strip's own height is enough.
    scroller->setFixedHeight(strip->sizeHint().height());
    return scroller;
}

void PlaygroundQueryPanel::refreshRepoDropdown() {
    // The first entry carries an invalid QVariant, the same value the selection handler reads as
    // no filter.
    QList<VozudodDropdown::Option> options{{QVariant(), QStringLiteral("All Repos")}};
    for (const WatchedRepository& repo : state_.repos())
        options.push_back({QString::fromStdString(repo.id), QString::fromStdString(repo.name)});
    repoDropdown_->setOptions(options);
    // The selection is put back from repoFilter_ after the options were replaced, since the
    // panel's member is the record of the choice.
    repoDropdown_->setSelection(repoFilter_ ? QVariant(QString::fromStdString(*repoFilter_)) : QVariant());
    // With no repositories the only entry would be "All Repos", so the dropdown is hidden until
    // there is something to choose.
    repoDropdown_->setVisible(!state_.repos().empty());
    repoDropdown_->updateGeometry();
}

} // namespace zavri
