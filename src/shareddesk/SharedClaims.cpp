/*
 * Coordinates which desk prints each scanned ticket through a shared claims table. claim() asks
 * the database in one statement through runClaims. Won tickets go to m_held, and tickets another
 * desk holds go to m_lost with a deadline. m_renewTimer keeps held claims alive by pushing their
 * expiry forward, while m_lostTimer and notifications drive retryLostClaims, which retries lapsed
 * claims per event and may emit ticketTakenOver. finishClaim marks a claim done or releases it.
 * Tickets printed while disconnected collect in m_printedAlone and are written as done by
 * pushPrintedAlone once connected again. Most statements run unawaited through execLater on the
 * command thread.
 */
#include "SharedClaims.h"

#include "BackgroundTasks.h"
#include "SharedCommandThread.h"
#include "SharedDeskLog.h"

#include <algorithm>
#include <limits>

namespace lanyardo {

namespace {

using sharedrecord::compactJson;
using sharedrecord::eventHash;
using sharedrecord::flag;
using sharedrecord::text;

// Joins the event and ticket keys with a newline into the single key used by m_lost, m_held and
// m_singleDesk; event key "e1" and ticket key "t7" give "e1\nt7".
QString claimKey(const QString& eventKey, const QString& ticketKey)
{
    return eventKey + QLatin1Char('\n') + ticketKey;
}

} // namespace

SharedClaims::SharedClaims(SharedRecord& record)
    : SharedRecordPart(record)
{
    // Single-shot because scheduleLostClaims restarts it for the next earliest deadline each time;
    // the renew timer stays repeating.
    m_lostTimer.setSingleShot(true);
    connect(&m_lostTimer, &QTimer::timeout, this, &SharedClaims::checkLostClaims);
    connect(&m_renewTimer, &QTimer::timeout, this, &SharedClaims::renewHeldClaims);
}

// Drops all local claim state without touching the database or the timers; stopTimers handles
// those separately.
void SharedClaims::clear()
{
    m_lost.clear();
    m_held.clear();
    m_printedAlone.clear();
    m_singleDesk.clear();
}

void SharedClaims::stopTimers()
{
    m_lostTimer.stop();
    m_renewTimer.stop();
}

void SharedClaims::reconnected()
{
    // Tickets printed alone are told first, then every lost claim, whatever its deadline, is made
    // due at once.
    pushPrintedAlone();
    // Whatever happened while away: the lapsed claims are tried.
    for (auto it = m_lost.begin(); it != m_lost.end(); ++it)
        it->due = QDeadlineTimer(0);
    checkLostClaims();
    // Renews about three times per takeover period, never more often than every 100 ms; takeOverMs
    // 30000 gives 10000 ms, and takeOverMs 200 gives 100 ms by the floor.
    if (!m_held.isEmpty())
        m_renewTimer.start(std::max(100, timing().takeOverMs / 3));
}

// Compares the hash with eventHash of each lost claim's event key; claims already being retried
// (due set to Forever) are left alone.
void SharedClaims::notified(const QString& hash)
{
    bool any = false;
    for (auto it = m_lost.begin(); it != m_lost.end(); ++it) {
        if (eventHash(it->eventKey) == hash && !it->due.isForever()) {
            it->due = QDeadlineTimer(0);
            any = true;
        }
    }
    if (any)
        checkLostClaims();
}

// Returns one row per distinct asked ticket with won, done and remaining_ms. A ticket is won when
// the upsert inserted it or took over a row that is neither done nor expired-free, and attempts
// counts takeovers. The outer SELECT reads the table as of the statement's snapshot, so "held"
// shows the row as it was before the upsert; remaining_ms is null when no such row was visible. $5
// is milliseconds, so 30000 becomes a 30 s expiry.
QCoro::Task<QList<PgRow>> SharedClaims::runClaims(QString eventKey, QStringList ticketKeys)
{
    const QString stationId = this->stationId();
    const QString desk = record().deskName();
    const int takeOver = timing().takeOverMs;
    const int timeout = timing().claimTimeoutMs;
    // First claim wins; a claim that lapsed (not renewed, released) and is not
    // done goes to whoever asks next. Tickets are claimed in key order, so
    // that two desks claiming overlapping sets never wait on each other in a circle.
    co_return co_await commands().run([eventKey, keys = compactJson(QJsonArray::fromStringList(ticketKeys)),
                                        stationId, desk, takeOver, timeout](SharedSession& session) {
        return session.live().exec(
            QStringLiteral(
                "WITH want AS (SELECT DISTINCT w.ticket_key FROM jsonb_array_elements_text($1::jsonb) AS w(ticket_key)),"
                " up AS ("
                "  INSERT INTO lanyardo_scan_claims AS c (event_key, ticket_key, station_id, desk, claimed_at, expires_at)"
                "  SELECT $2, want.ticket_key, $3::uuid, $4, clock_timestamp(),"
                "   clock_timestamp() + make_interval(secs => $5::double precision / 1000)"
                "  FROM want ORDER BY want.ticket_key"
                "  ON CONFLICT (event_key, ticket_key) DO UPDATE SET station_id = EXCLUDED.station_id,"
                "   desk = EXCLUDED.desk, claimed_at = EXCLUDED.claimed_at, expires_at = EXCLUDED.expires_at,"
                "   attempts = c.attempts + 1"
                "  WHERE c.done_at IS NULL AND c.expires_at < clock_timestamp()"
                "  RETURNING c.ticket_key)"
                " SELECT want.ticket_key, up.ticket_key IS NOT NULL AS won, held.done_at IS NOT NULL AS done,"
                "  greatest(0, round(extract(epoch FROM (held.expires_at - clock_timestamp())) * 1000))::bigint"
                "   AS remaining_ms"
                " FROM want LEFT JOIN up ON up.ticket_key = want.ticket_key"
                " LEFT JOIN lanyardo_scan_claims held ON held.event_key = $2 AND held.ticket_key = want.ticket_key"),
            {keys, eventKey, stationId, desk, takeOver}, timeout);
    });
}

// Each answer starts as SingleDesk, meaning "print without coordination". Tickets without an id
// keep that answer, and tickets already held or waited on become Lost. The rest are asked in one
// statement and answered Won or Lost from its rows.
QCoro::Task<QList<SharedRecord::ClaimAnswer>> SharedClaims::claim(QJsonValue eventId, QList<QJsonObject> tickets)
{
    using ClaimAnswer = SharedRecord::ClaimAnswer;
    // The coroutine resumes after awaiting the database, by which time this object may be gone;
    // self is checked before any member is touched.
    QPointer<SharedClaims> self(this);
    const QString eventKey = sharedIdKey(eventId);
    QList<ClaimAnswer> answers(tickets.size(), ClaimAnswer::SingleDesk);
    QStringList ticketKeys;
    for (const QJsonObject& ticket : tickets)
        ticketKeys.append(sharedIdKey(ticket.value(QLatin1String("id"))));
    // Remembers the tickets still answered SingleDesk so finishClaim can later queue the printed
    // ones for pushPrintedAlone.
    const auto printAlone = [&] {
        for (qsizetype i = 0; i < tickets.size(); ++i) {
            if (answers[i] == ClaimAnswer::SingleDesk && !ticketKeys[i].isEmpty())
                m_singleDesk.insert(claimKey(eventKey, ticketKeys[i]));
        }
    };
    // With the record Off there is nothing to report back to, so nothing is remembered.
    if (!connected() || eventKey.isEmpty()) {
        if (record().state() != SharedRecord::State::Off)
            printAlone();
        co_return answers;
    }
    QStringList asked;
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        const QString key = claimKey(eventKey, ticketKeys[i]);
        if (ticketKeys[i].isEmpty())
            continue; // a ticket without an id cannot be claimed: printed as ever
        // A ticket repeated within one call is asked once; with tickets [A, A], the first is asked
        // and the second answered Lost.
        if (m_held.contains(key) || m_lost.contains(key) || asked.contains(ticketKeys[i]))
            answers[i] = ClaimAnswer::Lost; // already this desk's, or already waited on
        else
            asked.append(ticketKeys[i]);
    }
    if (asked.isEmpty())
        co_return answers;
    // Captured before the await so a failure is noted against the connection epoch the query was
    // issued in.
    const quint64 generation = this->generation();
    QList<PgRow> rows;
    try {
        rows = co_await runClaims(eventKey, asked);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self)
            co_return answers;
        noteFailure(generation, failure, QStringLiteral("claiming tickets"));
        // Every answer still SingleDesk, including the asked ones, is printed alone; answers
        // already Lost stay Lost.
        printAlone(); // a duplicate badge beats a missing one
        co_return answers;
    }
    if (!self)
        co_return answers;
    QHash<QString, PgRow> byTicket;
    for (const PgRow& row : rows)
        byTicket.insert(text(row, "ticket_key"), row);
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        // Skips unasked tickets and the later copies of a repeated ticket, which were already
        // answered Lost.
        if (!asked.contains(ticketKeys[i]) || answers[i] != ClaimAnswer::SingleDesk)
            continue;
        const PgRow row = byTicket.value(ticketKeys[i]);
        const QString key = claimKey(eventKey, ticketKeys[i]);
        if (flag(row, "won")) {
            answers[i] = ClaimAnswer::Won;
            m_held.insert(key, {eventKey, ticketKeys[i]});
            continue;
        }
        answers[i] = ClaimAnswer::Lost;
        // Done elsewhere: the badge is out, so there is nothing to wait for.
        if (flag(row, "done"))
            continue;
        // Another desk holds it: tried again when its claim lapses, so that
        // a badge is not lost with a desk that died.
        const qint64 remaining = row.value(QStringLiteral("remaining_ms")).isNull()
                                     ? timing().takeOverMs
                                     : text(row, "remaining_ms").toLongLong();
        // The event id and ticket object are kept so ticketTakenOver can hand them back if the
        // claim is won later.
        m_lost.insert(key, {eventId, tickets[i], eventKey, ticketKeys[i], QDeadlineTimer(remaining + 50)});
    }
    // Started only when idle, so an already running renewal interval is not reset.
    if (!m_held.isEmpty() && !m_renewTimer.isActive())
        m_renewTimer.start(std::max(100, timing().takeOverMs / 3));
    scheduleLostClaims();
    co_return answers;
}

