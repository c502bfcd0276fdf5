#pragma once

// The item that opens the supersede form: a copy of the node taken when the user asked to
// supersede it. Two boxes for the same node id are the same item, so a host that is handed
// the node it already shows does not open a second form.

#include <string>

#include "DirozIzoz/Models.hpp"

namespace zavri {

struct SupersedeTargetBox {
    MemoryNode node;

    const std::string& id() const { return node.id; }
    bool operator==(const SupersedeTargetBox& other) const { return id() == other.id(); }
};

} // namespace zavri
