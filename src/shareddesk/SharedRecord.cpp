/*
 * Owns the connection to the shared database and the outbox, events and claims parts that work
 * over it. configure tears down and starts connectAttempt, which reads the password, opens the
 * session, migrates, checks rights and then starts the notification listener. Its start leads to
 * becameConnected, which sends queued rows, lets claims recover and makes events catch up. Every
 * asynchronous step carries the m_generation it began under and does nothing if teardown has
 * bumped it since. Failures go to attemptFailed, which retries after a growing delay.
 */
#include "SharedRecord.h"

#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "Concurrent.h"
#include "Database.h"
#include "NotificationListener.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedClaims.h"
#include "SharedCommandThread.h"
#include "SharedDeskLog.h"
#include "SharedEvents.h"
#include "SharedOutbox.h"
#include "SharedRecordSchema.h"

#include <algorithm>

namespace lanyardo {

namespace {

const QString kHistoryChannel = QStringLiteral("lanyardo_history");
const QString kClaimsChannel = QStringLiteral("lanyardo_claims");

} // namespace

QString SharedRecordCheck::messageKey() const
{
    return ok() ? QStringLiteral("sharedDesk.ready") : sharedRecordProblemKey(problem);
}

SharedRecord::SharedRecord(Database* local, SecretStore* secrets, BackgroundTasks* tasks, QObject* parent)
    : QObject(parent)
    , m_secrets(secrets)
    , m_tasks(tasks)
    , m_commands(std::make_unique<SharedCommandThread>())
    , m_listener(new NotificationListener(this))
    , m_outbox(std::make_unique<SharedOutbox>(*this, local))
    , m_events(std::make_unique<SharedEvents>(*this))
    , m_claims(std::make_unique<SharedClaims>(*this))
{
    qRegisterMetaType<SharedHistoryRow>();
    qRegisterMetaType<SharedEventSummary>();
    // The pool for testConnection has one thread that never expires, so tests run one after
    // another.
    m_checks.setMaxThreadCount(1);
    m_checks.setExpiryTimeout(-1);
    connect(m_listener, &NotificationListener::started, this, &SharedRecord::listenerStarted);
    connect(m_listener, &NotificationListener::notified, this, &SharedRecord::listenerNotified);
    connect(m_listener, &NotificationListener::lost, this, &SharedRecord::connectionLost);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // The retry uses the generation current when the timer fires, which a teardown since
        // scheduling has already bumped.
        m_tasks->start(connectAttempt(QPointer<SharedRecord>(this), m_generation),
                       QStringLiteral("Connecting to the shared record"));
    });
}

SharedRecord::~SharedRecord()
{
    // Claims stay as they are: a desk that goes away mid-print must not free
    // a badge that may still come out; the claim lapses after the take-over time.
    delete m_listener;
    m_listener = nullptr;
    m_commands->waitForDone();
    m_checks.waitForDone();
}

// --- connection --------------------------------------------------------------------------------

void SharedRecord::setState(State state, SharedRecordProblem problem, const QString& detail)
{
    // Nothing is emitted when the state, problem and detail are unchanged.
    if (state == m_state && problem == m_problem && detail == m_problemDetail)
        return;
    // The warning is written only on entering Unreachable or when the problem changes, not on
    // every retry.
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
    // Bumping the generation makes every pending attempt, listener signal and send from the old
    // connection ignore itself.
    ++m_generation;
    m_retryTimer.stop();
    m_claims->stopTimers();
    m_listener->stop();
    m_commands->newSession(); // the old one closes with its last call
}

void SharedRecord::configure(const SharedDeskSettings& settings)
{
    teardown();
    m_settings = settings;
    m_events->forgetCursors(); // another database, perhaps
    // A station id that is not a uuid becomes empty. If the record is enabled, a fresh id is then
    // made that lasts only for this run.
    m_stationId = QUuid(settings.stationId).isNull() ? QString() : QUuid(settings.stationId).toString(QUuid::WithoutBraces);
    // Another database: the claims and the rows delivered belong to the old one.
    m_claims->clear();
    m_outbox->unblock();
    if (!settings.enabled) {
        setState(State::Off);
        return;
    }
    if (m_stationId.isEmpty()) {
        m_stationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        qCWarning(lcSharedDesk) << "shared desk settings without a station id; this run uses" << m_stationId;
    }
    // Without a database or user, no attempt is made and no retry is scheduled, since
    // NotConfigured is never retried.
    if (settings.database.trimmed().isEmpty() || settings.user.trimmed().isEmpty()) {
        setState(State::Unreachable, SharedRecordProblem::NotConfigured);
        return;
    }
    m_retryMs = m_timing.minRetryMs;
    setState(State::Connecting);
    // The outbox of earlier runs is read while connecting; sending waits for the connection.
    m_outbox->kick(); // reads the outbox of earlier runs
    m_tasks->start(connectAttempt(QPointer<SharedRecord>(this), m_generation),
                   QStringLiteral("Connecting to the shared record"));
}

