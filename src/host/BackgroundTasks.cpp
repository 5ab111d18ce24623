/*
 * Runs fire-and-forget tasks, counting those in flight, logging and signalling any that throw, and
 * letting callers wait until the count reaches zero.
 */
#include "BackgroundTasks.h"

#include "Error.h"
#include "NextSignal.h"

#include <QLoggingCategory>

namespace lanyardo {

Q_LOGGING_CATEGORY(lcTasks, "lanyardo.host.tasks")

BackgroundTasks::BackgroundTasks(QObject* parent)
    : QObject(parent)
{
}

// Tasks still running go on to their end; they only no longer report here.
BackgroundTasks::~BackgroundTasks() = default;

void BackgroundTasks::start(QCoro::Task<void> task, QString description)
{
    // Counted before run starts, so a task that ends at once still brings the count back to zero,
    // not below it.
    ++m_running;
    run(QPointer<BackgroundTasks>(this), std::move(task), std::move(description));
}

QCoro::Task<void> BackgroundTasks::run(QPointer<BackgroundTasks> owner, QCoro::Task<void> task, QString description)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is logged and signalled but not rethrown; the task still counts as finished.
    if (failure) {
        const QString message = errorMessage(failure);
        qCWarning(lcTasks).noquote() << description << "failed:" << message;
        // owner is null once this object is destroyed, so a task outliving it neither signals nor
        // touches the counter.
        if (owner)
            Q_EMIT owner->failed(description, message);
    }
    if (owner)
        owner->finished();
}

void BackgroundTasks::finished()
{
    if (--m_running == 0)
        Q_EMIT allDone();
}

QCoro::Task<void> BackgroundTasks::idle()
{
    // With nothing running no allDone will come, so it returns at once.
    if (m_running == 0)
        co_return;
    co_await nextSignal(this, &BackgroundTasks::allDone);
}

} // namespace lanyardo
