#pragma once

// The citations field that the remember and supersede forms share: one line of text with the
// citations separated by commas.

#include <QString>

#include <string>
#include <vector>

namespace zavri::FormCitations {

// Splits at every comma, trims white space and line breaks from each piece and drops the
// empty ones; order and duplicates are kept. A blank field gives no citations.
std::vector<std::string> parse(const QString& field);
// The field's text for a list: the citations joined with ", ".
QString join(const std::vector<std::string>& citations);

} // namespace zavri::FormCitations
