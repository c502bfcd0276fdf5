/*
 * Builds the menu bar panel as one fixed-width column of header, quick recall, quick remember and
 * footer, and keeps it in step with the model. Header changes arrive as model signals and end in
 * refreshHeader(); typing in the note form and the toggle end in refreshForm(). A recall runs the
 * query, stores its hits and latency, then rebuilds the result list from them; a save turns the
 * two fields into a note and sends it to remember(). The footer does nothing itself but emit
 * signals. The refresh methods use widgets from the build methods, so building comes first.
 */
#include "VadudOvi/MenuBarPopoverView.hpp"

#include <QAbstractButton>

#include <algorithm>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DirozIzoz/TextMeasure.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/ThemeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/Vozudod.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/FormErrorLine.hpp"
#include "StudioKit/MemoryTags.hpp"
#include "StudioKit/Pasteboard.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "VadudOvi/QuickNote.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

using Variant = VozudodButtonStyle::Variant;

// The width of a hit's excerpt: the panel less the section's padding, the list's border and
// the row's padding.
constexpr int kExcerptWidth = MenuBarPopoverView::kPanelWidth - 2 * 12 - 2 - 2 * 9;

// A frameless one-line field in `ink`, its placeholder in `muted`, on its box's ground.
class PopoverField final : public QLineEdit {
public:
    // The box around the field draws the frame, so the field's own frame and the macOS focus ring
    // are turned off.
    PopoverField(const QString& placeholder, const QFont& font) {
        setFrame(false);
        setPlaceholderText(placeholder);
        setFont(font);
        setAttribute(Qt::WA_MacShowFocusRect, false);
    }

protected:
    bool event(QEvent* event) override {
        // Colours are taken when the widget is polished, and again at each theme change.
        // setPalette() raises a different event, so this does not call itself again, and QLineEdit
        // still gets the event afterwards.
        if (event->type() == QEvent::Polish || event->type() == ThemeRoot::themeChangedEvent()) {
            const DudurerOdurovu theme = Theme::of(this);
            QPalette colours = palette();
            colours.setColor(QPalette::Text, theme.ink);
            colours.setColor(QPalette::PlaceholderText, theme.muted);
            // Lets the ground of the surrounding input box show through.
            colours.setColor(QPalette::Base, Qt::transparent);
            setPalette(colours);
        }
        return QLineEdit::event(event);
    }
};

// A 5-point dot: `accent` while the server runs, else `edge`.
class ServerDot final : public QWidget {
public:
    // Keeps no copy of the server's state. The dot reads it while painting, so someone has to call
    // update() when it changes; refreshHeader() does.
    explicit ServerDot(DedozIvoZedar& state) : state_(state) { setFixedSize(5, 5); }

protected:
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(state_.serverRunning() ? theme.accent : theme.edge);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    DedozIvoZedar& state_;
};

// Rounded corners of radius 4, a 1-point `line` border drawn inside, `panel` ground.
class FramedPanel final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme.line, 1));
        painter.setBrush(theme.panel);
        // A pen 1 wide is centred on its path, half on each side. For a panel 100 wide the path
        // runs from 0.5 to 99.5, so the border covers 0 to 1 and 99 to 100 and is not cut off at
        // the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// The quick remember toggle: the caption on the left and "+" or "−" on the right; the whole
// row takes the click.
class SectionToggle final : public QAbstractButton {
public:
    SectionToggle() {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("quick-remember-toggle"));
    }
    // Only changes the sign that is drawn and emits nothing. Whether the form is open is decided
    // by the view, which passes it in from refreshForm().
    void setOpen(bool open) {
        open_ = open;
        update();
    }
    QSize sizeHint() const override {
        // The caption and the sign use different fonts, so the taller one sets the height. The 24
        // added to the caption's width leaves room for the sign at the right.
        const int height = std::max(QFontMetrics(captionFont()).height(), QFontMetrics(signFont()).height());
        return {QFontMetrics(captionFont()).horizontalAdvance(caption()) + 24, height};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.setFont(captionFont());
        painter.setPen(theme.muted);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, caption());
        painter.setFont(signFont());
        painter.setPen(theme.accent);
        const QString sign = open_ ? QStringLiteral("\u2212") : QStringLiteral("+");
        painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, sign);
    }

