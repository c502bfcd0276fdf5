#pragma once

// The Playground tab: ask the memory a question with a token budget and see why each node ranked.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QString>
#include <QWidget>

#include <QStringList>

#include <optional>
#include <string>

namespace zavri {

class DedozIvoZedar;

class PlaygroundView final : public QWidget {
    Q_OBJECT

public:
    explicit PlaygroundView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state
    const QString& queryText() const { return queryText_; }
    double maxTokens() const { return maxTokens_; }
    bool includeSuperseded() const { return includeSuperseded_; }
    const std::optional<std::string>& repoFilter() const { return repoFilter_; }
    static const QStringList& sampleQueries();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DedozIvoZedar& state_;
    QString queryText_ = QStringLiteral("how does hybrid RRF retrieval budget tokens?");
    double maxTokens_ = 1200;
    bool includeSuperseded_ = false;
    std::optional<std::string> repoFilter_;
};

} // namespace zavri
