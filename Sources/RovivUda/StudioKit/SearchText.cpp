/*
 * Lower-cases by Qt's locale-independent mapping, so the system language does not affect matches.
 */
#include "StudioKit/SearchText.hpp"

namespace zavri::SearchText {

QString lowercased(const QString& text) { return text.toLower(); }

} // namespace zavri::SearchText
