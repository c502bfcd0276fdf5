#pragma once

// Questions of different words each, shaped like those agents ask: a search that answered
// only texts it had already seen would show on them; and questions naming snake_case
// identifiers, alone, beside the same with spaces, and mixed in. The same seed gives the
// same questions in every run.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "RepositoryStore.hpp"

namespace zavri::Bench {

inline std::vector<std::string> variedQueries(uint32_t seed = 99, size_t count = 64) {
    std::vector<std::string> queries;
    Generator g(seed);
    static const char* const kShapes[] = {"How does the %s %s handle a %s?", "Where is the %s %s written to the %s",
                                          "%s %s %s", "why would %s fail before %s and %s"};
    for (size_t i = 0; i < count; ++i) {
        char text[256];
        std::snprintf(text, sizeof text, kShapes[i % 4], g.word().c_str(), g.word().c_str(), g.identifier().c_str());
        queries.push_back(text);
    }
    return queries;
}

// A question naming an identifier in snake_case, as agents ask about Python, Rust, C, SQL or
// an environment variable: the full-text table's tokenizer parts the identifier into a
// phrase of several terms.
inline std::string snakeCaseQuestion(Generator& g) {
    static const char* const kShapes[] = {"where is the %s %s_%s configured", "how does %s_%s_%s get its %s",
                                          "why does %s_%s fail in the %s", "%s_%s"};
    char text[256];
    const std::string a = g.word(), b = g.word(), c = g.word(), d = g.word();
    switch (g.pick(4)) {
    case 0: std::snprintf(text, sizeof text, kShapes[0], a.c_str(), b.c_str(), c.c_str()); break;
    case 1: std::snprintf(text, sizeof text, kShapes[1], a.c_str(), b.c_str(), c.c_str(), d.c_str()); break;
    case 2: std::snprintf(text, sizeof text, kShapes[2], a.c_str(), b.c_str(), c.c_str()); break;
    default: std::snprintf(text, sizeof text, kShapes[3], a.c_str(), b.c_str()); break;
    }
    return text;
}

// The same question with spaces for the underscores: the same terms, as phrases of one term.
inline std::string withSpaces(std::string text) {
    for (char& c : text)
        if (c == '_') c = ' ';
    return text;
}

// Varied questions of which one in ten names a snake_case identifier.
inline std::vector<std::string> mixedQueries(uint32_t seed, size_t count) {
    std::vector<std::string> queries = variedQueries(seed, count);
    Generator g(seed + 7777);
    for (size_t i = 9; i < count; i += 10) queries[i] = snakeCaseQuestion(g);
    return queries;
}

} // namespace zavri::Bench
