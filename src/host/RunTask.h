#pragma once

#include "Error.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace lanyardo {

// Runs a task to its end on a nested event loop and returns its value, or
// rethrows its failure. With a time-out it gives up after that long and throws
// lanyardo::Error; the task then runs on and its end is ignored. For the
// command-line tools, benchmarks and tests: never for the window's thread.
template <typename T> T runTask(QCoro::Task<T>&& task, std::optional<std::chrono::milliseconds> timeout = std::nullopt)
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // Shared with the coroutine, so that a task ending after a time-out
    // writes into live memory, not into this returned frame.
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value.emplace();
            } else {
                s->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        if (s->loop)
            s->loop->quit();
    }(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        if (timeout)
            QTimer::singleShot(*timeout, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw Error(QStringLiteral("task did not finish in time"));
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace lanyardo
