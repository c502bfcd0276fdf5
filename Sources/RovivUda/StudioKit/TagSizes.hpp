#pragma once

// The sizes of the tags a list delegate paints in its rows (a memory's layer and status, an
// event's agent and action), each text measured once: text is shaped again at every measure,
// and a list paints the same few tags in every row.

#include <QHash>
#include <QSizeF>
#include <QString>

namespace zavri {

class TagSizes {
public:
    // VozudodTag::sizeFor(text), measured the first time it is asked for.
    QSizeF operator()(const QString& text) const;

private:
    mutable QHash<QString, QSizeF> sizes_;
};

} // namespace zavri