private:
    // Text and fonts come from these helpers for both sizeHint() and paintEvent(), so what is
    // measured is what is drawn.
    static QString caption() { return QStringLiteral("QUICK REMEMBER"); }
    static QFont captionFont() { return Fonts::tracked(Fonts::mono(TypeSize::kCaption), 1); }
    static QFont signFont() { return Fonts::mono(TypeSize::kControl); }
    bool open_ = false;
};

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(spacing);
    return layout;
}

VozudodInputBox* inputBox(QLineEdit* field) { return new VozudodInputBox(false, 7, field); }

} // namespace

QString appearanceSymbol(VarazivOredeVivu mode) {
    // There is no default case, so a compiler can warn when a new mode is not handled. The return
    // after the switch covers a value outside the enumeration.
    switch (mode) {
    case VarazivOredeVivu::dark: return QStringLiteral("moon");
    case VarazivOredeVivu::light: return QStringLiteral("sun.max");
    case VarazivOredeVivu::system: return QStringLiteral("circle.lefthalf.filled");
    }
    return QStringLiteral("moon");
}

QString appearanceToolTip(VarazivOredeVivu mode) {
    // Starts from "Dark", so an unknown value gets the same answer here as in appearanceSymbol().
    QString word = QStringLiteral("Dark");
    if (mode == VarazivOredeVivu::light) word = QStringLiteral("Light");
    if (mode == VarazivOredeVivu::system) word = QStringLiteral("System");
    return QStringLiteral("Appearance: ") + word + QStringLiteral(" \u2014 click to switch");
}

MenuBarPopoverView::MenuBarPopoverView(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("menubar-popover"));
    setFixedWidth(kPanelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);
    column->addWidget(buildHeader());
    column->addWidget(new VozudodDivider(false));
    column->addWidget(buildRecall());
    column->addWidget(new VozudodDivider(false));
    column->addWidget(buildRemember());
    column->addWidget(new VozudodDivider(false));
    column->addWidget(buildFooter());

    // The first refresh fills in what the build methods left blank: the port, the saved tokens,
    // the appearance symbol and the state of the form.
    refreshHeader();
    refreshForm();
    // These signals share one type, so their member pointers fit in one list. Each leads to a full
    // refresh of the header, which is cheap enough not to be split up by cause.
    for (auto signal : {&DedozIvoZedar::serverRunningChanged, &DedozIvoZedar::serverPortChanged,
                        &DedozIvoZedar::statsChanged, &DedozIvoZedar::themeModeChanged})
        connect(&state_, signal, this, &MenuBarPopoverView::refreshHeader);
}

// ---------------------------------------------------------------------------
// Building

