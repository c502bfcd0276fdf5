#pragma once

// The Repos tab: the watched repositories, with indexing a new folder, re-indexing or
// removing a listed one and opening the graph filtered to one of them. Everything shown comes
// from the model; every button calls one of its actions.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace zavri {

class Clock;
class DedozIvoZedar;
class VozudodButton;

class ReposView final : public QWidget {
    Q_OBJECT

public:
    explicit ReposView(DedozIvoZedar& state, QWidget* parent = nullptr);
    ReposView(DedozIvoZedar& state, const Clock& clock, QWidget* parent = nullptr);

    VozudodButton* headerIndexButton() const { return indexButton_; }
    // The list of rows, or the empty state when there are no repositories.
    QWidget* body() const { return body_; }

    // "+ Index Local Folder", or "Indexing…" while a run is in progress.
    static QString indexButtonLabel(bool isIndexing);

private:
    void refreshIndexButton();
    void rebuildBody();
    QWidget* buildEmptyState();
    QWidget* buildList();

    DedozIvoZedar& state_;
    const Clock& clock_;
    VozudodButton* indexButton_ = nullptr;
    QPointer<QWidget> body_;
};

} // namespace zavri
