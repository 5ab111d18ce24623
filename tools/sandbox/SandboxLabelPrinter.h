#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSocketNotifier;
class QTcpServer;

namespace lanyardo::sandbox {

// A simulated network label printer: a raw TCP listener on 127.0.0.1, as a
// label printer listens on port 9100. Whatever a connection sends until it
// closes its side is one job, kept as it came (and written to a folder, when
// one is set). A print system's socket queue hands its documents over so,
// then waits for the printer to close its own side: that is when the job is
// done. (Connections are plain descriptors: a Qt socket would close both
// sides as soon as the sender closes its own.)
class SandboxLabelPrinter : public QObject {
    Q_OBJECT
public:
    struct Job {
        QByteArray data;
        qint64 receivedAtMs = 0; // since the printer started: the last byte came in
    };

    explicit SandboxLabelPrinter(QString name, QObject* parent = nullptr);
    ~SandboxLabelPrinter() override;

    // Any free port when 0.
    bool listen(quint16 port = 0);
    quint16 port() const;
    const QString& name() const { return m_name; }
    // The device address a print queue uses for it.
    QString deviceUri() const;

    // How long it takes, once a job has come in, to say it is done (close
    // the connection): 0 at once; negative never, so that the job never ends.
    void setFinishDelayMs(int ms) { m_finishDelayMs = ms; }
    // Every job also lands in this folder, as "<name>-<n>.pdf".
    void setJobFolder(const QString& folder) { m_jobFolder = folder; }

    QList<Job> jobs() const { return m_jobs; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // Connections that are open now (a job coming in, or held).
    int openConnections() const;

Q_SIGNALS:
    void jobReceived(int index);

private:
    class Listener;
    struct Connection;
    void accept(int fd);
    void readFrom(int fd);
    void finish(int fd);
    void drop(int fd);

    QString m_name;
    Listener* m_server;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    QString m_jobFolder;
    int m_finishDelayMs = 0;
    QList<Job> m_jobs;
    QElapsedTimer m_clock;
};

} // namespace lanyardo::sandbox
