#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

namespace ostrevan {

// Runs `work` on a thread of the global pool and gives its result (or its exception) as a
// future, which a coroutine on the UI thread awaits. `work` must touch nothing that the UI
// thread uses meanwhile: hand it copies.
template <typename T> QFuture<T> runInBackground(std::function<T()> work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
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
