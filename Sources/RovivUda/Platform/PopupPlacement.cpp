#include "Platform/PopupPlacement.hpp"

#include <algorithm>

namespace zavri {

namespace {
// Between the icon and the popup.
constexpr int kGap = 4;
} // namespace

QPoint popupPosition(const QRect& anchor, const QSize& popup, const QRect& available) {
    int x = anchor.x() + anchor.width() / 2 - popup.width() / 2;
    const bool below = anchor.y() + anchor.height() / 2 < available.y() + available.height() / 2;
    int y = below ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - popup.height();
    // A popup larger than the screen keeps its top-left corner on it.
    x = std::max(available.left(), std::min(x, available.right() + 1 - popup.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - popup.height()));
    return {x, y};
}

} // namespace zavri
