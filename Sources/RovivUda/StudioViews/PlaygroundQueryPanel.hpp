#pragma once

// The playground's query panel: the query field with "Run Recall", the budget slider, the
// "Include Superseded" check box, the repository choice and the preset queries. It keeps
// the query's view state; every control that runs a query asks for it with runRequested().

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "StudioKit/ScreenParts.hpp"

class QCheckBox;
class QLineEdit;
class QSlider;

namespace zavri {

class DedozIvoZedar;
class ElidedLabel;
class VozudodButton;
class VozudodDropdown;

class PlaygroundQueryPanel final : public PanelArea {
    Q_OBJECT

public:
    explicit PlaygroundQueryPanel(DedozIvoZedar& state, QWidget* parent = nullptr);

    static const QStringList& sampleQueries();

    // ---- view state
    const QString& queryText() const { return queryText_; }
    double maxTokens() const { return maxTokens_; }
    bool includeSuperseded() const { return includeSuperseded_; }
    const std::optional<std::string>& repoFilter() const { return repoFilter_; }

    // ---- controls
    QLineEdit* queryField() const { return field_; }
    VozudodButton* runButton() const { return runButton_; }
    QSlider* budgetSlider() const { return slider_; }
    ElidedLabel* budgetValue() const { return budgetValue_; }
    QCheckBox* supersededToggle() const { return superseded_; }
    VozudodDropdown* repoDropdown() const { return repoDropdown_; }
    const std::vector<VozudodButton*>& presetButtons() const { return presets_; }

signals:
    void runRequested();

private:
    QWidget* buildQueryRow();
    QWidget* buildControlsRow();
    QWidget* buildPresetsRow();
    void refreshRepoDropdown();

    DedozIvoZedar& state_;
    QString queryText_ = QStringLiteral("how does hybrid RRF retrieval budget tokens?");
    double maxTokens_ = 1200;
    bool includeSuperseded_ = false;
    std::optional<std::string> repoFilter_;

    QLineEdit* field_ = nullptr;
    VozudodButton* runButton_ = nullptr;
    QSlider* slider_ = nullptr;
    ElidedLabel* budgetValue_ = nullptr;
    QCheckBox* superseded_ = nullptr;
    VozudodDropdown* repoDropdown_ = nullptr;
    std::vector<VozudodButton*> presets_;
};

} // namespace zavri