void SharedRecord::scheduleConnect(int delayMs)
{
    m_retryTimer.start(delayMs);
}

QCoro::Task<void> SharedRecord::connectAttempt(QPointer<SharedRecord> self, quint64 generation)
{
    // The generation is checked again after each await, because configure or a failure may have
    // started a new one meanwhile.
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
    // A missing password is passed as an empty string.
    PgParams params = PgParams::fromSettings(self->m_settings, password.value_or(QString()));
    params.connectTimeoutMs = self->m_timing.connectTimeoutMs;
    const int timeout = self->m_timing.queryTimeoutMs;
    try {
        co_await self->m_commands->run([params, timeout](SharedSession& session) {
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
    // The listener gets the same generation and returns it with each signal, which is how stale
    // signals are told apart.
    self->m_listener->start(params, {kHistoryChannel, kClaimsChannel}, generation);
}

void SharedRecord::listenerStarted(quint64 number, int problem, const QString& detail)
{
    if (number != m_generation)
        return;
    // The listener reports its problem as an int, where 0 means none.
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
    // A connection that was lost after working starts again from the shortest delay.
    m_retryMs = m_timing.minRetryMs;
    attemptFailed(generation, SharedRecordProblem::Unreachable, detail);
}

void SharedRecord::noteFailure(quint64 generation, const std::exception_ptr& failure, const QString& what)
{
    // An error meaning the server is unreachable is handled as a lost connection; any other error
    // is only logged, and the connection stays.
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
    // The generation is taken for catchUp, which can then drop reads that belong to a connection
    // replaced since.
    const quint64 generation = m_generation;
    m_retryMs = m_timing.minRetryMs;
    setState(State::Connected);
    // A batch the database refused is tried again on the new connection.
    m_outbox->unblock();
    m_outbox->kick();
    // Whatever happened while away: every opened event is read again from
    // where its rows stopped (or whole), the lapsed claims are tried.
    m_claims->reconnected();
    m_events->catchUp(generation);
}

void SharedRecord::listenerNotified(quint64 number, const QString& channel, const QString& payload)
{
    if (number != m_generation)
        return;
    // A history payload is "hash station"; rows this station wrote are skipped. For claims only
    // the first part is used.
    const QString hash = payload.section(QLatin1Char(' '), 0, 0);
    if (channel == kHistoryChannel) {
        if (payload.section(QLatin1Char(' '), 1) == m_stationId)
            return; // this desk's own rows
        m_events->notified(hash);
    } else if (channel == kClaimsChannel) {
        m_claims->notified(hash);
    }
}

// Uses the given settings and password rather than the current ones, on its own pool, without
// touching the session or the generation. It runs the same migration as a real connection.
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

// --- the parts' own work, as the rest of the program asks for it ------------------------------

int SharedRecord::queuedRows() const
{
    // From here on, each method only hands the call to the part that does the work.
    return m_outbox->queuedRows();
}

QUuid SharedRecord::rowIdFor(const PrintHistoryEntry& entry) const
{
    return m_outbox->rowIdFor(entry);
}

void SharedRecord::share(const QList<PrintHistoryEntry>& entries)
{
    m_outbox->share(entries);
}

QCoro::Task<void> SharedRecord::sent()
{
    return m_outbox->sent();
}

QCoro::Task<SharedEventView> SharedRecord::openEvent(QJsonValue eventId, bool withRows)
{
    return m_events->openEvent(std::move(eventId), withRows);
}

void SharedRecord::closeEvent(const QJsonValue& eventId)
{
    m_events->closeEvent(eventId);
}

QCoro::Task<QList<SharedRecord::ClaimAnswer>> SharedRecord::claim(QJsonValue eventId, QList<QJsonObject> tickets)
{
    return m_claims->claim(std::move(eventId), std::move(tickets));
}

void SharedRecord::finishClaim(const QJsonValue& eventId, const QJsonValue& ticketId, bool printed)
{
    m_claims->finishClaim(eventId, ticketId, printed);
}

void SharedRecord::forgetLostClaims(const QJsonValue& eventId)
{
    m_claims->forgetLostClaims(eventId);
}

} // namespace lanyardo
