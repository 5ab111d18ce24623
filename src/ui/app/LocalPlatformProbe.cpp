/*
 * Checks at each timer tick whether a TCP connection to the platform's host and port succeeds, and
 * reports only changes. The constructor wires the socket's results, starts the timer and probes at
 * once. Each result aborts the socket so the next tick can connect again.
 */
#include "LocalPlatformProbe.h"

#include <QTcpSocket>
#include <QTimer>

namespace lanyardo {

LocalPlatformProbe::LocalPlatformProbe(QUrl platform, int intervalMs, QObject* parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_socket(new QTcpSocket(this))
    , m_timer(new QTimer(this))
{
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // `abort` returns the socket to `UnconnectedState`, which `probe()` requires before the
        // next attempt.
        m_socket->abort();
        report(true);
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        m_socket->abort();
        report(false);
    });
    connect(m_timer, &QTimer::timeout, this, &LocalPlatformProbe::probe);
    m_timer->start(intervalMs);
    probe();
}

void LocalPlatformProbe::probe()
{
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        return; // the last probe has not answered yet
    m_socket->connectToHost(m_platform.host(), quint16(m_platform.port(80)));
}

void LocalPlatformProbe::report(bool reachable)
{
    // `m_reachable` starts true, so a first success emits nothing and a first failure emits false.
    if (reachable == m_reachable)
        return;
    m_reachable = reachable;
    Q_EMIT reachableChanged(reachable);
}

} // namespace lanyardo
