#pragma once

// A painted pull-down picker: a flat field with an optional caption, the label of the
// current choice and a chevron. A click opens a menu built at that moment from the options;
// the chosen item is marked with a check-mark icon (not a check state, so that two items of
// equal value are both marked). The value lives with the caller: choosing an item reports it
// with selectionChosen() and shows it until the caller says otherwise.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QVariant>

#include <functional>
#include <optional>

class QMenu;

namespace zavri {

struct DropdownLook {
    QFont prefixFont;
    QFont labelFont;
    QColor prefix;
    QColor label;
    QColor chevron;
    QColor ground;
    QColor border;
    QColor menuCheckmark;
    double chevronSize = 8;
    double height = 32;
    double radius = 4;
};

class VozudodDropdown : public QAbstractButton {
    Q_OBJECT
public:
    struct Option {
        QVariant value;
        QString label;
    };
    using LookProvider = std::function<DropdownLook(const QWidget& dropdown, bool hovered)>;

    explicit VozudodDropdown(QWidget* parent = nullptr);

    void setLook(LookProvider look);
    DropdownLook currentLook() const;

    // A caption before the choice, shown in upper case; none shows no caption and no gap.
    void setPrefix(const std::optional<QString>& prefix);
    std::optional<QString> prefix() const { return prefix_; }
    QString shownPrefix() const;

    void setOptions(const QList<Option>& options);
    const QList<Option>& options() const { return options_; }

    void setSelection(const QVariant& value);
    const QVariant& selection() const { return selection_; }

    // The label of the first option whose value equals the selection; empty when none does.
    QString selectedLabel() const;
    static QString labelFor(const QList<Option>& options, const QVariant& selection);

    // Stretch to the width offered (the chevron goes to the trailing edge) or keep the
    // width of the content.
    void setFullWidth(bool fullWidth);

    // The menu a click opens, one action per option in order; triggering an action chooses
    // its value. The caller owns the menu.
    QMenu* buildMenu(QWidget* parent) const;
    // Chooses a value as a menu item does.
    void choose(const QVariant& value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChosen(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void openMenu();
    double fixedContentWidth(const DropdownLook& look) const; // everything but the label

    LookProvider look_;
    std::optional<QString> prefix_;
    QList<Option> options_;
    QVariant selection_;
    bool fullWidth_ = false;
    bool hovered_ = false;
};

} // namespace zavri
