#include "ScanToPrint.h"

#include "BackgroundTasks.h"
#include "BadgeRules.h"
#include "DeskLog.h"
#include "Error.h"
#include "ParticipantListModel.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "SharedRecord.h"

#include <QPointer>

namespace lanyardo {

namespace {

const QLatin1StringView kId("id");

// A ticket counts as scanned while its `scannedAt` holds a time.
bool isScanned(const QJsonObject& ticket)
{
    const QJsonValue scannedAt = ticket.value(QLatin1StringView("scannedAt"));
    return scannedAt.isString() && !scannedAt.toString().isEmpty();
}

} // namespace

ScanToPrint::ScanToPrint(const ParticipantListModel* participants, QObject* parent)
    : QObject(parent)
    , m_participants(participants)
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The first poll came after its own delay; from now on the interval.
        if (m_timer.interval() != m_intervalMs)
            m_timer.setInterval(m_intervalMs);
        // Polls overlap when the platform is slow; seen tickets keep them apart.
        m_tasks->start(poll(), QStringLiteral("Polling ticket scans"));
    });
}

void ScanToPrint::setTiming(int intervalMs, int firstDelayMs)
{
    m_intervalMs = intervalMs;
    m_firstDelayMs = firstDelayMs;
}

void ScanToPrint::start(PlatformApiClient* platform, BackgroundTasks* tasks, const QJsonValue& eventId)
{
    m_platform = platform;
    m_tasks = tasks;
    m_eventId = eventId;
    ++m_generation;
    m_baseline = Baseline::Pending;
    m_active = true;
    Q_EMIT activeChanged();
    m_tasks->start(takeBaseline(m_generation), QStringLiteral("Taking the scan-to-print baseline"));
    m_timer.start(m_firstDelayMs);
}

void ScanToPrint::stop()
{
    // Answers still under way belong to the run that ends here.
    ++m_generation;
    if (sharing())
        m_shared->forgetLostClaims(m_eventId);
    m_timer.stop();
    m_active = false;
    Q_EMIT activeChanged();
}

void ScanToPrint::setSharedRecord(SharedRecord* shared)
{
    m_shared = shared;
    connect(shared, &SharedRecord::ticketTakenOver, this, &ScanToPrint::takeOver);
}

bool ScanToPrint::sharing() const
{
    return m_shared && m_shared->state() != SharedRecord::State::Off;
}

QJsonObject ScanToPrint::knownTicket(const QJsonValue& id, const QJsonObject& fallback) const
{
    return m_known.value(platformIdKey(id), fallback);
}

void ScanToPrint::remember(const QList<QJsonObject>& tickets)
{
    for (const QJsonObject& ticket : tickets)
        m_known.insert(platformIdKey(ticket.value(kId)), ticket);
}

void ScanToPrint::takeAsBaseline(const QList<QJsonObject>& tickets)
{
    remember(tickets);
    m_seen.clear();
    for (const QJsonObject& ticket : tickets) {
        if (isScanned(ticket))
            m_seen.insert(platformIdKey(ticket.value(kId)));
    }
    m_baseline = Baseline::Ready;
}

QCoro::Task<void> ScanToPrint::takeBaseline(quint64 generation)
{
    QPointer<ScanToPrint> self(this);
    PlatformApiClient* platform = m_platform;
    QList<Ticket> tickets;
    try {
        tickets = co_await platform->fetchEventTickets(m_eventId);
    } catch (...) {
        qCWarning(lcParticipants).noquote()
            << "Scan-to-print baseline failed:" << errorMessage(std::current_exception());
        // The first poll that answers takes its place.
        if (self && m_generation == generation)
            m_baseline = Baseline::Failed;
        co_return;
    }
    if (!self || m_generation != generation)
        co_return;
    // Polls have waited for it: nothing was printed in this run that it could forget.
    takeAsBaseline(tickets);
}

