/*
 * Builds the form for one memory, rescans its texts on each edit and hands the result to the
 * model. A change in a text field runs edited(), which copies the fields into input_, builds the
 * request, scans its texts and refreshes the tag, the preview and the commit button. The pickers
 * write to input_ directly. commit() builds its request from the same input_, so it sends the
 * texts that were last scanned. scan_ and textNames_ are matched by index and must be replaced
 * together, because nameWhatThePreviewCuts reads both.
 */
#include "StudioViews/RememberMemorySheet.hpp"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

#include "DirozIzoz/TextMeasure.hpp"
#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/VozudodDropdown.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "RovorovUdoze/VozudodDropdownStyle.hpp"
#include "StudioKit/FormErrorLine.hpp"
#include "StudioKit/FormFields.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioKit/ThemedPlate.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

// Serves both as the cut in joinedPreview and as the preview label's line limit, so the two stay
// equal.
constexpr int kPreviewLines = 5;
// The preview shows five lines: a pasted document is cut long before it is laid out.
constexpr qsizetype kPreviewExcerpt = 2000;

QLineEdit* textField(const QString& placeholder, const QFont& font, const QString& objectName) {
    QLineEdit* field = plainFormField(font, placeholder);
    field->setObjectName(objectName);
    return field;
}

// Caption over a framed input.
QWidget* fieldBlock(const QString& title, QWidget* control) {
    return captionedField(title, new VozudodInputBox(false, 8, control));
}

// Caption over a picker of the given width.
QWidget* pickerBlock(const QString& title, VozudodDropdown* picker, int width) {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kS5);
    layout->addWidget(formCaption(title));
    picker->setFixedWidth(width);
    layout->addWidget(picker);
    // Fixed in width, so the row's spare width goes to the text fields and not to an empty strip
    // beside the picker.
    block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return block;
}

// Joins the texts with line breaks, then cuts at the fifth break or at 2000 characters, whichever
// comes first. It is given the scan's redacted copies, not the typed texts, so a credential the
// scan replaced does not show up here.
QString joinedPreview(const std::vector<std::string>& redacted) {
    QString joined;
    for (const std::string& text : redacted) {
        // An empty text after the first line still takes a line of its own. With label, kind, path
        // and summary filled and the content empty, the fifth line is blank and the first citation
        // falls on the sixth, outside the preview.
        if (!joined.isEmpty()) joined += QLatin1Char('\n');
        joined += QString::fromStdString(text);
        // Checked between texts, not inside one: a long content is added whole and shortened at
        // the end.
        if (joined.size() > kPreviewExcerpt) break;
    }
    // Past the fifth line nothing is shown.
    qsizetype cut = -1;
    // Each pass moves cut to the next line break, starting from -1 so that the first search begins
    // at 0. For "a" to "f" on six lines the breaks are at 1, 3, 5, 7 and 9; cut ends at 9 and the
    // text keeps "a" to "e".
    for (int line = 0; line < kPreviewLines; ++line) {
        cut = joined.indexOf(QLatin1Char('\n'), cut + 1);
        if (cut < 0) break;
    }
    // With fewer than five breaks cut is -1 and every line is kept.
    if (cut >= 0) joined.truncate(cut);
    return joined.left(kPreviewExcerpt);
}

} // namespace

// Stacks a header, a scrolling form and a footer. Only the form scrolls, so the guard tag and the
// buttons stay in view when the preview makes the form longer.
RememberMemorySheet::RememberMemorySheet(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("remember-sheet"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(Spacing::kFlush);
    root->setSpacing(Spacing::kNone);

    // Header: titles, the guard tag.
    auto* header = new PanelArea;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset,
                                  Spacing::kPanelInset);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(Spacing::kFlush);
    titles->setSpacing(Spacing::kS2);
    titles->addWidget(
        themedLabel(QStringLiteral("Remember New Memory"), Fonts::sys(TypeSize::kScreenTitle), &DudurerOdurovu::ink));
    titles->addWidget(themedLabel(QStringLiteral("Secret Guard scans and redacts keys or tokens before persistence"),
                                  Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::muted));
    headerRow->addLayout(titles, 1);
    guardTag_ = new VozudodTag;
    guardTag_->setObjectName(QStringLiteral("remember-guard"));
    headerRow->addWidget(guardTag_, 0, Qt::AlignVCenter);
    root->addWidget(header);
    root->addWidget(new VozudodDivider(false));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With the bar always present, the form keeps its width when the preview appears. The
    // preview's cut depends on that width.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildForm());
    scroll->viewport()->setAutoFillBackground(false);
    root->addWidget(scroll, 1);
    root->addWidget(new VozudodDivider(false));

    // Footer: Cancel, why a commit failed, Commit.
    auto* footer = new PanelArea;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(Spacing::kS16, Spacing::kS16, Spacing::kS16, Spacing::kS16);
    footerRow->setSpacing(Spacing::kS12);
    cancelButton_ = makeVozudodButton(QStringLiteral("Cancel"), {VozudodButtonStyle::Variant::secondary, false});
    cancelButton_->setObjectName(QStringLiteral("remember-cancel"));
    // The signal's bool says whether a memory was stored, so Cancel sends false.
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] { emit closeRequested(false); });
    footerRow->addWidget(cancelButton_);
    errorLine_ = new FormErrorLine;
    footerRow->addWidget(errorLine_, 1);
    footerRow->addStretch(0);
    commitButton_ = makeVozudodButton(QStringLiteral("Commit to Vault"),
                                      {VozudodButtonStyle::Variant::solidAccent, false});
    commitButton_->setObjectName(QStringLiteral("remember-commit"));
    connect(commitButton_, &QAbstractButton::clicked, this, &RememberMemorySheet::commit);
    footerRow->addWidget(commitButton_);
    root->addWidget(footer);

    // The fields were filled before their signals were connected, so the first pass is run by
    // hand. It must come after the footer, since it sets commitButton_. The label is still empty,
    // so Commit starts disabled, and scanCount_ starts at 1.
    edited();
}

