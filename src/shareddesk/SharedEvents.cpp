/*
 * Reads other desks' print history for watched events from the shared database, giving new history
 * rows and a per-participant summary. openEvent registers a watch and awaits a full read, while
 * notifications and catchUp start background reads through fetchEvent and readEvent. Each read
 * runs on the command thread in readEventRows, which keeps a PostgreSQL snapshot per event in the
 * shared Cursors. The next read fetches only rows that snapshot could not see. Back on the
 * caller's thread, new rows are emitted as remoteRows, and reads that include a summary build a
 * SharedEventView.
 */
#include "SharedEvents.h"

#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "SharedCommandThread.h"

namespace lanyardo {

namespace {

using sharedrecord::eventHash;
using sharedrecord::flag;
using sharedrecord::text;

// Parses the column's JSON array text through boundedJsonDocument; entries that are not strings
// become empty names.
QStringList namesFromJson(const QVariant& text)
{
    QStringList names;
    for (const QJsonValue& name : boundedJsonDocument(text.toString().toUtf8()).array())
        names.append(name.toString());
    return names;
}

// Milliseconds since the epoch, in UTC; a column holding 1500 gives 1.5 s past the epoch.
QDateTime timeOf(const PgRow& row, const char* column)
{
    return QDateTime::fromMSecsSinceEpoch(text(row, column).toLongLong(), Qt::UTC);
}

// The columns of a history row as the rows query gives them.
const QString kRowColumns =
    QStringLiteral("id, row_uuid::text AS row_uuid, desk, participant_key, name, personalized, template_id, "
                   "started_by, round(extract(epoch FROM printed_at) * 1000)::bigint AS printed_at_ms, outcome, "
                   "printers::text AS printers, timed_out_printers::text AS timed_out_printers, message");

SharedHistoryRow rowFromPg(const PgRow& row, const QJsonValue& eventId)
{
    SharedHistoryRow out;
    out.rowId = QUuid(text(row, "row_uuid"));
    out.desk = text(row, "desk");
    PrintHistoryEntry& entry = out.entry;
    entry.id = text(row, "id").toLongLong();
    entry.eventId = eventId;
    entry.participantId = sharedIdFromKey(text(row, "participant_key"));
    entry.name = text(row, "name");
    entry.personalized = flag(row, "personalized");
    entry.templateId = text(row, "template_id");
    entry.startedBy = text(row, "started_by");
    entry.printedAt = timeOf(row, "printed_at_ms");
    // An unknown outcome name is read as Failed.
    entry.outcome.kind = PrintOutcome::kindFromName(text(row, "outcome")).value_or(PrintOutcome::Kind::Failed);
    entry.outcome.printers = namesFromJson(row.value(QStringLiteral("printers")));
    entry.outcome.timedOutPrinters = namesFromJson(row.value(QStringLiteral("timed_out_printers")));
    entry.outcome.message = text(row, "message");
    return out;
}

// What one read of an event brought.
struct EventRead {
    QString snapshot;
    QList<PgRow> delta; // rows the last read's snapshot did not see
    // Empty on a delta-only read, which is how readEvent knows there is no view to return.
    std::optional<QList<PgRow>> summary;
    QList<PgRow> rows;
};

// Reads an event on the command thread: the rows that the last read's
// snapshot did not see (not this station's), and with `summary` (or on a
// first read) the other desks' whole part, all in one snapshot, which then
// becomes the event's cursor.
EventRead readEventRows(PgConnection& connection, QHash<QString, QString>& cursors, const QString& key,
                        const QString& stationId, int timeout, bool summary, bool rows)
{
    // A first read (empty cursor) always takes the transaction path, so it always brings a summary
    // even when none was asked.
    EventRead out;
    const QString cursor = cursors.value(key);
    // Selects rows written by transactions still unfinished or not yet started when the cursor
    // snapshot was taken: xid at or above its xmin and not visible in it. Rows from this station
    // are excluded.
    const QString deltaSql =
        QStringLiteral("SELECT %1 FROM lanyardo_print_history WHERE event_key = $1 AND station_id <> $2::uuid AND xid "
                       ">= pg_snapshot_xmin($3::pg_snapshot) AND NOT pg_visible_in_snapshot(xid, $3::pg_snapshot) "
                       "ORDER BY printed_at, id")
            .arg(kRowColumns);
    if (!summary && !rows && !cursor.isEmpty()) {
        // One statement: the snapshot it runs in is the one it returns.
        QList<PgRow> result = connection.exec(
            QStringLiteral("WITH now AS (SELECT pg_current_snapshot() AS snap), delta AS (%1) "
                           "SELECT now.snap::text AS snap, delta.* FROM now LEFT JOIN delta ON true")
                .arg(deltaSql),
            {key, stationId, cursor}, timeout);
        // The LEFT JOIN on true yields at least one row even with no delta, so row 0 always
        // carries the snapshot; a null id marks that filler row.
        out.snapshot = text(result.value(0), "snap");
        for (PgRow& row : result) {
            if (!row.value(QStringLiteral("id")).isNull())
                out.delta.append(std::move(row));
        }
        cursors.insert(key, out.snapshot);
        return out;
    }
    // REPEATABLE READ runs every statement in one snapshot, the same one stored as the cursor, so
    // delta, summary and rows agree with it.
    connection.transaction(
        QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
        [&] {
            out.snapshot = text(
                connection.exec(QStringLiteral("SELECT pg_current_snapshot()::text AS snap"), {}, timeout).value(0),
                "snap");
            if (!cursor.isEmpty())
                out.delta = connection.exec(deltaSql, {key, stationId, cursor}, timeout);
            // Gives the latest printed or viewer row per participant. The window count is computed
            // before DISTINCT ON, so a participant printed three times gives one row with
            // printed_count 3 and the last desk.
            out.summary = connection.exec(
                QStringLiteral("SELECT DISTINCT ON (participant_key) participant_key, desk, outcome, "
                               "round(extract(epoch FROM printed_at) * 1000)::bigint AS printed_at_ms, printers::text "
                               "AS printers, count(*) OVER (PARTITION BY participant_key) AS printed_count FROM "
                               "lanyardo_print_history WHERE event_key = $1 AND station_id <> $2::uuid AND "
                               "participant_key IS NOT NULL AND outcome IN ('printed', 'viewer') "
                               "ORDER BY participant_key, printed_at DESC, id DESC"),
                {key, stationId}, timeout);
            if (rows) {
                out.rows = connection.exec(QStringLiteral("SELECT %1 FROM lanyardo_print_history WHERE event_key = $1 "
                                                          "AND station_id <> $2::uuid ORDER BY printed_at, id")
                                               .arg(kRowColumns),
                                           {key, stationId}, timeout);
            }
        },
        timeout);
    // Reached only if the transaction succeeded; when a statement throws, the old cursor stays and
    // the next read repeats the delta.
    cursors.insert(key, out.snapshot);
    return out;
}

SharedEventSummary summaryFromPg(const QList<PgRow>& rows)
{
    SharedEventSummary summary;
    for (const PgRow& row : rows) {
        DeskPrintSummary part;
        part.participantId = sharedIdFromKey(text(row, "participant_key"));
        part.count = text(row, "printed_count").toInt();
        part.lastPrintedAt = timeOf(row, "printed_at_ms");
        part.lastDesk = text(row, "desk");
        part.lastPrinters = namesFromJson(row.value(QStringLiteral("printers")));
        // An unknown outcome name is read as Printed here.
        part.lastOutcome = PrintOutcome::kindFromName(text(row, "outcome")).value_or(PrintOutcome::Kind::Printed);
        summary.merge(part);
    }
    return summary;
}

} // namespace

// Per opened event: the snapshot that the rows delivered so far were read in.
// Lives as long as the settings (across connections: a desk catches up from
// where it stopped) and is touched on the command thread only, where reads
// follow each other.
struct SharedEvents::Cursors {
    // Event key to the snapshot text of its last successful read.
    QHash<QString, QString> byEvent;
};

SharedEvents::SharedEvents(SharedRecord& record)
    : SharedRecordPart(record)
    , m_cursors(std::make_shared<Cursors>())
{
}

void SharedEvents::forgetCursors()
{
    // Replaced rather than cleared, so reads already holding the old object write into it and not
    // into the new one.
    m_cursors = std::make_shared<Cursors>();
}

// Returns a view only when the read brought a summary and the object and connection epoch are
// unchanged.
QCoro::Task<std::optional<SharedEventView>> SharedEvents::readEvent(QPointer<SharedEvents> self, QString key,
                                                                     bool asked, bool withRows)
{
    if (!self || !self->m_watches.contains(key))
        co_return std::nullopt;
    // The reference is used only before the await, since m_watches may change while the read runs.
    Watch& watch = self->m_watches[key];
    // Cleared first, so a notification arriving during this read queues another.
    watch.queued = false;
    const QJsonValue eventId = watch.eventId;
    const quint64 generation = self->generation();
    const QString stationId = self->stationId();
    const int timeout = self->timing().queryTimeoutMs;
    EventRead read;
    try {
        read = co_await self->commands().run(
            [cursors = self->m_cursors, key, stationId, timeout, asked, withRows](SharedSession& session) {
                return readEventRows(session.live(), cursors->byEvent, key, stationId, timeout, asked, withRows);
            });
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self)
            self->noteFailure(generation, failure, QStringLiteral("reading an event"));
        // openEvent gets the error; background reads end quietly after it is noted.
        if (asked)
            std::rethrow_exception(failure);
        co_return std::nullopt;
    }
    // Results from an older connection epoch are dropped.
    if (!self || self->generation() != generation)
        co_return std::nullopt;
    if (!read.delta.isEmpty()) {
        QList<SharedHistoryRow> rows;
        rows.reserve(read.delta.size());
        for (const PgRow& row : read.delta)
            rows.append(rowFromPg(row, eventId));
        Q_EMIT self->record().remoteRows(eventId, rows);
    }
    if (!read.summary)
        co_return std::nullopt;
    SharedEventView view;
    view.summary = summaryFromPg(*read.summary);
    for (const PgRow& row : read.rows)
        view.rows.append(rowFromPg(row, eventId));
    // openEvent receives the view itself; otherwise the summary is emitted.
    if (!asked)
        Q_EMIT self->record().remoteSummary(eventId, view.summary); // the first read since the event was opened while away
    co_return view;
}

