/*
 * Collects print jobs from raw TCP connections on the loopback interface: each connection's bytes
 * are gathered until the sender shuts down its side, then recorded as one job. The listener passes
 * each accepted descriptor to accept, which registers a read notifier. readFrom drains the
 * descriptor; finish stores the job and schedules drop; drop unregisters and closes it. Open
 * connections are kept in m_connections, keyed by descriptor, and leave it only through drop.
 */
#include "SandboxLabelPrinter.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lanyardo::sandbox {

class SandboxLabelPrinter::Listener : public QTcpServer {
public:
    explicit Listener(SandboxLabelPrinter* printer)
        : QTcpServer(printer)
        , m_printer(printer)
    {
    }

protected:
    // Overriding this hook takes the accepted descriptor before QTcpServer wraps it in a socket,
    // so the printer alone decides when its own side closes.
    void incomingConnection(qintptr fd) override { m_printer->accept(int(fd)); }

private:
    SandboxLabelPrinter* m_printer;
};

struct SandboxLabelPrinter::Connection {
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray data;
};

SandboxLabelPrinter::SandboxLabelPrinter(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_server(new Listener(this))
{
    // Job times are measured from here, so receivedAtMs and elapsedMs count from construction, not
    // from listen.
    m_clock.start();
}

SandboxLabelPrinter::~SandboxLabelPrinter()
{
    // drop erases the entry it is given, so the map shrinks on every pass and the loop ends.
    while (!m_connections.empty())
        drop(m_connections.begin()->first);
}

bool SandboxLabelPrinter::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 SandboxLabelPrinter::port() const
{
    return m_server->serverPort();
}

QString SandboxLabelPrinter::deviceUri() const
{
    // No SNMP: the simulated printer has no management agent to ask.
    return QStringLiteral("socket://127.0.0.1:%1/?snmp=false").arg(port());
}

int SandboxLabelPrinter::openConnections() const
{
    return int(m_connections.size());
}

void SandboxLabelPrinter::accept(int fd)
{
    // Non-blocking, so that readFrom's loop ends with EAGAIN once the pending bytes are read,
    // instead of stalling the event loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto connection = std::make_unique<Connection>();
    connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(connection->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
    m_connections[fd] = std::move(connection);
}

void SandboxLabelPrinter::readFrom(int fd)
{
    const auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    char buffer[65536];
    for (;;) {
        // Reads until the descriptor has nothing left. One notification may bring more than one
        // buffer's worth: 150,000 bytes take three reads before EAGAIN.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            it->second->data.append(buffer, qsizetype(got));
            continue;
        }
        if (got == 0) {
            finish(fd); // the sender has closed its side: the whole job is here
            return;
        }
        // Interrupted by a signal before any byte arrived: the same read is tried again.
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            drop(fd); // reset: the queue gave up, no job
        return;
    }
}

void SandboxLabelPrinter::finish(int fd)
{
    Connection& connection = *m_connections.at(fd);
    // A descriptor at end of file stays readable, so the notifier is switched off to keep it from
    // firing again while the connection is held open.
    connection.notifier->setEnabled(false);
    // A connection closed without sending a byte counts as no job.
    if (connection.data.isEmpty()) {
        drop(fd);
        return;
    }
    m_jobs.append({connection.data, m_clock.elapsed()});
    const int index = int(m_jobs.size() - 1);
    if (!m_jobFolder.isEmpty()) {
        // Files are numbered from 1: a printer named front writes its second job, index 1, to
        // front-2.pdf.
        QFile file(QDir(m_jobFolder).filePath(QStringLiteral("%1-%2.pdf").arg(m_name).arg(index + 1)));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(connection.data);
    }
    Q_EMIT jobReceived(index);
    if (m_finishDelayMs < 0)
        return; // held open: the queue waits for ever
    // The printer's side closes only after the delay, and the sending queue takes that close as
    // the job being done. With 0, the drop still waits for one turn of the event loop.
    QTimer::singleShot(m_finishDelayMs, this, [this, fd] { drop(fd); });
}

void SandboxLabelPrinter::drop(int fd)
{
    const auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    // The notifier is released before the descriptor is closed, so nothing keeps watching a closed
    // descriptor.
    it->second->notifier.reset();
    m_connections.erase(it);
    ::close(fd);
}

} // namespace lanyardo::sandbox
