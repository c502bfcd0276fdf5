#pragma once

// The Playground tab: ask the memory a question with a token budget and see why each node ranked.
// Built afresh, with its initial view state, every time its tab is selected; the latest
// response lives in the model, so it survives the switch.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>

namespace zavri {

class DedozIvoZedar;
class PlaygroundEmptyState;
class PlaygroundQueryPanel;
class PlaygroundResults;
class VozudodTag;

class PlaygroundView final : public QWidget {
    Q_OBJECT

public:
    explicit PlaygroundView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state (kept by the query panel)
    const QString& queryText() const;
    double maxTokens() const;
    bool includeSuperseded() const;
    const std::optional<std::string>& repoFilter() const;
    static const QStringList& sampleQueries();

    // Runs the panel's query as typed (the model trims it) with the budget truncated to
    // whole tokens, under the agent "playground". What it returns shows through the model.
    void executeQuery();

    // ---- parts
    PlaygroundQueryPanel* queryPanel() const { return panel_; }
    // Shown only while the model holds a response.
    VozudodTag* headerTag() const { return headerTag_; }
    // One of the two is present: the results of the latest response, or the empty state.
    PlaygroundResults* results() const { return results_; }
    PlaygroundEmptyState* emptyState() const { return empty_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showLatestResponse();

    DedozIvoZedar& state_;
    PlaygroundQueryPanel* panel_ = nullptr;
    VozudodTag* headerTag_ = nullptr;
    QWidget* lower_ = nullptr;
    PlaygroundResults* results_ = nullptr;
    PlaygroundEmptyState* empty_ = nullptr;
};

} // namespace zavri
