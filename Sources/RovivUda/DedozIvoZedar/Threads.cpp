/*
 * Queues one-off jobs on Qt's shared pool without waiting for them.
 */
#include "DedozIvoZedar/Threads.hpp"

#include <QThreadPool>

namespace zavri {

void runInBackground(std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); }

} // namespace zavri
