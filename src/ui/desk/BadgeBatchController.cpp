/*
 * Moves the participant screen's batch through the phases Idle, Confirm, Running and Summary over
 * the one BadgeBatch it owns. askPrintAll snapshots the shown participants and the printer
 * settings, opens the confirmation and checks the chosen print path asynchronously.
 * confirmPrintAll then either starts a print run with render and dispatch steps or, when the route
 * is not Printers, exports one temporary PDF for the viewer. exportTo writes the shown
 * participants to a chosen file without any confirmation. The batch's finished signal leads to
 * Summary, through openViewerFile for a viewer run; started() resets the per-run counts that
 * badgePrinted feeds.
 */
#include "BadgeBatchController.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgePrinter.h"
#include "BadgeRenderer.h"
#include "Error.h"
#include "FileNames.h"
#include "HostCommands.h"
#include "HostPaths.h"
#include "Localisation.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantListScreen.h"
#include "PlatformRecords.h"
#include "PrintDispatcher.h"
#include "Station.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace lanyardo {

BadgeBatchController::BadgeBatchController(QObject* parent)
    : ScreenController(parent)
    , m_batch(new BadgeBatch(nullptr, this))
{
    // Ignores finished outside Running; a run that ends inside its start call is moved to Summary
    // by started() instead.
    connect(m_batch, &BadgeBatch::finished, this, [this] {
        if (m_phase != Phase::Running)
            return;
        // A viewer run reaches Summary only after openViewerFile has tried to open the file.
        if (m_toViewer)
            tasks()->start(openViewerFile(), QStringLiteral("Opening the batch in the PDF viewer"));
        else
            setPhase(Phase::Summary);
    });
    // The rows of the badges are written by the steps themselves (below), so
    // that a badge still at the printer when the desk closes is recorded too.
    connect(m_batch, &BadgeBatch::badgePrinted, this, [this](int, const PrintResult& result) {
        // Only results that went to a PDF dialog or timed out change these counts.
        if (result.method == QLatin1String(PrintResult::kDialog)) {
            ++m_openedInViewer;
            Q_EMIT outcomesChanged();
        } else if (result.isTimedOut()) {
            ++m_timedOut;
            Q_EMIT outcomesChanged();
        }
    });
}

BadgeBatchController::BadgeBatchController(Station* station, ParticipantListScreen* screen, QObject* parent)
    : BadgeBatchController(parent)
{
    m_screen = screen;
    setStation(station);
}

BadgeBatchController::~BadgeBatchController() = default;

QString BadgeBatchController::phaseName() const
{
    switch (m_phase) {
    case Phase::Idle:
        return QStringLiteral("idle");
    case Phase::Confirm:
        return QStringLiteral("confirm");
    case Phase::Running:
        return QStringLiteral("running");
    case Phase::Summary:
        return QStringLiteral("summary");
    }
    return {};
}

QString BadgeBatchController::routeName() const
{
    switch (m_route) {
    case Route::Checking:
        return QStringLiteral("checking");
    case Route::Printers:
        return QStringLiteral("printers");
    case Route::NoPrinter:
        return QStringLiteral("noPrinter");
    case Route::NotConnected:
        return QStringLiteral("notConnected");
    }
    return {};
}

QList<QJsonObject> BadgeBatchController::shownParticipants() const
{
    QList<QJsonObject> shown;
    if (!m_screen)
        return shown;
    // rows holds indices into the full list in the filter's order; rows {4, 1} yields participant
    // 4, then participant 1.
    const QList<QJsonObject>& all = m_screen->allParticipants()->participants();
    const QList<int>& rows = m_screen->participants()->rows();
    shown.reserve(rows.size());
    for (int row : rows)
        shown.append(all.at(row));
    return shown;
}

void BadgeBatchController::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void BadgeBatchController::setRoute(Route route)
{
    // No equality check: this is the one confirmChanged that askPrintAll emits, so it must fire
    // even for an unchanged route, so the view rereads the printers, copies and the other values
    // set before it.
    m_route = route;
    Q_EMIT confirmChanged();
}

