#pragma once

#include "PgConnection.h"
#include "SharedDeskSettings.h"
#include "SharedHistory.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lanyardo {

class BackgroundTasks;
class Database;
class NotificationListener;
class SecretStore;
class SharedClaims;
class SharedCommandThread;
class SharedEvents;
class SharedOutbox;

// What "Test connection" found.
struct SharedRecordCheck {
    SharedRecordProblem problem = SharedRecordProblem::None;
    QString detail;        // the server's or the system's words; empty when fine
    int schemaVersion = 0; // when fine: the version the tables now have

    bool ok() const { return problem == SharedRecordProblem::None; }
    QString messageKey() const; // "sharedDesk.ready" when fine
};

// The desks of one event share their print history and the claims of
// scanned tickets in a PostgreSQL database. This is one desk's side of it:
// it connects (TLS checked unless the server is this machine), creates and
// upgrades the tables, sends this desk's history rows (kept in a local outbox
// until the database has them), delivers other desks' rows as the database
// announces them (LISTEN/NOTIFY), and claims scanned tickets so that each
// prints at one desk. Every database call runs on threads of its own; the
// results come back to the caller's thread. When the database is away it
// says so, keeps the rows, answers claims with "print as a single desk", and
// tries again with a growing pause.
class SharedRecord : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool unreachable READ unreachable NOTIFY stateChanged)
    Q_PROPERTY(QString problemKey READ problemKey NOTIFY stateChanged)
    Q_PROPERTY(QString problemDetail READ problemDetail NOTIFY stateChanged)
    Q_PROPERTY(QString deskName READ deskName NOTIFY stateChanged)
    Q_PROPERTY(int queuedRows READ queuedRows NOTIFY queuedRowsChanged)

public:
    enum class State {
        Off,         // not set up: the desk works on its own, as ever
        Connecting,  // the first attempt after the settings changed
        Connected,   // shared
        Unreachable, // set up, but the database is away or refuses: prints on its own
    };
    Q_ENUM(State)

    enum class ClaimAnswer {
        Won,        // print it: this desk has the ticket
        Lost,       // another desk prints it (or has printed it)
        SingleDesk, // the record is away: print it, a duplicate beats a missing badge
    };
    Q_ENUM(ClaimAnswer)

    struct Timing {
        int takeOverMs = 25000;      // a claim not renewed for this long goes to another desk
        int minRetryMs = 1000;       // the first pause before connecting again ...
        int maxRetryMs = 30000;      // ... doubled after each failure, up to this
        int connectTimeoutMs = 5000; // one connection attempt
        int queryTimeoutMs = 10000;  // one statement
        int claimTimeoutMs = 3000;   // one claim: longer and the desk prints on its own
    };

    static constexpr auto kLocalConnection = "sqlite:shared-record.db";
    static constexpr qsizetype kRowsPerSend = 500;

    // `local` keeps the outbox; `secrets` holds the password; the writes that
    // nobody awaits run under `tasks`.
    SharedRecord(Database* local, SecretStore* secrets, BackgroundTasks* tasks, QObject* parent = nullptr);
    ~SharedRecord() override;

    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }

    // Starts (or restarts) with these settings; off when not enabled.
    void configure(const SharedDeskSettings& settings);
    const SharedDeskSettings& settings() const { return m_settings; }

    State state() const { return m_state; }
    bool unreachable() const { return m_state == State::Unreachable; }
    SharedRecordProblem problem() const { return m_problem; }
    QString problemKey() const { return sharedRecordProblemKey(m_problem); }
    QString problemDetail() const { return m_problemDetail; }
    QString deskName() const { return m_settings.effectiveDeskName(); }
    int queuedRows() const;

    // Connects with these settings and password (not the stored ones), brings
    // the tables up to date and checks the role's rights. Never throws.
    QCoro::Task<SharedRecordCheck> testConnection(SharedDeskSettings settings, QString password);

    // --- history ---
    // This desk's rows as its own history wrote them (with their local ids):
    // kept in the outbox and sent; a row shared again is stored once. Nothing
    // happens while the record is off.
    void share(const QList<PrintHistoryEntry>& entries);
    // Finishes when every row shared before the call is in the database.
    QCoro::Task<void> sent();

    // The other desks' part of the event, and from then on `remoteRows` for
    // it. Throws SharedRecordError when the record is off or away; the event
    // stays opened, and `remoteSummary` brings its part once it is back.
    QCoro::Task<SharedEventView> openEvent(QJsonValue eventId, bool withRows = false);
    void closeEvent(const QJsonValue& eventId);

    // --- claims of scanned tickets ---
    // Claims the tickets (platform `Ticket` records; their `id`) for this
    // desk, all in one statement: each answer in the order given.
    QCoro::Task<QList<ClaimAnswer>> claim(QJsonValue eventId, QList<QJsonObject> tickets);
    // The print of a claimed ticket ended: printed (or may have: a time-out)
    // marks it done; not printed releases it at once for another desk.
    void finishClaim(const QJsonValue& eventId, const QJsonValue& ticketId, bool printed);
    // Stops watching the tickets this desk lost for the event (scan-to-print off).
    void forgetLostClaims(const QJsonValue& eventId);

    // The row id that this desk gives a history entry: the same for the same
    // local row, whatever the number of tries.
    QUuid rowIdFor(const PrintHistoryEntry& entry) const;