void SharedClaims::finishClaim(const QJsonValue& eventId, const QJsonValue& ticketId, bool printed)
{
    const QString eventKey = sharedIdKey(eventId);
    const QString ticketKey = sharedIdKey(ticketId);
    const QString key = claimKey(eventKey, ticketKey);
    // A SingleDesk ticket is never in m_held. When printed it is queued to be written as done,
    // otherwise it is simply forgotten.
    if (m_singleDesk.remove(key)) {
        if (printed)
            m_printedAlone.append({eventKey, ticketKey}); // told to the record once it is back
        return;
    }
    // Lost or unknown tickets have nothing to finish.
    if (!m_held.remove(key))
        return;
    if (m_held.isEmpty())
        m_renewTimer.stop();
    // Offline, an unrenewed claim expires after takeOverMs on its own, so only printed tickets
    // need remembering.
    if (!connected()) {
        if (printed)
            m_printedAlone.append({eventKey, ticketKey});
        return; // a released claim lapses by itself
    }
    // Done whoever holds it now: the badge is out. A release rings the other
    // desks, which try it at once.
    if (printed) {
        // Marks the claim done whoever holds it. If the statement fails, the ticket is queued for
        // pushPrintedAlone instead.
        execLater(QStringLiteral("Marking a claim done"),
                  QStringLiteral("UPDATE lanyardo_scan_claims SET done_at = clock_timestamp() WHERE event_key = $1 AND "
                                 "ticket_key = $2 AND done_at IS NULL"),
                  {eventKey, ticketKey}, [this, eventKey, ticketKey] { m_printedAlone.append({eventKey, ticketKey}); });
    } else {
        // Frees the claim only if this station still holds it and it is not done. A notification,
        // whose payload is md5 of the event key, goes out only when a row was actually freed.
        execLater(QStringLiteral("Releasing a claim"),
                  QStringLiteral("WITH freed AS (UPDATE lanyardo_scan_claims SET expires_at = clock_timestamp() WHERE "
                                 "event_key = $1 AND ticket_key = $2 AND station_id = $3::uuid AND done_at IS NULL "
                                 "RETURNING event_key) SELECT pg_notify('lanyardo_claims', md5(event_key)) FROM freed"),
                  {eventKey, ticketKey, stationId()});
    }
}

