#pragma once

// Questions of different words each, shaped like those agents ask: a search that answered
// only texts it had already seen would show on them. The same seed gives the same
// questions in every run.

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

} // namespace zavri::Bench
