#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

namespace lanyardo::test {

// Runs a task to completion on a nested event loop, rethrowing its error.
// Gives up after `timeoutMs` so that a hung task fails the test instead of hanging it.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 30000)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& err, bool& finished,
       QEventLoop& l) -> QCoro::Task<void> {
        try {
            out.emplace(co_await std::move(t));
        } catch (...) {
            err = std::current_exception();
        }
        finished = true;
        l.quit();
    }(std::move(task), result, error, done, loop);
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task, int timeoutMs = 30000)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<void> t, std::exception_ptr& err, bool& finished, QEventLoop& l) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            err = std::current_exception();
        }
        finished = true;
        l.quit();
    }(std::move(task), error, done, loop);
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
}

} // namespace lanyardo::test
