#include "BadgeBatchController.h"

#include "AppStore.h"
#include "BackgroundTasks.h"
#include "BadgePrinter.h"
#include "BadgeRenderer.h"
#include "Error.h"
#include "FileNames.h"
#include "HostPaths.h"
#include "Localisation.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantListScreen.h"
#include "PlatformRecords.h"
#include "PrintService.h"
#include "Station.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace lanyardo {

BadgeBatchController::BadgeBatchController(QObject* parent)
    : ScreenController(parent)
    , m_batch(new BadgeBatch(nullptr, this))
{
    connect(m_batch, &BadgeBatch::finished, this, [this] {
        if (m_phase == Phase::Running)
            setPhase(Phase::Summary);
    });
    connect(m_batch, &BadgeBatch::badgePrinted, this, [this](int index, const PrintResult& result) {
        if (result.method == QLatin1String(PrintResult::kDialog)) {
            ++m_openedInViewer;
            Q_EMIT outcomesChanged();
        } else if (result.isTimedOut()) {
            ++m_timedOut;
            Q_EMIT outcomesChanged();
        }
        recordBatchBadge(index, &result, {});
    });
    connect(m_batch, &BadgeBatch::badgeFailed, this,
            [this](int index, const QString& message) { recordBatchBadge(index, nullptr, message); });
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
    m_route = route;
    Q_EMIT confirmChanged();
}

void BadgeBatchController::askPrintAll()
{
    if (m_phase == Phase::Running || !m_screen)
        return;
    m_selection = shownParticipants();
    if (m_selection.isEmpty())
        return;
    m_filtered = !m_screen->query().isEmpty();
    const PrinterSettings settings = store()->badgeSettings().printer();
    m_printers = settings.printerNames;
    m_duplicate = settings.strategy == PrintStrategy::Duplicate;
    const quint64 generation = ++m_confirmGeneration;
    // The dispatcher sends to the printers only over a live connection, and
    // opens each badge in the PDF viewer otherwise: the confirmation says
    // which of the two will happen, so it asks the service first.
    if (m_printers.isEmpty()) {
        setRoute(Route::NoPrinter);
    } else if (station()->printService()->isPrintServiceConnected()) {
        setRoute(Route::Printers);
    } else {
        setRoute(Route::Checking);
        tasks()->start(checkPrintService(generation), QStringLiteral("Checking the print service for a batch"));
    }
    setPhase(Phase::Confirm);
}

QCoro::Task<void> BadgeBatchController::checkPrintService(quint64 generation)
{
    QPointer<BadgeBatchController> self(this);
    const bool connected = co_await station()->printService()->ensurePrintServiceConnection();
    if (!self || generation != m_confirmGeneration || m_phase != Phase::Confirm)
        co_return;
    setRoute(connected ? Route::Printers : Route::NotConnected);
}

QList<BadgeBatchRequest> BadgeBatchController::requestsFor(const QList<QJsonObject>& participants,
                                                           PrinterSettings* printer) const
{
    QList<BadgeBatchRequest> requests;
    requests.reserve(participants.size());
    BadgeJob job;
    job.event = m_screen->eventRecord();
    job.branding = m_screen->branding();
    job.origin = PrintOrigin::Batch;
    for (const QJsonObject& participant : participants) {
        job.participant = participant;
        PreparedBadge badge = station()->badgePrinter()->prepare(job);
        if (printer && requests.isEmpty())
            *printer = badge.printer;
        QString label = participantDisplayName(participant).trimmed();
        if (label.isEmpty())
            label = participant.value(QLatin1String("email")).toString();
        requests.append({std::move(badge.input), std::move(badge.templateId), std::move(label)});
    }
    return requests;
}