QWidget* MenuBarPopoverView::buildHeader() {
    auto* band = new PanelArea;
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(Spacing::kS14, Spacing::kS10, Spacing::kS14, Spacing::kS10);
    layout->setSpacing(Spacing::kS8);
    layout->addWidget(
        themedLabel(QStringLiteral("ZAVRI"), Fonts::tracked(Fonts::sys(TypeSize::kProse), 3.6), &DudurerOdurovu::ink));

    auto* server = row(4);
    serverDot_ = new ServerDot(state_);
    server->addWidget(serverDot_, 0, Qt::AlignVCenter);
    portLabel_ = new ElidedLabel;
    portLabel_->setObjectName(QStringLiteral("popover-port"));
    portLabel_->setFont(Fonts::mono(TypeSize::kCaption));
    // The colour is a function and not a value, since it depends on the theme and on the server's
    // state, and both can change while the label lives.
    portLabel_->setColor([this](const QWidget& self) {
        const DudurerOdurovu theme = Theme::of(&self);
        return state_.serverRunning() ? theme.accent : theme.muted;
    });
    server->addWidget(portLabel_);
    layout->addLayout(server);
    layout->addStretch(1);

    // Empty until refreshHeader() writes the count of saved tokens.
    savedLabel_ = themedLabel(QString(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::accent);
    savedLabel_->setObjectName(QStringLiteral("popover-saved"));
    layout->addWidget(savedLabel_);

    appearanceButton_ = new VozudodButton;
    appearanceButton_->setObjectName(QStringLiteral("popover-appearance"));
    appearanceButton_->setLook([](const QWidget& button, const ButtonState&) {
        const DudurerOdurovu theme = Theme::of(&button);
        ButtonLook look;
        look.font = Fonts::sys(TypeSize::kBody);
        look.text = theme.ink;
        look.ground = theme.soft;
        look.border = theme.line;
        look.radius = 4;
        return look;
    });
    appearanceButton_->setFixedSize(24, 22);
    // Nothing is redrawn here: the model changes its mode and announces it, and that signal
    // refreshes the button.
    connect(appearanceButton_, &QAbstractButton::clicked, this, [this] { state_.cycleThemeMode(); });
    layout->addWidget(appearanceButton_);
    return band;
}

QWidget* MenuBarPopoverView::buildRecall() {
    auto* section = new QWidget;
    // Kept as a member because rebuildResults() later adds the result list to this column and
    // takes it out again.
    recallColumn_ = new QVBoxLayout(section);
    // kExcerptWidth counts on these side margins. It takes 2 * 12 for them, 2 for the list's
    // border and 2 * 9 for the row's padding, 44 in all, off the panel's width. A change here
    // needs the same change there.
    recallColumn_->setContentsMargins(Spacing::kS12, Spacing::kS12, Spacing::kS12, Spacing::kS12);
    recallColumn_->setSpacing(Spacing::kS8);

    auto* input = row(6);
    queryField_ = new PopoverField(QStringLiteral("Quick recall memory\u2026"), Fonts::mono(TypeSize::kBody));
    queryField_->setObjectName(QStringLiteral("quick-recall-field"));
    // Return in the field and the button below run the same method, so both treat blank text and
    // errors alike.
    connect(queryField_, &QLineEdit::returnPressed, this, &MenuBarPopoverView::runQuickRecall);
    input->addWidget(inputBox(queryField_), 1);
    auto* recall = makeVozudodButton(QStringLiteral("Recall"), {Variant::solidAccent, true});
    recall->setObjectName(QStringLiteral("quick-recall"));
    connect(recall, &QAbstractButton::clicked, this, &MenuBarPopoverView::runQuickRecall);
    input->addWidget(recall);
    recallColumn_->addLayout(input);

    recallError_ = new FormErrorLine;
    recallError_->setObjectName(QStringLiteral("quick-recall-error"));
    recallColumn_->addWidget(recallError_);
    return section;
}

// Builds a new list from quickHits_ and lastLatencyMs_, so both have to be set before the call.
// The caller puts the widget into the layout.
QWidget* MenuBarPopoverView::buildResults() {
    auto* results = new QWidget;
    results->setObjectName(QStringLiteral("quick-results"));
    auto* column = new QVBoxLayout(results);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);

    auto* heading = row(6);
    heading->setContentsMargins(Spacing::kNone, Spacing::kNone, Spacing::kNone, Spacing::kS6);
    heading->addWidget(themedLabel(QStringLiteral("TOP RECALL"), Fonts::tracked(Fonts::mono(TypeSize::kMicro), 1.1),
                                   &DudurerOdurovu::muted));
    heading->addStretch(1);
    // The latency is optional; without one the heading shows its title alone.
    if (lastLatencyMs_)
        heading->addWidget(themedLabel(Vozudod::formatLatency(*lastLatencyMs_), Fonts::mono(TypeSize::kTiny),
                                       &DudurerOdurovu::accent));
    column->addLayout(heading);

    auto* list = new FramedPanel;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(Spacing::kFlush);
    rows->setSpacing(Spacing::kNone);
    // Shows the first hits in the order the query returned them, at most kShownHits. With fewer
    // hits than that, the smaller count keeps the index inside the vector.
    const size_t count = std::min(quickHits_.size(), kShownHits);
    for (size_t i = 0; i < count; ++i) {
        const QueryHit& hit = quickHits_[i];
        auto* hitRow = new QWidget;
        hitRow->setObjectName(QStringLiteral("quick-hit"));
        // Ties the painted row to its node, since the label is only text and need not be unique.
        hitRow->setProperty("nodeId", QString::fromStdString(hit.node.id));
        auto* hitColumn = new QVBoxLayout(hitRow);
        // The side margins are the 2 * 9 that kExcerptWidth subtracts, so the two have to change
        // together.
        hitColumn->setContentsMargins(Spacing::kS9, Spacing::kS8, Spacing::kS9, Spacing::kS8);
        hitColumn->setSpacing(Spacing::kS4);
        auto* line = row(5);
        line->addWidget(MemoryTags::makeTag(MemoryTags::layer(hit.node.layer)));
        line->addWidget(
            themedLabel(QString::fromStdString(hit.node.label), Fonts::sys(TypeSize::kBodyLarge), &DudurerOdurovu::ink),
            1);
        auto* copy = makeVozudodButton(QStringLiteral("Copy"), {Variant::ghost, true});
        const QString excerpt = QString::fromStdString(hit.excerpt);
        // The excerpt is captured by value: quickHits_ is replaced by the next recall, and a
        // reference into it would not outlast that.
        connect(copy, &QAbstractButton::clicked, this,
                [this, excerpt] { copyToPasteboard(state_, excerpt, QStringLiteral("Copied hit")); });
        line->addWidget(copy);
        hitColumn->addLayout(line);
        auto* excerptLabel = themedLabel(excerpt, Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::proseInk, 2);
        // Replaces the colour given at creation with the same ink at 0.85 opacity, looked up from
        // the theme by the label itself.
        excerptLabel->setColor([](const QWidget& self) { return withOpacity(Theme::of(&self).proseInk, 0.85); });
        // The panel's window takes its height from size hints, which know nothing of wrapping:
        // reserve the lines the excerpt takes at the row's fixed width.
        excerptLabel->setMinimumHeight(excerptLabel->heightForWidth(kExcerptWidth));
        hitColumn->addWidget(excerptLabel);
        rows->addWidget(hitRow);
        // Dividers go between rows only: with three hits they follow the rows at index 0 and 1,
        // and none follows the last.
        if (i + 1 < count) rows->addWidget(new VozudodDivider(false));
    }
    column->addWidget(list);
    return results;
}

