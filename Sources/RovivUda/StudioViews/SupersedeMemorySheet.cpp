/*
 * Builds the supersede form around a copy of the target node and wraps it in a dialog. The
 * constructor runs the build methods first, because they create the widgets that the filling, the
 * signal connections and refresh() then use. Each edit leads to refresh(), which recounts the
 * secrets and enables or disables the publish button. publish() hands the typed texts to the
 * state's supersede() and either shows its error or emits closeRequested(true), which the dialog
 * turns into Accepted; Cancel emits false, which becomes Rejected.
 */
#include "StudioViews/SupersedeMemorySheet.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/FormCitations.hpp"
#include "StudioKit/FormErrorLine.hpp"
#include "StudioKit/FormFields.hpp"
#include "StudioKit/FormSecretScan.hpp"
#include "StudioKit/FormTexts.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioKit/SupersedeTargetBox.hpp"
#include "StudioKit/ThemedPlate.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

SupersedeMemorySheet::SupersedeMemorySheet(DedozIvoZedar& state, MemoryNode targetNode, QWidget* parent)
    : QWidget(parent), state_(state), target_(std::move(targetNode)) {
    setObjectName(QStringLiteral("supersede-sheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kNone);
    layout->addWidget(buildForm());

    // Filled from the target when shown; the target is the copy taken when the form opened.
    label_->setText(QString::fromStdString(target_.label));
    summary_->setText(QString::fromStdString(target_.summary));
    content_->setPlainText(QString::fromStdString(target_.content));
    citations_->setText(FormCitations::join(target_.citations));
    // Each field shows the start of its text.
    for (QLineEdit* field : {label_, summary_, citations_}) field->setCursorPosition(0);
    // Connected only after the fields are filled, so the initial texts do not each set off a
    // refresh; the single call at the end sets the redaction tag and the publish button for them.
    for (QLineEdit* field : {label_, summary_, citations_})
        connect(field, &QLineEdit::textChanged, this, &SupersedeMemorySheet::refresh);
    connect(content_, &QPlainTextEdit::textChanged, this, &SupersedeMemorySheet::refresh);
    refresh();
}

// The next revision is taken as one above the copy's: a target at revision 3 gives "Supersede
// Memory · r3 → r4".
QString SupersedeMemorySheet::title() const {
    return QStringLiteral("Supersede Memory \u00B7 r") + QString::number(target_.revision) +
           QStringLiteral(" \u2192 r") + QString::number(target_.revision + 1);
}

// Quotes the label from the target copy, so it keeps naming the previous node whatever is typed
// into the label field.
QString SupersedeMemorySheet::subtitle() const {
    return QStringLiteral("Previous node '") + QString::fromStdString(target_.label) +
           QStringLiteral("' will be marked SUPERSEDED in audit history");
}

// The stretch after the fields takes the spare height of the fixed-size sheet, which keeps the
// footer at the bottom.
QWidget* SupersedeMemorySheet::buildForm() {
    auto* form = new PaperArea;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kNone);
    layout->addWidget(buildHeader());
    layout->addWidget(new VozudodDivider(false));
    layout->addWidget(buildFields());
    layout->addStretch(1);
    layout->addWidget(new VozudodDivider(false));
    layout->addWidget(buildFooter());
    return form;
}

// The titles have stretch 1 and so get the free width, while the tag keeps its own width at the
// right. The tag starts without text because refresh() writes its count and decides whether it
// shows.
QWidget* SupersedeMemorySheet::buildHeader() {
    auto* header = new PanelArea;
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(Spacing::kFlush);
    titles->setSpacing(Spacing::kS2);
    ElidedLabel* titleLabel = themedLabel(title(), Fonts::sys(TypeSize::kTitle), &DudurerOdurovu::ink);
    titleLabel->setObjectName(QStringLiteral("sheet-title"));
    titles->addWidget(titleLabel);
    ElidedLabel* subtitleLabel = themedLabel(subtitle(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::muted);
    subtitleLabel->setObjectName(QStringLiteral("sheet-subtitle"));
    titles->addWidget(subtitleLabel);
    layout->addLayout(titles, 1);
    redacting_ = new VozudodTag(QString(), VozudodTag::Tone::accent);
    layout->addWidget(redacting_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* SupersedeMemorySheet::buildFields() {
    auto* fields = new QWidget;
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset, Spacing::kPanelInset);
    layout->setSpacing(Spacing::kS14);

    label_ = plainFormField(Fonts::sys(TypeSize::kEmphasis), QStringLiteral("Updated label"));
    layout->addWidget(captionedField(QStringLiteral("UPDATED LABEL"), new VozudodInputBox(false, 8, label_)));
    summary_ = plainFormField(Fonts::sys(TypeSize::kProse), QStringLiteral("Concise summary of the new decision"));
    layout->addWidget(captionedField(QStringLiteral("UPDATED SUMMARY"), new VozudodInputBox(false, 8, summary_)));

    // The content editor's frame, drawn like an input box: `soft`, a `line` border.
    auto* plate = new ThemedPlate([](const DudurerOdurovu& theme) { return std::pair{theme.soft, theme.line}; });
    // 150 high where the sheet has room; the sheet's height is fixed, so when the fonts leave
    // less (the four fields, header and footer add up to more than 490 with some fonts), the
    // editor gives way rather than the fields overlapping.
    plate->setMaximumHeight(150);
    // With the maximum above, the editor can shrink from 150 to 72 pixels and no further, so some
    // lines of content stay visible.
    plate->setMinimumHeight(72);
    auto* plateLayout = new QVBoxLayout(plate);
    plateLayout->setContentsMargins(Spacing::kS8, Spacing::kS8, Spacing::kS8, Spacing::kS8);
    content_ = new QPlainTextEdit;
    content_->setFrameShape(QFrame::NoFrame);
    content_->setFont(Fonts::mono(TypeSize::kBody));
    // Tab moves on to the next field instead of typing a tab character, so the form can be walked
    // through with the keyboard.
    content_->setTabChangesFocus(true);
    fixFormEditorScrollBars(*content_);
    // The editor must not paint a background of its own: with the viewport unfilled and the base
    // colour transparent, the plate's themed fill shows through.
    content_->viewport()->setAutoFillBackground(false);
    content_->setBackgroundVisible(false);
    QPalette palette = content_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    content_->setPalette(palette);
    // The document's default margin would add to the plate's kS8 padding and push the text further
    // in.
    content_->document()->setDocumentMargin(0);
    plateLayout->addWidget(content_);
    layout->addWidget(captionedField(QStringLiteral("UPDATED CONTENT"), plate));

    citations_ = plainFormField(Fonts::mono(TypeSize::kBody), QStringLiteral("Optional citations"));
    layout->addWidget(
        captionedField(QStringLiteral("CITATIONS (COMMA SEPARATED)"), new VozudodInputBox(false, 8, citations_)));
    return fields;
}

QWidget* SupersedeMemorySheet::buildFooter() {
    auto* footer = new PanelArea;
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(Spacing::kS16, Spacing::kS16, Spacing::kS16, Spacing::kS16);
    cancel_ = makeVozudodButton(QStringLiteral("Cancel"), {VozudodButtonStyle::Variant::secondary, false});
    connect(cancel_, &QAbstractButton::clicked, this, [this] { emit closeRequested(false); });
    layout->addWidget(cancel_);
    // Why the last publish did not go through, between the two buttons.
    error_ = new FormErrorLine;
    error_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(error_, 1);
    // A hidden widget takes no room in a box layout, so this spacer holds the buttons apart
    // whenever the error line is hidden. Its stretch of 0 leaves the free width to the error line,
    // which has 1, when that is visible.
    layout->addStretch(0);
    publish_ = makeVozudodButton(QStringLiteral("Publish Revision r") + QString::number(target_.revision + 1),
                                 {VozudodButtonStyle::Variant::solidAccent, false});
    connect(publish_, &QAbstractButton::clicked, this, &SupersedeMemorySheet::publish);
    layout->addWidget(publish_);
    return footer;
}

// Needs the header, the fields and the footer to exist, since it reads the editors and writes to
// the tag and the publish button.
void SupersedeMemorySheet::refresh() {
    // Every text the publish hands to the store, each citation on its own as the store scans it.
    std::vector<std::string> texts{label_->text().toStdString(), summary_->text().toStdString(),
                                   content_->toPlainText().toStdString()};
    for (std::string& citation : FormCitations::parse(citations_->text())) texts.push_back(std::move(citation));
    const FormSecretScan scan = FormSecretScan::of(texts);
    redacting_->setText(QStringLiteral("REDACTING ") + QString::number(scan.count()));
    // With nothing to redact the tag is hidden rather than left reading "REDACTING 0".
    redacting_->setVisible(!scan.clean());
    // A label of spaces only trims to nothing and keeps the button disabled; the other three
    // fields may stay empty.
    publish_->setEnabled(!FormTexts::trimmed(label_->text()).empty());
}

void SupersedeMemorySheet::publish() {
    // Checked again here because publish() is public and can be called without the button. The
    // trimmed text serves this check only: the label is passed on as typed, outer spaces included.
    if (FormTexts::trimmed(label_->text()).empty()) return;
    const MemoryWriteOutcome outcome = state_.supersede(
        SupersedeRequest{target_.id, label_->text().toStdString(), summary_->text().toStdString(),
                         content_->toPlainText().toStdString(), FormCitations::parse(citations_->text()), "studio"});
    // Returning without closeRequested keeps the dialog open. An error stays on display until a
    // later attempt replaces it or is stored.
    if (!outcome.stored()) {
        error_->showError(outcome.error);
        return;
    }
    error_->clearError();
    emit closeRequested(true);
}

// Returns the dialog without showing it; that is left to the caller. It is not set to delete
// itself on close, so it lives on after done() until it or its parent is deleted.
QDialog* makeSupersedeSheet(DedozIvoZedar& state, const SupersedeTargetBox& target, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("supersede-dialog"));
    // The form takes its own copy of the node, so the target box need not outlive this call. The
    // state is held by reference and must outlive the form.
    auto* form = new SupersedeMemorySheet(state, target.node);
    dialog->setWindowTitle(form->title());
    dialog->setFixedSize(SupersedeMemorySheet::kSheetWidth, SupersedeMemorySheet::kSheetHeight);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kNone);
    auto* root = new RovorovUdozeRoot(state.themeMode(), form);
    layout->addWidget(root);
    // The root is the connection's context object, so the connection ends with it and the lambda
    // cannot run on a destroyed root.
    QObject::connect(&state, &DedozIvoZedar::themeModeChanged, root,
                     [&state, root] { root->setMode(state.themeMode()); });
    QObject::connect(form, &SupersedeMemorySheet::closeRequested, dialog,
                     [dialog](bool published) { dialog->done(published ? QDialog::Accepted : QDialog::Rejected); });
    return dialog;
}

} // namespace zavri
