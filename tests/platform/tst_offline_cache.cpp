/*
 * Exercises OfflineCache against a real SQLite file kept in a temporary directory, checking table
 * creation, writes and reads of events, participants and themes, id binding, paging, ordering,
 * damaged data and failure handling. Each test builds a Fixture holding the directory, the
 * HostServices whose database the cache uses, and the cache itself. test::await drives each
 * asynchronous call to completion and rethrows its Error, so failures surface as C++ exceptions.
 * The fixture's rows helper queries the cache's own connection directly, which lets tests inspect
 * stored text and SQL types and tamper with the schema (drop tables, add triggers, insert raw
 * rows) to reach error paths.
 */
#include "CoroTest.h"
#include "Database.h"
#include "Error.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "OfflineCache.h"
#include "SecretStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <algorithm>
#include <memory>

using namespace lanyardo;

namespace {

// Instance id used by most tests; the other ids ("app-2", "other", "none") check which lookups
// keep instances apart.
const QString kAppId = QStringLiteral("app-1");
// Connection name the cache uses, so direct SQL in the tests reaches the same database as the
// cache.
const QString kConnection = QString::fromLatin1(OfflineCache::kConnection);

// An invalid literal yields an empty object rather than an error, since a null QJsonDocument gives
// an empty object().
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Smallest record the cache will store; the id may be a number or a string.
QJsonObject record(const QJsonValue& id, const QString& name)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

// Ids are turned into text through platformIdText so numeric and string ids compare alike, e.g.
// record(1, ...) gives "1".
QStringList ids(const QList<QJsonObject>& records)
{
    QStringList list;
    for (const QJsonObject& r : records)
        list.append(platformIdText(r.value(QLatin1String("id"))));
    return list;
}

// Members are built in declaration order: dir must exist before makeServices reads its paths, and
// services before the cache takes its database.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<HostServices> services = makeServices();
    OfflineCache* cache = new OfflineCache(services->database(), services.get());

    // The database file ends up at config/lanyardo.db under the temporary directory; calling this
    // again on the same directory stands for a restart on the same file.
    std::unique_ptr<HostServices> makeServices()
    {
        return std::make_unique<HostServices>(
            HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
            new MemorySecretStore, new HostCommands);
    }
    // Values bind to the positional placeholders in sql.
    QList<SqlRow> rows(const QString& sql, QVariantList values = {})
    {
        return test::await(services->database()->select(kConnection, sql, values));
    }
};

} // namespace

class TestOfflineCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // openCache may be called repeatedly; the checks below show that only the first call creates
    // the three tables, in this order.
    void openOnceAndKeepRows()
    {
        Fixture f;
        test::await(f.cache->openCache());
        test::await(f.cache->openCache());
        QVERIFY(f.cache->isOpen());
        const auto tables =
            f.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"));
        QCOMPARE(tables.size(), 3);
        QCOMPARE(tables.at(0).value(QStringLiteral("name")).toString(), QStringLiteral("events"));
        QCOMPARE(tables.at(1).value(QStringLiteral("name")).toString(), QStringLiteral("participants"));
        QCOMPARE(tables.at(2).value(QStringLiteral("name")).toString(), QStringLiteral("platform_theme"));
        QVERIFY(QFile::exists(f.dir.filePath(QStringLiteral("config/lanyardo.db"))));
        // The tables are created by the first open only: a table dropped since
        // then is not made again by later calls.
        test::await(f.services->database()->execute(kConnection, QStringLiteral("DROP TABLE platform_theme")));
        test::await(f.cache->openCache());
        QCOMPARE(f.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'platform_theme'")).size(), 0);
        // Writing still works after the theme table was dropped, since events have their own
        // table.
        test::await(f.cache->cacheEvents(kAppId, {record(1, QStringLiteral("A"))}));

        // A second start on the same file keeps what was cached.
        f.services = f.makeServices();
        // Reassigning services replaced the HostServices; this new cache reads the earlier row
        // without openCache being called first.
        OfflineCache again(f.services->database());
        QCOMPARE(ids(test::await(again.getCachedEvents(kAppId))), QStringList{QStringLiteral("1")});
    }

    // Writing the same list twice keeps one row per id and refreshes updatedAt: 08:15:30.123 plus
    // 60 s gives "2025-03-01T08:16:30.123Z" on all three rows.
    void sameListTwice()
    {
        Fixture f;
        QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30, 123), QTimeZone::utc());
        // The lambda captures now by reference, so moving now forward changes the timestamp of
        // later writes.
        f.cache->setClock([&now] { return now; });
        const QList<PlatformEvent> events{record(1, QStringLiteral("A")), record(2, QStringLiteral("B")),
                                          record(QStringLiteral("x-3"), QStringLiteral("C"))};
        test::await(f.cache->cacheEvents(kAppId, events));
        now = now.addSecs(60);
        test::await(f.cache->cacheEvents(kAppId, events));
        const auto rows = f.rows(QStringLiteral("SELECT id, updatedAt FROM events ORDER BY id"));
        QCOMPARE(rows.size(), 3);
        for (const SqlRow& row : rows)
            QCOMPARE(row.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2025-03-01T08:16:30.123Z"));
    }

    void participantMovesBetweenEvents()
    {
        Fixture f;
        // Participant 3 is cached under event 10 first and under event 20 next; the results show
        // one row per participant id, owned by the last event written.
        test::await(f.cache->cacheParticipants(kAppId, 10, {record(1, "a"), record(2, "b"), record(3, "c")}));
        test::await(f.cache->cacheParticipants(kAppId, 20, {record(3, "c"), record(4, "d")}));
        QStringList a = ids(test::await(f.cache->getCachedParticipants(10)));
        QStringList b = ids(test::await(f.cache->getCachedParticipants(20)));
        // Sorting because only membership is checked here, not order.
        a.sort();
        b.sort();
        QCOMPARE(a, (QStringList{"1", "2"}));
        QCOMPARE(b, (QStringList{"3", "4"}));
        // The lookup is by event only: a list cached for another instance is found as well.
        test::await(f.cache->cacheParticipants(QStringLiteral("app-2"), 30, {record(5, "e")}));
        QCOMPARE(ids(test::await(f.cache->getCachedParticipants(30))), QStringList{"5"});
    }

    // A long list is shown by its start while the rest is read: the parts
    // put together are the list as cached, nothing twice and nothing left out.
    void participantsReadInParts_data()
    {
        // An entry of -1 as limit reads to the end of the list.
        QTest::addColumn<QList<qsizetype>>("parts"); // offset, limit, offset, limit...
        QTest::addColumn<QStringList>("expected");
        // Order as cached, not sorted, which proves reads keep insertion order.
        const QStringList all{"7", "3", "x-1", "9", "1", "5", "2"};
        QTest::newRow("all at once") << QList<qsizetype>{0, -1} << all;
        QTest::newRow("the start, then the rest") << QList<qsizetype>{0, 3, 3, -1} << all;
        // An offset of 50 past seven records returns nothing, so the parts still add up to the
        // whole list.
        QTest::newRow("a start longer than the list") << QList<qsizetype>{0, 50, 50, -1} << all;
        QTest::newRow("three parts") << QList<qsizetype>{0, 2, 2, 2, 4, -1} << all;
        // Offset 5 with limit 10 leaves only indexes 5 and 6, i.e. "5" and "2".
        QTest::newRow("from the middle") << QList<qsizetype>{5, 10} << QStringList{"5", "2"};
        QTest::newRow("past the end") << QList<qsizetype>{7, -1} << QStringList{};
    }

    void participantsReadInParts()
    {
        QFETCH(QList<qsizetype>, parts);
        QFETCH(QStringList, expected);
        Fixture f;
        QList<QJsonObject> list;
        for (const QJsonValue& id : {QJsonValue(7), QJsonValue(3), QJsonValue("x-1"), QJsonValue(9), QJsonValue(1),
                                     QJsonValue(5), QJsonValue(2)})
            list.append(record(id, QStringLiteral("Zoë %1").arg(platformIdText(id))));
        test::await(f.cache->cacheParticipants(kAppId, 10, list));
        // A record under another event must not appear in event 10's pages.
        test::await(f.cache->cacheParticipants(kAppId, 11, {record(4, "other event")}));
        QList<QJsonObject> read;
        // Entries are consumed in pairs; a trailing unpaired entry would be ignored.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
            read.append(test::await(f.cache->getCachedParticipants(10, parts.at(i), parts.at(i + 1))));
        QCOMPARE(ids(read), expected);
        // Each read record must equal the written one with the same id, not just share the id.
        for (const QJsonObject& participant : std::as_const(read))
            QCOMPARE(participant, list.at(ids(list).indexOf(platformIdText(participant.value("id")))));
    }

    // Events come back newest startDate first, with events lacking startDate last; id 2's later
    // startTime is not used for ordering.
    void eventsOrderedByStartDate()
    {
        Fixture f;
        const QList<PlatformEvent> events{
            object("{\"id\":1,\"startDate\":\"2025-01-10\"}"),
            object("{\"id\":2,\"startTime\":\"2030-01-01T10:00:00Z\"}"), // no startDate: last
            object("{\"id\":3,\"startDate\":\"2026-05-01T09:00:00.000Z\"}"),
            object("{\"id\":4,\"startDate\":\"2025-06-01\"}"),
        };
        test::await(f.cache->cacheEvents(kAppId, events));
        // A second app's event checks that event lists are kept per app id.
        test::await(f.cache->cacheEvents(QStringLiteral("other"), {object("{\"id\":5,\"startDate\":\"2027-01-01\"}")}));
        QCOMPARE(ids(test::await(f.cache->getCachedEvents(kAppId))), (QStringList{"3", "4", "1", "2"}));
        QCOMPARE(ids(test::await(f.cache->getCachedEvents(QStringLiteral("other")))), QStringList{"5"});
        // An app with nothing cached gives an empty list, not an error.
        QVERIFY(test::await(f.cache->getCachedEvents(QStringLiteral("none"))).isEmpty());
    }

    // Ids are stored as text whatever JSON type they arrive in: 42.0 becomes "42" and the integer
    // just above 2^53 keeps every digit.
    void idsBoundAsGiven_data()
    {
        QTest::addColumn<QJsonValue>("written");
        QTest::addColumn<QJsonValue>("lookup");
        QTest::addColumn<QString>("stored");
        QTest::newRow("number") << QJsonValue(42) << QJsonValue(42) << "42";
        QTest::newRow("number, looked up as text") << QJsonValue(42) << QJsonValue(QStringLiteral("42")) << "42";
        QTest::newRow("whole double") << QJsonValue(42.0) << QJsonValue(42) << "42";
        QTest::newRow("text") << QJsonValue(QStringLiteral("evt-7f3a")) << QJsonValue(QStringLiteral("evt-7f3a"))
                              << "evt-7f3a";
        QTest::newRow("beyond 2^53") << QJsonValue(qint64(9007199254740993)) << QJsonValue(qint64(9007199254740993))
                                     << "9007199254740993";
    }
    void idsBoundAsGiven()
    {
        QFETCH(QJsonValue, written);
        QFETCH(QJsonValue, lookup);
        QFETCH(QString, stored);
        Fixture f;
        // The same value is also the event id, so both the id and eventId columns are checked.
        test::await(f.cache->cacheParticipants(kAppId, written, {record(written, QStringLiteral("p"))}));
        const auto rows = f.rows(QStringLiteral("SELECT id, eventId, typeof(id) AS kind FROM participants"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("id")).toString(), stored);
        QCOMPARE(rows.first().value(QStringLiteral("eventId")).toString(), stored);
        // Text storage is what lets the number 42 and the string "42" find the same row.
        QCOMPARE(rows.first().value(QStringLiteral("kind")).toString(), QStringLiteral("text"));
        QCOMPARE(test::await(f.cache->getCachedParticipants(lookup)).size(), 1);
    }

    // A participant with nested objects, null, an empty string, non-ASCII text, extreme doubles
    // and a large integer id must read back equal to what was written; a theme is checked the same
    // way.
    void recordsReadBackUnchanged()
    {
        Fixture f;
        const QJsonObject participant =
            object("{ \"id\": 9007199254740993, \"firstName\": \"Zoë\", \"lastName\": \"山田\", \"title\": "
                   "\"\", \"position\": null, \"email\": \"z@example.org\", \"company\": {\"id\": 7, "
                   "\"name\": \"Müller & Söhne\", \"logo\": \"https://x/l.png\", \"type\": {\"id\": 2, "
                   "\"name\": \"Corporate\"}}, \"registrationDate\": \"2025-02-01T10:00:00.000Z\", "
                   "\"isOrganizer\": false, \"tickets\": [{\"id\": 1, \"extra\": [1.5, -0.25, 1e300, "
                   "\"✓\"]}], \"custom\": {\"nested\": {\"deep\": true}}}");
        // Guards against a malformed literal parsing to an empty object, which would make the
        // comparison pass trivially.
        QVERIFY(!participant.isEmpty());
        test::await(f.cache->cacheParticipants(kAppId, 1, {participant}));
        const auto read = test::await(f.cache->getCachedParticipants(1));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first(), participant);

        const QJsonObject theme =
            object("{\"general\":{\"mainColor\":\"#4f46e5\"},\"logos\":{\"logo\":\"https://x/logo.png\"},\"n\":1}");
        // Before any theme is written the lookup gives no value rather than an empty object.
        QVERIFY(!test::await(f.cache->getCachedTheme(kAppId)).has_value());
        test::await(f.cache->cacheTheme(kAppId, theme));
        // Another app's theme must not overwrite kAppId's.
        test::await(f.cache->cacheTheme(QStringLiteral("other"), object("{\"general\":{}}")));
        QCOMPARE(test::await(f.cache->getCachedTheme(kAppId)), std::optional<PlatformTheme>(theme));
    }

    // Reading refuses records nested too deeply: 63 array levels inside the record are accepted,
    // 64 are reported as damaged, and brackets inside a string do not count.
    void recordsNestedTooDeeplyAreDamaged_data()
    {
        QTest::addColumn<QByteArray>("data"); // the stored `data` column
        QTest::addColumn<bool>("damaged");
        auto nested = [](int depth) {
            // For example nested(2) gives {"id":1,"custom":[[]]}.
            return "{\"id\":1,\"custom\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
        };
        QTest::newRow("63 levels inside the record") << nested(63) << false;
        QTest::newRow("64 levels inside the record") << nested(64) << true;
        QTest::newRow("100,000 levels inside the record") << nested(100000) << true;
        QTest::newRow("brackets inside text") << "{\"id\":1,\"note\":\"" + QByteArray(65, '[') + "\"}" << false;
    }

    // The row is inserted by raw SQL so the read path is tested on stored data that the cache's
    // own writer was not asked to produce.
    void recordsNestedTooDeeplyAreDamaged()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, damaged);
        Fixture f;
        test::await(f.cache->openCache());
        test::await(f.services->database()->execute(
            kConnection,
            QStringLiteral("INSERT INTO participants (id, eventId, appId, data, updatedAt) VALUES (1, 7, ?, ?, ?)"),
            {kAppId, QString::fromUtf8(data), QStringLiteral("2025-03-01T08:15:30.123Z")}));
        if (damaged) {
            try {
                test::await(f.cache->getCachedParticipants(7));
                QFAIL("a record nested too deeply was read");
            } catch (const Error& error) {
                // The damage is reported with this exact message rather than an empty result.
                QCOMPARE(error.message(), QStringLiteral("Damaged record in the offline cache"));
            }
        } else {
            const auto read = test::await(f.cache->getCachedParticipants(7));
            QCOMPARE(read.size(), 1);
            // An accepted record must match what Qt's own parser makes of the same bytes.
            QCOMPARE(read.first(), QJsonDocument::fromJson(data).object());
        }
    }

    // Empty lists, and lists made only of records without a usable id (missing, or an object),
    // complete without executing any statement.
    void emptyOrKeylessListsWriteNothing()
    {
        Fixture f;
        test::await(f.cache->openCache());
        // With the table gone, any statement would fail: none is executed.
        test::await(f.services->database()->execute(kConnection, QStringLiteral("DROP TABLE events")));
        test::await(f.cache->cacheEvents(kAppId, {}));
        test::await(f.cache->cacheEvents(kAppId, {object("{\"name\":\"no id\"}"), object("{\"id\":{\"x\":1}}")}));
        // A real record does throw here, proving the table is truly missing and the quiet calls
        // above never touched it.
        QVERIFY_THROWS_EXCEPTION(Error, test::await(f.cache->cacheEvents(kAppId, {record(1, QStringLiteral("A"))})));

        test::await(f.services->database()->execute(kConnection, QStringLiteral("DROP TABLE participants")));
        test::await(f.cache->cacheParticipants(kAppId, 1, {}));
        test::await(f.cache->cacheParticipants(kAppId, 1, {object("{\"firstName\":\"no id\"}")}));
        QVERIFY_THROWS_EXCEPTION(Error,
                                 test::await(f.cache->cacheParticipants(kAppId, 1, {record(1, QStringLiteral("a"))})));
    }

    // A batch is all or nothing: the trigger aborts on id 'bad', and neither the update of record
    // 1 before it nor record 3 after it is kept.
    void failedBatchWritesNothing()
    {
        Fixture f;
        test::await(f.cache->openCache());
        test::await(f.cache->cacheParticipants(kAppId, 1, {record(1, QStringLiteral("old"))}));
        test::await(f.services->database()->execute(
            kConnection, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON participants WHEN NEW.id = 'bad' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QList<Participant> list{record(1, QStringLiteral("new")), record(QStringLiteral("bad"), QStringLiteral("x")),
                                record(3, QStringLiteral("c"))};
        try {
            test::await(f.cache->cacheParticipants(kAppId, 1, list));
            QFAIL("the batch should fail");
        } catch (const Error& error) {
            // The error message carries the text raised by the trigger.
            QVERIFY2(error.message().contains(QStringLiteral("refused")), qPrintable(error.message()));
        }
        const auto read = test::await(f.cache->getCachedParticipants(1));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().value(QLatin1String("name")).toString(), QStringLiteral("old"));
        // No transaction is left open behind the failure.
        list.removeAt(1);
        test::await(f.cache->cacheParticipants(kAppId, 1, list));
        // Records 1 and 3 are both stored once the refused record is removed.
        QCOMPARE(test::await(f.cache->getCachedParticipants(1)).size(), 2);
    }

    // Deleting the cache while a long write is still in progress makes that write fail with
    // "database service unavailable" and leaves nothing stored.
    void cacheGoneDuringWrite()
    {
        Fixture f;
        test::await(f.cache->openCache());
        QList<Participant> list;
        // 5000 records so the write is still pending when control returns here.
        for (int i = 0; i < 5000; ++i)
            list.append(record(i, QStringLiteral("Participant %1").arg(i)));
        auto write = f.cache->cacheParticipants(kAppId, 1, list);
        QVERIFY(!write.isReady()); // the records are still being written out
        // std::exchange nulls the fixture's pointer so nothing later uses the deleted cache.
        delete std::exchange(f.cache, nullptr);
        try {
            test::await(std::move(write));
            QFAIL("a write whose cache went away should fail");
        } catch (const Error& error) {
            QCOMPARE(error.message(), QStringLiteral("database service unavailable"));
        }
        OfflineCache again(f.services->database());
        // A fresh cache on the same database finds no participants for event 1.
        QVERIFY(test::await(again.getCachedParticipants(1)).isEmpty());
    }

    // A file that is not a database makes openCache throw and leaves the cache closed; a later
    // call on the same cache instance retries and succeeds.
    void damagedFileReportsError()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("config")));
        QFile file(dir.filePath(QStringLiteral("config/lanyardo.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' cannot be read as an SQLite file.
        file.write(QByteArray(4096, 'x'));
        file.close();
        HostServices services(HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
                              new MemorySecretStore, new HostCommands);
        OfflineCache cache(services.database());
        QVERIFY_THROWS_EXCEPTION(Error, test::await(cache.openCache()));
        QVERIFY(!cache.isOpen());

        // A failed table creation is tried again by the next call: once the
        // file is usable, the cache opens on the same database handle.
        QVERIFY(file.resize(0));
        test::await(cache.openCache());
        QVERIFY(cache.isOpen());
        test::await(cache.cacheEvents(kAppId, {record(1, QStringLiteral("A"))}));
        QCOMPARE(ids(test::await(cache.getCachedEvents(kAppId))), QStringList{QStringLiteral("1")});
    }
};

// Generates a main that runs every private slot above as a test, without a GUI application.
QTEST_GUILESS_MAIN(TestOfflineCache)
#include "tst_offline_cache.moc"
