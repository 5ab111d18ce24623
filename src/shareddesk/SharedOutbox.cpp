/*
 * Carries this desk's history entries to the shared database through a local outbox table, so that
 * rows outlive a restart while the database is away. share builds one JSON record per entry into
 * m_unsaved and calls kick. writeAndSend is the single loop, guarded by m_sending. It loads the
 * rows of earlier runs once, writes unsaved rows to the local table and moves them to m_pending,
 * and then sends pending rows in batches, deleting each sent batch locally. m_queuedIds keeps a
 * row from being queued twice while it waits, and m_enqueued and m_stored feed queuedRows and
 * sent().
 */
#include "SharedOutbox.h"

#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "Database.h"
#include "NextSignal.h"
#include "SharedCommandThread.h"
#include "SharedDeskLog.h"

#include <QJsonDocument>

#include <algorithm>

namespace lanyardo {

namespace {

using sharedrecord::compactJson;

const QString kLocalConnection = QString::fromLatin1(SharedRecord::kLocalConnection);

} // namespace

SharedOutbox::SharedOutbox(SharedRecord& record, Database* local)
    : SharedRecordPart(record)
    , m_local(local)
{
}

QUuid SharedOutbox::rowIdFor(const PrintHistoryEntry& entry) const
{
    // An entry without a positive id gets a random uuid on each call, so resharing it yields a new
    // row.
    if (entry.id <= 0)
        return QUuid::createUuid();
    // An entry with an id gets a name-based uuid built from the station id and "id@printed-ms".
    // Example: id 7 printed at ms 1000 gives the name "7@1000", so the same entry always gets the
    // same uuid and is stored once.
    return QUuid::createUuidV5(QUuid(stationId()),
                               QStringLiteral("%1@%2").arg(entry.id).arg(entry.printedAt.toMSecsSinceEpoch()));
}

void SharedOutbox::share(const QList<PrintHistoryEntry>& entries)
{
    // Nothing is queued while the record is off or before configure has set a station id.
    if (record().state() == SharedRecord::State::Off || stationId().isEmpty())
        return;
    const QString desk = record().deskName();
    for (const PrintHistoryEntry& entry : entries) {
        OutboxRow row;
        row.rowId = rowIdFor(entry);
        // The same entry shared again while its row still waits is skipped, so it is neither
        // counted nor sent twice.
        if (m_queuedIds.contains(row.rowId))
            continue;
        row.eventKey = sharedIdKey(entry.eventId);
        const QString participantKey = sharedIdKey(entry.participantId);
        // The keys match the column list of jsonb_to_recordset in the insert. A participant id
        // that is neither text nor number is sent as null, and an invalid print time is replaced
        // by the current time.
        row.record = QJsonObject{
            {QStringLiteral("row_uuid"), row.rowId.toString(QUuid::WithoutBraces)},
            {QStringLiteral("desk"), desk},
            {QStringLiteral("event_key"), row.eventKey},
            {QStringLiteral("participant_key"), participantKey.isEmpty() ? QJsonValue() : QJsonValue(participantKey)},
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("personalized"), entry.personalized},
            {QStringLiteral("template_id"), entry.templateId},
            {QStringLiteral("started_by"), entry.startedBy},
            {QStringLiteral("printed_at_ms"),
             QJsonValue((entry.printedAt.isValid() ? entry.printedAt : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch())},
            {QStringLiteral("outcome"), PrintOutcome::kindName(entry.outcome.kind)},
            {QStringLiteral("printers"), QJsonArray::fromStringList(entry.outcome.printers)},
            {QStringLiteral("timed_out_printers"), QJsonArray::fromStringList(entry.outcome.timedOutPrinters)},
            {QStringLiteral("message"), boundedPeerText(entry.outcome.message)},
        };
        m_queuedIds.insert(row.rowId);
        m_unsaved.append(std::move(row));
        ++m_enqueued;
    }
    // This is emitted even when every entry was skipped.
    Q_EMIT record().queuedRowsChanged();
    kick();
}

void SharedOutbox::kick()
{
    // Only one loop runs at a time. A loop already running picks up new rows, because it keeps
    // going until nothing it can do is left.
    if (m_sending)
        return;
    m_sending = true;
    tasks()->start(writeAndSend(QPointer<SharedOutbox>(this)), QStringLiteral("Sending rows to the shared record"));
}

QCoro::Task<void> SharedOutbox::loadOutbox(QPointer<SharedOutbox> self)
{
    Database* local = self->m_local;
    co_await local->load(kLocalConnection);
    co_await local->execute(kLocalConnection,
                            QStringLiteral("CREATE TABLE IF NOT EXISTS shared_outbox (rowUuid TEXT PRIMARY KEY, "
                                           "queuedAt INTEGER NOT NULL, eventKey TEXT NOT NULL, record TEXT NOT NULL)"));
    const QList<SqlRow> rows = co_await local->select(
        kLocalConnection, QStringLiteral("SELECT rowUuid, eventKey, record FROM shared_outbox ORDER BY queuedAt, rowid"));
    if (!self)
        co_return;
    QList<OutboxRow> earlier;
    for (const SqlRow& stored : rows) {
        OutboxRow row;
        row.rowId = QUuid(stored.value(QStringLiteral("rowUuid")).toString());
        row.eventKey = stored.value(QStringLiteral("eventKey")).toString();
        row.record = boundedJsonDocument(stored.value(QStringLiteral("record")).toString().toUtf8()).object();
        // Stored rows with an unreadable uuid or record, or rows already queued in this run, are
        // left out of the queue.
        if (row.rowId.isNull() || row.record.isEmpty() || self->m_queuedIds.contains(row.rowId))
            continue;
        self->m_queuedIds.insert(row.rowId);
        earlier.append(std::move(row));
    }
    if (!earlier.isEmpty())
        qCInfo(lcSharedDesk) << earlier.size() << "row(s) from an earlier run wait for the shared record";
    // Older than anything queued in this run.
    self->m_enqueued += earlier.size();
    // Rows of earlier runs are counted in m_enqueued, so sent() also waits for them.
    self->m_pending = earlier + self->m_pending;
}

QCoro::Task<void> SharedOutbox::writeAndSend(QPointer<SharedOutbox> self)
{
    while (self) {
        // Loading is attempted on the first pass only; this run's rows stay in m_unsaved until it
        // has finished or failed.
        if (!self->m_outboxLoaded) {
            try {
                co_await loadOutbox(self);
            } catch (...) {
                qCWarning(lcSharedDesk).noquote()
                    << "Shared record: the outbox of earlier runs is unreadable:" << errorMessage(std::current_exception());
            }
            if (!self)
                co_return;
            self->m_outboxLoaded = true; // tried once; this run's rows go on regardless
            // sent() waits for this signal before it reads m_enqueued.
            Q_EMIT self->record().queuedRowsChanged();
            continue;
        }
        if (!self->m_unsaved.isEmpty()) {
            // Kept locally first, so that a row survives the desk closing while the record is away.
            QList<OutboxRow> batch = std::exchange(self->m_unsaved, {});
            QList<SqlStatement> statements{{QStringLiteral("BEGIN"), {}}};
            // All rows of one batch share queuedAt, and loadOutbox orders ties by rowid, so their
            // order survives a restart.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            for (const OutboxRow& row : batch) {
                statements.append({QStringLiteral("INSERT OR IGNORE INTO shared_outbox (rowUuid, queuedAt, eventKey, "
                                                  "record) VALUES (?, ?, ?, ?)"),
                                   {row.rowId.toString(QUuid::WithoutBraces), now, row.eventKey,
                                    QString::fromUtf8(QJsonDocument(row.record).toJson(QJsonDocument::Compact))}});
            }
            statements.append({QStringLiteral("COMMIT"), {}});
            try {
                co_await self->m_local->executeBatch(kLocalConnection, std::move(statements));
            } catch (...) {
                qCWarning(lcSharedDesk).noquote() << QStringLiteral("Shared record: %1 row(s) not kept in the outbox:")
                                                         .arg(batch.size())
                                                  << errorMessage(std::current_exception());
            }
            if (!self)
                co_return;
            // The rows go to m_pending even when the local write failed. They are still sent in
            // this run, but would not survive a restart.
            self->m_pending.append(batch);
            continue;
        }
        // The loop ends when disconnected, blocked or empty. A later kick, for example from
        // becameConnected, starts it again.
        if (!self->connected() || self->m_sendBlocked || self->m_pending.isEmpty())
            break;
        // The batch is copied from the front of m_pending without removing it; rows leave the
        // queue only after the database has taken them.
        const QList<OutboxRow> batch = self->m_pending.first(std::min(self->m_pending.size(), SharedRecord::kRowsPerSend));
        QJsonArray records;
        for (const OutboxRow& row : batch)
            records.append(row.record);
        // The generation is taken before the call, so a failure from a connection that has since
        // been replaced does not block sending on the new one.
        const quint64 generation = self->generation();
        const QString stationId = self->stationId();
        const int timeout = self->timing().queryTimeoutMs;
        try {
            // Rows whose uuid already exists are skipped by ON CONFLICT and return no event_key,
            // so a resend notifies nobody. The payload is md5 of the event key, a space, and the
            // station id, which listenerNotified splits again.
            co_await self->commands().run([payload = compactJson(records), stationId, timeout](SharedSession& session) {
                // The rows and their notification in one statement: the other desks hear of them
                // when they are committed, once per event, with this station named so it skips its own.
                session.live().exec(
                    QStringLiteral(
                        "WITH ins AS ("
                        " INSERT INTO lanyardo_print_history (row_uuid, station_id, desk, event_key, participant_key,"
                        "  name, personalized, template_id, started_by, printed_at, outcome, printers,"
                        "  timed_out_printers, message)"
                        " SELECT r.row_uuid, $1::uuid, r.desk, r.event_key, r.participant_key, coalesce(r.name, ''),"
                        "  coalesce(r.personalized, false), coalesce(r.template_id, ''), coalesce(r.started_by, ''),"
                        "  to_timestamp(r.printed_at_ms / 1000.0), r.outcome, coalesce(r.printers, '[]'),"
                        "  coalesce(r.timed_out_printers, '[]'), coalesce(r.message, '')"
                        " FROM jsonb_to_recordset($2::jsonb) AS r(row_uuid uuid, desk text, event_key text,"
                        "  participant_key text, name text, personalized boolean, template_id text, started_by text,"
                        "  printed_at_ms bigint, outcome text, printers jsonb, timed_out_printers jsonb, message text)"
                        " ON CONFLICT (row_uuid) DO NOTHING"
                        " RETURNING event_key),"
                        " told AS (SELECT pg_notify('lanyardo_history', md5(e) || ' ' || $1)"
                        "  FROM (SELECT DISTINCT event_key AS e FROM ins) events)"
                        " SELECT (SELECT count(*) FROM ins) AS stored, (SELECT count(*) FROM told) AS events"),
                    {stationId, payload}, timeout);
            });
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (!self)
                co_return;
            // noteFailure may treat the error as a lost connection, which bumps the generation.
            // The check below then fails and the batch is not blocked; only a refusal on the live
            // connection blocks it.
            self->noteFailure(generation, failure, QStringLiteral("sending history rows"));
            if (self->connected() && self->generation() == generation)
                self->m_sendBlocked = true; // the database refused them: tried again after the next connection
            break;
        }
        if (!self)
            co_return;
        // Nothing else takes from the front of the queue.
        self->m_pending.remove(0, batch.size());
        QVariantList ids;
        for (const OutboxRow& row : batch) {
            // The uuid is freed, so a later share of the same entry would queue it again, and the
            // insert would then ignore it.
            self->m_queuedIds.remove(row.rowId);
            ids.append(row.rowId.toString(QUuid::WithoutBraces));
        }
        // m_stored moves before the local delete, so sent() resolves even when that delete fails.
        self->m_stored += batch.size();
        Q_EMIT self->record().queuedRowsChanged();
        Q_EMIT self->record().rowsStored(int(batch.size()));
        QString placeholders = QStringLiteral("?");
        // The batch is never empty here, so three ids give "?, ?, ?".
        placeholders += QStringLiteral(", ?").repeated(ids.size() - 1);
        try {
            co_await self->m_local->execute(
                kLocalConnection, QStringLiteral("DELETE FROM shared_outbox WHERE rowUuid IN (%1)").arg(placeholders), ids);
        } catch (...) {
            // Sent again at the next start and stored once: harmless.
            qCWarning(lcSharedDesk).noquote()
                << "Shared record: sent rows stay in the outbox:" << errorMessage(std::current_exception());
        }
    }
    // The flag is cleared only when the loop ends, so a kick during an await starts nothing new.
    if (self)
        self->m_sending = false;
}

// Throws when the record is off. Otherwise it waits until the outbox of earlier runs has been
// tried, then takes m_enqueued as its target and waits, one rowsStored signal at a time, until
// m_stored reaches it. Rows shared after that moment are not waited for. Example: 5 enqueued and 3
// stored means waiting until the stored count reaches 5.
QCoro::Task<void> SharedOutbox::sent()
{
    QPointer<SharedOutbox> self(this);
    SharedRecord* owner = &record();
    if (owner->state() == SharedRecord::State::Off)
        throw Error(QStringLiteral("The shared record is off"));
    while (self && !m_outboxLoaded)
        co_await nextSignal(owner, &SharedRecord::queuedRowsChanged);
    const qint64 target = self ? m_enqueued : 0;
    while (self && m_stored < target)
        co_await nextSignal(owner, &SharedRecord::rowsStored);
    if (!self)
        throw Error(QStringLiteral("The shared record was closed"));
}

} // namespace lanyardo