// Drops every wait for this event, then reschedules so the timer no longer fires for them, or
// stops.
void SharedClaims::forgetLostClaims(const QJsonValue& eventId)
{
    const QString eventKey = sharedIdKey(eventId);
    m_lost.removeIf([&eventKey](const auto& it) { return it.value().eventKey == eventKey; });
    scheduleLostClaims();
}

// Arms m_lostTimer for the earliest pending deadline, skipping claims being retried. With
// deadlines 1250 ms and 400 ms away, it fires in 400 ms, and an expired deadline fires at once.
// Waits longer than int can hold are clamped.
void SharedClaims::scheduleLostClaims()
{
    qint64 next = -1;
    for (const LostClaim& lost : std::as_const(m_lost)) {
        if (lost.due.isForever())
            continue; // being tried
        const qint64 left = lost.due.remainingTime();
        if (next < 0 || left < next)
            next = left;
    }
    if (next < 0)
        m_lostTimer.stop();
    else
        m_lostTimer.start(int(std::min<qint64>(next, std::numeric_limits<int>::max())));
}

void SharedClaims::checkLostClaims()
{
    // Stopped here and restarted from reconnected().
    if (!connected()) {
        m_lostTimer.stop(); // tried again once connected
        return;
    }
    QHash<QString, QList<LostClaim>> dueByEvent;
    for (auto it = m_lost.begin(); it != m_lost.end(); ++it) {
        // Marking the claim Forever flags it as in flight, so it is neither collected again nor
        // counted by scheduleLostClaims until retryLostClaims sets a new deadline.
        if (!it->due.isForever() && it->due.hasExpired()) {
            dueByEvent[it->eventKey].append(*it);
            it->due = QDeadlineTimer(QDeadlineTimer::Forever);
        }
    }
    // One task per event because runClaims claims tickets of a single event.
    for (auto it = dueByEvent.cbegin(); it != dueByEvent.cend(); ++it)
        tasks()->start(retryLostClaims(QPointer<SharedClaims>(this), it.value()),
                       QStringLiteral("Trying lapsed claims"));
    scheduleLostClaims();
}

