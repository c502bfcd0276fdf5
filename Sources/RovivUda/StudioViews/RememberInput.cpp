/*
 * Turns the typed fields into the store's request, fills the empty ones, and lists the request's
 * texts and their names for the secret scan. Both lists are drawn from the finished request, so
 * filled-in defaults are scanned too. They must keep the same order, since a finding is named by
 * its index.
 */
#include "StudioViews/RememberInput.hpp"

#include "DirozIzoz/SecretGuard.hpp"
#include "StudioKit/FormCitations.hpp"
#include "StudioKit/FormTexts.hpp"

namespace zavri {

std::string trimmedLabel(const RememberInput& input) { return FormTexts::trimmed(input.label); }

RememberRequest rememberRequest(const RememberInput& input) {
    RememberRequest request;
    request.label = trimmedLabel(input);
    request.layer = input.layer;
    // Only an empty field gets the default; spaces alone count as typed.
    request.kind = input.kind.isEmpty() ? std::string("decision") : input.kind.toStdString();
    request.repoId = input.repoId.isEmpty() ? std::string("default") : input.repoId.toStdString();
    if (!input.path.isEmpty()) {
        request.path = input.path.toStdString();
    } else {
        // The label is redacted before it becomes a path, or a credential in it would be copied
        // there.
        request.path = FormTexts::titlePath("memory", SecretGuard::scan(request.label).redacted);
    }
    request.summary = (input.summary.isEmpty() ? input.label : input.summary).toStdString();
    // Falls back to the typed summary, not to request.summary: with only a label typed, the
    // content stays empty.
    request.content = (input.content.isEmpty() ? input.summary : input.content).toStdString();
    request.status = input.status;
    request.citations = FormCitations::parse(input.citationsText);
    request.agent = "studio";
    return request;
}

std::vector<std::string> storedTexts(const RememberInput& input, const RememberRequest& request) {
    std::vector<std::string> texts{input.label.toStdString(), request.kind, request.path, request.summary,
                                   request.content};
    texts.insert(texts.end(), request.citations.begin(), request.citations.end());
    return texts;
}

QStringList storedTextNames(const RememberRequest& request) {
    QStringList names{QStringLiteral("label"), QStringLiteral("kind"), QStringLiteral("path"),
                      QStringLiteral("summary"), QStringLiteral("content")};
    for (size_t i = 1; i <= request.citations.size(); ++i) names << QStringLiteral("citation ") + QString::number(i);
    return names;
}

} // namespace zavri
