#pragma once

// How a Zavri process's freed memory gets back to the system.
//
// glibc keeps what a thread frees in that thread's arena, and by default it raises its
// thresholds with every large block freed: a block up to 32 MB then comes from an arena
// instead of its own mapping, and up to 64 MB freed at the top of an arena stay there. The
// store's caches are laid out again in large arrays after every write and the old ones freed;
// the desktop reads a graph, lays it out on every core and paints it on the pool's threads.
// With the default thresholds, over a hundred megabytes stayed resident that nothing used.

namespace zavri {

// Fixes the thresholds: a block of 1 MiB or more gets its own mapping, given back when freed,
// and an arena keeps at most 4 MiB free at its top. A query's working arrays (a few hundred
// KiB each on tens of thousands of candidates) then come from the arena and are used again
// query after query, rather than mapped, faulted in and cleared by the kernel every time,
// which cost a process ranking from the mapped prepared index (whose heap holds no large
// free blocks to reuse) more than half of each query; the caches laid out after a write,
// many MiB, still get mappings of their own. Each program calls it first in main, before
// any thread starts. Does nothing where the C library has no such setting.
void keepFreedMemoryReturnable();

// Hands the free memory the arenas still hold back to the system. Walking them takes some
// milliseconds with a large graph, so callers run it away from a UI thread, once the work
// that freed the memory is over.
void handBackFreeMemory();

} // namespace zavri
