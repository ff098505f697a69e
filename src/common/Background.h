#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

namespace ostrevan {

// Runs `work` on a thread of `pool` (the global pool unless given) and gives its result (or its
// exception) as a future, which a coroutine on the UI thread awaits. `work` must touch nothing
// that the UI thread uses meanwhile: hand it copies. A pool of one thread runs works one after
// another in the order they were started. Start it in a statement of its own and await the
// future after: GCC 12 destroys the temporaries of an awaited expression twice, and the work (with
// what it captured) is one.
template <typename T>
QFuture<T> runInBackground(std::function<T()> work,
                           QThreadPool *pool = QThreadPool::globalInstance())
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool->start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace ostrevan