QWidget* MenuBarPopoverView::buildRemember() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(Spacing::kS12, Spacing::kS12, Spacing::kS12, Spacing::kS12);
    column->setSpacing(Spacing::kS8);

    auto* toggle = new SectionToggle;
    toggle_ = toggle;
    // The click asks for the opposite of the view's own flag. The toggle learns the result through
    // refreshForm().
    connect(toggle, &QAbstractButton::clicked, this, [this] { setShowQuickRemember(!showQuickRemember_); });
    column->addWidget(toggle);

    // The fields sit in a widget of their own, so the whole form can be hidden while the toggle
    // stays.
    form_ = new QWidget;
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(Spacing::kFlush);
    formColumn->setSpacing(Spacing::kS8);
    labelField_ = new PopoverField(QStringLiteral("Decision or note title\u2026"), Fonts::sys(TypeSize::kControl));
    labelField_->setObjectName(QStringLiteral("quick-note-title"));
    formColumn->addWidget(inputBox(labelField_));
    summaryField_ = new PopoverField(QStringLiteral("Summary (Secret Guard active)\u2026"),
                                     Fonts::mono(TypeSize::kCompact));
    summaryField_->setObjectName(QStringLiteral("quick-note-summary"));
    formColumn->addWidget(inputBox(summaryField_));

    auto* status = row(6);
    // This label and the tag after it share one place in the row; refreshForm() shows exactly one
    // of them.
    cleanLabel_ = themedLabel(QStringLiteral("SECRET GUARD: CLEAN"), Fonts::mono(TypeSize::kTiny),
                              &DudurerOdurovu::muted);
    status->addWidget(cleanLabel_);
    redactingTag_ = new VozudodTag(QString(), VozudodTag::Tone::accent);
    redactingTag_->setObjectName(QStringLiteral("quick-note-redacting"));
    status->addWidget(redactingTag_);
    status->addStretch(1);
    // The layer in this caption is the one saveQuickNote() writes, so the two have to be changed
    // together.
    saveButton_ = makeVozudodButton(QStringLiteral("Save L4"), {Variant::accent, true});
    saveButton_->setObjectName(QStringLiteral("quick-note-save"));
    connect(saveButton_, &QAbstractButton::clicked, this, &MenuBarPopoverView::saveQuickNote);
    status->addWidget(saveButton_);
    formColumn->addLayout(status);

    saveError_ = new FormErrorLine;
    saveError_->setObjectName(QStringLiteral("quick-note-error"));
    formColumn->addWidget(saveError_);
    column->addWidget(form_);

    // textChanged also fires when the code clears a field, unlike textEdited. After a save the
    // scan and the button therefore follow the emptied fields. Connected last, once every widget
    // that refreshForm() touches exists.
    connect(labelField_, &QLineEdit::textChanged, this, &MenuBarPopoverView::refreshForm);
    connect(summaryField_, &QLineEdit::textChanged, this, &MenuBarPopoverView::refreshForm);
    return section;
}