void SharedEvents::fetchEvent(const QString& key)
{
    auto it = m_watches.find(key);
    // Unwatched, already queued, or offline events are skipped; catchUp reads them once connected.
    if (it == m_watches.end() || it->queued || !connected())
        return;
    // One read waiting is enough however many notifications arrive meanwhile:
    // it reads everything from the cursor on.
    it->queued = true;
    tasks()->start(
        [](QPointer<SharedEvents> self, QString key) -> QCoro::Task<void> { co_await readEvent(self, key, false, false); }(
            QPointer<SharedEvents>(this), key),
        QStringLiteral("Reading other desks' rows"));
}

QCoro::Task<SharedEventView> SharedEvents::openEvent(QJsonValue eventId, bool withRows)
{
    QPointer<SharedEvents> self(this);
    const QString key = sharedIdKey(eventId);
    if (key.isEmpty())
        throw Error(QStringLiteral("An event without an id cannot be shared"));
    // The watch is counted before the state checks, so an event opened while offline is still read
    // by catchUp later.
    Watch& watch = m_watches[key];
    watch.eventId = eventId;
    watch.hash = eventHash(key);
    ++watch.opened;
    if (record().state() == SharedRecord::State::Off)
        throw SharedRecordError(SharedRecordProblem::NotConfigured, QStringLiteral("the shared record is off"));
    if (!connected()) {
        const SharedRecordProblem problem = record().problem();
        // Not connected with no recorded problem is reported as Unreachable.
        throw SharedRecordError(problem == SharedRecordProblem::None ? SharedRecordProblem::Unreachable : problem,
                                record().problemDetail());
    }
    std::optional<SharedEventView> view = co_await readEvent(self, key, true, withRows);
    // No view means the object went away, the watch closed, or the connection epoch changed during
    // the read.
    if (!view)
        throw SharedRecordError(SharedRecordProblem::Unreachable, QStringLiteral("the connection changed"));
    co_return std::move(*view);
}

