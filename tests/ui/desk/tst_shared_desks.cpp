// Two desks of one event, each a whole station (its own folders, credential
// store and history) on one sandbox platform and one print service, sharing
// a PostgreSQL record of the test's own.
#include "AppStore.h"
#include "CoroTest.h"
#include "DeskFixture.h"
#include "Localisation.h"
#include "LoginScreen.h"
#include "OfflineCache.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "PgTestServer.h"
#include "PlatformRecords.h"
#include "PrintHistory.h"
#include "PrintHistoryModel.h"
#include "PrintHistoryScreen.h"
#include "PrintedMarks.h"
#include "SecretStore.h"
#include "SettingsPersistence.h"
#include "SharedRecord.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lanyardo;
using namespace lanyardo::test;

namespace {

// The only printer name each desk's badge settings list, and the one printer the print service is
// started with, so every badge goes to it; the reprint question is expected to name it.
const QString kPrinter = QStringLiteral("Zebra ZD421");
// Prefix of each test's database name: init appends the counter m_database, so the third test runs
// on "desks3", and sharedRows builds the same name to count rows there.
const QString kDatabase = QStringLiteral("desks");
// Created once as a login role in initTestCase with kPassword; every test database is owned by it,
// and each desk writes kPassword into its own secret store so it can connect as this role.
const QString kRole = QStringLiteral("desk");
const QString kPassword = QStringLiteral("s3cret desk");
// Used as the record's takeOverMs, and scaled tenfold (15000 ms) as the longest the dead-desk test
// waits for the other desk to take a lapsed claim over.
constexpr int kTakeOverMs = 1500;

// Short timings so that claims lapse and retries come well inside the tests' waits: a retry comes
// after 100 to 400 ms, and a claim gives up after 5000 ms.
SharedRecord::Timing fastTiming()
{
    SharedRecord::Timing timing;
    timing.takeOverMs = kTakeOverMs;
    timing.minRetryMs = 100;
    timing.maxRetryMs = 400;
    timing.claimTimeoutMs = 5000;
    return timing;
}

} // namespace

// Each test gets a database of its own on the one server, a new platform fixture, and two freshly
// signed-in desks; the server lives for the whole run and is stopped only to test an unreachable
// record.
class TestSharedDesks : public QObject {
    Q_OBJECT

    // One desk: a station of its own against the first desk's platform and
    // print service, signed in, sharing the record, the event's screen open.
    struct Desk {
        // Declared before screen, so screen is destroyed first when a Desk goes away, while the
        // station it was built on still exists.
        std::unique_ptr<UiTestEnv> env;
        std::unique_ptr<ParticipantListScreen> screen;

        Station* station() const { return env->station.get(); }
        SharedRecord* record() const { return station()->sharedRecord(); }
        // The unfiltered list model; screen rows index the filter model, and rowOf maps them back
        // to this list's rows.
        ParticipantListModel* list() const { return screen->allParticipants(); }
    };

    // Started once in initTestCase; bothDesksGoOnWhileTheRecordIsAway stops and restarts it.
    PgTestServer m_server;
    std::unique_ptr<DeskFixture> m_platform; // the sandbox platform and the print service
    std::unique_ptr<Desk> m_a;
    std::unique_ptr<Desk> m_b;
    // Counts tests so far; incremented before each test, so the first test uses database 1.
    int m_database = 0;