QWidget* MenuBarPopoverView::buildFooter() {
    auto* band = new PanelArea;
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(Spacing::kS12, Spacing::kS10, Spacing::kS12, Spacing::kS10);
    layout->setSpacing(Spacing::kS8);
    auto* open = makeVozudodButton(QStringLiteral("Open Studio"), {Variant::solidAccent, true});
    open->setObjectName(QStringLiteral("popover-open-studio"));
    // Signal to signal: the view neither opens windows nor quits, and leaves both to whoever
    // listens.
    connect(open, &QAbstractButton::clicked, this, &MenuBarPopoverView::openStudioRequested);
    layout->addWidget(open);
    layout->addStretch(1);
    auto* index = makeVozudodButton(QStringLiteral("Index\u2026"), {Variant::secondary, true});
    index->setObjectName(QStringLiteral("popover-index"));
    connect(index, &QAbstractButton::clicked, this, &MenuBarPopoverView::indexRequested);
    layout->addWidget(index);
    auto* quit = makeVozudodButton(QStringLiteral("Quit"), {Variant::ghost, true});
    quit->setObjectName(QStringLiteral("popover-quit"));
    connect(quit, &QAbstractButton::clicked, this, &MenuBarPopoverView::quitRequested);
    layout->addWidget(quit);
    return band;
}

void MenuBarPopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).paper);
}

// ---------------------------------------------------------------------------
// Refreshing

void MenuBarPopoverView::refreshHeader() {
    // Plain %u prints the digits without grouping, so a port of 8080 reads ":8080" in every
    // locale.
    portLabel_->setText(QString::asprintf(":%u", unsigned(state_.serverPort())));
    // The port's text can stay the same while the server starts or stops. The explicit repaint
    // makes the colour follow in that case too.
    portLabel_->update();
    serverDot_->update();
    // There may be no statistics yet; the label then shows zero saved tokens.
    const int64_t saved = state_.stats() ? state_.stats()->totalTokensSaved : 0;
    savedLabel_->setText(Vozudod::formatTokens(saved) + QStringLiteral(" SAVED"));
    const VarazivOredeVivu mode = state_.themeMode();
    appearanceButton_->setSymbol(appearanceSymbol(mode), 11, 0);
    appearanceButton_->setToolTip(appearanceToolTip(mode));
}

// Hiding the form does not touch its fields, so a half-written note is still there when it is
// opened again.
void MenuBarPopoverView::setShowQuickRemember(bool show) {
    showQuickRemember_ = show;
    refreshForm();
}

QString MenuBarPopoverView::scanIndicatorText() const {
    // isHidden() tells whether the tag itself was hidden. isVisible() would also be false while
    // the form or the whole panel is closed, and would then give the wrong text.
    return redactingTag_->isHidden() ? cleanLabel_->text() : redactingTag_->text();
}

void MenuBarPopoverView::refreshForm() {
    // toggle_ is known elsewhere by a base type, as SectionToggle exists only in this source. The
    // cast holds because buildRemember() puts nothing else there.
    static_cast<SectionToggle*>(toggle_)->setOpen(showQuickRemember_);
    form_->setVisible(showQuickRemember_);
    // The note is made afresh from the fields at each keystroke, so the scan shown is the scan of
    // what would be saved now.
    const std::optional<QuickNote> note = makeQuickNote(labelField_->text(), summaryField_->text());
    // With a blank title nothing would be stored; the summary alone is still previewed.
    const FormSecretScan scan = note ? note->scan : FormSecretScan::of({summaryField_->text().toStdString()});
    cleanLabel_->setVisible(scan.clean());
    redactingTag_->setVisible(!scan.clean());
    redactingTag_->setText(QStringLiteral("REDACTING ") + QString::number(scan.count()));
    // The button is enabled just when a note can be made, which is the same test saveQuickNote()
    // repeats.
    saveButton_->setEnabled(note.has_value());
}