QCoro::Task<void> ScanToPrint::poll()
{
    // While the baseline is under way every scanned ticket would look new; while
    // the list loads no holder would be found, and the ticket would be lost.
    if (!m_active || m_baseline == Baseline::Pending || m_listLoading)
        co_return;
    const quint64 generation = m_generation;
    QPointer<ScanToPrint> self(this);
    PlatformApiClient* platform = m_platform;
    QList<Ticket> tickets;
    try {
        tickets = co_await platform->fetchEventTickets(m_eventId);
    } catch (...) {
        co_return; // silent: the next poll tries again
    }
    if (!self || m_generation != generation || m_listLoading)
        co_return;
    if (m_baseline != Baseline::Ready) {
        // The baseline failed: without one, every scanned ticket would look
        // new, and the desk would print a pile of badges for people who came in hours ago.
        takeAsBaseline(tickets);
        co_return;
    }
    remember(tickets);
    QList<QJsonObject> scanned;
    QList<QJsonObject> holders;
    for (const QJsonObject& ticket : std::as_const(tickets)) {
        if (!isScanned(ticket))
            continue;
        const QString key = platformIdKey(ticket.value(kId));
        if (m_seen.contains(key))
            continue;
        // Seen before anything else: no ticket is handled twice, by this poll or another.
        m_seen.insert(key);
        const std::optional<Participant> holder = ticketHolder(m_participants->participants(), ticket);
        if (!holder)
            continue; // not in the list: no badge, and not tried again
        scanned.append(ticket);
        holders.append(*holder);
    }
    if (!scanned.isEmpty())
        co_await wantBadges(std::move(scanned), std::move(holders));
}

QCoro::Task<void> ScanToPrint::wantBadges(QList<QJsonObject> tickets, QList<QJsonObject> holders)
{
    if (!sharing()) {
        for (qsizetype i = 0; i < tickets.size(); ++i)
            Q_EMIT badgeWanted(holders[i], personalization(tickets[i], holders[i]), QJsonValue());
        co_return;
    }
    const quint64 generation = m_generation;
    QPointer<ScanToPrint> self(this);
    QPointer<SharedRecord> shared = m_shared;
    const QJsonValue eventId = m_eventId;
    // One statement for the poll's tickets; the record never throws here
    // (away, it answers "print them yourself").
    const QList<SharedRecord::ClaimAnswer> answers = co_await shared->claim(eventId, tickets);
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        if (answers.value(i) == SharedRecord::ClaimAnswer::Lost)
            continue; // another desk prints it
        const QJsonValue ticketId = tickets[i].value(kId);
        if (!self || m_generation != generation) {
            // Stopped meanwhile: the ticket goes to another desk at once.
            if (shared)
                shared->finishClaim(eventId, ticketId, false);
            continue;
        }
        Q_EMIT badgeWanted(holders[i], personalization(tickets[i], holders[i]), ticketId);
    }
}

void ScanToPrint::takeOver(const QJsonValue& eventId, const QJsonObject& ticket)
{
    if (!samePlatformId(eventId, m_eventId))
        return;
    const QJsonValue ticketId = ticket.value(kId);
    const std::optional<Participant> holder =
        m_active ? ticketHolder(m_participants->participants(), ticket) : std::nullopt;
    if (!holder) {
        // Not running here, or the holder is not in this desk's list: another desk's to print.
        m_shared->finishClaim(eventId, ticketId, false);
        return;
    }
    m_seen.insert(platformIdKey(ticketId));
    Q_EMIT badgeWanted(*holder, personalization(ticket, *holder), ticketId);
}

QString ScanToPrint::personalization(const QJsonObject& ticket, const QJsonObject& holder)
{
    const QJsonValue value = ticket.value(QLatin1StringView("personalization"));
    const QString personalization = jsTrim(value.isString() ? value.toString() : QString());
    if (personalization.isEmpty())
        return {};
    const QString fullName = jsTrim(participantDisplayName(holder));
    return personalization == fullName ? QString() : personalization;
}

} // namespace lanyardo
