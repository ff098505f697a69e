#pragma once

#include "devices/BleCentral.h"
#include "devices/BoundedWait.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <string>

namespace ostrevan {

// The outcome of one radio operation, settled once by whichever signal comes first (the answer,
// an error, the device going away); later signals change nothing. The waiting coroutine resumes
// from the event loop, never inside the signal that settled it.
template <typename T> class BleCompletion
{
public:
    using Value = typename detail::BoundedWaitState<T>::Value;

    bool settled() const { return state->finished || settling; }

    void succeed(Value value = {})
    {
        if (settled())
            return;
        state->value = std::move(value);
        post();
    }
    void fail(const std::string &text)
    {
        if (settled())
            return;
        state->failure = std::make_exception_ptr(BleError(text));
        post();
    }

    QCoro::Task<T> wait() const
    {
        auto held = state;
        co_await detail::BoundedWaitAwaiter<T>{held.get()};
        if (held->failure)
            std::rethrow_exception(held->failure);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*held->value);
    }

private:
    void post()
    {
        settling = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [held = state] { held->finish(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<detail::BoundedWaitState<T>> state =
        std::make_shared<detail::BoundedWaitState<T>>();
    bool settling = false;
};

} // namespace ostrevan
