#pragma once

#include "BadgeModel.h"
#include "PrintResult.h"
#include "SettingsRecords.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QThreadPool;

namespace lanyardo {

namespace pdf {
class PdfDocument;
} // namespace pdf

// One badge of a batch: what the renderer takes, and the name the summary
// shows for it.
struct BadgeBatchRequest {
    BadgeRenderInput input;
    QString templateId;
    QString label;
};

// Many badges at once: printed through the dispatcher, or exported as one
// multi-page PDF file. Rendering runs ahead of the printers by a bounded
// number of badges, so memory stays flat however long the list; as many
// badges are at the print service at once as there are printers (one under
// duplicate, where each goes to every printer). A badge that fails is listed
// and the batch goes on; a dispatch that finds the print path unreachable
// (PrintPathUnreachable) stops it, and the rest end as not sent. Cancel hands nothing new to the service: badges
// already handed over print, the others end as not sent. Every request ends
// printed (written, for an export), failed or not sent.
//
// The steps are injected: the screen passes the renderer and the dispatcher,
// tests pass their own.
class BadgeBatch : public QObject {
    Q_OBJECT
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int failed READ failed NOTIFY progressChanged)
    Q_PROPERTY(int notSent READ notSent NOTIFY progressChanged)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY progressChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY runningChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY runningChanged)
    Q_PROPERTY(QString error READ error NOTIFY runningChanged)
    Q_PROPERTY(QVariantList failures READ failureList NOTIFY failuresChanged)

public:
    using RenderStep = std::function<QCoro::Task<QString>(BadgeBatchRequest request)>;
    // Takes the badge's request beside its document, so that the step can
    // record the badge's end even when the batch object is gone by then.
    using DispatchStep =
        std::function<QCoro::Task<PrintResult>(BadgeBatchRequest request, QString pdfBase64, PrinterSettings settings)>;
    using PageStep = std::function<QCoro::Task<std::shared_ptr<const pdf::PdfDocument>>(BadgeBatchRequest request)>;

    enum class Outcome {
        Pending,
        Printed, // handed to the dispatcher, which reported it done; or written into the export
        Failed,
        NotSent,
    };

    struct Failure {
        int index = -1; // in the requests
        QString label;
        QString message;
    };

    static constexpr int kDefaultRenderAhead = 8;

    explicit BadgeBatch(QThreadPool* pool = nullptr, QObject* parent = nullptr);
    ~BadgeBatch() override;

    // How many badges may be rendered and not yet handed over (at least 1).
    void setRenderAhead(int count);
    int renderAhead() const { return m_renderAhead; }

    // Starts printing the requests in order with the printer settings. False
    // (and nothing starts) while a batch runs or when there is nothing to print.
    bool startPrint(QList<BadgeBatchRequest> requests, PrinterSettings settings, RenderStep render,
                    DispatchStep dispatch);
    // Starts writing the requests as the pages of one PDF file at `path`. The
    // file is put in place when the batch ends; a cancelled export, or one
    // whose file cannot be written, leaves no file (an earlier file at the path
    // stays as it was).
    bool startExport(QList<BadgeBatchRequest> requests, QString path, PageStep page);
    Q_INVOKABLE void cancel();
    // Prints the failed badges of the last batch again, and the badges not
    // sent when it stopped because the print path could not be reached; an
    // export is written again whole (a file cannot take its missing pages
    // afterwards). False while running or when nothing failed. The progress counts the retried
    // badges only; the others keep their outcome.
    Q_INVOKABLE bool retryFailed();

    // How many dispatches run at once for these settings.
    static int parallelDispatches(const PrinterSettings& settings);

    int total() const { return m_total; }
    int done() const { return m_printed + m_failed; }
    int printed() const { return m_printed; }
    int failed() const { return m_failed; }
    int notSent() const { return m_notSent; }
    // Estimated from the pace so far; -1 before the first badge is done.
    int secondsLeft() const;
    bool running() const { return m_run != nullptr; }
    bool cancelled() const { return m_cancelled; }
    bool exporting() const { return m_exporting; }
    // Why the batch as a whole stopped (the export file, or a print path that
    // could no longer be reached), or empty.
    const QString& error() const { return m_error; }

    const QList<BadgeBatchRequest>& requests() const { return m_requests; }
    Outcome outcome(int index) const { return m_outcomes.value(index, Outcome::Pending); }
    const QList<Failure>& failures() const { return m_failures; }
    QVariantList failureList() const;

Q_SIGNALS:
    void progressChanged();
    void runningChanged();
    void failuresChanged();
    // Per badge, as it ends: for the print history and the screen's log.
    void badgePrinted(int index, lanyardo::PrintResult result);
    void badgeFailed(int index, const QString& message);
    void finished();

private:
    struct Run;
    friend struct Run;

    void setRequests(QList<BadgeBatchRequest> requests, Run& run);
    bool start(std::shared_ptr<Run> run);
    void setOutcome(int index, Outcome outcome, const QString& message = {});
    void finishRun(const std::shared_ptr<Run>& run, const QString& error);

    QThreadPool* m_pool;
    int m_renderAhead = kDefaultRenderAhead;
    QList<BadgeBatchRequest> m_requests;
    QList<Outcome> m_outcomes;
    QList<Failure> m_failures;
    std::shared_ptr<Run> m_run;  // the running batch
    std::shared_ptr<Run> m_last; // the last one, for retryFailed
    int m_total = 0;
    int m_printed = 0;
    int m_failed = 0;
    int m_notSent = 0;
    bool m_cancelled = false;
    bool m_exporting = false;
    QString m_error;
    QElapsedTimer m_clock;
};

} // namespace lanyardo
