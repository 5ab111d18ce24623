#pragma once

#include "PrintResult.h"
#include "PrinterStatus.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <exception>
#include <functional>

namespace lanyardo {

class HostCommands;
class PrintService;

// Gets one rendered badge printed: round-robin over the configured printers
// (free ones first) or duplicated to all of them, with the PDF viewer as the
// fallback when nothing is configured, the service is away or every printer
// refuses. A job that reached a printer but got no answer in time is never
// sent elsewhere nor opened in the viewer: that printer may have printed it.
class PrintDispatcher : public QObject {
    Q_OBJECT
public:
    PrintDispatcher(PrintService* service, HostCommands* commands, QObject* parent = nullptr);

    // Fails only when the viewer fallback fails.
    QCoro::Task<PrintResult> dispatchPrint(QString pdfBase64, PrinterSettings settings);

    static Json buildPrintOptions(const PrinterSettings& settings);
    static Json buildPrintData(const QString& pdfBase64);
    // The rotation after the printer that took the last badge: free printers
    // first, then busy ones, those with fewer outstanding jobs first.
    QStringList printerAttemptOrder(const QStringList& names) const;
    // Completes when the service has accepted the job on `name`.
    QCoro::Task<void> printOnPrinter(QString name, Json options, Json data);

    int lastPrinterIndex() const { return m_lastPrinterIndex; }
    int outstandingJobs(const QString& name) const { return m_outstanding.value(name); }

    // The jobs in flight on `name` and how its last job ended.
    PrinterStatus printerStatus(const QString& name) const;
    // The time stamped on each job's outcome; tests replace it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // A job started or ended on the printer.
    void printerStatusChanged(const QString& name);
    // The printer's second failed or timed-out job in a row has just ended;
    // not again until a job has printed there.
    void printerFailing(const QString& name);

private:
    // How one printer's request ended: taken, refused (an error answer, or a
    // failure before the job left), or timed out after the job was sent.
    struct Attempt {
        enum Kind { Took, Refused, TimedOut } kind = Took;
        QString failure;
    };
    static QCoro::Task<Attempt> attempt(QCoro::Task<void> job);
    QString printTimeoutText() const;
    QCoro::Task<void> printMarked(QString name, Json options, Json data);
    QCoro::Task<PrintResult> openInViewer(QString pdfBase64);
    void mark(const QString& name);
    void unmark(const QString& name);
    void noteOutcome(const QString& name, const std::exception_ptr& failure);

    PrintService* m_service;
    HostCommands* m_commands;
    int m_lastPrinterIndex = -1;
    // Jobs in flight per printer: a count, so that the end of one job does not
    // clear the mark while another is still printing.
    QHash<QString, int> m_outstanding;
    // How the last job ended, per printer (jobsInFlight is read from m_outstanding).
    QHash<QString, PrinterStatus> m_lastOutcomes;
    std::function<QDateTime()> m_clock;
};

} // namespace lanyardo