// Expects self to be alive on entry and due to be non-empty; checkLostClaims only builds groups
// with at least one claim.
QCoro::Task<void> SharedClaims::retryLostClaims(QPointer<SharedClaims> self, QList<LostClaim> due)
{
    QStringList keys;
    for (const LostClaim& lost : due)
        keys.append(lost.ticketKey);
    const quint64 generation = self->generation();
    QList<PgRow> rows;
    std::exception_ptr failure;
    try {
        rows = co_await self->runClaims(due.first().eventKey, keys);
    } catch (...) {
        failure = std::current_exception();
    }
    // After the await, the object may be gone; the lost claims are then abandoned with it.
    if (!self)
        co_return;
    QHash<QString, PgRow> byTicket;
    for (const PgRow& row : rows)
        byTicket.insert(text(row, "ticket_key"), row);
    for (const LostClaim& lost : due) {
        const QString key = claimKey(lost.eventKey, lost.ticketKey);
        // Looked up again because forgetLostClaims or clear may have run during the await.
        auto it = self->m_lost.find(key);
        if (it == self->m_lost.end())
            continue; // forgotten meanwhile
        if (failure) {
            // Retried after minRetryMs; reconnected() makes it due at once anyway.
            it->due = QDeadlineTimer(self->timing().minRetryMs); // or at once when connected again
            continue;
        }
        const PgRow row = byTicket.value(lost.ticketKey);
        // Won: the claim moves to m_held and the owner is told it must now print this ticket.
        if (flag(row, "won")) {
            self->m_lost.erase(it);
            self->m_held.insert(key, {lost.eventKey, lost.ticketKey});
            qCInfo(lcSharedDesk) << "took over a lapsed claim";
            Q_EMIT self->record().ticketTakenOver(lost.eventId, lost.ticket);
        } else if (flag(row, "done")) {
            self->m_lost.erase(it);
        } else {
            // Still held elsewhere and live: waits again until that claim's expiry plus 50 ms.
            const qint64 remaining = row.value(QStringLiteral("remaining_ms")).isNull()
                                         ? self->timing().takeOverMs
                                         : text(row, "remaining_ms").toLongLong();
            it->due = QDeadlineTimer(remaining + 50);
        }
    }
    // Noted once per batch, after every claim got its new deadline.
    if (failure)
        self->noteFailure(generation, failure, QStringLiteral("trying lapsed claims"));
    // Not started offline, since renewHeldClaims would stop it at once; reconnected() starts it
    // later.
    if (!self->m_held.isEmpty() && !self->m_renewTimer.isActive() && self->connected())
        self->m_renewTimer.start(std::max(100, self->timing().takeOverMs / 3));
    self->scheduleLostClaims();
}

