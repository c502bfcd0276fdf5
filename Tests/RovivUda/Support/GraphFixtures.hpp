#pragma once
// Small graph pieces the layout and drawing tests build their fixtures from.
#include <string>
#include <utility>

#include "DirozIzoz/Models.hpp"

namespace zavri::Testing {

// An edge named after its ends, so a fixture's edge ids never collide.
inline MemoryEdge edge(std::string source, std::string target, double weight = 1) {
    MemoryEdge e;
    e.id = source + ">" + target;
    e.source = std::move(source);
    e.target = std::move(target);
    e.weight = weight;
    return e;
}

} // namespace zavri::Testing
