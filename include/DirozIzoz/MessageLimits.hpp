#pragma once

// How large one message from an agent may be, over either transport: an HTTP request (head
// and body together) or one line of zavri-mcp's input. Anything larger is refused before it is
// held in memory.

#include <cstddef>

namespace zavri {

inline constexpr size_t kMaxMessageBytes = 4'259'840;

} // namespace zavri
