#pragma once

#include "SandboxCupsScheduler.h"
#include "SandboxLabelPrinter.h"

#include <QList>
#include <QObject>

#include <memory>

namespace lanyardo::sandbox {

// The demo's "this computer's printers": a private CUPS scheduler with two
// simulated label printers whose jobs land in a folder beside it. The
// computer's own print system is never touched.
class SandboxSystemPrinters : public QObject {
    Q_OBJECT
public:
    explicit SandboxSystemPrinters(QObject* parent = nullptr);
    ~SandboxSystemPrinters() override;

    bool start(QString* error);
    // SIGTERM, SIGINT and SIGHUP end the event loop instead of the process,
    // so that the scheduler is stopped on the way out (as run.sh ends it).
    static void quitOnTerminationSignals();
    QString server() const { return m_scheduler.server(); }
    QStringList printerNames() const;
    QString jobFolder() const;

private:
    SandboxCupsScheduler m_scheduler;
    QList<SandboxLabelPrinter*> m_printers;
};

} // namespace lanyardo::sandbox
