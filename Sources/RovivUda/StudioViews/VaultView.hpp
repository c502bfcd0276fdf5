#pragma once

// The Vault tab: browse and search every memory, open the remember and supersede forms.
// Built afresh, with its initial view state, every time its tab is selected.

#include <QString>
#include <QWidget>

#include <optional>

#include "DirozIzoz/Models.hpp"
#include "RovivUda/StudioKit/SupersedeSheetHost.hpp"

namespace zavri {

class DedozIvoZedar;

class VaultView final : public QWidget {
    Q_OBJECT

public:
    explicit VaultView(DedozIvoZedar& state, QWidget* parent = nullptr);

    // ---- view state
    const QString& searchText() const { return searchText_; }
    const std::optional<MemoryStatus>& selectedStatus() const { return selectedStatus_; }
    bool showRememberSheet() const { return showRememberSheet_; }
    // The supersede form's target and its one sheet.
    SupersedeSheetHost& supersede() { return *supersede_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DedozIvoZedar& state_;
    QString searchText_;
    std::optional<MemoryStatus> selectedStatus_;
    bool showRememberSheet_ = false;
    SupersedeSheetHost* supersede_ = nullptr;
};

} // namespace zavri
