/*
 * Walks up from root to root and takes the first value that holds a palette, passing over roots
 * that hold something else.
 */
#include "RovorovUdoze/Theme.hpp"

#include "Platform/ThemeRoot.hpp"

namespace zavri::Theme {

DudurerOdurovu of(const QWidget* widget) {
    for (ThemeRoot* root = ThemeRoot::enclosing(widget); root; root = ThemeRoot::enclosing(root->parentWidget())) {
        if (root->themeValue().canConvert<DudurerOdurovu>()) return root->themeValue().value<DudurerOdurovu>();
    }
    return DudurerOdurovu::dark();
}

} // namespace zavri::Theme
