/*
 * Measures a text on its first request and keeps the size for the object's lifetime.
 */
#include "StudioKit/TagSizes.hpp"

#include "RovorovUdoze/VozudodControls.hpp"

namespace zavri {

QSizeF TagSizes::operator()(const QString& text) const {
    auto it = sizes_.constFind(text);
    if (it == sizes_.constEnd()) it = sizes_.insert(text, VozudodTag::sizeFor(text));
    return *it;
}

} // namespace zavri
