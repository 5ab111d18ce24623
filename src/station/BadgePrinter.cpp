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

BadgeRenderInput badgeRenderInput(const AppStore& store, const QJsonObject& participant, const QJsonObject& event,
                                  const BadgeBranding& branding, const QString& personalization, QString* templateId)
{
    BadgeRenderInput input;
    input.participant = participant;
    input.event = event;
    input.mainColor = branding.mainColor;
    input.logo = branding.logo;
    const BadgeSettings& settings = store.badgeSettings();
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
    if (m_history)
        m_history->record(historyEntry(input, templateId, origin, outcome));
}

void BadgePrinter::recordPrinted(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                 const PrintResult& result)
{
    record(input, templateId, origin, historyOutcome(result));
}

void BadgePrinter::recordFailed(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                const QString& message)
{
    record(input, templateId, origin, PrintOutcome::failed(message));
}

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

QCoro::Task<PrintResult> BadgePrinter::dispatch(QString pdfBase64, PrinterSettings printer)
{
    co_return co_await m_dispatcher->dispatchPrint(std::move(pdfBase64), std::move(printer));
}

QCoro::Task<PrintResult> BadgePrinter::print(BadgeJob job)
{
    QPointer<BadgePrinter> self(this);
    PreparedBadge badge = prepare(job);
    // Kept for the history's row: the render takes the badge.
    const BadgeRenderInput drawn = badge.input;
    const QString templateId = badge.templateId;
    PrinterSettings printer = badge.printer;
    std::exception_ptr failure;
    PrintResult result;
    try {
        QString pdf = co_await render(std::move(badge));
        if (!self)
            throw Error(QStringLiteral("The station closed before the badge was printed"));
        result = co_await dispatch(std::move(pdf), std::move(printer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            self->reportFailed(drawn, templateId, job.origin, errorMessage(failure));
        std::rethrow_exception(failure);
    }
    if (self)
        reportPrinted(drawn, templateId, job.origin, result);
    PrintResult copy = result;
    co_return copy;
}

void BadgePrinter::reportPrinted(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                 const PrintResult& result)
{
    recordPrinted(input, templateId, origin, result);
    Q_EMIT badgePrinted(printOriginName(origin), input.participant, result);
}

void BadgePrinter::reportFailed(const BadgeRenderInput& input, const QString& templateId, PrintOrigin origin,
                                const QString& message)
{
    recordFailed(input, templateId, origin, message);
    Q_EMIT badgeFailed(printOriginName(origin), input.participant, message);
}

} // namespace lanyardo
