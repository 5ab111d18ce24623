/*
 * Tests the engine that lets several desks share one PostgreSQL record of prints and ticket
 * claims, against one PgTestServer started in initTestCase. Each test makes a database and an
 * owner role of its own with newDatabase, so tests never see each other's rows. A Desk holds one
 * station's host services, in-memory credential store and SharedRecord. Closing a Desk and
 * starting it again over the same temporary folder acts as the program ending and starting anew.
 * Tests drive the engine through share, claim, finishClaim and openEvent. They wait on its state
 * and signals with the QTRY macros and QSignalSpy, and check the server's tables with admin
 * queries read through count().
 */
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Database.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "JsonStore.h"
#include "Localisation.h"
#include "PgConnection.h"
#include "PgTestServer.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedRecord.h"
#include "SharedRecordSchema.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <memory>

using namespace lanyardo;
using lanyardo::test::await;
using lanyardo::test::PgTestServer;
using Answer = SharedRecord::ClaimAnswer;

// Lets QTest data columns and QFETCH carry the problem enum, as the data-driven connection and TLS
// tests need.
Q_DECLARE_METATYPE(SharedRecordProblem)

namespace {

// The event most tests use. Its id is a JSON number, and its rows sit in the shared table under
// the key 'n:42', as the hand-written insert below shows.
const QJsonValue kEvent(42);

// Short timings so that retries and take-overs happen within a test's waits. Retries run between
// 100 and 400 ms. takeOverMs is how soon a dead desk's claim passes to another:
// aDeadDesksClaimIsTakenOver expects a take-over no earlier than about takeOverMs after the holder
// closes. It also expects a live holder to keep its claim past three times that.
SharedRecord::Timing fastTiming(int takeOverMs = 1500)
{
    SharedRecord::Timing timing;
    timing.takeOverMs = takeOverMs;
    timing.minRetryMs = 100;
    timing.maxRetryMs = 400;
    timing.connectTimeoutMs = 3000;
    timing.queryTimeoutMs = 10000;
    timing.claimTimeoutMs = 5000;
    return timing;
}

// A local history row for kEvent. printedAt is 09:14 UTC plus localId seconds, so rows sort by id,
// and entry(1, ...) reads 09:14:01. The default outcome is a print on one named printer.
PrintHistoryEntry entry(qint64 localId, const QJsonValue& participant, const QString& name,
                        PrintOutcome outcome = PrintOutcome::printed({QStringLiteral("Zebra ZD421")}))
{
    PrintHistoryEntry e;
    e.id = localId;
    e.eventId = kEvent;
    e.participantId = participant;
    e.name = name;
    e.templateId = QStringLiteral("classic");
    e.startedBy = QStringLiteral("card");
    e.printedAt = QDateTime(QDate(2025, 3, 1), QTime(9, 14), QTimeZone::utc()).addSecs(localId);
    e.outcome = std::move(outcome);
    return e;
}

// A scanned ticket whose userId is 1000 more than its id, e.g. ticket(5) is {id: 5, userId: 1005}.
QJsonObject ticket(int id)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("userId"), 1000 + id}};
}

// Tickets with consecutive ids: tickets(1, 60) gives ids 1 to 60 in order.
QList<QJsonObject> tickets(int from, int count)
{
    QList<QJsonObject> out;
    for (int i = 0; i < count; ++i)
        out.append(ticket(from + i));
    return out;
}

// One station's side: its own folders and credential store, and the engine.
struct Desk {
    // Kept across close and start, so the local outbox written under it survives a restart.
    QTemporaryDir dir;
    SharedDeskSettings settings;
    QString password;
    SharedRecord::Timing timing;
    std::unique_ptr<HostServices> services;
    // Not deleted by Desk. It is made with services.get() as its last argument, and close only
    // clears the pointer before resetting services.
    SharedRecord* record = nullptr;

    // Starts at once, so a Desk begins connecting as soon as it is made.
    Desk(SharedDeskSettings s, QString pw, SharedRecord::Timing t = fastTiming())
        : settings(std::move(s))
        , password(std::move(pw))
        , timing(t)
    {
        start();
    }
    ~Desk() { close(); }

    // Builds fresh services over the same folder each time. Each start brings a new, empty secret
    // store, so the password is written again before the record is made and configured.
    void start()
    {
        auto* secrets = new MemorySecretStore;
        services = std::make_unique<HostServices>(
            HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))}, secrets,
            new HostCommands);
        // Awaited so the password is already stored under the engine's key when configure runs.
        await(secrets->write(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey), password));
        record = new SharedRecord(services->database(), services->secrets(), services->tasks(), services.get());
        record->setTiming(timing);
        record->configure(settings);
    }
    // The program ends (or dies): nothing is released or marked on the way
    // out. The local writes under way finish first, as the host's database
    // wants its callers to outlive their calls.
    void close()
    {
        if (services)
            await(services->tasks()->idle(), 60000);
        record = nullptr;
        services.reset();
    }
    bool connected() const { return record->state() == SharedRecord::State::Connected; }
};