void SharedClaims::renewHeldClaims()
{
    // Nothing held or no connection: stopped until claim(), retryLostClaims or reconnected()
    // starts it again.
    if (m_held.isEmpty() || !connected()) {
        m_renewTimer.stop();
        return;
    }
    // Builds [{"e": eventKey, "t": ticketKey}, ...] for jsonb_to_recordset. Only rows still owned
    // by this station and not done are extended.
    QJsonArray held;
    for (const HeldClaim& claim : std::as_const(m_held))
        held.append(QJsonObject{{QStringLiteral("e"), claim.eventKey}, {QStringLiteral("t"), claim.ticketKey}});
    // A claim lives while its desk renews it; a desk that died stops renewing.
    execLater(QStringLiteral("Renewing claims"),
              QStringLiteral("UPDATE lanyardo_scan_claims SET expires_at = clock_timestamp() + make_interval(secs => "
                             "$1::double precision / 1000) WHERE station_id = $2::uuid AND done_at IS NULL AND "
                             "(event_key, ticket_key) IN (SELECT r.e, r.t FROM jsonb_to_recordset($3::jsonb) AS "
                             "r(e text, t text))"),
              {timing().takeOverMs, stationId(), compactJson(held)});
}

void SharedClaims::pushPrintedAlone()
{
    if (m_printedAlone.isEmpty())
        return;
    QJsonArray printed;
    for (const HeldClaim& claim : std::as_const(m_printedAlone))
        printed.append(QJsonObject{{QStringLiteral("e"), claim.eventKey}, {QStringLiteral("t"), claim.ticketKey}});
    // Emptied before the statement runs, so tickets finished meanwhile collect anew; on failure
    // the sent ones are appended back.
    QList<HeldClaim> told = std::exchange(m_printedAlone, {});
    // Tickets printed while the record was away count as done, so that no
    // desk takes them over later and prints them again.
    execLater(QStringLiteral("Telling the shared record the tickets printed alone"),
              QStringLiteral("INSERT INTO lanyardo_scan_claims AS c (event_key, ticket_key, station_id, desk, claimed_at, "
                             "expires_at, done_at) SELECT DISTINCT r.e, r.t, $1::uuid, $2, clock_timestamp(), "
                             "clock_timestamp(), clock_timestamp() FROM jsonb_to_recordset($3::jsonb) AS r(e text, t text) "
                             "ORDER BY 1, 2 ON CONFLICT (event_key, ticket_key) DO UPDATE SET done_at = clock_timestamp() "
                             "WHERE c.done_at IS NULL AND c.expires_at < clock_timestamp()"),
              {stationId(), record().deskName(), compactJson(printed)}, [this, told] { m_printedAlone.append(told); });
}

// The coroutine is a capture-less lambda taking its values as parameters, so they live in the
// coroutine frame rather than in a lambda object that ends before the coroutine does. The
// generation and timeout are taken at the time of the call.
void SharedClaims::execLater(const QString& description, QString sql, QVariantList params,
                             std::function<void()> failed)
{
    tasks()->start(
        [](QPointer<SharedClaims> self, quint64 generation, QString description, QString sql, QVariantList params,
           int timeout, std::function<void()> failed) -> QCoro::Task<void> {
            try {
                co_await self->commands().run([=](SharedSession& session) { session.live().exec(sql, params, timeout); });
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                // failed touches members, so it only runs while the object exists.
                if (!self)
                    co_return;
                if (failed)
                    failed();
                self->noteFailure(generation, failure, description);
            }
        }(QPointer<SharedClaims>(this), generation(), description, std::move(sql), std::move(params),
          timing().queryTimeoutMs, std::move(failed)),
        description);
}

} // namespace lanyardo
