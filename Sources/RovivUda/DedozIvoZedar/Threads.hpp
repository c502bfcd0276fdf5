#pragma once

// Which threads the desktop application runs, what each may touch, and how results come back.
//
// - The UI thread owns every QObject: the model (DedozIvoZedar), its published fields, the
//   screens and widgets. Their plain fields carry no guard: nothing else touches them, which is
//   why the model's bookkeeping of background work (`reloadAfterRun_`, `liveReadInFlight_`, ...)
//   is a set of plain fields.
// - One-off background jobs run through `runInBackground` below, on Qt's global thread pool:
//   the model's reloads asked for by agent events (through `DedozIvoZedarServices::runOffThread`),
//   the graph canvas's frames, and handing freed memory back to the system. Such a job reads
//   what it was given by value or through a shared pointer and never touches a QObject.
// - A job its owner must be able to wait for, or cancel, is an owned `std::jthread`: the model's
//   one indexing run (joined when its result arrives, and before the model goes away) and the
//   graph canvas's layout runs (asked to stop when a newer layout is asked for, and joined once
//   over or when the canvas goes).
// - Compute kernels split one computation across cores and return only when every part is done:
//   the force-directed layout's repulsion pass starts its helper threads per pass
//   (GraphRepulsion), and the frame painter fans its strokes out over the pool's free threads
//   (GraphPrimitivePainter, GraphPlanPainter). Nothing outlives the call that started it.
// - The HTTP server runs on its own thread (the library's), and only hands each agent event over.
//
// Results come back to the UI thread as a queued call, `QMetaObject::invokeMethod(receiver, ...,
// Qt::QueuedConnection)`, to a receiver living on the UI thread; a job that may outlive the object
// it reports to holds a QPointer to it and posts to the application object instead.
//
// Fields shared between threads are either atomics or guarded by a mutex. A field a mutex guards
// is declared right after it, with no blank line between, and says so: `// guarded by mutex_`
// (the mutex's own name). Functions named `locked...` expect the caller to hold that mutex.
// The library keeps the same rule (VirerIruzorav/StoreImpl.hpp); a test reads the sources of
// both and holds every mutex member to it.

#include <functional>

namespace zavri {

// Runs `job` once on Qt's global thread pool; returns at once. The job must not touch a QObject
// (post a queued call to the UI thread for that).
void runInBackground(std::function<void()> job);

} // namespace zavri