// Reads column n of the first row, so every query given here must name its count n.
int count(PgTestServer& server, const QString& database, const QString& sql)
{
    return server.admin(sql, database).value(0).value(QStringLiteral("n")).toInt();
}

} // namespace

// One PostgreSQL server serves the whole run. The TLS server in m_tls is made only when the TLS
// test first needs it.
class TestSharedRecord : public QObject {
    Q_OBJECT

    PgTestServer m_server;
    // Counts the databases made so far. The clerk roles in testConnectionNamesTheProblem reuse it,
    // so their names follow the latest database.
    int m_databases = 0;

    struct Database {
        QString name;
        QString owner;
        QString password;
    };
    // A database of its own for each test, owned by a role of its own.
    Database newDatabase()
    {
        // Counted before naming, so the first call gives event1, desks1 and secret-1, and the
        // third gives event3, desks3 and secret-3.
        ++m_databases;
        Database db{QStringLiteral("event%1").arg(m_databases), QStringLiteral("desks%1").arg(m_databases),
                    QStringLiteral("secret-%1").arg(m_databases)};
        m_server.createDatabase(db.name, db.owner, db.password);
        return db;
    }
    // A Desk logged in as the database's owner, under the given desk name.
    std::unique_ptr<Desk> desk(const Database& db, const QString& name, SharedRecord::Timing timing = fastTiming())
    {
        return std::make_unique<Desk>(m_server.settings(db.name, db.owner, name), db.password, timing);
    }

private Q_SLOTS:
    // theDesksGoOnWhileTheDatabaseIsAway and aRowSentTwiceIsStoredOnce stop this server and start
    // it again, and later tests use it after them.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.error())); }

    // --- settings ---------------------------------------------------------------------------

