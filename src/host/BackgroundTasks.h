#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace lanyardo {

// The owner of the tasks that nobody awaits (settings writes, the shared token
// refresh, the print service's connection attempt, the work a button starts):
// each runs to its end, a failure is logged as a warning with the task's
// description, and whoever must know that all are done (tests, a shutdown)
// can wait for it.
class BackgroundTasks : public QObject {
    Q_OBJECT
public:
    explicit BackgroundTasks(QObject* parent = nullptr);
    ~BackgroundTasks() override;

    // Takes a started task. `description` names it in the log ("Saving the
    // language"); it must never carry a secret.
    void start(QCoro::Task<void> task, QString description);
    int running() const { return m_running; }
    // Finishes when no task is running any more; at once when none is.
    QCoro::Task<void> idle();

Q_SIGNALS:
    // A task ended with an error; `message` is the error's text.
    void failed(const QString& description, const QString& message);
    void allDone();

private:
    static QCoro::Task<void> run(QPointer<BackgroundTasks> owner, QCoro::Task<void> task, QString description);
    void finished();

    int m_running = 0;
};

} // namespace lanyardo
