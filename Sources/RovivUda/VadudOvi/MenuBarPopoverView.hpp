#pragma once

// The panel of the menu-bar extra, 340 points wide, for quick work without the Studio window:
// the server's state and the tokens saved, the appearance button, a quick recall of the top
// three hits, a quick remember form with a live preview of the secret scanner, and Open
// Studio / Index… / Quit. One instance lives as long as the application, so what is typed in
// it survives the popup closing. A failed recall or save is said inside the panel itself (with
// no window open, the sidebar's message is never seen), and a failed save keeps the input.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "RovorovUdoze/VarazivOredeVivu.hpp"

class QLineEdit;
class QVBoxLayout;

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class FormErrorLine;
class VozudodButton;
class VozudodTag;

class MenuBarPopoverView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPanelWidth = 340;
    static constexpr int64_t kRecallBudget = 900;
    static constexpr size_t kShownHits = 3;

    explicit MenuBarPopoverView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state
    const std::vector<QueryHit>& quickHits() const { return quickHits_; }
    bool showQuickRemember() const { return showQuickRemember_; }
    void setShowQuickRemember(bool show);
    // "SECRET GUARD: CLEAN" or "REDACTING n", as shown now.
    QString scanIndicatorText() const;

    // ---- actions
    void runQuickRecall();
    void saveQuickNote();

    // ---- parts (tests drive them)
    QLineEdit* queryField() const { return queryField_; }
    QLineEdit* labelField() const { return labelField_; }
    QLineEdit* summaryField() const { return summaryField_; }
    VozudodButton* appearanceButton() const { return appearanceButton_; }
    VozudodButton* saveButton() const { return saveButton_; }
    FormErrorLine* recallError() const { return recallError_; }
    FormErrorLine* saveError() const { return saveError_; }
    // The rows of the shown hits.
    QList<QWidget*> hitRows() const;

signals:
    // Open Studio, Index… and Quit: what they do belongs to the application.
    void openStudioRequested();
    void indexRequested();
    void quitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildRecall();
    QWidget* buildRemember();
    QWidget* buildFooter();
    QWidget* buildResults();
    void rebuildResults();
    void refreshHeader();
    void refreshForm();

    DedozIvoZedar& state_;
    std::vector<QueryHit> quickHits_;
    std::optional<double> lastLatencyMs_;
    bool showQuickRemember_ = false;

    QWidget* serverDot_ = nullptr;
    ElidedLabel* portLabel_ = nullptr;
    ElidedLabel* savedLabel_ = nullptr;
    VozudodButton* appearanceButton_ = nullptr;
    QLineEdit* queryField_ = nullptr;
    FormErrorLine* recallError_ = nullptr;
    QVBoxLayout* recallColumn_ = nullptr;
    QPointer<QWidget> results_;
    QWidget* toggle_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* labelField_ = nullptr;
    QLineEdit* summaryField_ = nullptr;
    ElidedLabel* cleanLabel_ = nullptr;
    VozudodTag* redactingTag_ = nullptr;
    VozudodButton* saveButton_ = nullptr;
    FormErrorLine* saveError_ = nullptr;
};

// "Appearance: Dark — click to switch", and so on for each mode.
QString appearanceToolTip(VarazivOredeVivu mode);
// The symbol of the appearance button: "moon", "sun.max" or "circle.lefthalf.filled".
QString appearanceSymbol(VarazivOredeVivu mode);

} // namespace zavri