    void settingsAreStoredWithoutThePassword()
    {
        QTemporaryDir tmp;
        // Both services use the same folder, so the second reads the settings file the first
        // wrote, each with a secret store of its own.
        const auto makeServices = [&tmp](MemorySecretStore* secrets) {
            return std::make_unique<HostServices>(
                HostPaths{tmp.filePath(QStringLiteral("config")), tmp.filePath(QStringLiteral("data"))}, secrets,
                new HostCommands);
        };
        auto* secrets = new MemorySecretStore;
        auto services = makeServices(secrets);
        {
            SettingsPersistence persistence(services->stores(), services->secrets());
            // Before any save there is no file, and loading yields no settings.
            QCOMPARE(await(persistence.loadSharedDeskSettings()), std::nullopt); // no file: off
            SharedDeskSettings s;
            s.enabled = true;
            s.host = QStringLiteral("db.example.org");
            s.port = 6543;
            s.database = QStringLiteral("congress");
            s.user = QStringLiteral("desks");
            s.deskName = QStringLiteral("Desk 3");
            const SharedDeskSettings stored = await(persistence.saveSharedDeskSettings(s));
            // Saving hands back the settings with a station id filled in, which parses as a UUID.
            QVERIFY(!QUuid(stored.stationId).isNull());
            await(persistence.saveSharedDeskPassword(QStringLiteral("pa55-word")));
        }
        QFile file(tmp.filePath(QStringLiteral("data/shared-desk.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY(stored.contains("db.example.org"));
        QVERIFY(!stored.contains("pa55-word"));
        // The password is held only in the secret store, under the shared-desk key.
        QCOMPARE(secrets->entries().value(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey)),
                 QStringLiteral("pa55-word"));

        // New services with an empty secret store stand for a later start: the settings must come
        // from the file alone.
        services = makeServices(new MemorySecretStore);
        SettingsPersistence again(services->stores(), services->secrets());
        const auto read = await(again.loadSharedDeskSettings());
        QVERIFY(read && read->enabled);
        QCOMPARE(read->port, 6543);
        QCOMPARE(read->deskName, QStringLiteral("Desk 3"));
        QVERIFY(!read->stationId.isEmpty());

        // Members of the wrong type read as their defaults.
        const auto odd = SharedDeskSettings::fromJson(
            Json::parse(R"({"enabled": "yes", "port": 70000, "host": 7, "database": "x"})"));
        // "yes" is not a boolean, so enabled is false. A port of 70000, too large for TCP, reads
        // as the default. A numeric host reads as empty, and the string database is kept.
        QVERIFY(!odd.enabled);
        QCOMPARE(odd.port, SharedDeskSettings::kDefaultPort);
        QCOMPARE(odd.host, QString());
        QCOMPARE(odd.database, QStringLiteral("x"));
        // A round trip through toJson and fromJson yields equal settings.
        QCOMPARE(SharedDeskSettings::fromJson(odd.toJson()), odd);
    }

    void tlsIsRequiredUnlessTheHostIsThisMachine_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");
        for (const char* local : {"localhost", "LocalHost", "127.0.0.1", "127.0.0.2", "::1", "[::1]",
                                  "/var/run/postgresql", ""})
            QTest::newRow(local) << QString::fromLatin1(local) << true;
        for (const char* remote : {"db.example.org", "192.0.2.10", "localhost.example.org", "127.0.0.1.nip.io",
                                   "2001:db8::1", "pg.lanyardo.test"})
            QTest::newRow(remote) << QString::fromLatin1(remote) << false;
    }
    void tlsIsRequiredUnlessTheHostIsThisMachine()
    {
        QFETCH(QString, host);
        QFETCH(bool, local);
        SharedDeskSettings s;
        s.host = host;
        QCOMPARE(s.hostIsThisMachine(), local);
        // With an empty password, the connection parameters require TLS exactly when the host is
        // not this machine.
        QCOMPARE(PgParams::fromSettings(s, {}).requireTls, !local);
    }

    // --- tables -----------------------------------------------------------------------------

    void migrationsRunOnceWhenDesksStartTogether()
    {
        const Database db = newDatabase();
        PgParams params = PgParams::fromSettings(m_server.settings(db.name, db.owner, {}), db.password);
        QList<QFuture<int>> starts;
        // Four threads each open their own connection and migrate at the same moment, as desks
        // starting together would.
        for (int i = 0; i < 4; ++i) {
            starts.append(QtConcurrent::run([params] {
                auto connection = PgConnection::open(params);
                const int version = SharedRecordSchema::migrate(*connection, 20000);
                SharedRecordSchema::checkRights(*connection, 20000);
                return version;
            }));
        }
        for (auto& start : starts)
            QCOMPARE(start.result(), SharedRecordSchema::latestVersion());
        const QString versions = QStringLiteral("SELECT count(*) AS n FROM lanyardo_schema");
        // lanyardo_schema holds one row per version, so the count equals the latest version only
        // if no version was recorded twice.
        QCOMPARE(count(m_server, db.name, versions), SharedRecordSchema::latestVersion());
        // Again, as every later start does: nothing changes.
        auto connection = PgConnection::open(params);
        QCOMPARE(SharedRecordSchema::migrate(*connection, 20000), SharedRecordSchema::latestVersion());
        QCOMPARE(count(m_server, db.name, versions), SharedRecordSchema::latestVersion());
        // Three tables named lanyardo_..., which includes the schema, print-history and
        // scan-claims tables this file queries.
        QCOMPARE(count(m_server, db.name,
                       QStringLiteral("SELECT count(*) AS n FROM pg_tables WHERE tablename LIKE 'lanyardo_%'")),
                 3);
    }

    // --- "Test connection" ----------------------------------------------------------------

    void testConnectionNamesTheProblem_data()
    {
        // Each row names a situation that the test sets up, and the problem testConnection must
        // report. An unknown user reports the same problem as a wrong password.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<SharedRecordProblem>("problem");
        QTest::newRow("ready") << "ready" << SharedRecordProblem::None;
        QTest::newRow("wrong password") << "wrong password" << SharedRecordProblem::WrongPassword;
        QTest::newRow("unknown user") << "unknown user" << SharedRecordProblem::WrongPassword;
        QTest::newRow("no database") << "no database" << SharedRecordProblem::NoDatabase;
        QTest::newRow("nothing listens") << "nothing listens" << SharedRecordProblem::Unreachable;
        QTest::newRow("role without rights") << "role without rights" << SharedRecordProblem::MissingRights;
        QTest::newRow("no right to create") << "no right to create" << SharedRecordProblem::MissingRights;
        QTest::newRow("TLS required, none offered") << "no TLS" << SharedRecordProblem::TlsNotOffered;
        QTest::newRow("incomplete") << "incomplete" << SharedRecordProblem::NotConfigured;
    }
    void testConnectionNamesTheProblem()
    {
        QFETCH(QString, situation);
        QFETCH(SharedRecordProblem, problem);
        const Database db = newDatabase();
        SharedDeskSettings s = m_server.settings(db.name, db.owner, QStringLiteral("Desk 1"));
        QString password = db.password;
        if (situation == u"wrong password") {
            password = QStringLiteral("not-it");
        } else if (situation == u"unknown user") {
            s.user = QStringLiteral("nobody");
        } else if (situation == u"no database") {
            s.database = QStringLiteral("no_such_event");
        } else if (situation == u"nothing listens") {
            // Takes a free port and closes it again, leaving a port on this machine where nothing
            // listens.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            s.port = closed.serverPort();
            closed.close();
        } else if (situation == u"role without rights" || situation == u"no right to create") {
            // With the owner's tables in place, the clerk meets tables it may not use. In the
            // other case no tables exist and the clerk may not create them. Both report
            // MissingRights.
            if (situation == u"role without rights") { // the tables exist, made by their owner
                Desk owner(s, db.password);
                QTRY_VERIFY_WITH_TIMEOUT(owner.connected(), 15000);
            }
            // A fresh role for each row, e.g. clerk5 next to event5, so the CREATE ROLE never
            // meets an existing name.
            m_server.admin(QStringLiteral("CREATE ROLE clerk%1 LOGIN PASSWORD 'clerk'").arg(m_databases));
            s.user = QStringLiteral("clerk%1").arg(m_databases);
            password = QStringLiteral("clerk");
        } else if (situation == u"no TLS") {
            // The TLS test host name counts as remote, so TLS is required. The connection goes to
            // the loopback address, where the plain test server offers none.
            s.host = QString::fromLatin1(PgTestServer::kTlsHost); // not this machine by name
            s.hostAddress = QStringLiteral("127.0.0.1");
        } else if (situation == u"incomplete") {
            // Settings without a user count as not configured.
            s.user.clear();
        }
        Desk desk(s, password);
        // The check is given the settings and password directly, while the desk already runs with
        // the same ones.
        const SharedRecordCheck check = await(desk.record->testConnection(s, password), 60000);
        QVERIFY2(check.problem == problem, qPrintable(check.detail));
        // The detail text must never hold the database's real password, even when the check fails.
        QVERIFY(!check.detail.contains(db.password));
        const QString key = check.messageKey();
        // Every problem's message key must exist in every language the program offers.
        for (const QString& language : Localisation::languages())
            QVERIFY2(Localisation::hasKey(language, key), qPrintable(language + QLatin1Char(' ') + key));
        if (check.ok())
            QCOMPARE(check.schemaVersion, SharedRecordSchema::latestVersion());
        // The running engine meets the same problem, says so and keeps the desk working on its own.
        if (!check.ok() && problem != SharedRecordProblem::NotConfigured) {
            // Unreachable is the state for any failed connection. The problem it gives is the same
            // one the check named, and claims fall back to SingleDesk.
            QTRY_COMPARE_WITH_TIMEOUT(desk.record->state(), SharedRecord::State::Unreachable, 15000);
            QCOMPARE(desk.record->problem(), problem);
            const auto answers = await(desk.record->claim(kEvent, tickets(1, 1)));
            QCOMPARE(answers, QList<Answer>{Answer::SingleDesk});
        }
    }

    void tlsIsCheckedAgainstTheHostName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("withAuthority");
        QTest::addColumn<SharedRecordProblem>("problem");
        // Rows cover a verified name, no test authority (caFile cleared), a name the certificate
        // does not carry, and a local address that needs no TLS at all.
        QTest::newRow("verified") << PgTestServer::kTlsHost << true << SharedRecordProblem::None;
        QTest::newRow("unknown authority") << PgTestServer::kTlsHost << false << SharedRecordProblem::TlsNotVerified;
        QTest::newRow("another name") << "other.lanyardo.test" << true << SharedRecordProblem::TlsNotVerified;
        QTest::newRow("this machine needs none") << "127.0.0.1" << false << SharedRecordProblem::None;
    }
    void tlsIsCheckedAgainstTheHostName()
    {
        QFETCH(QString, host);
        QFETCH(bool, withAuthority);
        QFETCH(SharedRecordProblem, problem);
        // The TLS server is started once, by the first row, and reused by the rest.
        // cleanupTestCase releases it.
        if (!m_tls) {
            m_tls = std::make_unique<PgTestServer>(true);
            QVERIFY2(m_tls->start(), qPrintable(m_tls->error()));
            m_tls->createDatabase(QStringLiteral("tlsevent"), QStringLiteral("tlsdesks"), QStringLiteral("tls-secret"));
        }
        SharedDeskSettings s = m_tls->settings(QStringLiteral("tlsevent"), QStringLiteral("tlsdesks"), {});
        s.host = host;
        if (!withAuthority)
            s.caFile.clear(); // the system's authorities, which do not know the test's own
        Desk desk(s, QStringLiteral("tls-secret"));
        const SharedRecordCheck check = await(desk.record->testConnection(s, QStringLiteral("tls-secret")), 60000);
        QVERIFY2(check.problem == problem, qPrintable(check.detail));
        if (problem == SharedRecordProblem::None)
            QTRY_VERIFY_WITH_TIMEOUT(desk.connected(), 15000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(desk.record->problem(), problem, 15000);
    }
    // --- history -----------------------------------------------------------------------------

    void anotherDesksPrintArrivesAndIsNamed()
    {
        const Database db = newDatabase();
        auto a = desk(db, QStringLiteral("Desk A"));
        auto b = desk(db, QStringLiteral("Desk B"));
        QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected(), 15000);
        // B opens the event before A prints, and sees no prints yet.
        const SharedEventView before = await(b->record->openEvent(kEvent));
        QCOMPARE(before.summary.printedCount(), 0);

        // remoteRows carries the event id, then the list of rows.
        QSignalSpy arrived(b->record, &SharedRecord::remoteRows);
        QElapsedTimer clock;
        clock.start();
        a->record->share({entry(1, 7, QStringLiteral("Ada Lovelace"))});
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
        qInfo("a print at desk A reached desk B after %lld ms", clock.elapsed());
        QCOMPARE(arrived.at(0).at(0).toJsonValue(), kEvent);
        const auto rows = arrived.at(0).at(1).value<QList<SharedHistoryRow>>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().desk, QStringLiteral("Desk A"));
        QCOMPARE(rows.first().entry.name, QStringLiteral("Ada Lovelace"));
        QCOMPARE(rows.first().entry.participantId, QJsonValue(7));
        QCOMPARE(rows.first().entry.outcome, PrintOutcome::printed({QStringLiteral("Zebra ZD421")}));
        // The printed time arrives unchanged from the desk that printed.
        QCOMPARE(rows.first().entry.printedAt, entry(1, 7, {}).printedAt);

