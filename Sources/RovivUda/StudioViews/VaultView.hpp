#pragma once

// The Vault tab: browse and search every memory, open the remember and supersede forms.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "DirozIzoz/Models.hpp"
#include "StudioKit/SupersedeSheetHost.hpp"

class QLineEdit;
class QListView;

namespace zavri {

class Clock;
class DedozIvoZedar;
class ElidedLabel;
class VaultListModel;
class VaultRowDelegate;
class VozudodButton;

class VaultView final : public QWidget {
    Q_OBJECT

public:
    explicit VaultView(DedozIvoZedar& state, QWidget* parent = nullptr);
    VaultView(DedozIvoZedar& state, const Clock& clock, QWidget* parent = nullptr);
    ~VaultView() override;

    // ---- view state
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const std::optional<MemoryStatus>& selectedStatus() const { return selectedStatus_; }
    void setSelectedStatus(std::optional<MemoryStatus> status);
    bool showRememberSheet() const { return showRememberSheet_; }
    void setShowRememberSheet(bool show);
    // The supersede form's target and its one sheet.
    SupersedeSheetHost& supersede() { return *supersede_; }

    // ---- what it shows
    VaultListModel& rows() { return *rows_; }
    QListView* list() const { return list_; }
    VaultRowDelegate* rowDelegate() const { return delegate_; }
    QLineEdit* searchField() const { return searchField_; }
    // "<n> RECORDS"
    QString recordCountText() const;
    // The remember form while it is presented.
    QDialog* rememberSheet() const { return rememberSheet_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build(const Clock& clock);
    QWidget* buildFilterBar();
    VozudodButton* statusChip(const QString& title, std::optional<MemoryStatus> status);
    void nodesChanged();
    void refilter();

    DedozIvoZedar& state_;
    QString searchText_;
    std::optional<MemoryStatus> selectedStatus_;
    bool showRememberSheet_ = false;
    SupersedeSheetHost* supersede_ = nullptr;

    VaultListModel* rows_ = nullptr;
    VaultRowDelegate* delegate_ = nullptr;
    QListView* list_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    ElidedLabel* count_ = nullptr;
    std::vector<VozudodButton*> chips_;
    QPointer<QDialog> rememberSheet_;
};

} // namespace zavri
