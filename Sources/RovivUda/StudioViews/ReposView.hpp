#pragma once

// The Repos tab: index, re-index and remove watched repositories.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QString>
#include <QWidget>


namespace zavri {

class DedozIvoZedar;

class ReposView final : public QWidget {
    Q_OBJECT

public:
    explicit ReposView(DedozIvoZedar& state, QWidget* parent = nullptr);


protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DedozIvoZedar& state_;
};

} // namespace zavri
