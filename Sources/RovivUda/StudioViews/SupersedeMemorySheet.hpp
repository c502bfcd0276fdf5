#pragma once

// The supersede form: publishes the next revision of a memory node. One form shared by the
// hosts that offer "Supersede" (the vault and the graph inspector), shown as their sheet.
// It opens with the target's texts, counts live the credentials the store will redact, and
// publishes through the model's store, refusing a target that was superseded meanwhile. A
// publish that does not go through keeps the form open with the user's input and says why.

#include <QDialog>

#include "DirozIzoz/Models.hpp"

class QLineEdit;
class QPlainTextEdit;

namespace zavri {

class DedozIvoZedar;
class FormErrorLine;
class RovorovUdozeRoot;
class VozudodButton;
class VozudodTag;
struct SupersedeTargetBox;

class SupersedeMemorySheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 490;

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
    RovorovUdozeRoot* themeRoot() const { return root_; }

    // Publishes the revision as typed; closes the form when it is stored.
    void publish();

private:
    QWidget* buildForm();
    QWidget* buildHeader();
    QWidget* buildFields();
    QWidget* buildFooter();
    void refresh();

    DedozIvoZedar& state_;
    const MemoryNode target_;
    RovorovUdozeRoot* root_ = nullptr;
    VozudodTag* redacting_ = nullptr;
    QLineEdit* label_ = nullptr;
    QLineEdit* summary_ = nullptr;
    QPlainTextEdit* content_ = nullptr;
    QLineEdit* citations_ = nullptr;
    VozudodButton* cancel_ = nullptr;
    VozudodButton* publish_ = nullptr;
    FormErrorLine* error_ = nullptr;
};

// The sheet's content for a target: the form inside a theme root that follows the model's
// theme mode, in a fixed-size dialog parented to the host.
QDialog* makeSupersedeSheet(DedozIvoZedar& state, const SupersedeTargetBox& target, QWidget* parent);

} // namespace zavri
