#pragma once

// What the playground shows before the first query of the run: a heading, what a query
// reveals, and "Run Sample Query", which runs the query panel's present text.

#include <QWidget>

namespace zavri {

class VozudodButton;

class PlaygroundEmptyState final : public QWidget {
    Q_OBJECT

public:
    explicit PlaygroundEmptyState(QWidget* parent = nullptr);
    VozudodButton* runButton() const { return run_; }

signals:
    void runRequested();

private:
    VozudodButton* run_ = nullptr;
};

} // namespace zavri