void BadgeBatchController::askPrintAll()
{
    // A running batch or a missing screen ignores the request; an empty search opens no
    // confirmation.
    if (m_phase == Phase::Running || !m_screen)
        return;
    m_selection = shownParticipants();
    if (m_selection.isEmpty())
        return;
    // A non-empty query means the search narrowed the list.
    m_filtered = !m_screen->query().isEmpty();
    const PrinterSettings settings = store()->badgeSettings().printer();
    m_printers = settings.printerNames;
    m_duplicate = settings.strategy == PrintStrategy::Duplicate;
    // A copies setting below 1 counts as 1.
    m_copies = std::max(1, int(settings.copies));
    // Who already has a badge from a printer: offered to be left out (not by default).
    m_alreadyPrinted.clear();
    m_leaveOutPrinted = false;
    const EventPrintSummary& printed = m_screen->allParticipants()->printSummary();
    for (int i = 0; i < m_selection.size(); ++i) {
        // Indices into m_selection in ascending order, which confirmPrintAll relies on when it
        // removes from the back.
        const auto last = printed.lastPrint(m_selection.at(i).value(QLatin1String("id")));
        if (last && last->count > 0)
            m_alreadyPrinted.append(i);
    }
    // Each confirmation gets a new generation, so a path check started for an earlier one is
    // ignored.
    const quint64 generation = ++m_confirmGeneration;
    // The batch goes to the printers only over a path that answers, and into
    // the PDF viewer as one file otherwise: the confirmation says which, so
    // it asks the path the settings choose (the print service, or this
    // computer's printers) first.
    setRoute(m_printers.isEmpty() ? Route::NoPrinter : Route::Checking);
    setPhase(Phase::Confirm);
    // A path that answers at once settles the route before this returns.
    if (!m_printers.isEmpty())
        tasks()->start(checkPrintPath(generation, settings.printPath),
                       QStringLiteral("Checking the print path for a batch"));
}

QCoro::Task<void> BadgeBatchController::checkPrintPath(quint64 generation, PrintPath path)
{
    // Lets the check notice that the controller was destroyed while it awaited.
    QPointer<BadgeBatchController> self(this);
    PrinterBackend* backend = station()->dispatcher()->backend(path);
    // A path with no backend counts as unreachable without awaiting anything.
    const bool reachable = backend && co_await backend->ensureReachable();
    // Drops the answer if the controller is gone, a newer confirmation has opened, or this one was
    // closed or confirmed.
    if (!self || generation != m_confirmGeneration || m_phase != Phase::Confirm)
        co_return;
    setRoute(reachable ? Route::Printers : Route::NotConnected);
}

QList<BadgeBatchRequest> BadgeBatchController::requestsFor(const QList<QJsonObject>& participants,
                                                           PrinterSettings* printer) const
{
    QList<BadgeBatchRequest> requests;
    requests.reserve(participants.size());
    // One job is reused; only the participant changes from request to request.
    BadgeJob job;
    job.event = m_screen->eventRecord();
    job.branding = m_screen->branding();
    job.origin = PrintOrigin::Batch;
    for (const QJsonObject& participant : participants) {
        job.participant = participant;
        PreparedBadge badge = station()->badgePrinter()->prepare(job);
        // The batch's printer settings are those of the first participant's prepared badge.
        if (printer && requests.isEmpty())
            *printer = badge.printer;
        QString label = participantDisplayName(participant).trimmed();
        // A blank display name falls back to the e-mail address.
        if (label.isEmpty())
            label = participant.value(QLatin1String("email")).toString();
        requests.append({std::move(badge.input), std::move(badge.templateId), std::move(label)});
    }
    return requests;
}

