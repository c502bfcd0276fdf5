#include "Platform/Panels.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace zavri {

namespace {

// Qt's own dialog, in the user's home, with the panel's message inside it: a window title is
// all a system dialog would show of it, and nothing at all where no window manager draws
// titles.
void prepare(QFileDialog& dialog, const QString& message) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setDirectory(QDir::homePath());
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* prompt = new QLabel(message, &dialog);
        prompt->setObjectName(QStringLiteral("panel-message"));
        prompt->setTextFormat(Qt::PlainText);
        prompt->setWordWrap(true);
        grid->addWidget(prompt, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

} // namespace

std::optional<QString> DialogPanels::chooseSaveFile(const QString& title, const QString& message,
                                                    const QString& suggestedName) {
    QFileDialog dialog(QApplication::activeWindow(), title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepare(dialog, message);
    dialog.selectFile(suggestedName);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return files.first();
}

std::optional<QString> DialogPanels::chooseFolder(const QString& message, const QString& acceptLabel) {
    QFileDialog dialog(QApplication::activeWindow(), message);
    prepare(dialog, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList folders = dialog.selectedFiles();
    if (folders.isEmpty() || folders.first().isEmpty()) return std::nullopt;
    return folders.first();
}

bool DialogPanels::confirm(const QString& title, const QString& message, const QString& acceptLabel) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Warning);
    // Names of repositories and notes are the user's text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* accept = box.addButton(acceptLabel, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Return or Escape alone never deletes anything.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == accept;
}

} // namespace zavri
