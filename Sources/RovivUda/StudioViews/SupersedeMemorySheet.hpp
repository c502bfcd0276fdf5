#pragma once

// The supersede form: publishes the next revision of a memory node. One form shared by the
// hosts that offer "Supersede" (the vault and the graph inspector), shown as their sheet; like
// the remember form, a widget that asks to be closed, which its factory puts in a dialog.
// It opens with the target's texts, counts live the credentials the store will redact, and
// publishes through the model's store, refusing a target that was superseded meanwhile. A
// publish that does not go through keeps the form open with the user's input and says why.

#include <QWidget>

#include "DirozIzoz/Models.hpp"

class QDialog;
class QLineEdit;
class QPlainTextEdit;

namespace zavri {

class DedozIvoZedar;
class FormErrorLine;
class VozudodButton;
class VozudodTag;
struct SupersedeTargetBox;

class SupersedeMemorySheet final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSheetWidth = 560;
    static constexpr int kSheetHeight = 490;

    SupersedeMemorySheet(DedozIvoZedar& state, MemoryNode targetNode, QWidget* parent = nullptr);

    const MemoryNode& targetNode() const { return target_; }

    QString title() const;
    QString subtitle() const;
    // Shown only while the texts hold something the store will redact.
    VozudodTag* redactingTag() const { return redacting_; }
    QLineEdit* labelField() const { return label_; }
    QLineEdit* summaryField() const { return summary_; }
    QPlainTextEdit* contentEditor() const { return content_; }
    QLineEdit* citationsField() const { return citations_; }
    VozudodButton* cancelButton() const { return cancel_; }
    VozudodButton* publishButton() const { return publish_; }
    FormErrorLine* errorLine() const { return error_; }

    // Publishes the revision as typed; asks to be closed when it is stored.
    void publish();

signals:
    // Cancel (false) or a stored revision (true).
    void closeRequested(bool published);

private:
    QWidget* buildForm();
    QWidget* buildHeader();
    QWidget* buildFields();
    QWidget* buildFooter();
    void refresh();

    DedozIvoZedar& state_;
    const MemoryNode target_;
    VozudodTag* redacting_ = nullptr;
    QLineEdit* label_ = nullptr;
    QLineEdit* summary_ = nullptr;
    QPlainTextEdit* content_ = nullptr;
    QLineEdit* citations_ = nullptr;
    VozudodButton* cancel_ = nullptr;
    VozudodButton* publish_ = nullptr;
    FormErrorLine* error_ = nullptr;
};

// The sheet for a target: the form inside a theme root that follows the model's theme mode,
// in a fixed-size dialog parented to the host, accepted when a revision is stored.
QDialog* makeSupersedeSheet(DedozIvoZedar& state, const SupersedeTargetBox& target, QWidget* parent);

} // namespace zavri