Q_SIGNALS:
    void stateChanged();
    void queuedRowsChanged();
    // Rows of other desks for an opened event, oldest first, each once.
    void remoteRows(const QJsonValue& eventId, const QList<lanyardo::SharedHistoryRow>& rows);
    // The other desks' whole part of an opened event, replacing what the
    // desk had of it (after an event was opened while the record was away).
    void remoteSummary(const QJsonValue& eventId, const lanyardo::SharedEventSummary& summary);
    // The record is back and everything missed meanwhile has been delivered.
    void caughtUp();
    // Rows of this desk that the database has taken.
    void rowsStored(int count);
    // A ticket whose claim another desk let lapse is now this desk's: print it.
    void ticketTakenOver(const QJsonValue& eventId, const QJsonObject& ticket);

private:
    // The parts below read the epoch, the station and the command thread, and report failures here.
    friend class SharedRecordPart;

    void setState(State state, SharedRecordProblem problem = SharedRecordProblem::None, const QString& detail = {});
    void teardown();
    void scheduleConnect(int delayMs);
    static QCoro::Task<void> connectAttempt(QPointer<SharedRecord> self, quint64 generation);
    void listenerStarted(quint64 number, int problem, const QString& detail);
    void listenerNotified(quint64 number, const QString& channel, const QString& payload);
    void connectionLost(quint64 generation, const QString& detail);
    void attemptFailed(quint64 generation, SharedRecordProblem problem, const QString& detail);
    void becameConnected();
    // A failure of a call: the connection is gone when it says so.
    void noteFailure(quint64 generation, const std::exception_ptr& failure, const QString& what);

    SecretStore* m_secrets;
    BackgroundTasks* m_tasks;
    Timing m_timing;
    SharedDeskSettings m_settings;
    QString m_stationId;

    State m_state = State::Off;
    SharedRecordProblem m_problem = SharedRecordProblem::None;
    QString m_problemDetail;
    quint64 m_generation = 0; // a new one for each configuration and each connection
    int m_retryMs = 0;
    QTimer m_retryTimer;

    std::unique_ptr<SharedCommandThread> m_commands; // the command connection's
    QThreadPool m_checks;                            // one thread: "Test connection"
    NotificationListener* m_listener;

    std::unique_ptr<SharedOutbox> m_outbox; // this desk's rows
    std::unique_ptr<SharedEvents> m_events; // the opened events, other desks' rows
    std::unique_ptr<SharedClaims> m_claims; // the claims of scanned tickets
};

} // namespace lanyardo
