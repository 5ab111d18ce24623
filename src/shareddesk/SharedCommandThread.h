#pragma once

#include "Concurrent.h"
#include "PgConnection.h"

#include <QCoroTask>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace lanyardo {

// The command connection of one connection epoch; touched on the command
// thread only.
struct SharedSession {
    std::unique_ptr<PgConnection> connection;

    PgConnection& live()
    {
        if (!connection || !connection->isAlive())
            throw SharedRecordError(SharedRecordProblem::Unreachable, QStringLiteral("not connected"));
        return *connection;
    }
};

// The one thread (a one-thread pool, like `Database`) on which a shared
// record's statements run, each after the other, on the command connection of
// the current connection epoch. Its failures come back to the awaiting
// coroutine on the caller's thread.
class SharedCommandThread {
public:
    SharedCommandThread();

    template <typename F> auto run(F work) -> QCoro::Task<std::invoke_result_t<F, SharedSession&>>;

    // A new connection epoch without a connection yet; the old one closes with its last call.
    void newSession() { m_session = std::make_shared<SharedSession>(); }
    QThreadPool* pool() { return &m_pool; }
    void waitForDone() { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
    std::shared_ptr<SharedSession> m_session;
};

template <typename F> auto SharedCommandThread::run(F work) -> QCoro::Task<std::invoke_result_t<F, SharedSession&>>
{
    using T = std::invoke_result_t<F, SharedSession&>;
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    Outcome outcome = co_await runOnPool(&m_pool, [session = m_session, work = std::move(work)]() mutable {
        Outcome out;
        try {
            if constexpr (std::is_void_v<T>) {
                work(*session);
                out.value.emplace();
            } else {
                out.value.emplace(work(*session));
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace lanyardo
