#pragma once

#include "PgConnection.h"

#include <QObject>
#include <QThread>

#include <memory>

class QSocketNotifier;

namespace lanyardo {

// The connection that waits for the shared record's notifications, on a
// thread of its own: it connects, listens on the given channels and reports
// each notification as it arrives (queued to the owner's thread), and that
// the connection is gone. Each start carries a number, so that the owner can
// tell a late report from an earlier connection.
class NotificationListener : public QObject {
    Q_OBJECT
public:
    explicit NotificationListener(QObject* parent = nullptr);
    ~NotificationListener() override;

    // Connects and listens (replacing any earlier connection); answers with `started`.
    void start(const PgParams& params, const QStringList& channels, quint64 number);
    // Drops the connection; nothing more is reported for it.
    void stop();

Q_SIGNALS:
    // problem 0: listening; otherwise a SharedRecordProblem with its detail.
    void started(quint64 number, int problem, const QString& detail);
    void notified(quint64 number, const QString& channel, const QString& payload);
    void lost(quint64 number, const QString& detail);

private:
    class Worker;
    QThread m_thread;
    Worker* m_worker;
};

} // namespace lanyardo
