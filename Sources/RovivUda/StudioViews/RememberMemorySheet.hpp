#pragma once

// The remember form: the user writes one memory by hand. While they type, every text the
// store will keep goes through the secret scanner once per edit; the header tag and the
// redacted preview show what will be stored in place of any credential. The preview shows the
// first lines of the texts; one more line under it names every other text the scan changed
// (a citation, a long content's end), so nothing redacted goes unseen. The commit writes
// through the model's store with the agent "studio"; a failure keeps the form open with its
// input and says why inside the form.

#include <QString>
#include <QStringList>
#include <QWidget>

#include "StudioKit/FormSecretScan.hpp"
#include "StudioViews/RememberInput.hpp"

class QDialog;
class QLineEdit;
class QPlainTextEdit;

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class FormErrorLine;
class VozudodButton;
class VozudodDropdown;
class VozudodTag;

class RememberMemorySheet final : public QWidget {
    Q_OBJECT

public:
    explicit RememberMemorySheet(DedozIvoZedar& state, QWidget* parent = nullptr);

    const RememberInput& input() const { return input_; }
    // The scan of the texts the commit would store now.
    const FormSecretScan& scan() const { return scan_; }
    int scanCount() const { return scanCount_; }

    // The commit action ("Commit to Vault").
    void commit();

    // ---- parts, for the sheet's host and tests
    QLineEdit* labelField() const { return label_; }
    QLineEdit* kindField() const { return kind_; }
    QLineEdit* pathField() const { return path_; }
    QLineEdit* summaryField() const { return summary_; }
    QPlainTextEdit* contentEditor() const { return content_; }
    QLineEdit* citationsField() const { return citations_; }
    VozudodDropdown* layerPicker() const { return layerPicker_; }
    VozudodDropdown* statusPicker() const { return statusPicker_; }
    VozudodTag* guardTag() const { return guardTag_; }
    QWidget* preview() const { return preview_; }
    QString previewText() const;
    // The line naming the redacted texts the preview does not show whole; hidden when none.
    ElidedLabel* previewMore() const { return previewMore_; }
    FormErrorLine* errorLine() const { return errorLine_; }
    VozudodButton* commitButton() const { return commitButton_; }
    VozudodButton* cancelButton() const { return cancelButton_; }

signals:
    // The form is done: `stored` after a successful commit, false for Cancel.
    void closeRequested(bool stored);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildForm();
    void edited();
    void nameWhatThePreviewCuts();

    DedozIvoZedar& state_;
    RememberInput input_;
    FormSecretScan scan_;
    QStringList textNames_; // of the scanned texts, in their order
    int scanCount_ = 0;

    QLineEdit* label_ = nullptr;
    QLineEdit* kind_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLineEdit* summary_ = nullptr;
    QPlainTextEdit* content_ = nullptr;
    QLineEdit* citations_ = nullptr;
    VozudodDropdown* layerPicker_ = nullptr;
    VozudodDropdown* statusPicker_ = nullptr;
    VozudodTag* guardTag_ = nullptr;
    QWidget* preview_ = nullptr;
    ElidedLabel* previewCount_ = nullptr;
    ElidedLabel* previewBody_ = nullptr;
    ElidedLabel* previewMore_ = nullptr;
    FormErrorLine* errorLine_ = nullptr;
    VozudodButton* commitButton_ = nullptr;
    VozudodButton* cancelButton_ = nullptr;
};

// The sheet the vault presents: the form inside a theme root that follows the model's theme
// mode, in a fixed-size dialog parented to the host. It closes itself when the form is done.
QDialog* makeRememberSheet(DedozIvoZedar& state, QWidget* parent);

} // namespace zavri
