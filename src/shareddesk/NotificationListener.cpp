/*
 * Runs a Worker on a dedicated QThread that owns a listening PgConnection. The public methods
 * queue calls to it with invokeMethod; the worker answers by emitting the owner's signals, which
 * reach receivers on other threads queued. After start connects and issues LISTEN, a
 * QSocketNotifier drives reads, and a read failure drops the connection and emits lost.
 */
#include "NotificationListener.h"

#include <QSocketNotifier>

namespace lanyardo {

// Lives on the listener's thread: the connection and its socket's notifier
// are made, read and dropped there only.
class NotificationListener::Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(NotificationListener* owner)
        : m_owner(owner)
    {
    }

    void start(const PgParams& params, const QStringList& channels, quint64 number)
    {
        // An earlier connection is closed first, so its notifier can no longer fire.
        drop();
        try {
            auto connection = PgConnection::open(params);
            for (const QString& channel : channels)
                connection->exec(QStringLiteral("LISTEN ") + channel, {}, params.connectTimeoutMs);
            // Kept only once every LISTEN succeeded; a throw frees the half-made connection.
            m_connection = std::move(connection);
        } catch (const SharedRecordError& e) {
            // m_number keeps the earlier value on failure.
            Q_EMIT m_owner->started(number, int(e.problem()), e.detail());
            return;
        }
        m_number = number;
        m_notifier = std::make_unique<QSocketNotifier>(qintptr(m_connection->socket()), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &Worker::readable);
        Q_EMIT m_owner->started(number, 0, {});
        readable(); // what arrived while listening began
    }

    void drop()
    {
        m_notifier.reset();
        m_connection.reset();
    }

private:
    void readable()
    {
        // A notifier event may still be queued after drop.
        if (!m_connection)
            return;
        try {
            for (const auto& notification : m_connection->takeNotifications())
                Q_EMIT m_owner->notified(m_number, notification.channel, notification.payload);
        } catch (const SharedRecordError& e) {
            // Dropped before emitting so no further reads happen for this number.
            drop();
            Q_EMIT m_owner->lost(m_number, e.detail());
        }
    }

    NotificationListener* m_owner;
    std::unique_ptr<PgConnection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint64 m_number = 0;
};

NotificationListener::NotificationListener(QObject* parent)
    : QObject(parent)
    , m_worker(new Worker(this))
{
    m_thread.setObjectName(QStringLiteral("shared record listener"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

NotificationListener::~NotificationListener()
{
    // wait() returns only after the worker's thread has ended, so nothing emits on this object
    // afterwards.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->drop(); });
    m_thread.quit();
    m_thread.wait();
}

void NotificationListener::start(const PgParams& params, const QStringList& channels, quint64 number)
{
    // Captured by value: the call runs later on the worker's thread.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, params, channels, number] {
        worker->start(params, channels, number);
    });
}

void NotificationListener::stop()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->drop(); });
}

} // namespace lanyardo

#include "NotificationListener.moc"
