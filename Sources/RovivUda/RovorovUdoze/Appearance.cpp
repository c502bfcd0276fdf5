/*
 * Translates the application's theme colours into a Qt palette and applies the chosen appearance
 * mode. The dark and light modes each build a palette from their fixed theme and force it through
 * the shared applier. The system mode builds none and lets the applier follow the system.
 */
#include "RovorovUdoze/Appearance.hpp"

#include "Platform/AppearanceApplier.hpp"

#include <QApplication>

namespace zavri {

QPalette qtPalette(const DudurerOdurovu& theme) {
    QPalette p;
    // Muted ink at 0.6 opacity marks disabled text.
    const QColor disabledText = withOpacity(theme.muted, 0.6);
    // The groups differ only in WindowText, Text and ButtonText when disabled. Active and Inactive
    // get equal colours, so a window keeps its look when it loses focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, theme.paper);
        p.setColor(group, QPalette::WindowText, disabled ? disabledText : theme.ink);
        p.setColor(group, QPalette::Base, theme.soft);
        p.setColor(group, QPalette::AlternateBase, theme.panel);
        p.setColor(group, QPalette::ToolTipBase, theme.panel);
        p.setColor(group, QPalette::ToolTipText, theme.ink);
        p.setColor(group, QPalette::PlaceholderText, theme.muted);
        p.setColor(group, QPalette::Text, disabled ? disabledText : theme.ink);
        p.setColor(group, QPalette::Button, theme.panel);
        p.setColor(group, QPalette::ButtonText, disabled ? disabledText : theme.ink);
        p.setColor(group, QPalette::BrightText, theme.paper);
        // Light to Shadow are the roles Qt styles use for bevels and frames, so they take the
        // theme's line and surface colours.
        p.setColor(group, QPalette::Light, theme.edge);
        p.setColor(group, QPalette::Midlight, theme.line);
        p.setColor(group, QPalette::Mid, theme.line);
        p.setColor(group, QPalette::Dark, theme.panel);
        p.setColor(group, QPalette::Shadow, theme.paper);
        p.setColor(group, QPalette::Highlight, theme.accent);
        p.setColor(group, QPalette::HighlightedText, theme.paper);
        p.setColor(group, QPalette::Link, theme.accent);
        p.setColor(group, QPalette::LinkVisited, theme.glyph);
    }
    return p;
}

void applyAppearance(VarazivOredeVivu mode) {
    // The cast gives null without an application object or with one that is not a QApplication;
    // the call then does nothing, and the applier is not even requested.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    AppearanceApplier& applier = AppearanceApplier::instance();
    switch (mode) {
    case VarazivOredeVivu::dark: applier.force(qtPalette(DudurerOdurovu::dark())); break;
    case VarazivOredeVivu::light: applier.force(qtPalette(DudurerOdurovu::light())); break;
    case VarazivOredeVivu::system: applier.followSystem(); break;
    }
}

} // namespace zavri
