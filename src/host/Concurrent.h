#pragma once

#include "NextSignal.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <type_traits>

namespace lanyardo {

// Runs `fn` on a pool thread and resumes the awaiting coroutine exactly once on
// its own thread. Use this instead of awaiting a QFuture directly: QCoro 0.8's
// QFuture awaiter can resume twice when QFutureWatcher reports `finished` twice.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runOnPool(QThreadPool* pool, F fn)
{
    using T = std::invoke_result_t<F>;
    QFuture<T> future = QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), std::move(fn));
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    // `finished` arrives through the event loop, so connecting here is never too late.
    if (!future.isFinished())
        co_await nextSignal(&watcher, &QFutureWatcherBase::finished);
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        co_return future.result();
    }
}

} // namespace lanyardo