void SharedEvents::closeEvent(const QJsonValue& eventId)
{
    const QString key = sharedIdKey(eventId);
    auto it = m_watches.find(key);
    // Only the last close removes the watch.
    if (it == m_watches.end() || --it->opened > 0)
        return;
    m_watches.erase(it);
    // The cursor is removed on the command thread, the only place cursors are touched.
    runOnPool(commands().pool(), [cursors = m_cursors, key] { cursors->byEvent.remove(key); });
}

void SharedEvents::notified(const QString& hash)
{
    // Several watches could share a hash; fetchEvent keeps to one queued read each.
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
        if (it->hash == hash)
            fetchEvent(it.key());
    }
}

void SharedEvents::catchUp(quint64 generation)
{
    // Reads the watched events one after another and emits caughtUp only if the epoch did not
    // change meanwhile.
    tasks()->start(
        [](QPointer<SharedEvents> self, quint64 generation) -> QCoro::Task<void> {
            // Copied because the watch map may change during each awaited read.
            const QStringList keys = self->m_watches.keys();
            for (const QString& key : keys) {
                if (!self || self->generation() != generation)
                    co_return;
                if (self->m_watches.contains(key))
                    co_await readEvent(self, key, false, false);
            }
            if (self && self->generation() == generation)
                Q_EMIT self->record().caughtUp();
        }(QPointer<SharedEvents>(this), generation),
        QStringLiteral("Catching up with the shared record"));
}

} // namespace lanyardo
