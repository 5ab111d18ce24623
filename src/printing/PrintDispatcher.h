#pragma once

#include "Error.h"
#include "PrintResult.h"
#include "PrinterBackend.h"
#include "PrinterStatus.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace lanyardo {

class HostCommands;

// Nothing was sent: the print path (the print service, the system's
// scheduler) cannot be reached now, or no printer is selected.
class PrintPathUnreachable : public Error {
public:
    using Error::Error;
};

// Gets one rendered badge printed: round-robin over the configured printers
// (free ones first) or duplicated to all of them, with the PDF viewer as the
// fallback when nothing is configured, the print path is away or every
// printer refuses. A job that reached a printer but whose end is unknown (no
// answer in time, or the connection lost after it was sent) is never sent
// elsewhere nor opened in the viewer: that printer may have printed it.
//
// The settings choose the print path (the print service or this computer's
// printers); the rules are the same over either, and a result names the
// printers that printed ("qz") whichever path it took.
class PrintDispatcher : public QObject {
    Q_OBJECT
public:
    PrintDispatcher(PrinterBackend* printService, HostCommands* commands, QObject* parent = nullptr);
    // `systemPrinters` may be null where the system's print system is not built in.
    PrintDispatcher(PrinterBackend* printService, PrinterBackend* systemPrinters, HostCommands* commands,
                    QObject* parent = nullptr);

    // Whether a badge that no printer takes opens in the PDF viewer. A batch
    // never opens one window per badge: it lists such badges instead.
    enum class Fallback { Viewer, None };

    // Fails only when the viewer fallback fails. `jobTitle` names the job
    // where the path shows one (the participant's name). Without the
    // fallback it fails where the viewer would have opened: with
    // PrintPathUnreachable when nothing was sent because the path cannot be
    // reached (or no printer is selected), else as a plain failure.
    QCoro::Task<PrintResult> dispatchPrint(QString pdfBase64, PrinterSettings settings, QString jobTitle = {},
                                           Fallback fallback = Fallback::Viewer);

    static Json buildPrintOptions(const PrinterSettings& settings);
    static Json buildPrintData(const QString& pdfBase64);
    // The rotation after the printer that took the last badge: free printers
    // first, then busy ones, those with fewer outstanding jobs first, and
    // last those that the current path reports stopped or refusing jobs.
    QStringList printerAttemptOrder(const QStringList& names) const;

    // The path's backend; null when this build has none for it.
    PrinterBackend* backend(PrintPath path) const;
    // The path whose printers' states the status reports, and which is
    // watched: the path of the last dispatch, or as set (the station sets it
    // from the stored settings).
    PrintPath printPath() const { return m_path; }
    void setPrintPath(PrintPath path);

    int lastPrinterIndex() const { return m_lastPrinterIndex; }
    int outstandingJobs(const QString& name) const { return m_outstanding.value(name); }

    // The jobs in flight on `name`, how its last job ended and how the current path reports it.
    PrinterStatus printerStatus(const QString& name) const;
    // The time stamped on each job's outcome; tests replace it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    // A job started or ended on the printer, or its path reports it otherwise.
    void printerStatusChanged(const QString& name);
    // The printer's second failed or timed-out job in a row has just ended,
    // or its path has just reported it stopped or refusing jobs; not again
    // until a job has printed there or it takes jobs again.
    void printerFailing(const QString& name);
    void printPathChanged();

private:
    // How one printer's request ended: taken, refused (an error answer, or a
    // failure before the job left), or sent with its end unknown.
    struct Attempt {
        enum Kind { Took, Refused, Unknown } kind = Took;
        bool timedOut = false; // Unknown: the time limit ran out (else the connection was lost)
        QString failure;
    };
    static QCoro::Task<Attempt> attempt(QCoro::Task<void> job);
    QString unknownOutcomeText(PrinterBackend* backend, const Attempt& outcome) const;
    QCoro::Task<void> printMarked(PrinterBackend* backend, QString name, std::shared_ptr<const PrintJob> job);
    QCoro::Task<PrintResult> openInViewer(QString pdfBase64, Fallback fallback, QString reason, bool unreachable);
    void mark(const QString& name);
    void unmark(const QString& name);
    void noteOutcome(const QString& name, const std::exception_ptr& failure);
    void onPrinterStateChanged(PrinterBackend* backend, const QString& name);
    bool reportsBlocked(const QString& name) const;

    PrinterBackend* m_printService;
    PrinterBackend* m_systemPrinters;
    HostCommands* m_commands;
    PrintPath m_path = PrintPath::PrintService;
    int m_lastPrinterIndex = -1;
    // Jobs in flight per printer: a count, so that the end of one job does not
    // clear the mark while another is still printing.
    QHash<QString, int> m_outstanding;
    // How the last job ended, per printer (jobsInFlight is read from m_outstanding).
    QHash<QString, PrinterStatus> m_lastOutcomes;
    // Printers the current path reports blocked, so that each turn is signalled once.
    QSet<QString> m_blocked;
    std::function<QDateTime()> m_clock;
};

} // namespace lanyardo
