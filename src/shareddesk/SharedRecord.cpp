#include "SharedRecord.h"

#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "Concurrent.h"
#include "Database.h"
#include "NotificationListener.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedDeskLog.h"
#include "SharedRecordSchema.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <variant>

namespace lanyardo {

namespace {

const QString kHistoryChannel = QStringLiteral("lanyardo_history");
const QString kClaimsChannel = QStringLiteral("lanyardo_claims");
const QString kLocalConnection = QString::fromLatin1(SharedRecord::kLocalConnection);

// Notifications name an event by this hash of its key: short and bounded,
// whatever the platform's ids look like.
QString eventHash(const QString& eventKey)
{
    return QString::fromLatin1(QCryptographicHash::hash(eventKey.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString claimKey(const QString& eventKey, const QString& ticketKey)
{
    return eventKey + QLatin1Char('\n') + ticketKey;
}

QString compactJson(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QStringList namesFromJson(const QVariant& text)
{
    QStringList names;
    for (const QJsonValue& name : boundedJsonDocument(text.toString().toUtf8()).array())
        names.append(name.toString());
    return names;
}

QString text(const PgRow& row, const char* column)
{
    return row.value(QLatin1String(column)).toString();
}

bool flag(const PgRow& row, const char* column)
{
    return text(row, column) == u"t";
}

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
    std::optional<QList<PgRow>> summary;
    QList<PgRow> rows;
};

} // namespace

// The command connection of one connection epoch; touched on the command
// thread only.
struct SharedRecord::Session {
    std::unique_ptr<PgConnection> connection;

    PgConnection& live()
    {
        if (!connection || !connection->isAlive())
            throw SharedRecordError(SharedRecordProblem::Unreachable, QStringLiteral("not connected"));
        return *connection;
    }
};

// Per opened event: the snapshot that the rows delivered so far were read in.
// Lives as long as the settings (across connections: a desk catches up from
// where it stopped) and is touched on the command thread only, where reads
// follow each other.
struct SharedRecord::Cursors {
    QHash<QString, QString> byEvent;
};

QString SharedRecordCheck::messageKey() const
{
    return ok() ? QStringLiteral("sharedDesk.ready") : sharedRecordProblemKey(problem);
}

SharedRecord::SharedRecord(Database* local, SecretStore* secrets, BackgroundTasks* tasks, QObject* parent)
    : QObject(parent)
    , m_local(local)
    , m_secrets(secrets)
    , m_tasks(tasks)
    , m_session(std::make_shared<Session>())
    , m_cursors(std::make_shared<Cursors>())
    , m_listener(new NotificationListener(this))
{
    qRegisterMetaType<SharedHistoryRow>();
    qRegisterMetaType<SharedEventSummary>();
    for (QThreadPool* pool : {&m_commands, &m_checks}) {
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
    connect(m_listener, &NotificationListener::started, this, &SharedRecord::listenerStarted);
    connect(m_listener, &NotificationListener::notified, this, &SharedRecord::listenerNotified);
    connect(m_listener, &NotificationListener::lost, this, &SharedRecord::connectionLost);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        m_tasks->start(connectAttempt(QPointer<SharedRecord>(this), m_generation),
                       QStringLiteral("Connecting to the shared record"));
    });
    m_lostTimer.setSingleShot(true);
    connect(&m_lostTimer, &QTimer::timeout, this, &SharedRecord::checkLostClaims);
    connect(&m_renewTimer, &QTimer::timeout, this, &SharedRecord::renewHeldClaims);
}

SharedRecord::~SharedRecord()
{
    // Claims stay as they are: a desk that goes away mid-print must not free
    // a badge that may still come out; the claim lapses after the take-over time.
    delete m_listener;
    m_listener = nullptr;
    m_commands.waitForDone();
    m_checks.waitForDone();
}

template <typename F> auto SharedRecord::onCommandThread(F work) -> QCoro::Task<std::invoke_result_t<F, Session&>>
{
    using T = std::invoke_result_t<F, Session&>;
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    Outcome outcome = co_await runOnPool(&m_commands, [session = m_session, work = std::move(work)]() mutable {
        Outcome out;
        try {
            if constexpr (std::is_void_v<T>) {
                work(*session);
                out.value.emplace();
            } else {
                out.value.emplace(work(*session));
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

// --- connection --------------------------------------------------------------------------------

void SharedRecord::setState(State state, SharedRecordProblem problem, const QString& detail)
{
    if (state == m_state && problem == m_problem && detail == m_problemDetail)
        return;
    if (state == State::Unreachable && (m_state != State::Unreachable || problem != m_problem))
        qCWarning(lcSharedDesk).noquote() << SharedRecordError(problem, detail).message()
                                          << "— this desk prints on its own";
    if (state == State::Connected)
        qCInfo(lcSharedDesk).noquote() << "shared record connected as desk" << deskName();
    m_state = state;
    m_problem = problem;
    m_problemDetail = detail;
    Q_EMIT stateChanged();
}

void SharedRecord::teardown()
{
    ++m_generation;
    m_retryTimer.stop();
    m_lostTimer.stop();
    m_renewTimer.stop();
    m_listener->stop();
    m_session = std::make_shared<Session>(); // the old one closes with its last call
}

void SharedRecord::configure(const SharedDeskSettings& settings)
{
    teardown();
    m_settings = settings;
    m_cursors = std::make_shared<Cursors>(); // another database, perhaps
    m_stationId = QUuid(settings.stationId).isNull() ? QString() : QUuid(settings.stationId).toString(QUuid::WithoutBraces);
    // Another database: the claims and the rows delivered belong to the old one.
    m_lost.clear();
    m_held.clear();
    m_printedAlone.clear();
    m_singleDesk.clear();
    m_sendBlocked = false;
    if (!settings.enabled) {
        setState(State::Off);
        return;
    }
    if (m_stationId.isEmpty()) {
        m_stationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        qCWarning(lcSharedDesk) << "shared desk settings without a station id; this run uses" << m_stationId;
    }
    if (settings.database.trimmed().isEmpty() || settings.user.trimmed().isEmpty()) {
        setState(State::Unreachable, SharedRecordProblem::NotConfigured);
        return;
    }
    m_retryMs = m_timing.minRetryMs;
    setState(State::Connecting);
    kickSender(); // reads the outbox of earlier runs
    m_tasks->start(connectAttempt(QPointer<SharedRecord>(this), m_generation),
                   QStringLiteral("Connecting to the shared record"));
}

void SharedRecord::scheduleConnect(int delayMs)
{
    m_retryTimer.start(delayMs);
}

QCoro::Task<void> SharedRecord::connectAttempt(QPointer<SharedRecord> self, quint64 generation)
{
    if (!self || self->m_generation != generation)
        co_return;
    std::optional<QString> password;
    try {
        password = co_await self->m_secrets->read(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey));
    } catch (const Error& e) {
        if (self)
            self->attemptFailed(generation, SharedRecordProblem::CredentialStore, e.message());
        co_return;
    }
    if (!self || self->m_generation != generation)
        co_return;
    PgParams params = PgParams::fromSettings(self->m_settings, password.value_or(QString()));
    params.connectTimeoutMs = self->m_timing.connectTimeoutMs;
    const int timeout = self->m_timing.queryTimeoutMs;
    try {
        co_await self->onCommandThread([params, timeout](Session& session) {
            session.connection = PgConnection::open(params);
            SharedRecordSchema::migrate(*session.connection, timeout);
            SharedRecordSchema::checkRights(*session.connection, timeout);
        });
    } catch (const SharedRecordError& e) {
        if (self)
            self->attemptFailed(generation, e.problem(), e.detail());
        co_return;
    } catch (...) {
        if (self)
            self->attemptFailed(generation, SharedRecordProblem::ServerError, errorMessage(std::current_exception()));
        co_return;
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->m_listener->start(params, {kHistoryChannel, kClaimsChannel}, generation);
}

void SharedRecord::listenerStarted(quint64 number, int problem, const QString& detail)
{
    if (number != m_generation)
        return;
    if (problem != 0)
        attemptFailed(number, SharedRecordProblem(problem), detail);
    else
        becameConnected();
}

void SharedRecord::attemptFailed(quint64 generation, SharedRecordProblem problem, const QString& detail)
{
    if (generation != m_generation)
        return;
    teardown();
    setState(State::Unreachable, problem, detail);
    if (problem == SharedRecordProblem::NotConfigured)
        return;
    // Refused credentials or rights do not mend themselves quickly; asking
    // often would only fill the server's log (or lock the account).
    const bool refused = problem != SharedRecordProblem::Unreachable && problem != SharedRecordProblem::ServerError;
    scheduleConnect(refused ? m_timing.maxRetryMs : m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, m_timing.maxRetryMs);
}

void SharedRecord::connectionLost(quint64 generation, const QString& detail)
{
    if (generation != m_generation || m_state == State::Off)
        return;
    m_retryMs = m_timing.minRetryMs;
    attemptFailed(generation, SharedRecordProblem::Unreachable, detail);
}

void SharedRecord::noteFailure(quint64 generation, const std::exception_ptr& failure, const QString& what)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SharedRecordError& e) {
        if (e.problem() == SharedRecordProblem::Unreachable) {
            connectionLost(generation, e.detail());
            return;
        }
        qCWarning(lcSharedDesk).noquote() << "Shared record:" << what << "failed:" << e.message();
    } catch (...) {
        qCWarning(lcSharedDesk).noquote() << "Shared record:" << what << "failed:" << errorMessage(failure);
    }
}

void SharedRecord::becameConnected()
{
    const quint64 generation = m_generation;
    m_retryMs = m_timing.minRetryMs;
    setState(State::Connected);
    kickSender();
    pushPrintedAlone();
    // Whatever happened while away: every opened event is read again from
    // where its rows stopped (or whole), the lapsed claims are tried.
    for (auto it = m_lost.begin(); it != m_lost.end(); ++it)
        it->due = QDeadlineTimer(0);
    checkLostClaims();
    if (!m_held.isEmpty())
        m_renewTimer.start(std::max(100, m_timing.takeOverMs / 3));
    m_tasks->start(
        [](QPointer<SharedRecord> self, quint64 generation) -> QCoro::Task<void> {
            const QStringList keys = self->m_watches.keys();
            for (const QString& key : keys) {
                if (!self || self->m_generation != generation)
                    co_return;
                if (self->m_watches.contains(key))
                    co_await readEvent(self, key, false, false);
            }
            if (self && self->m_generation == generation)
                Q_EMIT self->caughtUp();
        }(QPointer<SharedRecord>(this), generation),
        QStringLiteral("Catching up with the shared record"));
}

QCoro::Task<SharedRecordCheck> SharedRecord::testConnection(SharedDeskSettings settings, QString password)
{
    SharedRecordCheck check;
    if (settings.database.trimmed().isEmpty() || settings.user.trimmed().isEmpty()) {
        check.problem = SharedRecordProblem::NotConfigured;
        co_return check;
    }
    PgParams params = PgParams::fromSettings(settings, std::move(password));
    params.connectTimeoutMs = m_timing.connectTimeoutMs;
    const int timeout = m_timing.queryTimeoutMs;
    check = co_await runOnPool(&m_checks, [params, timeout]() {
        SharedRecordCheck out;
        try {
            auto connection = PgConnection::open(params);
            out.schemaVersion = SharedRecordSchema::migrate(*connection, timeout);
            SharedRecordSchema::checkRights(*connection, timeout);
        } catch (const SharedRecordError& e) {
            out.problem = e.problem();
            out.detail = e.detail();
        } catch (...) {
            out.problem = SharedRecordProblem::ServerError;
            out.detail = errorMessage(std::current_exception());
        }
        return out;
    });
    co_return check;
}

// --- history: this desk's rows ------------------------------------------------------------------

QUuid SharedRecord::rowIdFor(const PrintHistoryEntry& entry) const
{
    if (entry.id <= 0)
        return QUuid::createUuid();
    return QUuid::createUuidV5(QUuid(m_stationId),
                               QStringLiteral("%1@%2").arg(entry.id).arg(entry.printedAt.toMSecsSinceEpoch()));
}

void SharedRecord::share(const QList<PrintHistoryEntry>& entries)
{
    if (m_state == State::Off || m_stationId.isEmpty())
        return;
    const QString desk = deskName();
    for (const PrintHistoryEntry& entry : entries) {
        OutboxRow row;
        row.rowId = rowIdFor(entry);
        if (m_queuedIds.contains(row.rowId))
            continue;
        row.eventKey = sharedIdKey(entry.eventId);
        const QString participantKey = sharedIdKey(entry.participantId);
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
    Q_EMIT queuedRowsChanged();
    kickSender();
}

void SharedRecord::kickSender()
{
    if (m_sending)
        return;
    m_sending = true;
    m_tasks->start(writeAndSend(QPointer<SharedRecord>(this)), QStringLiteral("Sending rows to the shared record"));
}

QCoro::Task<void> SharedRecord::loadOutbox(QPointer<SharedRecord> self)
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
        if (row.rowId.isNull() || row.record.isEmpty() || self->m_queuedIds.contains(row.rowId))
            continue;
        self->m_queuedIds.insert(row.rowId);
        earlier.append(std::move(row));
    }
    if (!earlier.isEmpty())
        qCInfo(lcSharedDesk) << earlier.size() << "row(s) from an earlier run wait for the shared record";
    // Older than anything queued in this run.
    self->m_enqueued += earlier.size();
    self->m_pending = earlier + self->m_pending;
}

QCoro::Task<void> SharedRecord::writeAndSend(QPointer<SharedRecord> self)
{
    while (self) {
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
            Q_EMIT self->queuedRowsChanged();
            continue;
        }
        if (!self->m_unsaved.isEmpty()) {
            // Kept locally first, so that a row survives the desk closing while the record is away.
            QList<OutboxRow> batch = std::exchange(self->m_unsaved, {});
            QList<SqlStatement> statements{{QStringLiteral("BEGIN"), {}}};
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
            self->m_pending.append(batch);
            continue;
        }
        if (self->m_state != State::Connected || self->m_sendBlocked || self->m_pending.isEmpty())
            break;
        const QList<OutboxRow> batch = self->m_pending.first(std::min(self->m_pending.size(), kRowsPerSend));
        QJsonArray records;
        for (const OutboxRow& row : batch)
            records.append(row.record);
        const quint64 generation = self->m_generation;
        const QString stationId = self->m_stationId;
        const int timeout = self->m_timing.queryTimeoutMs;
        try {
            co_await self->onCommandThread([payload = compactJson(records), stationId, timeout](Session& session) {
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
            self->noteFailure(generation, failure, QStringLiteral("sending history rows"));
            if (self->m_state == State::Connected && self->m_generation == generation)
                self->m_sendBlocked = true; // the database refused them: tried again after the next connection
            break;
        }
        if (!self)
            co_return;
        // Nothing else takes from the front of the queue.
        self->m_pending.remove(0, batch.size());
        QVariantList ids;
        for (const OutboxRow& row : batch) {
            self->m_queuedIds.remove(row.rowId);
            ids.append(row.rowId.toString(QUuid::WithoutBraces));
        }
        self->m_stored += batch.size();
        Q_EMIT self->queuedRowsChanged();
        Q_EMIT self->rowsStored(int(batch.size()));
        QString placeholders = QStringLiteral("?");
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
    if (self)
        self->m_sending = false;
}

QCoro::Task<void> SharedRecord::sent()
{
    QPointer<SharedRecord> self(this);
    if (m_state == State::Off)
        throw Error(QStringLiteral("The shared record is off"));
    while (self && !m_outboxLoaded)
        co_await qCoro(this, &SharedRecord::queuedRowsChanged);
    const qint64 target = self ? m_enqueued : 0;
    while (self && m_stored < target)
        co_await qCoro(this, &SharedRecord::rowsStored);
    if (!self)
        throw Error(QStringLiteral("The shared record was closed"));
}

// --- history: other desks' rows -----------------------------------------------------------------

namespace {

// Reads an event on the command thread: the rows that the last read's
// snapshot did not see (not this station's), and with `summary` (or on a
// first read) the other desks' whole part, all in one snapshot, which then
// becomes the event's cursor.
EventRead readEventRows(PgConnection& connection, QHash<QString, QString>& cursors, const QString& key,
                        const QString& stationId, int timeout, bool summary, bool rows)
{
    EventRead out;
    const QString cursor = cursors.value(key);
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
        out.snapshot = text(result.value(0), "snap");
        for (PgRow& row : result) {
            if (!row.value(QStringLiteral("id")).isNull())
                out.delta.append(std::move(row));
        }
        cursors.insert(key, out.snapshot);
        return out;
    }
    connection.transaction(
        QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
        [&] {
            out.snapshot = text(
                connection.exec(QStringLiteral("SELECT pg_current_snapshot()::text AS snap"), {}, timeout).value(0),
                "snap");
            if (!cursor.isEmpty())
                out.delta = connection.exec(deltaSql, {key, stationId, cursor}, timeout);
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
        part.lastOutcome = PrintOutcome::kindFromName(text(row, "outcome")).value_or(PrintOutcome::Kind::Printed);
        summary.merge(part);
    }
    return summary;
}

} // namespace

QCoro::Task<std::optional<SharedEventView>> SharedRecord::readEvent(QPointer<SharedRecord> self, QString key,
                                                                     bool asked, bool withRows)
{
    if (!self || !self->m_watches.contains(key))
        co_return std::nullopt;
    Watch& watch = self->m_watches[key];
    watch.queued = false;
    const QJsonValue eventId = watch.eventId;
    const quint64 generation = self->m_generation;
    const QString stationId = self->m_stationId;
    const int timeout = self->m_timing.queryTimeoutMs;
    EventRead read;
    try {
        read = co_await self->onCommandThread(
            [cursors = self->m_cursors, key, stationId, timeout, asked, withRows](Session& session) {
                return readEventRows(session.live(), cursors->byEvent, key, stationId, timeout, asked, withRows);
            });
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self)
            self->noteFailure(generation, failure, QStringLiteral("reading an event"));
        if (asked)
            std::rethrow_exception(failure);
        co_return std::nullopt;
    }
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    if (!read.delta.isEmpty()) {
        QList<SharedHistoryRow> rows;
        rows.reserve(read.delta.size());
        for (const PgRow& row : read.delta)
            rows.append(rowFromPg(row, eventId));
        Q_EMIT self->remoteRows(eventId, rows);
    }
    if (!read.summary)
        co_return std::nullopt;
    SharedEventView view;
    view.summary = summaryFromPg(*read.summary);
    for (const PgRow& row : read.rows)
        view.rows.append(rowFromPg(row, eventId));
    if (!asked)
        Q_EMIT self->remoteSummary(eventId, view.summary); // the first read since the event was opened while away
    co_return view;
}

void SharedRecord::fetchEvent(const QString& key)
{
    auto it = m_watches.find(key);
    if (it == m_watches.end() || it->queued || m_state != State::Connected)
        return;
    // One read waiting is enough however many notifications arrive meanwhile:
    // it reads everything from the cursor on.
    it->queued = true;
    m_tasks->start(
        [](QPointer<SharedRecord> self, QString key) -> QCoro::Task<void> { co_await readEvent(self, key, false, false); }(
            QPointer<SharedRecord>(this), key),
        QStringLiteral("Reading other desks' rows"));
}

QCoro::Task<SharedEventView> SharedRecord::openEvent(QJsonValue eventId, bool withRows)
{
    QPointer<SharedRecord> self(this);
    const QString key = sharedIdKey(eventId);
    if (key.isEmpty())
        throw Error(QStringLiteral("An event without an id cannot be shared"));
    Watch& watch = m_watches[key];
    watch.eventId = eventId;
    watch.hash = eventHash(key);
    ++watch.opened;
    if (m_state == State::Off)
        throw SharedRecordError(SharedRecordProblem::NotConfigured, QStringLiteral("the shared record is off"));
    if (m_state != State::Connected)
        throw SharedRecordError(m_problem == SharedRecordProblem::None ? SharedRecordProblem::Unreachable : m_problem,
                                m_problemDetail);
    std::optional<SharedEventView> view = co_await readEvent(self, key, true, withRows);
    if (!view)
        throw SharedRecordError(SharedRecordProblem::Unreachable, QStringLiteral("the connection changed"));
    co_return std::move(*view);
}

void SharedRecord::closeEvent(const QJsonValue& eventId)
{
    const QString key = sharedIdKey(eventId);
    auto it = m_watches.find(key);
    if (it == m_watches.end() || --it->opened > 0)
        return;
    m_watches.erase(it);
    runOnPool(&m_commands, [cursors = m_cursors, key] { cursors->byEvent.remove(key); });
}

void SharedRecord::listenerNotified(quint64 number, const QString& channel, const QString& payload)
{
    if (number != m_generation)
        return;
    const QString hash = payload.section(QLatin1Char(' '), 0, 0);
    if (channel == kHistoryChannel) {
        if (payload.section(QLatin1Char(' '), 1) == m_stationId)
            return; // this desk's own rows
        for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
            if (it->hash == hash)
                fetchEvent(it.key());
        }
    } else if (channel == kClaimsChannel) {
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
}

// --- claims of scanned tickets ------------------------------------------------------------------

QCoro::Task<QList<PgRow>> SharedRecord::runClaims(QString eventKey, QStringList ticketKeys)
{
    const QString stationId = m_stationId;
    const QString desk = deskName();
    const int takeOver = m_timing.takeOverMs;
    const int timeout = m_timing.claimTimeoutMs;
    // First claim wins; a claim that lapsed (not renewed, released) and is not
    // done goes to whoever asks next. Tickets are claimed in key order, so
    // that two desks claiming overlapping sets never wait on each other in a circle.
    co_return co_await onCommandThread([eventKey, keys = compactJson(QJsonArray::fromStringList(ticketKeys)),
                                        stationId, desk, takeOver, timeout](Session& session) {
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

QCoro::Task<QList<SharedRecord::ClaimAnswer>> SharedRecord::claim(QJsonValue eventId, QList<QJsonObject> tickets)
{
    QPointer<SharedRecord> self(this);
    const QString eventKey = sharedIdKey(eventId);
    QList<ClaimAnswer> answers(tickets.size(), ClaimAnswer::SingleDesk);
    QStringList ticketKeys;
    for (const QJsonObject& ticket : tickets)
        ticketKeys.append(sharedIdKey(ticket.value(QLatin1String("id"))));
    const auto printAlone = [&] {
        for (qsizetype i = 0; i < tickets.size(); ++i) {
            if (answers[i] == ClaimAnswer::SingleDesk && !ticketKeys[i].isEmpty())
                m_singleDesk.insert(claimKey(eventKey, ticketKeys[i]));
        }
    };
    if (m_state != State::Connected || eventKey.isEmpty()) {
        if (m_state != State::Off)
            printAlone();
        co_return answers;
    }
    QStringList asked;
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        const QString key = claimKey(eventKey, ticketKeys[i]);
        if (ticketKeys[i].isEmpty())
            continue; // a ticket without an id cannot be claimed: printed as ever
        if (m_held.contains(key) || m_lost.contains(key) || asked.contains(ticketKeys[i]))
            answers[i] = ClaimAnswer::Lost; // already this desk's, or already waited on
        else
            asked.append(ticketKeys[i]);
    }
    if (asked.isEmpty())
        co_return answers;
    const quint64 generation = m_generation;
    QList<PgRow> rows;
    try {
        rows = co_await runClaims(eventKey, asked);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self)
            co_return answers;
        noteFailure(generation, failure, QStringLiteral("claiming tickets"));
        printAlone(); // a duplicate badge beats a missing one
        co_return answers;
    }
    if (!self)
        co_return answers;
    QHash<QString, PgRow> byTicket;
    for (const PgRow& row : rows)
        byTicket.insert(text(row, "ticket_key"), row);
    for (qsizetype i = 0; i < tickets.size(); ++i) {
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
        if (flag(row, "done"))
            continue;
        // Another desk holds it: tried again when its claim lapses, so that
        // a badge is not lost with a desk that died.
        const qint64 remaining = row.value(QStringLiteral("remaining_ms")).isNull()
                                     ? m_timing.takeOverMs
                                     : text(row, "remaining_ms").toLongLong();
        m_lost.insert(key, {eventId, tickets[i], eventKey, ticketKeys[i], QDeadlineTimer(remaining + 50)});
    }
    if (!m_held.isEmpty() && !m_renewTimer.isActive())
        m_renewTimer.start(std::max(100, m_timing.takeOverMs / 3));
    scheduleLostClaims();
    co_return answers;
}

void SharedRecord::finishClaim(const QJsonValue& eventId, const QJsonValue& ticketId, bool printed)
{
    const QString eventKey = sharedIdKey(eventId);
    const QString ticketKey = sharedIdKey(ticketId);
    const QString key = claimKey(eventKey, ticketKey);
    if (m_singleDesk.remove(key)) {
        if (printed)
            m_printedAlone.append({eventKey, ticketKey}); // told to the record once it is back
        return;
    }
    if (!m_held.remove(key))
        return;
    if (m_held.isEmpty())
        m_renewTimer.stop();
    if (m_state != State::Connected) {
        if (printed)
            m_printedAlone.append({eventKey, ticketKey});
        return; // a released claim lapses by itself
    }
    // Done whoever holds it now: the badge is out. A release rings the other
    // desks, which try it at once.
    if (printed) {
        execLater(QStringLiteral("Marking a claim done"),
                  QStringLiteral("UPDATE lanyardo_scan_claims SET done_at = clock_timestamp() WHERE event_key = $1 AND "
                                 "ticket_key = $2 AND done_at IS NULL"),
                  {eventKey, ticketKey}, [this, eventKey, ticketKey] { m_printedAlone.append({eventKey, ticketKey}); });
    } else {
        execLater(QStringLiteral("Releasing a claim"),
                  QStringLiteral("WITH freed AS (UPDATE lanyardo_scan_claims SET expires_at = clock_timestamp() WHERE "
                                 "event_key = $1 AND ticket_key = $2 AND station_id = $3::uuid AND done_at IS NULL "
                                 "RETURNING event_key) SELECT pg_notify('lanyardo_claims', md5(event_key)) FROM freed"),
                  {eventKey, ticketKey, m_stationId});
    }
}

void SharedRecord::forgetLostClaims(const QJsonValue& eventId)
{
    const QString eventKey = sharedIdKey(eventId);
    m_lost.removeIf([&eventKey](const auto& it) { return it.value().eventKey == eventKey; });
    scheduleLostClaims();
}

void SharedRecord::scheduleLostClaims()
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

void SharedRecord::checkLostClaims()
{
    if (m_state != State::Connected) {
        m_lostTimer.stop(); // tried again once connected
        return;
    }
    QHash<QString, QList<LostClaim>> dueByEvent;
    for (auto it = m_lost.begin(); it != m_lost.end(); ++it) {
        if (!it->due.isForever() && it->due.hasExpired()) {
            dueByEvent[it->eventKey].append(*it);
            it->due = QDeadlineTimer(QDeadlineTimer::Forever);
        }
    }
    for (auto it = dueByEvent.cbegin(); it != dueByEvent.cend(); ++it)
        m_tasks->start(retryLostClaims(QPointer<SharedRecord>(this), it.value()),
                       QStringLiteral("Trying lapsed claims"));
    scheduleLostClaims();
}

QCoro::Task<void> SharedRecord::retryLostClaims(QPointer<SharedRecord> self, QList<LostClaim> due)
{
    QStringList keys;
    for (const LostClaim& lost : due)
        keys.append(lost.ticketKey);
    const quint64 generation = self->m_generation;
    QList<PgRow> rows;
    std::exception_ptr failure;
    try {
        rows = co_await self->runClaims(due.first().eventKey, keys);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    QHash<QString, PgRow> byTicket;
    for (const PgRow& row : rows)
        byTicket.insert(text(row, "ticket_key"), row);
    for (const LostClaim& lost : due) {
        const QString key = claimKey(lost.eventKey, lost.ticketKey);
        auto it = self->m_lost.find(key);
        if (it == self->m_lost.end())
            continue; // forgotten meanwhile
        if (failure) {
            it->due = QDeadlineTimer(self->m_timing.minRetryMs); // or at once when connected again
            continue;
        }
        const PgRow row = byTicket.value(lost.ticketKey);
        if (flag(row, "won")) {
            self->m_lost.erase(it);
            self->m_held.insert(key, {lost.eventKey, lost.ticketKey});
            qCInfo(lcSharedDesk) << "took over a lapsed claim";
            Q_EMIT self->ticketTakenOver(lost.eventId, lost.ticket);
        } else if (flag(row, "done")) {
            self->m_lost.erase(it);
        } else {
            const qint64 remaining = row.value(QStringLiteral("remaining_ms")).isNull()
                                         ? self->m_timing.takeOverMs
                                         : text(row, "remaining_ms").toLongLong();
            it->due = QDeadlineTimer(remaining + 50);
        }
    }
    if (failure)
        self->noteFailure(generation, failure, QStringLiteral("trying lapsed claims"));
    if (!self->m_held.isEmpty() && !self->m_renewTimer.isActive() && self->m_state == State::Connected)
        self->m_renewTimer.start(std::max(100, self->m_timing.takeOverMs / 3));
    self->scheduleLostClaims();
}

void SharedRecord::renewHeldClaims()
{
    if (m_held.isEmpty() || m_state != State::Connected) {
        m_renewTimer.stop();
        return;
    }
    QJsonArray held;
    for (const HeldClaim& claim : std::as_const(m_held))
        held.append(QJsonObject{{QStringLiteral("e"), claim.eventKey}, {QStringLiteral("t"), claim.ticketKey}});
    // A claim lives while its desk renews it; a desk that died stops renewing.
    execLater(QStringLiteral("Renewing claims"),
              QStringLiteral("UPDATE lanyardo_scan_claims SET expires_at = clock_timestamp() + make_interval(secs => "
                             "$1::double precision / 1000) WHERE station_id = $2::uuid AND done_at IS NULL AND "
                             "(event_key, ticket_key) IN (SELECT r.e, r.t FROM jsonb_to_recordset($3::jsonb) AS "
                             "r(e text, t text))"),
              {m_timing.takeOverMs, m_stationId, compactJson(held)});
}

void SharedRecord::pushPrintedAlone()
{
    if (m_printedAlone.isEmpty())
        return;
    QJsonArray printed;
    for (const HeldClaim& claim : std::as_const(m_printedAlone))
        printed.append(QJsonObject{{QStringLiteral("e"), claim.eventKey}, {QStringLiteral("t"), claim.ticketKey}});
    QList<HeldClaim> told = std::exchange(m_printedAlone, {});
    // Tickets printed while the record was away count as done, so that no
    // desk takes them over later and prints them again.
    execLater(QStringLiteral("Telling the shared record the tickets printed alone"),
              QStringLiteral("INSERT INTO lanyardo_scan_claims AS c (event_key, ticket_key, station_id, desk, claimed_at, "
                             "expires_at, done_at) SELECT DISTINCT r.e, r.t, $1::uuid, $2, clock_timestamp(), "
                             "clock_timestamp(), clock_timestamp() FROM jsonb_to_recordset($3::jsonb) AS r(e text, t text) "
                             "ORDER BY 1, 2 ON CONFLICT (event_key, ticket_key) DO UPDATE SET done_at = clock_timestamp() "
                             "WHERE c.done_at IS NULL AND c.expires_at < clock_timestamp()"),
              {m_stationId, deskName(), compactJson(printed)}, [this, told] { m_printedAlone.append(told); });
}

void SharedRecord::execLater(const QString& description, QString sql, QVariantList params,
                             std::function<void()> failed)
{
    m_tasks->start(
        [](QPointer<SharedRecord> self, quint64 generation, QString description, QString sql, QVariantList params,
           int timeout, std::function<void()> failed) -> QCoro::Task<void> {
            try {
                co_await self->onCommandThread([=](Session& session) { session.live().exec(sql, params, timeout); });
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                if (!self)
                    co_return;
                if (failed)
                    failed();
                self->noteFailure(generation, failure, description);
            }
        }(QPointer<SharedRecord>(this), m_generation, description, std::move(sql), std::move(params),
          m_timing.queryTimeoutMs, std::move(failed)),
        description);
}

} // namespace lanyardo
