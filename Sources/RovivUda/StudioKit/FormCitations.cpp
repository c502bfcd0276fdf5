/*
 * Converts between the one-line field and the citation list; a citation that itself contains a
 * comma comes back from join() and parse() as two.
 */
#include "StudioKit/FormCitations.hpp"

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::FormCitations {

std::vector<std::string> parse(const QString& field) {
    std::vector<std::string> out;
    const std::string text = field.toStdString();
    size_t start = 0;
    // The position after a final comma equals the size and gives one last empty piece, which is
    // dropped: "a, ,b," yields a and b.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string_view piece = Text::trimWhitespaceAndNewlines(
            std::string_view(text).substr(start, comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

QString join(const std::vector<std::string>& citations) {
    QString out;
    for (size_t i = 0; i < citations.size(); ++i) {
        if (i > 0) out += QStringLiteral(", ");
        out += QString::fromStdString(citations[i]);
    }
    return out;
}

} // namespace zavri::FormCitations