QWidget* RememberMemorySheet::buildForm() {
    auto* form = new PaperArea;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset);
    column->setSpacing(Spacing::kS14);

    label_ = textField(QStringLiteral("e.g. ADR-012 Use Local SQLite WAL for Memory"), Fonts::sys(TypeSize::kEmphasis),
                       QStringLiteral("remember-label"));
    QList<VozudodDropdown::Option> layers;
    // Each option carries its enum value as an int; the handler below casts it back to
    // MemoryLayer.
    for (MemoryLayer layer : kAllMemoryLayers)
        layers.push_back({QVariant(int(layer)),
                          fromUtf8View(rawValue(layer)) + QStringLiteral(" \u00b7 ") + fromUtf8View(title(layer))});
    layerPicker_ = makeVozudodDropdown(std::nullopt, QVariant(int(input_.layer)), layers, false, true);
    layerPicker_->setObjectName(QStringLiteral("remember-layer"));
    // edited() does not copy the layer, so this handler is what carries the choice into input_ and
    // from there into the request.
    connect(layerPicker_, &VozudodDropdown::selectionChosen, this, [this](const QVariant& value) {
        input_.layer = MemoryLayer(value.toInt());
        layerPicker_->setSelection(value);
    });
    auto* first = new QHBoxLayout;
    first->setSpacing(Spacing::kS12);
    first->addWidget(fieldBlock(QStringLiteral("LABEL"), label_), 1);
    first->addWidget(pickerBlock(QStringLiteral("LAYER"), layerPicker_, 180));
    column->addLayout(first);

    kind_ = textField(QStringLiteral("decision / constraint / pattern"), Fonts::mono(TypeSize::kBody),
                      QStringLiteral("remember-kind"));
    // edited() copies the field back into input_.kind, so without this text its first pass would
    // wipe the default held there.
    kind_->setText(input_.kind);
    path_ = textField(QStringLiteral("decisions/adr-012.md"), Fonts::mono(TypeSize::kBody),
                      QStringLiteral("remember-path"));
    QList<VozudodDropdown::Option> statuses;
    for (MemoryStatus status : kAllMemoryStatuses)
        statuses.push_back({QVariant(int(status)), fromUtf8View(rawValue(status)).toUpper()});
    statusPicker_ = makeVozudodDropdown(std::nullopt, QVariant(int(input_.status)), statuses, false, true);
    statusPicker_->setObjectName(QStringLiteral("remember-status"));
    // Like the layer, the status reaches input_ only through this handler.
    connect(statusPicker_, &VozudodDropdown::selectionChosen, this, [this](const QVariant& value) {
        input_.status = MemoryStatus(value.toInt());
        statusPicker_->setSelection(value);
    });
    auto* second = new QHBoxLayout;
    second->setSpacing(Spacing::kS12);
    second->addWidget(fieldBlock(QStringLiteral("KIND"), kind_), 1);
    second->addWidget(fieldBlock(QStringLiteral("PATH"), path_), 1);
    second->addWidget(pickerBlock(QStringLiteral("STATUS"), statusPicker_, 140));
    column->addLayout(second);

    summary_ = textField(QStringLiteral("1\u20132 sentence distillation used when token budgets are tight"),
                         Fonts::sys(TypeSize::kProse), QStringLiteral("remember-summary"));
    column->addWidget(fieldBlock(QStringLiteral("SUMMARY (COMPACT TIER)"), summary_));

    content_ = new QPlainTextEdit;
    content_->setObjectName(QStringLiteral("remember-content"));
    content_->setFrameShape(QFrame::NoFrame);
    content_->setFont(Fonts::mono(TypeSize::kBody));
    content_->viewport()->setAutoFillBackground(false);
    holdWrappingEditorAtFirstColumn(*content_);
    auto* contentBox = new VozudodInputBox(false, 8, content_);
    // The box keeps its height, so a long content scrolls inside the editor and does not push the
    // fields below it away.
    contentBox->setFixedHeight(120);
    auto* contentBlock = new QVBoxLayout;
    contentBlock->setSpacing(Spacing::kS5);
    contentBlock->addWidget(formCaption(QStringLiteral("FULL CONTENT")));
    contentBlock->addWidget(contentBox);
    column->addLayout(contentBlock);

    citations_ = textField(QStringLiteral("Sources/DirozIzoz/Database:42, PR #18"), Fonts::mono(TypeSize::kBody),
                           QStringLiteral("remember-citations"));
    column->addWidget(fieldBlock(QStringLiteral("CITATIONS (COMMA SEPARATED)"), citations_));

    // The redacted preview, shown while anything would be redacted.
    preview_ = new ThemedPlate([](const DudurerOdurovu& theme) {
        return std::pair{withOpacity(theme.accent, theme.pick(0.10, 0.08)), withOpacity(theme.accent, 0.55)};
    });
    preview_->setObjectName(QStringLiteral("remember-preview"));
    auto* previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(Spacing::kS12, Spacing::kS12, Spacing::kS12, Spacing::kS12);
    previewColumn->setSpacing(Spacing::kS6);
    auto* previewHead = new QHBoxLayout;
    previewHead->addWidget(themedLabel(QStringLiteral("SECRET GUARD INTERCEPT \u2014 REDACTED PREVIEW"),
                                       Fonts::tracked(Fonts::mono(TypeSize::kCaption), 0.8), &DudurerOdurovu::accent),
                           1);
    previewCount_ = themedLabel(QString(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::accent);
    previewCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    previewHead->addWidget(previewCount_);
    previewColumn->addLayout(previewHead);
    auto* previewPaper = new ThemedPlate([](const DudurerOdurovu& theme) {
        return std::pair{theme.paper, QColor(Qt::transparent)};
    });
    auto* paperLayout = new QVBoxLayout(previewPaper);
    paperLayout->setContentsMargins(Spacing::kS8, Spacing::kS8, Spacing::kS8, Spacing::kS8);
    previewBody_ = themedLabel(QString(), Fonts::mono(TypeSize::kCompact), &DudurerOdurovu::proseInk, kPreviewLines);
    previewBody_->setObjectName(QStringLiteral("remember-preview-text"));
    paperLayout->addWidget(previewBody_);
    // Which lines the preview shows whole depends on its width.
    previewBody_->installEventFilter(this);
    previewColumn->addWidget(previewPaper);
    previewMore_ = themedLabel(QString(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::accent);
    previewMore_->setObjectName(QStringLiteral("remember-preview-more"));
    previewMore_->hide();
    previewColumn->addWidget(previewMore_);
    column->addWidget(preview_);
    // Takes up the spare height while the preview is hidden, so the fields stay together at the
    // top.
    column->addStretch(1);

    // Every edit of a stored text rescans; the pickers change no text.
    for (QLineEdit* field : {label_, kind_, path_, summary_, citations_})
        connect(field, &QLineEdit::textChanged, this, &RememberMemorySheet::edited);
    connect(content_, &QPlainTextEdit::textChanged, this, &RememberMemorySheet::edited);
    return form;
}

// Copies all six text fields, whichever one changed. The layer and status are already in input_
// from their pickers, and repoId has no field here, so it keeps its default.
void RememberMemorySheet::edited() {
    input_.label = label_->text();
    input_.kind = kind_->text();
    input_.path = path_->text();
    input_.summary = summary_->text();
    input_.content = content_->toPlainText();
    input_.citationsText = citations_->text();

    // The whole request is rebuilt because one field can change several texts: a new label also
    // changes the path and the summary while those are left empty.
    const RememberRequest request = rememberRequest(input_);
    scan_ = FormSecretScan::of(storedTexts(input_, request));
    textNames_ = storedTextNames(request);
    ++scanCount_;

    if (scan_.clean()) {
        guardTag_->setText(QStringLiteral("SECRET GUARD: CLEAN"));
        guardTag_->setTone(VozudodTag::Tone::neutral);
    } else {
        guardTag_->setText(QStringLiteral("SECRET GUARD: ") + QString::number(scan_.count()) +
                           QStringLiteral(" REDACTED"));
        guardTag_->setTone(VozudodTag::Tone::accent);
        previewCount_->setText(QString::number(scan_.count()) + QStringLiteral(" FINDING(S)"));
        previewBody_->setText(joinedPreview(scan_.redacted));
    }
    // After a clean scan the count and body keep their previous text; hiding the whole plate is
    // what takes them off the screen.
    preview_->setVisible(!scan_.clean());
    // Has to follow the new preview text, because it measures what previewBody_ holds now.
    nameWhatThePreviewCuts();
    // Uses the trimmed label, so one made of spaces alone leaves the button disabled.
    commitButton_->setEnabled(!trimmedLabel(input_).empty());
}

// Lists the texts that have findings and are not shown whole, each with its count. A clean scan
// leaves the list empty, which clears and hides the line. It runs after each edit and each time
// the preview's width may have changed.
void RememberMemorySheet::nameWhatThePreviewCuts() {
    QStringList cut;
    if (!scan_.clean()) {
        // The preview's text is the start of the texts joined by line breaks: a text ending
        // past what its lines show whole is cut, and so is every text after it.
        const qsizetype whole = previewBody_->wholeLength(previewBody_->width());
        qsizetype end = 0;
        bool past = false;
        // With texts of 10, 8 and 17 characters and 30 shown whole, end reaches 10, 19 and 37. The
        // third text is the first one past the limit, and past then stays true for all that
        // follow.
        for (size_t i = 0; i < scan_.redacted.size(); ++i) {
            if (!past) {
                // Measured as a QString, in the same units as the label's text; the std::string's
                // size would count bytes, two for an "é".
                end += QString::fromStdString(scan_.redacted[i]).size();
                past = end > whole;
                // Added after the comparison, so a text that ends exactly at the last whole
                // character still counts as shown.
                ++end; // the line break
            }
            const int found = scan_.textFindings[i];
            // Both conditions are needed: a cut text without findings hides no redaction, and a
            // text shown whole already displays its own.
            if (found > 0 && past)
                cut << textNames_[qsizetype(i)] + QStringLiteral(" (") + QString::number(found) +
                           (found == 1 ? QStringLiteral(" finding)") : QStringLiteral(" findings)"));
        }
    }
    // Reads, for example, "Also redacted: content (2 findings), citation 1 (1 finding)".
    previewMore_->setText(cut.isEmpty() ? QString()
                                        : QStringLiteral("Also redacted: ") + cut.join(QStringLiteral(", ")));
    previewMore_->setVisible(!cut.isEmpty());
}

// The first edited() runs in the constructor, before the form is laid out at its real width, so
// the cut is worked out again whenever the preview's label is resized. The event is passed on, so
// the label still handles it.
bool RememberMemorySheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == previewBody_ && event->type() == QEvent::Resize) nameWhatThePreviewCuts();
    return QWidget::eventFilter(watched, event);
}

