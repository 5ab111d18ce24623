#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace lanyardo::sandbox {

// A private CUPS scheduler: cupsd with its own configuration, spool, cache,
// state and logs in a temporary folder, listening on 127.0.0.1 on a free port,
// never the computer's own print system. It runs jobs with only the socket
// backend (as user lp when started as root), so its queues reach printers on
// raw TCP ports such as SandboxLabelPrinter. Stopped (with its jobs) when
// destroyed, and by the system should this process die first.
class SandboxCupsScheduler : public QObject {
    Q_OBJECT
public:
    // One job as the scheduler keeps it.
    struct Job {
        int id = 0;
        QString printer;
        QString name;
        QString state; // "pending", "processing", "completed", "canceled", ...
        int copies = 0;
        QString media;
        QString colorMode;
        QString format;
    };

    explicit SandboxCupsScheduler(QObject* parent = nullptr);
    ~SandboxCupsScheduler() override;

    // False with `error` set when cupsd is missing or does not come up.
    bool start(QString* error);
    // Ends the scheduler and its jobs; waits until it has gone.
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>", as CUPS_SERVER and the tools' -h take it.
    QString server() const;
    QString folder() const { return m_dir ? m_dir->path() : QString(); }

    // A label printer's queue to `deviceUri`, enabled and accepting jobs: a
    // driver that offers the usual label sizes of a 62 mm printer (and custom
    // sizes up to that width) and hands a PDF on unchanged.
    bool addLabelQueue(const QString& name, const QString& deviceUri, const QString& makeAndModel,
                       QString* error = nullptr);
    // The administrator's tools run against this scheduler; false with the
    // tool's output in `error` when it fails.
    bool stopPrinter(const QString& name, const QString& reason, QString* error = nullptr);
    bool startPrinter(const QString& name, QString* error = nullptr);
    bool rejectJobs(const QString& name, const QString& reason, QString* error = nullptr);
    bool acceptJobs(const QString& name, QString* error = nullptr);
    // What a printer's driver reports of the device: state reasons (e.g.
    // "media-empty-error") with a message, stopping the queue when `stop`.
    bool reportDevice(const QString& name, const QStringList& reasons, const QString& message, bool stop,
                      QString* error = nullptr);
    // The jobs of `printer`, oldest first, finished ones included.
    QList<Job> jobs(const QString& printer) const;
    // The scheduler's error log, for a failure message.
    QString errorLog() const;

private:
    bool runTool(const QString& program, const QStringList& args, QString* error) const;
    bool launch(QString* error);

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace lanyardo::sandbox