        // What B's question reads: the summary kept current by the rows, and the same when read afresh.
        SharedEventSummary marks = before.summary;
        for (const auto& row : rows)
            marks.add(row);
        auto c = desk(db, QStringLiteral("Desk C"));
        QTRY_VERIFY_WITH_TIMEOUT(c->connected(), 15000);
        const SharedEventView fresh = await(c->record->openEvent(kEvent));
        for (const SharedEventSummary& summary : {marks, fresh.summary}) {
            const auto last = summary.lastPrint(7);
            QVERIFY(last);
            QCOMPARE(last->lastDesk, QStringLiteral("Desk A"));
            QCOMPARE(last->lastPrinters, QStringList{QStringLiteral("Zebra ZD421")});
            // 09:14 plus the one second that localId 1 adds.
            QCOMPARE(last->lastPrintedAt.toUTC().time(), QTime(9, 14, 1));
            QCOMPARE(last->count, 1);
            // The numeric participant 7 and the text "7" are different keys.
            QVERIFY(!summary.lastPrint(QStringLiteral("7"))); // a text id is another participant
        }
        // A desk's own rows come from its own history, never twice from the shared one.
        QCOMPARE(await(a->record->openEvent(kEvent)).summary.printedCount(), 0);

        // Rows arrive because the database announces them, not by asking it
        // again and again: a row written without an announcement stays unseen
        // until one comes.
        m_server.admin(QStringLiteral("INSERT INTO lanyardo_print_history (row_uuid, station_id, desk, event_key, "
                                      "participant_key, name, printed_at, outcome) VALUES (gen_random_uuid(), "
                                      "gen_random_uuid(), 'Desk Z', 'n:42', 'n:8', 'Grace Hopper', now(), 'printed')"),
                       db.name);
        // The row inserted without an announcement must not reach B within 1.5 s.
        QTest::qWait(1500);
        QCOMPARE(arrived.count(), 1);
        // A notification on the history channel, whose payload starts with the md5 of the event
        // key, makes B read the row it had not seen.
        m_server.admin(QStringLiteral("SELECT pg_notify('lanyardo_history', md5('n:42') || ' elsewhere')"), db.name);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 10000);
        QCOMPARE(arrived.at(1).at(1).value<QList<SharedHistoryRow>>().value(0).desk, QStringLiteral("Desk Z"));
    }

    void aRowSentTwiceIsStoredOnce()
    {
        const Database db = newDatabase();
        const QString rows = QStringLiteral("SELECT count(*) AS n FROM lanyardo_print_history");
        auto a = desk(db, QStringLiteral("Desk A"));
        QTRY_VERIFY_WITH_TIMEOUT(a->connected(), 15000);
        const QList<PrintHistoryEntry> written{entry(1, 1, QStringLiteral("One")), entry(2, 2, QStringLiteral("Two")),
                                               entry(3, 3, QStringLiteral("Three"))};
        // The same three rows are shared three times, twice before the first send is awaited, and
        // the table still holds three.
        a->record->share(written);
        a->record->share(written);
        await(a->record->sent());
        a->record->share(written);
        await(a->record->sent());
        QCOMPARE(count(m_server, db.name, rows), 3);

        // Rows kept while the database is away survive the desk's end and go once it is back.
        m_server.stop();
        // With the server stopped, the desk must first notice it is unreachable before the next
        // rows are queued.
        QTRY_VERIFY_WITH_TIMEOUT(a->record->unreachable(), 15000);
        a->record->share({entry(4, 4, QStringLiteral("Four")), entry(5, 5, QStringLiteral("Five"))});
        QTRY_COMPARE_WITH_TIMEOUT(a->record->queuedRows(), 2, 5000);
        // Waits for the background tasks so the queued rows are written to the local outbox before
        // the desk closes.
        await(a->services->tasks()->idle()); // the outbox is written
        a->close();
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // The restarted desk sends what the outbox kept from before its end.
        a->start();
        await(a->record->sent(), 30000);
        a->record->share(written); // and the first three once more, as a confused caller might
        await(a->record->sent(), 30000);
        QCOMPARE(count(m_server, db.name, rows), 5);
        // Five distinct names show that rows Four and Five arrived, each once, and the resent
        // first three added nothing.
        QCOMPARE(count(m_server, db.name, QStringLiteral("SELECT count(DISTINCT name) AS n FROM lanyardo_print_history")),
                 5);
        QCOMPARE(a->record->queuedRows(), 0);
        // The local outbox table is read through the engine's own local connection, and must be
        // empty once everything is sent.
        const auto outbox = await(a->services->database()->select(
            QString::fromLatin1(SharedRecord::kLocalConnection), QStringLiteral("SELECT count(*) AS n FROM shared_outbox")));
        QCOMPARE(outbox.value(0).value(QStringLiteral("n")).toInt(), 0);
    }

    // --- claims ------------------------------------------------------------------------------

    void eachTicketIsWonOnce()
    {
        const Database db = newDatabase();
        std::vector<std::unique_ptr<Desk>> desks;
        for (const char* name : {"Desk A", "Desk B", "Desk C"})
            desks.push_back(desk(db, QString::fromLatin1(name)));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(desks.begin(), desks.end(), [](const auto& d) { return d->connected(); }),
                                 15000);
        const QList<QJsonObject> scanned = tickets(1, 60);
        // B claims the same tickets in reverse order, so its claims meet A's from the other end.
        QList<QJsonObject> reversed(scanned.rbegin(), scanned.rend());
        // All three at once, in different orders and batches.
        std::vector<QCoro::Task<QList<Answer>>> claims;
        claims.push_back(desks[0]->record->claim(kEvent, scanned));
        claims.push_back(desks[1]->record->claim(kEvent, reversed));
        std::vector<QCoro::Task<QList<Answer>>> singles;
        // C claims each ticket on its own. All its claims start before any result is awaited, so
        // the three desks overlap.
        for (const QJsonObject& t : scanned)
            singles.push_back(desks[2]->record->claim(kEvent, {t}));
        QList<QList<Answer>> answers;
        for (auto& c : claims)
            answers.append(await(std::move(c)));
        // B's answers come back in its reversed order. Reversing them lines index i up with ticket
        // i + 1, as for A and C.
        std::reverse(answers[1].begin(), answers[1].end());
        QList<Answer> third;
        for (auto& c : singles)
            third.append(await(std::move(c)).value(0));
        answers.append(third);
        for (int i = 0; i < scanned.size(); ++i) {
            int won = 0;
            for (const auto& desk : answers) {
                // With the server up, no desk may fall back to SingleDesk, and exactly one desk
                // wins each ticket.
                QVERIFY(desk[i] != Answer::SingleDesk);
                won += desk[i] == Answer::Won;
            }
            QVERIFY2(won == 1, qPrintable(QStringLiteral("ticket %1 won %2 times").arg(i + 1).arg(won)));
        }
        // One claim row per ticket: 60 tickets, 60 rows.
        QCOMPARE(count(m_server, db.name, QStringLiteral("SELECT count(*) AS n FROM lanyardo_scan_claims")), 60);
        // A desk asking again for a ticket it holds is not told to print it twice.
        for (int d = 0; d < 3; ++d) {
            // The first ticket each desk won, if any. Claiming it again answers Lost, so it is not
            // printed twice.
            if (const qsizetype held = answers[d].indexOf(Answer::Won); held >= 0)
                QCOMPARE(await(desks[d]->record->claim(kEvent, {scanned[held]})), QList<Answer>{Answer::Lost});
        }
    }

    void aDeadDesksClaimIsTakenOver()
    {
        const Database db = newDatabase();
        const int takeOver = 1500;
        auto a = desk(db, QStringLiteral("Desk A"), fastTiming(takeOver));
        auto b = desk(db, QStringLiteral("Desk B"), fastTiming(takeOver));
        QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected(), 15000);
        QSignalSpy takenOver(b->record, &SharedRecord::ticketTakenOver);

        // A holds its claim while it prints, longer than the take-over time: B waits.
        QCOMPARE(await(a->record->claim(kEvent, {ticket(1)})), QList<Answer>{Answer::Won});
        QCOMPARE(await(b->record->claim(kEvent, {ticket(1)})), QList<Answer>{Answer::Lost});
        // A waits three take-over times, 4500 ms, while alive and holding the claim. B must not
        // take it over.
        QTest::qWait(3 * takeOver);
        QCOMPARE(takenOver.count(), 0);
        // Printed: done, B never prints it.
        a->record->finishClaim(kEvent, 1, true);
        QTest::qWait(2 * takeOver);
        QCOMPARE(takenOver.count(), 0);

        // A claims the next one and dies before printing: B prints it once the claim lapses.
        QCOMPARE(await(a->record->claim(kEvent, {ticket(2)})), QList<Answer>{Answer::Won});
        QCOMPARE(await(b->record->claim(kEvent, {ticket(2)})), QList<Answer>{Answer::Lost});
        QElapsedTimer clock;
        clock.start();
        // A closes without releasing its claim on ticket 2, as if it died.
        a->close();
        QTRY_COMPARE_WITH_TIMEOUT(takenOver.count(), 1, 15000);
        // The take-over must not come much before the take-over time: at least 1000 ms for a 1500
        // ms setting.
        QVERIFY2(clock.elapsed() >= takeOver - 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(takenOver.at(0).at(0).toJsonValue(), kEvent);
        QCOMPARE(takenOver.at(0).at(1).toJsonObject(), ticket(2));
        b->record->finishClaim(kEvent, 2, true);
        // Both tickets end with done_at set: ticket 1 by A and ticket 2 by B.
        QTRY_COMPARE_WITH_TIMEOUT(
            count(m_server, db.name,
                  QStringLiteral("SELECT count(*) AS n FROM lanyardo_scan_claims WHERE done_at IS NOT NULL")),
            2, 10000);
    }

    void aFailedPrintFreesItsTicketAtOnce()
    {
        const Database db = newDatabase();
        // A take-over time far beyond the wait below: only the release can hand the ticket on.
        auto a = desk(db, QStringLiteral("Desk A"), fastTiming(120000));
        auto b = desk(db, QStringLiteral("Desk B"), fastTiming(120000));
        QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected(), 15000);
        QSignalSpy takenOver(b->record, &SharedRecord::ticketTakenOver);
        QCOMPARE(await(a->record->claim(kEvent, {ticket(5)})), QList<Answer>{Answer::Won});
        QCOMPARE(await(b->record->claim(kEvent, {ticket(5)})), QList<Answer>{Answer::Lost});
        // Finishing as not printed releases the claim, and B is offered ticket 5 well before any
        // take-over time.
        a->record->finishClaim(kEvent, 5, false);
        QTRY_COMPARE_WITH_TIMEOUT(takenOver.count(), 1, 20000);
        QCOMPARE(takenOver.at(0).at(1).toJsonObject(), ticket(5));
        // Scan-to-print turned off: B stops waiting for the tickets it lost.
        QCOMPARE(await(a->record->claim(kEvent, {ticket(6)})), QList<Answer>{Answer::Won});
        QCOMPARE(await(b->record->claim(kEvent, {ticket(6)})), QList<Answer>{Answer::Lost});
        // After B forgets its lost claims for the event, A's failed print of ticket 6 must bring B
        // no second take-over.
        b->record->forgetLostClaims(kEvent);
        a->record->finishClaim(kEvent, 6, false);
        QTest::qWait(1500);
        QCOMPARE(takenOver.count(), 1);
    }

    // --- the database away --------------------------------------------------------------------

    void theDesksGoOnWhileTheDatabaseIsAway()
    {
        const Database db = newDatabase();
        auto a = desk(db, QStringLiteral("Desk A"));
        auto b = desk(db, QStringLiteral("Desk B"));
        QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected(), 15000);
        // B opens the event first, so it receives the event's rows.
        await(b->record->openEvent(kEvent));
        QSignalSpy arrived(b->record, &SharedRecord::remoteRows);
        QSignalSpy caughtUp(b->record, &SharedRecord::caughtUp);
        QSignalSpy summaries(b->record, &SharedRecord::remoteSummary);
        a->record->share({entry(1, 1, QStringLiteral("Before"))});
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);

        m_server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(a->record->unreachable() && b->record->unreachable(), 15000);
        QCOMPARE(a->record->problemKey(), QStringLiteral("sharedDesk.unreachable"));
        // Both print what is scanned: a duplicate badge beats a missing one.
        QCOMPARE(await(a->record->claim(kEvent, {ticket(9)})), QList<Answer>{Answer::SingleDesk});
        QCOMPARE(await(b->record->claim(kEvent, {ticket(9)})), QList<Answer>{Answer::SingleDesk});
        a->record->finishClaim(kEvent, 9, true);
        bool refused = false;
        try {
            // Opening another event while away throws with the Unreachable problem. Its summary
            // comes later through remoteSummary.
            await(b->record->openEvent(QJsonValue(43)));
        } catch (const SharedRecordError& e) {
            refused = e.problem() == SharedRecordProblem::Unreachable;
        }
        QVERIFY(refused);
        // Five separate shares, one row each, all queued: the queue then holds 5.
        for (int i = 2; i <= 6; ++i)
            a->record->share({entry(i, i, QStringLiteral("Away %1").arg(i))});
        QCOMPARE(a->record->queuedRows(), 5);

        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected(), 20000);
        await(a->record->sent(), 30000);
        // Six rows in all: the one sent before the outage and the five queued while away.
        QCOMPARE(count(m_server, db.name, QStringLiteral("SELECT count(*) AS n FROM lanyardo_print_history")), 6);
        // B catches up: every row once, in the order printed.
        QTRY_VERIFY_WITH_TIMEOUT(caughtUp.count() >= 1, 15000);
        QStringList names;
        // The rows are collected afresh on each try, because the spy keeps filling while the loop
        // waits. The loop ends once six names have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                names.clear();
                for (const auto& signal : arrived)
                    for (const auto& row : signal.at(1).value<QList<SharedHistoryRow>>())
                        names.append(row.entry.name);
                return names.size() >= 6;
            }(),
            15000);
        // The exact list also shows no row arrived twice.
        QCOMPARE(names, (QStringList{QStringLiteral("Before"), QStringLiteral("Away 2"), QStringLiteral("Away 3"),
                                     QStringLiteral("Away 4"), QStringLiteral("Away 5"), QStringLiteral("Away 6")}));
        // The event opened while away gets its part once the record is back.
        QTRY_VERIFY_WITH_TIMEOUT(summaries.count() >= 1, 15000);
        QCOMPARE(summaries.first().at(0).toJsonValue(), QJsonValue(43));
        // The ticket printed alone counts as done, so no desk takes it over later.
        QTRY_COMPARE_WITH_TIMEOUT(
            count(m_server, db.name,
                  QStringLiteral("SELECT count(*) AS n FROM lanyardo_scan_claims WHERE ticket_key = 'n:9' AND done_at IS "
                                 "NOT NULL")),
            1, 10000);
    }

    void offMeansTheDeskWorksAsEver()
    {
        QTemporaryDir tmp;
        HostServices services({tmp.filePath(QStringLiteral("config")), tmp.filePath(QStringLiteral("data"))},
                              new MemorySecretStore, new HostCommands);
        // Made without the services' last argument. The record lives on this stack.
        SharedRecord record(services.database(), services.secrets(), services.tasks());
        // Default settings leave the engine Off.
        record.configure(SharedDeskSettings());
        QCOMPARE(record.state(), SharedRecord::State::Off);
        record.share({entry(1, 1, QStringLiteral("One"))});
        // Sharing while Off queues nothing.
        QCOMPARE(record.queuedRows(), 0);
        // Each claimed ticket gets its own SingleDesk answer.
        QCOMPARE(await(record.claim(kEvent, tickets(1, 2))), (QList<Answer>{Answer::SingleDesk, Answer::SingleDesk}));
        QVERIFY_THROWS_EXCEPTION(SharedRecordError, await(record.openEvent(kEvent)));
        await(services.tasks()->idle());
        // Once the tasks are idle, no local shared-record database has been created in the config
        // folder.
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("config/shared-record.db"))));
    }

    // Releases the TLS server started by the TLS test, if that test ran.
    void cleanupTestCase() { m_tls.reset(); }

private:
    // Stays empty until tlsIsCheckedAgainstTheHostName first runs.
    std::unique_ptr<PgTestServer> m_tls;
};

QTEST_GUILESS_MAIN(TestSharedRecord)
#include "tst_shared_record.moc"