    // Builds one desk step by step: station, demo sign-in, cache, printer, shared-desk password
    // and timing, then the shared-desk settings, then a wait for Connected, and finally the event
    // screen loaded. QVERIFY only works in void functions, so failures here use qFatal, which ends
    // the whole run.
    std::unique_ptr<Desk> openDesk(const QString& name, const QString& database)
    {
        auto desk = std::make_unique<Desk>();
        const quint16 servicePort = m_platform->printService->port();
        desk->env = std::make_unique<UiTestEnv>(m_platform->platform.baseUrl(), [&](StationConfig& config) {
            config.connectPolicy = {0, 0.05};
            // Points the station's print service client at the fixture's print service port, so
            // both desks print to the same service.
            config.printServiceClient = fastSettings({servicePort});
        });
        Station* station = desk->station();
        LoginScreen login(station);
        login.setPlatformUrl(m_platform->platform.baseUrl());
        login.setEmail(m_platform->platform.demoEmail());
        login.setPassword(m_platform->platform.demoPassword());
        await(login.submitTask());
        // A failed sign-in leaves no auth in the store; nothing after this could work, so the run
        // stops.
        if (!station->store()->auth())
            qFatal("the demo account could not sign in");
        await(station->cache()->openCache());
        // Default badge settings with the printer list replaced by kPrinter alone.
        PrinterSettings printer = BadgeSettings().printer();
        printer.printerNames = {kPrinter};
        station->store()->setBadgeSettings(BadgeSettings().withPrinter(printer));

        // The password and the timing are set before the shared-desk settings, so they are already
        // in place when the record starts to connect.
        await(station->services()->secrets()->write(QString::fromLatin1(SettingsPersistence::kSharedDeskPasswordKey),
                                                    kPassword));
        station->sharedRecord()->setTiming(fastTiming());
        station->store()->setSharedDeskSettings(m_server.settings(database, kRole, name));
        // Waits up to 20 s for the record to connect; on failure the server's log goes into the
        // message.
        if (!QTest::qWaitFor([&] { return station->sharedRecord()->state() == SharedRecord::State::Connected; },
                             20000))
            qFatal("the desk did not reach the shared record: %s", qPrintable(m_server.log()));

        desk->screen = std::make_unique<ParticipantListScreen>(station);
        desk->screen->scan()->setTiming(200, 200);
        desk->screen->setEventRecord(m_platform->event(m_platform->platform.smallEventId()));
        desk->screen->start();
        // Waits up to 30 s for the event screen's first load of participants to finish.
        if (!QTest::qWaitFor([&] { return !desk->screen->loading(); }, 30000))
            qFatal("the participants did not load");
        return desk;
    }

    // The small event's participants straight from the platform, in the platform's order; tests
    // pick guests by index into this array.
    QJsonArray people() const { return m_platform->platform.participants(m_platform->platform.smallEventId()); }

    // Walks the filtered rows, maps each to its source row in the list model and compares ids with
    // samePlatformId; the first match is returned. An id that is not on the list ends the run
    // through qFatal, so a row is always returned.
    int rowOf(const Desk& desk, const QJsonValue& participantId) const
    {
        for (int row = 0; row < desk.screen->participants()->rowCount(); ++row) {
            const int source = desk.screen->participants()->sourceRow(row);
            if (samePlatformId(desk.list()->participants().at(source).value(QLatin1String("id")), participantId))
                return row;
        }
        qFatal("no such participant");
    }

    // The desk's own local print history for the small event, awaited until it is read.
    QList<PrintHistoryEntry> historyOf(const Desk& desk) const
    {
        return await(desk.station()->history()->entriesForEvent(m_platform->platform.smallEventId()));
    }

    // Counts rows in the shared history table of the current test's database through the server's
    // admin connection. The condition is spliced into the SQL as it stands; the default "true"
    // counts every row.
    int sharedRows(const QString& where = QStringLiteral("true"))
    {
        return m_server
            .admin(QStringLiteral("SELECT count(*) AS n FROM lanyardo_print_history WHERE %1").arg(where),
                   QStringLiteral("%1%2").arg(kDatabase).arg(m_database))
            .value(0)
            .value(QStringLiteral("n"))
            .toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without the server no test can run, so the whole case fails here with the server's
        // error.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // One role for the whole run; each test's database in init is created with it as owner.
        m_server.admin(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(kRole, kPassword));
    }