bool BadgeBatchController::confirmPrintAll()
{
    // While the route is Checking it is not yet known where the badges go, so nothing starts.
    if (m_phase != Phase::Confirm || m_route == Route::Checking || m_selection.isEmpty())
        return false;
    if (m_leaveOutPrinted) {
        // Removing from the back keeps the lower indices valid: for {0, 2}, index 2 goes before
        // index 0.
        for (auto it = m_alreadyPrinted.crbegin(); it != m_alreadyPrinted.crend(); ++it)
            m_selection.removeAt(*it);
        m_alreadyPrinted.clear();
        m_leaveOutPrinted = false;
        Q_EMIT confirmChanged();
        if (m_selection.isEmpty()) {
            // Every chosen participant was already printed: the confirmation closes and nothing
            // starts.
            setPhase(Phase::Idle);
            return false;
        }
    }
    // NoPrinter and NotConnected both send the badges to the viewer as one file.
    if (m_route != Route::Printers)
        return printIntoViewer();
    PrinterSettings printer;
    QList<BadgeBatchRequest> requests = requestsFor(m_selection, &printer);
    // Steps still running after the station is taken down throw instead of touching a deleted
    // printer.
    QPointer<BadgePrinter> badgePrinter(station()->badgePrinter());
    auto render = [badgePrinter](BadgeBatchRequest request) -> QCoro::Task<QString> {
        if (!badgePrinter)
            throw Error(QStringLiteral("The station closed before the badge was printed"));
        // Copies kept before the request is moved into the badge, so that a failure can still be
        // reported with them.
        const BadgeRenderInput input = request.input;
        const QString templateId = request.templateId;
        PreparedBadge badge;
        badge.input = std::move(request.input);
        badge.templateId = std::move(request.templateId);
        badge.origin = PrintOrigin::Batch;
        // The failure is reported and then rethrown, so the batch counts the badge as failed;
        // badgePrinter is checked again because the await may outlive it.
        std::exception_ptr failure;
        QString pdf;
        try {
            pdf = co_await badgePrinter->render(std::move(badge));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (badgePrinter)
                badgePrinter->reportFailed(input, templateId, PrintOrigin::Batch, errorMessage(failure));
            std::rethrow_exception(failure);
        }
        co_return pdf;
    };
    auto dispatch = [badgePrinter](BadgeBatchRequest request, QString pdfBase64,
                                   PrinterSettings settings) -> QCoro::Task<PrintResult> {
        if (!badgePrinter)
            throw Error(QStringLiteral("The station closed before the badge was printed"));
        // A batch never opens one viewer window per badge: a badge no printer
        // takes is listed, and a lost print path stops the batch.
        co_return co_await badgePrinter->dispatch(std::move(request.input), std::move(request.templateId),
                                                  PrintOrigin::Batch, std::move(pdfBase64), std::move(settings),
                                                  PrintDispatcher::Fallback::None);
    };
    // False means nothing started and the phase stays Confirm.
    if (!m_batch->startPrint(std::move(requests), std::move(printer), render, dispatch))
        return false;
    // Clears what a previous export or viewer run left behind.
    m_exportPath.clear();
    m_toViewer = false;
    started();
    return true;
}

void BadgeBatchController::setLeaveOutPrinted(bool on)
{
    if (on == m_leaveOutPrinted)
        return;
    m_leaveOutPrinted = on;
    Q_EMIT confirmChanged();
}

BadgeBatch::PageStep BadgeBatchController::pageStep() const
{
    QPointer<BadgeRenderer> renderer(station()->renderer());
    // Same guard as the print steps: a page asked for after teardown throws.
    return [renderer](BadgeBatchRequest request) -> QCoro::Task<std::shared_ptr<const pdf::PdfDocument>> {
        if (!renderer)
            throw Error(QStringLiteral("The station closed before the badge was drawn"));
        co_return co_await renderer->renderBadgePage(std::move(request.input), std::move(request.templateId));
    };
}

bool BadgeBatchController::printIntoViewer()
{
    // Each viewer run gets a new temporary path, so a retry writes a fresh file.
    const QString path = station()->commands()->newTemporaryBatchPath();
    // Passing no printer settings: an export only needs the pages.
    if (!m_batch->startExport(requestsFor(m_selection, nullptr), path, pageStep()))
        return false;
    m_exportPath = QDir::toNativeSeparators(path);
    m_toViewer = true;
    m_viewerError.clear();
    started();
    return true;
}