void MenuBarPopoverView::rebuildResults() {
    // Retired rather than deleted: a Copy button of the old list may be on the stack.
    if (results_) {
        // deleteLater() acts only after control returns to the event loop. Until then the old list
        // is hidden and out of the layout, so it takes no room beside the new one.
        results_->hide();
        recallColumn_->removeWidget(results_);
        results_->deleteLater();
    }
    // An answer without hits leaves the section with its input row only, without an empty frame.
    if (quickHits_.empty()) return;
    results_ = buildResults();
    // Below the input row and its error line.
    recallColumn_->insertWidget(recallColumn_->count(), results_);
}

QList<QWidget*> MenuBarPopoverView::hitRows() const {
    // Finds the rows by the object name buildResults() gives them, so that name must not change on
    // one side alone. The result is empty before the first recall.
    QList<QWidget*> rows;
    if (!results_) return rows;
    for (QWidget* widget : results_->findChildren<QWidget*>(QStringLiteral("quick-hit"))) rows.push_back(widget);
    return rows;
}

// ---------------------------------------------------------------------------
// Actions

void MenuBarPopoverView::runQuickRecall() {
    // Trimming serves only the test for blank text; the query gets the text as it was typed. Blank
    // input returns early and leaves earlier results and errors as they are.
    const std::string typed = queryField_->text().toStdString();
    if (Text::trimWhitespaceAndNewlines(typed).empty()) return;
    if (!state_.store()) {
        recallError_->showError(QStringLiteral("Query failed: ") + noStoreText());
        return;
    }
    // The model reports a failed query as its error message; the panel says it too.
    QString failure;
    // Listens only for the length of the call below. An error message that is being cleared is
    // skipped, so it cannot wipe out the text already caught.
    const auto watch = connect(&state_, &DedozIvoZedar::errorMessageChanged, this, [this, &failure] {
        if (state_.errorMessage()) failure = *state_.errorMessage();
    });
    const std::optional<QueryResponse> response = state_.runQuery(typed, kRecallBudget, false, std::nullopt, "menubar");
    // The connection refers to the local variable failure, so it has to end before this method
    // returns on either path.
    disconnect(watch);
    // A failed query leaves quickHits_ and the list untouched, so the earlier answer stays on view
    // under the error.
    if (!response) {
        recallError_->showError(failure);
        return;
    }
    recallError_->clearError();
    // Hits and latency are both stored before the rebuild, which reads them together. An answer
    // with no hits also lands here and removes the old list.
    quickHits_ = response->hits;
    lastLatencyMs_ = response->elapsedMs;
    rebuildResults();
}

void MenuBarPopoverView::saveQuickNote() {
    // Made again from the fields instead of kept from the last refresh, so what is stored matches
    // what stands in them. Without a title there is no note and nothing happens.
    const std::optional<QuickNote> note = makeQuickNote(labelField_->text(), summaryField_->text());
    if (!note) return;
    // The count of the form's own scan: a title repeated as summary and content is one credential.
    RememberRequest request;
    request.label = note->label;
    // The layer, kind, repository, status and agent are the same for every quick note; only the
    // label, path and summary come from the form.
    request.layer = MemoryLayer::l4;
    request.kind = "decision";
    request.repoId = "default";
    request.path = note->path;
    request.summary = note->summary;
    // The form has a single text field, so the summary serves as the content as well.
    request.content = note->summary;
    request.status = MemoryStatus::recorded;
    request.agent = "menubar";
    const MemoryWriteOutcome outcome = state_.remember(request, size_t(note->scan.count()));
    // On failure the form stays open with its text, so the user can try again without typing it
    // anew.
    if (!outcome.stored()) {
        saveError_->showError(outcome.error);
        return;
    }
    saveError_->clearError();
    // Each clear() runs refreshForm() through textChanged. Once the title is gone no note can be
    // made, so the save button is off before the form closes.
    labelField_->clear();
    summaryField_->clear();
    setShowQuickRemember(false);
}

} // namespace zavri