bool BadgeBatchController::confirmPrintAll()
{
    if (m_phase != Phase::Confirm || m_route == Route::Checking || m_selection.isEmpty())
        return false;
    PrinterSettings printer;
    QList<BadgeBatchRequest> requests = requestsFor(m_selection, &printer);
    QPointer<BadgePrinter> badgePrinter(station()->badgePrinter());
    auto render = [badgePrinter](BadgeBatchRequest request) -> QCoro::Task<QString> {
        if (!badgePrinter)
            throw Error(QStringLiteral("The station closed before the badge was printed"));
        PreparedBadge badge;
        badge.input = std::move(request.input);
        badge.templateId = std::move(request.templateId);
        badge.origin = PrintOrigin::Batch;
        co_return co_await badgePrinter->render(std::move(badge));
    };
    auto dispatch = [badgePrinter](QString pdfBase64, PrinterSettings settings) -> QCoro::Task<PrintResult> {
        if (!badgePrinter)
            throw Error(QStringLiteral("The station closed before the badge was printed"));
        co_return co_await badgePrinter->dispatch(std::move(pdfBase64), std::move(settings));
    };
    if (!m_batch->startPrint(std::move(requests), std::move(printer), render, dispatch))
        return false;
    m_exportPath.clear();
    started();
    return true;
}

bool BadgeBatchController::exportTo(const QUrl& file)
{
    if (!m_screen)
        return false;
    const QFileInfo chosen(file.isLocalFile() ? file.toLocalFile() : QString());
    const QString path = withDefaultSuffix(chosen.filePath(), QStringLiteral("pdf"));
    const QList<QJsonObject> participants = shownParticipants();
    const char* refusal = m_phase == Phase::Running  ? "batch.exportBusy"
                          : !file.isLocalFile()      ? "batch.exportNotLocal"
                          : chosen.isDir()           ? "batch.exportIsFolder"
                          : chosen.fileName().isEmpty() ? "batch.exportNoName"
                          : participants.isEmpty()   ? "batch.exportNobody"
                                                     : nullptr;
    if (!refusal) {
        QPointer<BadgeRenderer> renderer(station()->renderer());
        auto page = [renderer](BadgeBatchRequest request) -> QCoro::Task<std::shared_ptr<const pdf::PdfDocument>> {
            if (!renderer)
                throw Error(QStringLiteral("The station closed before the badge was drawn"));
            co_return co_await renderer->renderBadgePage(std::move(request.input), std::move(request.templateId));
        };
        if (!m_batch->startExport(requestsFor(participants, nullptr), path, page))
            refusal = "batch.exportBusy";
    }
    setRefusal(refusal ? Localisation::translate(QString::fromLatin1(refusal), store()->language(),
                                                 {{QStringLiteral("path"), file.isLocalFile()
                                                                               ? QDir::toNativeSeparators(chosen.filePath())
                                                                               : file.toDisplayString()}})
                       : QString());
    if (refusal)
        return false;
    m_selection = participants;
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
    if (m_phase != Phase::Summary || !m_batch->retryFailed())
        return false;
    started();
    return true;
}

void BadgeBatchController::started()
{
    // Dispatches end after the start has returned: nothing of this run is counted yet.
    m_openedInViewer = 0;
    m_timedOut = 0;
    Q_EMIT outcomesChanged();
    // A batch whose every badge failed at once has already ended.
    setPhase(m_batch->running() ? Phase::Running : Phase::Summary);
}

void BadgeBatchController::dismiss()
{
    if (m_phase == Phase::Confirm || m_phase == Phase::Summary)
        setPhase(Phase::Idle);
}

void BadgeBatchController::recordBatchBadge(int index, const PrintResult* result, const QString& failure)
{
    // A page of an export reached no printer: only prints are recorded.
    if (m_batch->exporting() || !station() || index < 0 || index >= m_batch->requests().size())
        return;
    const BadgeBatchRequest& request = m_batch->requests().at(index);
    if (result)
        station()->badgePrinter()->reportPrinted(request.input, request.templateId, PrintOrigin::Batch, *result);
    else
        station()->badgePrinter()->reportFailed(request.input, request.templateId, PrintOrigin::Batch, failure);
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