    // Each test on a database of its own, two fresh desks.
    void init()
    {
        ++m_database;
        const QString database = QStringLiteral("%1%2").arg(kDatabase).arg(m_database);
        m_server.admin(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, kRole));
        // A new platform fixture and print service per test, with the one printer the desks are
        // set to use.
        m_platform = std::make_unique<DeskFixture>();
        m_platform->startPrintService({{kPrinter, 0, {}, false}});
        // A connects first and B second, both to the same database, so they share one record.
        m_a = openDesk(QStringLiteral("Desk A"), database);
        m_b = openDesk(QStringLiteral("Desk B"), database);
    }

    // Desks go before the platform, because their stations were pointed at its platform and print
    // service; the server keeps running and the used database stays.
    void cleanup()
    {
        m_a.reset();
        m_b.reset();
        m_platform.reset();
    }

    void aPrintAtOneDeskIsMarkedAndNamedAtTheOther()
    {
        // Guest 5 of the platform's list; which guest does not matter, only that both desks show
        // it.
        const QJsonObject guest = people().at(5).toObject();
        const QJsonValue id = guest.value(QLatin1String("id"));
        m_a->screen->printRow(rowOf(*m_a, id));
        // A's own history holds the badge before B is checked.
        QTRY_COMPARE_WITH_TIMEOUT(historyOf(*m_a).size(), 1, 10000);

        // B's mark, its count and its history view see A's badge.
        QTRY_VERIFY_WITH_TIMEOUT(m_b->list()->printSummary().lastPrint(id).has_value(), 10000);
        QCOMPARE(m_b->list()->printSummary().lastPrint(id)->lastDesk, QStringLiteral("Desk A"));
        // One participant is marked on B's list, the one A printed.
        QCOMPARE(m_b->screen->marks()->count(), 1);
        PrintHistoryScreen historyView(m_b->station());
        historyView.setEventRecord(m_b->screen->eventRecord());
        // B's history view lists entries from both desks; only A has printed so far.
        PrintHistoryModel& history = *historyView.entries();
        QTRY_COMPARE_WITH_TIMEOUT(history.rowCount(), 1, 10000);
        QCOMPARE(history.index(0).data(PrintHistoryModel::DeskRole).toString(), QStringLiteral("Desk A"));
        QCOMPARE(history.index(0).data(PrintHistoryModel::NameRole).toString(), historyOf(*m_a).first().name);

        // B's press asks first, naming the desk and the printer; A's own mark names no desk.
        m_b->screen->printRow(rowOf(*m_b, id));
        QVERIFY2(m_b->screen->reprintQuestion().contains(QStringLiteral("at Desk A on ") + kPrinter),
                 qPrintable(m_b->screen->reprintQuestion()));
        // A's summary of its own print leaves the desk blank; only prints by another desk carry a
        // name.
        QVERIFY(m_a->list()->printSummary().lastPrint(id)->lastDesk.isEmpty());

        // B prints it again: A sees B's as the last, and counts the badge once more.
        m_b->screen->confirmReprint();
        QTRY_COMPARE_WITH_TIMEOUT(m_a->list()->printSummary().lastPrint(id)->lastDesk, QStringLiteral("Desk B"),
                                  10000);
        // Two prints of one participant: the count for the participant goes to 2, while the number
        // of marked participants stays 1.
        QCOMPARE(m_a->list()->printSummary().lastPrint(id)->count, 2);
        QCOMPARE(m_a->screen->marks()->count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(history.rowCount(), 2, 10000);
        // Newest first: row 0 is now B's own print, which B's view shows without a desk name,
        // although the export below does name it.
        QCOMPARE(history.index(0).data(PrintHistoryModel::DeskRole).toString(), QString());
        // The shared table holds one row per print, two in all.
        QTRY_COMPARE_WITH_TIMEOUT(sharedRows(), 2, 10000);

        // B's export holds what its view lists, each row with its desk.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.csv"));
        historyView.exportTo(QUrl::fromLocalFile(path));
        // Waits for either outcome, so a failed export shows as its error message instead of as a
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!historyView.exportedPath().isEmpty() || !historyView.exportError().isEmpty(), 10000);
        QCOMPARE(historyView.exportError(), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Lines end in CRLF; a header plus one line per history entry gives 3.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // Newest first in the export too: B's reprint, then A's first print, each named by its
        // desk.
        QVERIFY2(lines.at(1).endsWith(QStringLiteral(",\"Desk B\"")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(2).endsWith(QStringLiteral(",\"Desk A\"")), qPrintable(lines.at(2)));
    }

    // Both desks watch scanned tickets; 16 unscanned tickets with distinct holders are marked
    // scanned on the platform, and every holder must get exactly one badge across the two desks.
    void scanToPrintOnBothDesksPrintsEachTicketOnce()
    {
        const QJsonValue event = m_platform->platform.smallEventId();
        m_a->station()->store()->setScanToPrint(true);
        m_b->station()->store()->setScanToPrint(true);
        // Both desks' scan watchers report a baseline before any ticket is marked scanned.
        QTRY_VERIFY_WITH_TIMEOUT(m_a->screen->scan()->baselineReady() && m_b->screen->scan()->baselineReady(), 10000);

        // The tickets whose holders are on the list: each must give one badge.
        QList<Participant> participants = m_a->list()->participants();
        QSet<QString> holders;
        int scanned = 0;
        for (const QJsonValue& value : m_platform->platform.tickets(event)) {
            const QJsonObject ticket = value.toObject();
            // Tickets already scanned on the platform are skipped.
            if (!ticket.value(QLatin1String("scannedAt")).toString().isEmpty())
                continue;
            const auto holder = ticketHolder(participants, ticket);
            // Tickets whose holder is not on the list, or whose holder is already picked, are
            // skipped, so 16 tickets mean 16 different people.
            if (!holder || holders.contains(platformIdKey(holder->value(QLatin1String("id")))))
                continue;
            holders.insert(platformIdKey(holder->value(QLatin1String("id"))));
            QVERIFY(m_platform->platform.markTicketScanned(event, ticket.value(QLatin1String("id"))));
            if (++scanned % 4 == 0)
                QTest::qWait(150); // scans come in while the desks poll
            if (scanned == 16)
                break;
        }
        // The fixture must have at least 16 tickets that qualify, or the loop ends short and this
        // fails.
        QCOMPARE(scanned, 16);

        QTRY_COMPARE_WITH_TIMEOUT(m_platform->printService->jobs().size(), scanned, 20000);
        // After the 16 jobs, a further second of polling must add none.
        QTest::qWait(1000); // several more polls of both desks: nothing more prints
        QCOMPARE(m_platform->printService->jobs().size(), scanned);
        QSet<QString> printed;
        int atA = 0;
        for (const Desk* desk : {m_a.get(), m_b.get()}) {
            for (const PrintHistoryEntry& entry : historyOf(*desk)) {
                QCOMPARE(entry.startedBy, QStringLiteral("scan"));
                // One set across both desks' histories: a participant seen twice means both desks
                // printed the badge.
                QVERIFY2(!printed.contains(platformIdKey(entry.participantId)), "a badge printed twice");
                printed.insert(platformIdKey(entry.participantId));
                // Only counted for the log line; how the work splits between the desks is not
                // asserted.
                atA += desk == m_a.get() ? 1 : 0;
            }
        }
        QCOMPARE(printed, holders);
        qInfo("Desk A printed %d of %d scanned tickets", atA, scanned);
    }

    // A claims a ticket through the record and is destroyed before printing. B must lose the claim
    // while it is held and print the badge only after the claim lapses.
    void aTicketClaimedByADeskThatDiesPrintsAtTheOther()
    {
        const QJsonValue event = m_platform->platform.smallEventId();
        QJsonObject ticket;
        std::optional<Participant> holder;
        // Picks the first ticket whose holder is on B's list and that is not yet scanned.
        for (const QJsonValue& value : m_platform->platform.tickets(event)) {
            holder = ticketHolder(m_b->list()->participants(), value.toObject());
            if (holder && value.toObject().value(QLatin1String("scannedAt")).toString().isEmpty()) {
                ticket = value.toObject();
                break;
            }
        }
        QVERIFY(holder);
        m_b->station()->store()->setScanToPrint(true);
        QTRY_VERIFY_WITH_TIMEOUT(m_b->screen->scan()->baselineReady(), 10000);

        // A claims the ticket as its scan-to-print does, then dies before printing it.
        QCOMPARE(await(m_a->record()->claim(event, {ticket})), QList<SharedRecord::ClaimAnswer>{
                                                                   SharedRecord::ClaimAnswer::Won});
        // A is gone with its claim in the record and no badge printed.
        m_a.reset();
        QVERIFY(m_platform->platform.markTicketScanned(event, ticket.value(QLatin1String("id"))));

        // B lost the claim at its next poll, and prints the badge once the claim lapses.
        QTest::qWait(500);
        QVERIFY(historyOf(*m_b).isEmpty());
        // Up to ten take-over periods for the claim to lapse and B to print.
        QTRY_COMPARE_WITH_TIMEOUT(historyOf(*m_b).size(), 1, kTakeOverMs * 10);
        const PrintHistoryEntry printed = historyOf(*m_b).first();
        QCOMPARE(printed.startedBy, QStringLiteral("scan"));
        QVERIFY(samePlatformId(printed.participantId, holder->value(QLatin1String("id"))));
        // Exactly one job, B's, because A never printed.
        QCOMPARE(m_platform->printService->jobs().size(), 1);
    }

    // With the server stopped, both desks report the record unreachable, say so in the header and
    // still print; after a restart their prints reach the record, each once.
    void bothDesksGoOnWhileTheRecordIsAway()
    {
        const QJsonValue first = people().at(1).toObject().value(QLatin1String("id"));
        const QJsonValue second = people().at(2).toObject().value(QLatin1String("id"));
        // No notice while the record is connected.
        QCOMPARE(m_b->screen->sharedDeskNotice(), QString());

        m_server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_a->record()->unreachable() && m_b->record()->unreachable(), 15000);
        // The header says so, in the screen's language; scanning adds that badges may print twice.
        QCOMPARE(m_b->screen->sharedDeskNotice(),
                 Localisation::translate(QStringLiteral("sharedDesk.unreachableHeader"), QStringLiteral("en")));
        // Scan-to-print is turned on only to check the added line, then off again before the
        // manual prints.
        m_b->station()->store()->setScanToPrint(true);
        QVERIFY(m_b->screen->sharedDeskNotice().contains(
            Localisation::translate(QStringLiteral("sharedDesk.scanSingleDesk"), QStringLiteral("en"))));
        m_b->station()->store()->setScanToPrint(false);

        m_a->screen->printRow(rowOf(*m_a, first));
        m_b->screen->printRow(rowOf(*m_b, second));
        QTRY_COMPARE_WITH_TIMEOUT(m_platform->printService->jobs().size(), 2, 10000);
        // B cannot see A's offline print yet.
        QVERIFY(!m_b->list()->printSummary().lastPrint(first));

        // Same server and data directory, so the test's database and role are there again.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_a->record()->unreachable() && !m_b->record()->unreachable(), 20000);
        QTRY_COMPARE(m_b->screen->sharedDeskNotice(), QString());
        // The marks catch up, and the record holds each desk's row once.
        QTRY_COMPARE_WITH_TIMEOUT(m_b->list()->printSummary().lastPrint(first)->lastDesk, QStringLiteral("Desk A"),
                                  15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_a->list()->printSummary().lastPrint(second)->lastDesk, QStringLiteral("Desk B"),
                                  15000);
        // Each desk's offline print reaches the record once: two rows, one of them A's.
        QTRY_COMPARE_WITH_TIMEOUT(sharedRows(), 2, 15000);
        QCOMPARE(sharedRows(QStringLiteral("desk = 'Desk A'")), 1);
    }
};

QTEST_MAIN(TestSharedDesks)
#include "tst_shared_desks.moc"