QString RememberMemorySheet::previewText() const { return previewBody_->text(); }

void RememberMemorySheet::commit() {
    // Cleared first, so the reason of an earlier failure does not stand beside a new attempt.
    errorLine_->clearError();
    // Without a store the model says so even for a blank label; nothing typed is lost.
    if (state_.hasStore() && trimmedLabel(input_).empty()) {
        // Ends like Cancel: nothing is written and the dialog is rejected. The button is disabled
        // for a blank label, so this branch answers direct calls of commit().
        emit closeRequested(false);
        return;
    }
    // The store counts a credential once per text it was found in; the user typed it once.
    const MemoryWriteOutcome outcome = state_.remember(rememberRequest(input_),
                                                       scan_.clean() ? 0 : size_t(scan_.count()));
    // Returns without closeRequested, so the dialog stays open and the commit can be tried again.
    if (!outcome.stored()) {
        errorLine_->showError(outcome.error);
        return;
    }
    // Kept as the last step, since the host answers it by closing the dialog.
    emit closeRequested(true);
}

// Returns the dialog without showing it; the caller does that and can read from its result whether
// a memory was stored. No delete-on-close is set here, so a finished dialog is only hidden and
// lives until the caller or its parent deletes it.
QDialog* makeRememberSheet(DedozIvoZedar& state, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("remember-dialog"));
    dialog->setWindowTitle(QStringLiteral("Remember New Memory"));
    dialog->setFixedSize(620, 560);
    auto* form = new RememberMemorySheet(state);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(Spacing::kFlush);
    layout->addWidget(new RovorovUdozeRoot(state.themeMode(), form));
    // Both ways out pass through here: a stored memory gives Accepted, Cancel or a blank commit
    // gives Rejected. With the dialog as context, the connection ends when the dialog is
    // destroyed.
    QObject::connect(form, &RememberMemorySheet::closeRequested, dialog,
                     [dialog](bool stored) { dialog->done(stored ? QDialog::Accepted : QDialog::Rejected); });
    return dialog;
}

} // namespace zavri