QCoro::Task<void> BadgeBatchController::openViewerFile()
{
    QPointer<BadgeBatchController> self(this);
    // exportPath is stored with native separators; the file calls take it back in Qt's form.
    const QString path = QDir::fromNativeSeparators(m_exportPath);
    // Opens the file only for a run that was not cancelled, had no batch error and produced at
    // least one page.
    const bool written = !m_batch->cancelled() && m_batch->error().isEmpty() && m_batch->printed() > 0;
    QString failure;
    if (written) {
        try {
            co_await station()->commands()->openPdfFile(path);
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
    }
    // If the controller was destroyed while the viewer opened, nothing is recorded.
    if (!self)
        co_return;
    if (written) {
        // A file that no viewer could open is removed.
        if (!failure.isEmpty())
            QFile::remove(path);
        // Each badge in the file is recorded as a single print of it would be.
        int opened = 0;
        for (int i = 0; i < m_batch->requests().size(); ++i) {
            if (m_batch->outcome(i) != BadgeBatch::Outcome::Printed)
                continue;
            const BadgeBatchRequest& request = m_batch->requests().at(i);
            if (failure.isEmpty()) {
                station()->badgePrinter()->reportPrinted(request.input, request.templateId, PrintOrigin::Batch,
                                                         PrintResult::dialog());
                ++opened;
            } else {
                station()->badgePrinter()->reportFailed(request.input, request.templateId, PrintOrigin::Batch,
                                                        failure);
            }
        }
        // On failure opened stays 0 and viewerError carries the message for the summary.
        m_openedInViewer = opened;
        m_viewerError = failure;
        Q_EMIT outcomesChanged();
    }
    // A run whose file was not written still ends in Summary, with nothing opened.
    setPhase(Phase::Summary);
}

bool BadgeBatchController::exportTo(const QUrl& file)
{
    if (!m_screen)
        return false;
    // A non-local URL gives an empty path; the refusal checks below catch it.
    const QFileInfo chosen(file.isLocalFile() ? file.toLocalFile() : QString());
    const QString path = withDefaultSuffix(chosen.filePath(), QStringLiteral("pdf"));
    const QList<QJsonObject> participants = shownParticipants();
    // The first failing check, in this order, picks the message; a folder chosen while a batch
    // runs reports busy.
    const char* refusal = m_phase == Phase::Running  ? "batch.exportBusy"
                          : !file.isLocalFile()      ? "batch.exportNotLocal"
                          : chosen.isDir()           ? "batch.exportIsFolder"
                          : chosen.fileName().isEmpty() ? "batch.exportNoName"
                          : participants.isEmpty()   ? "batch.exportNobody"
                                                     : nullptr;
    if (!refusal) {
        // The batch refusing to start is reported as busy.
        if (!m_batch->startExport(requestsFor(participants, nullptr), path, pageStep()))
            refusal = "batch.exportBusy";
    }
    // The message gets the path as the user would know it: native separators for a local file, the
    // URL's display form otherwise; no refusal clears any old message.
    setRefusal(refusal ? Localisation::translate(QString::fromLatin1(refusal), store()->language(),
                                                 {{QStringLiteral("path"), file.isLocalFile()
                                                                               ? QDir::toNativeSeparators(chosen.filePath())
                                                                               : file.toDisplayString()}})
                       : QString());
    if (refusal)
        return false;
    // The export's participants become the selection, so the summary speaks of this run.
    m_selection = participants;
    m_toViewer = false;
    m_exportPath = QDir::toNativeSeparators(path);
    started();
    return true;
}

void BadgeBatchController::setRefusal(const QString& refusal)
{
    if (m_refusal == refusal)
        return;
    m_refusal = refusal;
    Q_EMIT refusalChanged();
}

void BadgeBatchController::cancel()
{
    m_batch->cancel();
}

bool BadgeBatchController::retryFailed()
{
    if (m_phase != Phase::Summary)
        return false;
    // The file was written but no viewer opened it: write it again and try once more.
    if (m_toViewer && !m_viewerError.isEmpty())
        return printIntoViewer();
    // Otherwise the batch itself retries the badges that failed, using the steps it was started
    // with.
    if (!m_batch->retryFailed())
        return false;
    started();
    return true;
}

void BadgeBatchController::started()
{
    // Dispatches end after the start has returned: nothing of this run is counted yet.
    m_viewerError.clear();
    m_openedInViewer = 0;
    m_timedOut = 0;
    Q_EMIT outcomesChanged();
    // A batch whose every badge failed at once has already ended.
    setPhase(m_batch->running() ? Phase::Running : Phase::Summary);
}

void BadgeBatchController::dismiss()
{
    // A running batch cannot be dismissed; it must end or be cancelled first.
    if (m_phase == Phase::Confirm || m_phase == Phase::Summary)
        setPhase(Phase::Idle);
}

QString BadgeBatchController::exportFileName(const QString& eventName)
{
    return safeFileName(eventName, QStringLiteral(".pdf"), QStringLiteral("badges"));
}

QString BadgeBatchController::defaultExportName() const
{
    return exportFileName(m_screen ? m_screen->eventName() : QString());
}

QUrl BadgeBatchController::defaultExportFolder() const
{
    return QUrl::fromLocalFile(HostPaths::saveFolder());
}

QUrl BadgeBatchController::defaultExportFile() const
{
    return QUrl::fromLocalFile(QDir(HostPaths::saveFolder()).filePath(defaultExportName()));
}

} // namespace lanyardo
