#pragma once

// How the screens' search fields compare texts, whatever they search (the vault's memories,
// the telemetry feed's events): one rule of case for every filter a person types.

#include <QString>

namespace zavri::SearchText {

// The text lower-cased for a search: each character by Unicode's default mapping on its own
// (Qt's), so that a fragment typed is found inside a word. Not the library's Text::lowercased,
// which lower-cases a capital sigma by the letters around it: a Greek word typed whole would end
// in the final sigma, which the same letters inside a longer word do not have.
QString lowercased(const QString& text);

} // namespace zavri::SearchText
