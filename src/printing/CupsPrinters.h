#pragma once

#include "PrinterBackend.h"
#include "SystemPrinters.h"

#include <QByteArray>
#include <QHash>
#include <QThreadPool>
#include <QTimer>

namespace lanyardo {

// This computer's printers through CUPS (libcups): its destinations with their
// state, and each badge as a PDF job that is followed until CUPS reports it
// completed. Every libcups call blocks, so each runs on this path's own
// threads, never on the event thread, over a connection of its own.
//
// Printer states are read with a cheap poll (one request for all printers
// every `watchInterval` while watched), not with CUPS notifications: a
// desktop client pulls those too, on an interval the scheduler chooses, and
// would have to renew a subscription lease and subscribe again after every
// restart of the scheduler. A job's own state is polled, quickly at first and
// then every quarter second, until it ends or its time limit runs out.
class CupsPrinters : public PrinterBackend {
    Q_OBJECT
public:
    explicit CupsPrinters(SystemPrinterSettings settings, QObject* parent = nullptr);
    ~CupsPrinters() override;

    QString logName() const override;
    QCoro::Task<bool> ensureReachable() override;
    QCoro::Task<QList<PrinterInfo>> printers() override;
    // Refuses at once (a plain failure) when the printer is stopped or does
    // not accept jobs, so that the dispatcher goes on to the next printer. A
    // job that stops, is aborted or cancelled fails with the printer's reason;
    // a stopped job is cancelled first, so that it cannot print later beside
    // the copy sent elsewhere.
    QCoro::Task<void> printJob(QString printer, std::shared_ptr<const PrintJob> job) override;
    std::chrono::milliseconds jobTimeLimit() const override { return m_settings.jobTimeLimit; }
    std::optional<PrinterInfo> knownState(const QString& name) const override;
    void watchPrinters(bool on) override;

    const SystemPrinterSettings& settings() const { return m_settings; }

    // The PWG media name of the label: the label's width and height (turned
    // when the badge is rotated, as the print service gets its paper), a
    // continuous roll's width with the badge's height as drawn; a size with a
    // standard name gets that name, any other a custom one. Empty without a
    // stored width.
    static QString mediaFor(const PrinterSettings& settings, const QByteArray& pdf);
    // The job's name: plain text on one line, cut to what CUPS keeps; "Badge" when empty.
    static QString jobNameFor(const QString& title);
    // The first page's size in millimetres (width, height), from its MediaBox; nullopt when not found.
    static std::optional<std::pair<double, double>> pdfPageSizeMm(const QByteArray& pdf);
    // Whether a printer that offers `media` takes a label of this size (a
    // continuous roll: of this width, as long as the custom range allows).
    static bool offersLabel(const QStringList& media, double widthMm, std::optional<double> heightMm);

private:
    void poll();
    void takeState(const PrinterInfo& printer);
    void takeStates(const QList<PrinterInfo>& printers);

    SystemPrinterSettings m_settings;
    QThreadPool m_pool;
    QTimer m_watch;
    bool m_pollRunning = false;
    QHash<QString, PrinterInfo> m_known;
};

} // namespace lanyardo
