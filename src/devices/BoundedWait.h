#pragma once

#include "common/QueueTimers.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ostrevan {

// A wait on a peer that may never answer (a radio, a device that walked away).
class BoundedWaitTimeout : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <typename T> struct BoundedWaitState
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr failure;
    bool finished = false;
    std::coroutine_handle<> waiting;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (auto handle = std::exchange(waiting, nullptr))
            handle.resume();
    }
};

// Holds a plain pointer: the awaiting frame keeps the state alive, and GCC 12 may destroy a
// co_await temporary twice, which would drop an owning reference once too often.
template <typename T> struct BoundedWaitAwaiter
{
    BoundedWaitState<T> *state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiting = handle; }
    void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<> runBoundedWork(std::shared_ptr<BoundedWaitState<T>> state, QCoro::Task<T> work)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            state->value = true;
        } else {
            state->value = co_await std::move(work);
        }
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->finish();
}

} // namespace detail

// Awaits `work` for at most `limit`; past it, fails with BoundedWaitTimeout(`timeoutText`). The
// work then runs on unwatched and whatever it answers later is dropped.
template <typename T>
QCoro::Task<T> boundedWait(QueueTimers &timers, std::chrono::microseconds limit,
                           QCoro::Task<T> work, std::string timeoutText)
{
    auto state = std::make_shared<detail::BoundedWaitState<T>>();
    // Started first: work that finishes at once never arms the timer's wait.
    QCoro::Task<> runner = detail::runBoundedWork<T>(state, std::move(work));
    std::unique_ptr<QueueTimer> timer;
    if (!state->finished)
        timer = timers.start(limit, [state] { state->finish(); });
    co_await detail::BoundedWaitAwaiter<T>{state.get()};
    timer.reset();
    if (state->failure)
        std::rethrow_exception(state->failure);
    if (!state->value)
        throw BoundedWaitTimeout(timeoutText);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

} // namespace ostrevan
