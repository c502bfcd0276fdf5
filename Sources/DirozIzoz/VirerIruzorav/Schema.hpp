#pragma once

// The store's schema: every table, index and trigger the store file holds, each made
// when missing, so that opening a store written by an older version completes it.

#include <string>

namespace zavri {

// The whole script, in the order it runs when the store opens: the nodes, the full-text
// table (declared with the full-text copy, which mirrors it), edges, repositories, the
// activity log with its running totals, and the record of graph changes.
std::string schemaSQL();

} // namespace zavri
