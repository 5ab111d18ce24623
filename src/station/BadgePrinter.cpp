/*
 * Builds each badge's render input from the store's current settings, renders it, hands it to the
 * dispatcher, and ends it with one history row and one signal. `print` chains prepare, render and
 * dispatch, while a batch caller can call render and dispatch separately. During a dispatch the
 * badge sits in m_inFlight under a fresh id. Whichever comes first, the dispatcher's answer or
 * settleInFlight, removes it and records the row, so one badge never gets two rows. Each coroutine
 * holds a QPointer, since the printer may be destroyed while it is suspended.
 */
#include "BadgePrinter.h"

#include "AppStore.h"
#include "BadgeRenderer.h"
#include "Error.h"
#include "HistoryOutcome.h"
#include "PlatformRecords.h"
#include "PrintDispatcher.h"
#include "PrintHistory.h"

#include <QPointer>

namespace lanyardo {

// The name stored as the history row's startedBy and sent with the signals; a value outside the
// listed cases gives an empty string.
QString printOriginName(PrintOrigin origin)
{
    switch (origin) {
    case PrintOrigin::Card:
        return QStringLiteral("card");
    case PrintOrigin::Panel:
        return QStringLiteral("panel");
    case PrintOrigin::WalkIn:
        return QStringLiteral("walk-in");
    case PrintOrigin::Scan:
        return QStringLiteral("scan");
    case PrintOrigin::Batch:
        return QStringLiteral("batch");
    case PrintOrigin::Scanner:
        return QStringLiteral("scanner");
    }
    return {};
}

// The label width comes from labelWidthForDrawing, while the height is the plain labelHeight.
// templateId is filled only when the pointer is not null.
BadgeRenderInput badgeRenderInput(const AppStore& store, const QJsonObject& participant, const QJsonObject& event,
                                  const BadgeBranding& branding, const QString& personalization, QString* templateId)
{
    BadgeRenderInput input;
    input.participant = participant;
    input.event = event;
    input.mainColor = branding.mainColor;
    input.logo = branding.logo;
    const BadgeSettings& settings = store.badgeSettings();
    // Without a "config" key, an empty JSON object is parsed instead.
    const Json config = settings.json().contains("config") ? settings.json()["config"] : Json::object();
    input.config = BadgeConfig::fromJson(config);
    input.dateFormat = settings.dateFormat();
    const PrinterSettings printer = settings.printer();
    input.widthMm = printer.labelWidthForDrawing();
    input.heightMm = printer.labelHeight;
    input.blackAndWhite = printer.blackAndWhite;
    input.rotate = printer.rotate;
    input.platformUrl = store.platformUrl();
    input.personalization = personalization;
    input.language = store.language();
    input.cjkLanguage = settings.cjkLanguage();
    if (templateId)
        *templateId = settings.templateId();
    return input;
}

BadgePrinter::BadgePrinter(AppStore* store, BadgeRenderer* renderer, PrintDispatcher* dispatcher, PrintHistory* history,
                           QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_renderer(renderer)
    , m_dispatcher(dispatcher)
    , m_history(history)
{
}

// Static and side-effect free, so dispatch also uses it just to get the job's title. The row's
// name is the personalization when hasPersonalization holds, else the participant's trimmed
// display name.
PrintHistoryEntry BadgePrinter::historyEntry(const BadgeRenderInput& input, const QString& templateId,
                                             PrintOrigin origin, const PrintOutcome& outcome)
{
    PrintHistoryEntry entry;
    entry.eventId = input.event.value(QLatin1StringView("id"));
    entry.participantId = input.participant.value(QLatin1StringView("id"));
    entry.personalized = hasPersonalization(input);
    entry.name = entry.personalized ? input.personalization : jsTrim(participantDisplayName(input.participant));
    entry.templateId = templateId;
    entry.startedBy = printOriginName(origin);
    entry.outcome = outcome;
    return entry;
}

void BadgePrinter::record(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                          const PrintOutcome& outcome)
{
    // Built without a history, nothing is written.
    if (m_history)
        m_history->record(historyEntry(input, templateId, origin, outcome));
}

void BadgePrinter::recordPrinted(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                 const PrintResult& result)
{
    // historyOutcome turns the dispatcher's result into a printed, timed-out or viewer outcome.
    record(input, templateId, origin, historyOutcome(result));
}

void BadgePrinter::recordFailed(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                const QString& message)
{
    record(input, templateId, origin, PrintOutcome::failed(message));
}

// Both reads of the badge settings happen synchronously here, so the drawing input and the printer
// settings match; a later settings change does not reach a prepared badge.
PreparedBadge BadgePrinter::prepare(const BadgeJob& job) const
{
    PreparedBadge badge;
    badge.input =
        badgeRenderInput(*m_store, job.participant, job.event, job.branding, job.personalization, &badge.templateId);
    badge.printer = m_store->badgeSettings().printer();
    badge.origin = job.origin;
    return badge;
}

QCoro::Task<QString> BadgePrinter::render(PreparedBadge badge)
{
    co_return co_await m_renderer->renderBadgePdfBase64(std::move(badge.input), std::move(badge.templateId));
}

QCoro::Task<PrintResult> BadgePrinter::dispatch(BadgeRenderInput input, QString templateId, PrintOrigin origin,
                                                QString pdfBase64, PrinterSettings printer,
                                                PrintDispatcher::Fallback fallback)
{
    // The coroutine can outlive this object; self says, after the await, whether it is still
    // there.
    QPointer<BadgePrinter> self(this);
    // Ids only grow, so an id freed by settleInFlight is never taken by a later badge. The printer
    // names kept here become the timed-out printers if the station settles the badge.
    const quint64 id = ++m_lastInFlight;
    m_inFlight.insert(id, {input, templateId, origin, printer.printerNames});
    Q_EMIT inFlightChanged();
    const QString title = historyEntry(input, templateId, origin, {}).name;
    // The exception is held rather than left to propagate, so the in-flight bookkeeping below
    // always runs first.
    std::exception_ptr failure;
    bool sent = true;
    PrintResult result;
    try {
        result = co_await m_dispatcher->dispatchPrint(std::move(pdfBase64), std::move(printer), title, fallback);
    } catch (const PrintPathUnreachable&) {
        failure = std::current_exception();
        sent = false;
    } catch (...) {
        failure = std::current_exception();
    }
    // A badge settled at the station's end has its row already; one not sent gets none.
    if (self && self->m_inFlight.remove(id)) {
        // PrintPathUnreachable gives no row and no signal; any other exception gives a failed row;
        // success gives a printed row. remove returns 0 when settleInFlight already recorded this
        // badge, and then nothing is reported.
        if (failure && sent)
            self->reportFailed(input, templateId, origin, errorMessage(failure));
        else if (!failure)
            self->reportPrinted(input, templateId, origin, result);
        Q_EMIT self->inFlightChanged();
    }
    // The caller still gets the original exception, PrintPathUnreachable included, after the
    // bookkeeping.
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<PrintResult> BadgePrinter::print(BadgeJob job)
{
    QPointer<BadgePrinter> self(this);
    PreparedBadge badge = prepare(job);
    // Kept for the history's row: the render takes the badge.
    BadgeRenderInput drawn = badge.input;
    QString templateId = badge.templateId;
    PrinterSettings printer = badge.printer;
    std::exception_ptr failure;
    QString pdf;
    try {
        pdf = co_await render(std::move(badge));
        // Throwing here sends a destroyed station down the failure path, so nothing is dispatched.
        if (!self)
            throw Error(QStringLiteral("The station closed before the badge was printed"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A render failure gets its row only while the printer exists; the exception is rethrown
        // either way.
        if (self)
            self->reportFailed(drawn, templateId, job.origin, errorMessage(failure));
        std::rethrow_exception(failure);
    }
    // dispatch reports the badge's end itself, so print adds no row here. The default Viewer
    // fallback applies.
    co_return co_await dispatch(std::move(drawn), std::move(templateId), job.origin, std::move(pdf),
                                std::move(printer));
}

void BadgePrinter::settleInFlight()
{
    if (m_inFlight.isEmpty())
        return;
    for (const InFlightBadge& badge : std::as_const(m_inFlight)) {
        // The outcome is timed out on the badge's printers because the print may still come out;
        // the message says why no answer was heard.
        PrintOutcome outcome = PrintOutcome::timedOut(badge.printers);
        outcome.message = QStringLiteral("The station closed before the printer answered");
        record(badge.input, badge.templateId, badge.origin, outcome);
    }
    // Clearing makes every later answer find its id gone, so it is not recorded again.
    m_inFlight.clear();
    Q_EMIT inFlightChanged();
}

void BadgePrinter::reportPrinted(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                 const PrintResult& result)
{
    recordPrinted(input, templateId, origin, result);
    // The row is written before the signal, so a listener sees the history already updated.
    Q_EMIT badgePrinted(printOriginName(origin), input.participant, result);
}

void BadgePrinter::reportFailed(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                const QString& message)
{
    recordFailed(input, templateId, origin, message);
    Q_EMIT badgeFailed(printOriginName(origin), input.participant, message);
}

} // namespace lanyardo
