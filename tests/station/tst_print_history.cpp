/*
 * Tests PrintHistory, the record of print attempts kept in its own table beside the tables of
 * OfflineCache. Fixture builds HostServices in a temporary folder and a PrintHistory whose clock
 * reads the fixture's now. Tests queue entries with record, wait on flushed until they are
 * written, and call restart, which awaits the background tasks and builds both anew on the same
 * files, as a new start of the program would. Entries read back newest first by recording order,
 * ids match by value and JSON kind, and summaries per event and participant must agree with fresh
 * queries. CSV bytes must quote every field so no cell reads as a formula. Old rows are removed at
 * start, and write failures and deletion while opening or writing must end cleanly.
 */
#include "BackgroundTasks.h"
#include "BoundedInput.h"
#include "CoroTest.h"
#include "Database.h"
#include "Error.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "OfflineCache.h"
#include "PrintHistory.h"
#include "SecretStore.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <memory>

using namespace lanyardo;
using Kind = PrintOutcome::Kind;

// Lets QTest take an optional outcome kind as a data column.
Q_DECLARE_METATYPE(std::optional<PrintOutcome::Kind>)

namespace {

// The connection name OfflineCache uses; the history's table lives on the same connection, and the
// raw queries below go through it.
const QString kConnection = QString::fromLatin1(OfflineCache::kConnection);
// The fixture's clock; its 250 ms show whether millisecond parts survive a write and a read.
const QDateTime kNow(QDate(2025, 3, 1), QTime(8, 0, 0, 250), QTimeZone::utc());
// The event most entries belong to; entries of event 8 or of the text "7" must not be found under
// it.
const QJsonValue kEvent(7);

// Defaults: the fixed time, started by "card", event 7; the template is always "classic" unless a
// test changes it.
PrintHistoryEntry entry(const QJsonValue& participant, const QString& name, PrintOutcome outcome,
                        const QDateTime& at = kNow, const QString& startedBy = QStringLiteral("card"),
                        const QJsonValue& event = kEvent)
{
    PrintHistoryEntry e;
    e.eventId = event;
    e.participantId = participant;
    e.name = name;
    e.templateId = QStringLiteral("classic");
    e.startedBy = startedBy;
    e.printedAt = at;
    e.outcome = std::move(outcome);
    return e;
}

QStringList names(const QList<PrintHistoryEntry>& entries)
{
    QStringList list;
    for (const auto& e : entries)
        list.append(e.name);
    return list;
}

QJsonObject participant(const QJsonValue& id)
{
    // A participant as printedAmong takes it, holding only the id.
    return QJsonObject{{QStringLiteral("id"), id}};
}

// The cells of a CSV text as a spreadsheet reads it when it splits on
// `separator`: a quote opens or closes a quoted stretch (two in one are a
// quote), and only separators and line ends outside quotes end a cell.
QList<QStringList> spreadsheetCells(const QString& text, QChar separator)
{
    // Starts with one empty row, which the first cells fill.
    QList<QStringList> rows{QStringList()};
    QString cell;
    bool quoted = false;
    // Inside quotes a doubled quote adds one quote; any other quote toggles quoting. A separator
    // or a CRLF outside quotes ends the cell, and a CRLF also starts a row. A bare LF stays in its
    // cell. Example with ',': a,"b,c" followed by CRLF gives one row ["a", "b,c"].
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            if (quoted && i + 1 < text.size() && text.at(i + 1) == u'"') {
                cell += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && c == separator) {
            rows.last().append(std::exchange(cell, {}));
        } else if (!quoted && c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            rows.last().append(std::exchange(cell, {}));
            rows.append(QStringList());
            ++i;
        } else {
            cell += c;
        }
    }
    // The last cell counts when it has text or its row already has cells, so a text ending in CRLF
    // leaves an empty final row, dropped next.
    if (!cell.isEmpty() || !rows.last().isEmpty())
        rows.last().append(cell);
    if (rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

struct Fixture {
    // Declared first: members are built in order, and makeServices needs dir.
    QTemporaryDir dir;
    // Read by the history's clock at each use, so a test can move time before a restart.
    QDateTime now = kNow;
    std::unique_ptr<HostServices> services = makeServices();
    PrintHistory* history = makeHistory();

    std::unique_ptr<HostServices> makeServices()
    {
        return std::make_unique<HostServices>(
            HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
            new MemorySecretStore, new HostCommands);
    }
    PrintHistory* makeHistory()
    {
        // The clock captures this, so the fixture must outlive the history; the history is built
        // with services as its last argument, and restart replaces both.
        auto* made = new PrintHistory(services->database(), services->tasks(), services.get());
        made->setClock([this] { return now; });
        return made;
    }
    // A new start of the program on the same database file.
    void restart()
    {
        // Waits for pending background writes before the old services go, so nothing is left on
        // its way.
        test::await(services->tasks()->idle());
        services = makeServices();
        history = makeHistory();
    }
    QList<SqlRow> rows(const QString& sql, QVariantList values = {})
    {
        return test::await(services->database()->select(kConnection, sql, values));
    }
    void recordAll(const QList<PrintHistoryEntry>& entries)
    {
        for (const auto& e : entries)
            history->record(e);
        // Returns only after every queued entry has been written.
        test::await(history->flushed());
    }
};

} // namespace

class TestPrintHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aTableOfItsOwnBesideTheCache()
    {
        Fixture f;
        OfflineCache cache(f.services->database());
        test::await(cache.openCache());
        const QString cacheSchema =
            QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE tbl_name IN ('events', 'participants', "
                           "'platform_theme') ORDER BY name");
        const auto before = f.rows(cacheSchema);
        // Two callers at once: one opening, the other waits for it.
        auto first = f.history->open();
        auto second = f.history->open();
        test::await(std::move(first));
        test::await(std::move(second));
        QVERIFY(f.history->isOpen());
        // Opening the history leaves the cache's tables and indexes as they were.
        QCOMPARE(f.rows(cacheSchema), before);
        const auto own = f.rows(QStringLiteral(
            "SELECT type, name FROM sqlite_master WHERE tbl_name = 'print_history' ORDER BY type DESC, name"));
        QStringList objects;
        for (const auto& row : own)
            objects.append(row.value(QStringLiteral("type")).toString() + u' ' +
                           row.value(QStringLiteral("name")).toString());
        // The history's table with three indexes, on outcome, participant and time.
        QCOMPARE(objects, (QStringList{"table print_history", "index print_history_outcome",
                                       "index print_history_participant", "index print_history_time"}));

        f.recordAll({entry(1, QStringLiteral("Ada"), PrintOutcome::printed({"A"}))});
        test::await(cache.cacheEvents(QStringLiteral("app"), {QJsonObject{{QStringLiteral("id"), 7}}}));

        // The next start finds both.
        f.restart();
        OfflineCache again(f.services->database());
        // After the restart the cached event and the history entry both read back from the same
        // files.
        QCOMPARE(test::await(again.getCachedEvents(QStringLiteral("app"))).size(), 1);
        QCOMPARE(names(test::await(f.history->entriesForEvent(kEvent))), QStringList{"Ada"});
    }

    void everyStartAndOutcomeReadsBack()
    {
        Fixture f;
        const QList<PrintOutcome> outcomes{
            PrintOutcome::printed({"Zebra ZD421"}),
            PrintOutcome::printed({"A", "C"}, {"B"}), // duplicate, one printer silent
            PrintOutcome::viewer(),
            PrintOutcome::timedOut({"A", "B"}),
            PrintOutcome::failed(QStringLiteral("Base64 decode failed: bad input")),
        };
        // Six ways a print starts, each with all five outcomes: 30 entries.
        const QStringList starts{"card", "panel", "walk-in", "scan", "batch", "scanner"};
        QList<PrintHistoryEntry> recorded;
        for (const QString& start : starts) {
            for (const PrintOutcome& outcome : outcomes) {
                const int n = int(recorded.size());
                // Odd n gets a number id and even n a text id such as "p-0", so both kinds
                // round-trip; times 1001 ms apart make seconds and milliseconds differ.
                PrintHistoryEntry e = entry(n % 2 ? QJsonValue(n) : QJsonValue(QStringLiteral("p-%1").arg(n)),
                                            QStringLiteral("Badge %1").arg(n), outcome, kNow.addMSecs(n * 1001), start);
                if (start == u"walk-in")
                    e.participantId = QStringLiteral("manual-17000000000%1").arg(n);
                e.personalized = start == u"scan";
                e.templateId = n % 3 ? QStringLiteral("modern") : QStringLiteral("classic");
                recorded.append(e);
            }
        }
        // Without a time, an entry takes the clock's.
        PrintHistoryEntry untimed = entry(99, QStringLiteral("Untimed"), PrintOutcome::viewer(), QDateTime());
        recorded.append(untimed);
        // Another event, and the same id as text: not this event's entries.
        f.history->record(entry(1, QStringLiteral("Other event"), PrintOutcome::viewer(), kNow, "card", 8));
        f.history->record(entry(1, QStringLiteral("Event as text"), PrintOutcome::viewer(), kNow, "card", "7"));
        f.recordAll(recorded);

        QList<PrintHistoryEntry> expected = recorded;
        for (qsizetype i = 0; i < expected.size(); ++i)
            expected[i].id = i + 3;
        // The untimed entry reads back with the clock's time, which is kNow.
        expected.last().printedAt = kNow;
        // Read newest first, that is last recorded first.
        std::reverse(expected.begin(), expected.end());
        const QList<PrintHistoryEntry> read = test::await(f.history->entriesForEvent(kEvent));
        QCOMPARE(read.size(), expected.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            QVERIFY2(read.at(i) == expected.at(i), qPrintable(read.at(i).name));
    }

    void idsMatchInValueAndKind_data()
    {
        QTest::addColumn<QJsonValue>("recorded");
        QTest::addColumn<QJsonValue>("lookup");
        QTest::addColumn<bool>("found");
        // Ids match only in the same JSON kind: a number never finds text with the same digits,
        // while 42.0 and 42 are one number.
        QTest::newRow("number") << QJsonValue(42) << QJsonValue(42) << true;
        QTest::newRow("number, looked up as text") << QJsonValue(42) << QJsonValue(QStringLiteral("42")) << false;
        QTest::newRow("text, looked up as number") << QJsonValue(QStringLiteral("42")) << QJsonValue(42) << false;
        QTest::newRow("text") << QJsonValue(QStringLiteral("42")) << QJsonValue(QStringLiteral("42")) << true;
        QTest::newRow("whole double is the number") << QJsonValue(42.0) << QJsonValue(42) << true;
        // 2^53 + 1 has no exact double, so it and its neighbour below would be equal as doubles;
        // the lookup must keep them apart.
        QTest::newRow("beyond 2^53") << QJsonValue(qint64(9007199254740993)) << QJsonValue(qint64(9007199254740993))
                                     << true;
        QTest::newRow("neighbour beyond 2^53")
            << QJsonValue(qint64(9007199254740993)) << QJsonValue(qint64(9007199254740992)) << false;
        QTest::newRow("walk-in") << QJsonValue(QStringLiteral("manual-1700000000000"))
                                 << QJsonValue(QStringLiteral("manual-1700000000000")) << true;
    }

    void idsMatchInValueAndKind()
    {
        QFETCH(QJsonValue, recorded);
        QFETCH(QJsonValue, lookup);
        QFETCH(bool, found);
        Fixture f;
        f.recordAll({entry(recorded, QStringLiteral("Ada"), PrintOutcome::printed({"A"}))});
        const auto last = test::await(f.history->lastPrint(kEvent, lookup));
        QCOMPARE(last.has_value(), found);
        const EventPrintSummary summary = test::await(f.history->summaryForEvent(kEvent));
        QCOMPARE(summary.lastPrint(lookup).has_value(), found);
        // printedAmong counts the listed participants that have a print: 1 when the id matches, 0
        // when not.
        QCOMPARE(summary.printedAmong({participant(lookup), participant(QStringLiteral("other"))}), found ? 1 : 0);
        if (found) {
            QCOMPARE(last->participantId, recorded);
            QCOMPARE(*summary.lastPrint(lookup), *last);
        }
        // The event's id is matched the same way.
        const QJsonValue eventAsText(QStringLiteral("7"));
        // The event id "7" as text does not find entries of event 7.
        QVERIFY(!test::await(f.history->lastPrint(eventAsText, recorded)).has_value());
    }

    void summaryCountsPrintedBadges()
    {
        Fixture f;
        const QDateTime t = kNow;
        // Eight entries, ids 1 to 8 in this order; the last belongs to event 8.
        f.recordAll({
            entry(1, QStringLiteral("Ada"), PrintOutcome::printed({"A"}), t),
            entry(2, QStringLiteral("Bo"), PrintOutcome::failed(QStringLiteral("jammed")), t.addSecs(1)),
            entry(1, QStringLiteral("Ada"), PrintOutcome::failed(QStringLiteral("jammed")), t.addSecs(2)),
            entry(1, QStringLiteral("Ada"), PrintOutcome::viewer(), t.addSecs(3)),
            entry(2, QStringLiteral("Bo"), PrintOutcome::timedOut({"B"}), t.addSecs(4)),
            entry(1, QStringLiteral("Ada"), PrintOutcome::timedOut({"A"}), t.addSecs(5)),
            entry(3, QStringLiteral("Cy"), PrintOutcome::printed({"A", "B"}, {"C"}), t.addSecs(6)),
            entry(3, QStringLiteral("Cy"), PrintOutcome::printed({"A"}), t.addSecs(7), "card", 8),
        });
        EventPrintSummary summary = test::await(f.history->summaryForEvent(kEvent));
        // Participants with a print: Ada and Cy; Bo has only failed and timed-out entries, and
        // entry 8 is in another event.
        QCOMPARE(summary.printedCount(), 2);
        // Ada's last badge went to the viewer; one was printed on paper.
        const ParticipantPrintSummary ada{1, 4, t.addSecs(3), {}, Kind::Viewer, 1, {}};
        // The 4 is the id of Ada's viewer entry, the fourth recorded; a viewer entry counts as her
        // last print, while failed and timed-out ones do not.
        QCOMPARE(summary.lastPrint(1), std::optional(ada));
        QCOMPARE(test::await(f.history->lastPrint(kEvent, 1)), std::optional(ada));
        QVERIFY(!summary.lastPrint(2)); // failed and timed out only
        QVERIFY(!test::await(f.history->lastPrint(kEvent, 2)));
        // Cy's last print is entry 7, the duplicate in event 7, not the later entry 8 in event 8;
        // only the printers that printed are listed.
        const ParticipantPrintSummary cy{3, 7, t.addSecs(6), {"A", "B"}, Kind::Printed, 1, {}};
        QCOMPARE(summary.lastPrint(3), std::optional(cy));
        // Of ids 1 to 4, only Ada and Cy have a print.
        QCOMPARE(summary.printedAmong({participant(1), participant(2), participant(3), participant(4)}), 2);

        // Kept current from the written entries, it says what a new query says.
        connect(f.history, &PrintHistory::entriesWritten, f.history,
                [&summary](const QList<PrintHistoryEntry>& written) {
                    for (const PrintHistoryEntry& e : written)
                        summary.add(e);
                });
        f.recordAll({
            entry(2, QStringLiteral("Bo"), PrintOutcome::printed({"B"}), t.addSecs(8)),
            entry(1, QStringLiteral("Ada"), PrintOutcome::printed({"C"}), t.addSecs(9)),
            entry(4, QStringLiteral("Di"), PrintOutcome::failed(QStringLiteral("x")), t.addSecs(10)),
        });
        const EventPrintSummary fresh = test::await(f.history->summaryForEvent(kEvent));
        // Bo's printed badge brings the count to 3; Di's failure adds nothing.
        QCOMPARE(summary.printedCount(), 3);
        for (const QJsonValue& id : {QJsonValue(1), QJsonValue(2), QJsonValue(3), QJsonValue(4)})
            QCOMPARE(summary.lastPrint(id), fresh.lastPrint(id));
        // Ada has now printed twice, on A and then on C.
        QCOMPARE(fresh.lastPrint(1)->count, 2);
        for (const QJsonValue& id : {QJsonValue(1), QJsonValue(2), QJsonValue(3), QJsonValue(4)})
            QCOMPARE(summary.latestAttempt(id), fresh.latestAttempt(id));
    }

    void entriesNewestFirstByOutcome_data()
    {
        QTest::addColumn<std::optional<Kind>>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << std::optional<Kind>() << QStringList{"e", "d", "c", "b", "a"};
        QTest::newRow("printed") << std::optional(Kind::Printed) << QStringList{"e", "a"};
        QTest::newRow("viewer") << std::optional(Kind::Viewer) << QStringList{"b"};
        QTest::newRow("timeout") << std::optional(Kind::TimedOut) << QStringList{"c"};
        QTest::newRow("failed") << std::optional(Kind::Failed) << QStringList{"d"};
    }

    void entriesNewestFirstByOutcome()
    {
        QFETCH(std::optional<Kind>, filter);
        QFETCH(QStringList, expected);
        Fixture f;
        // Written in the order recorded, whatever their times say.
        f.recordAll({
            entry(1, QStringLiteral("a"), PrintOutcome::printed({"A"}), kNow.addSecs(5)),
            entry(2, QStringLiteral("b"), PrintOutcome::viewer(), kNow.addSecs(4)),
            entry(3, QStringLiteral("c"), PrintOutcome::timedOut({"A"}), kNow.addSecs(3)),
            entry(4, QStringLiteral("d"), PrintOutcome::failed(QStringLiteral("no")), kNow.addSecs(2)),
            entry(5, QStringLiteral("e"), PrintOutcome::printed({"B"}), kNow.addSecs(1)),
        });
        // Newest first means last recorded first, so e leads though its time is the earliest; a
        // filter keeps that order.
        QCOMPARE(names(test::await(f.history->entriesForEvent(kEvent, filter))), expected);
        // Event 8 has none of these entries.
        QVERIFY(test::await(f.history->entriesForEvent(8, filter)).isEmpty());
    }

    void csvBytes()
    {
        auto at = [](int minute) { return QDateTime(QDate(2025, 3, 1), QTime(9, minute, 5), QTimeZone::utc()); };
        // A name with quotes, which the CSV must double.
        PrintHistoryEntry personalized = entry(QStringLiteral("p-1"), QStringLiteral("Jane \"JJ\" Doe"),
                                               PrintOutcome::printed({"Zebra ZD421"}), at(15), "scan");
        personalized.personalized = true;
        const QList<PrintHistoryEntry> entries{
            entry(42, QStringLiteral("Doe, Jane"), PrintOutcome::printed({"A", "C"}, {"B"}), at(14)),
            personalized,
            entry(43, QStringLiteral("Two\r\nLines"), PrintOutcome::viewer(), at(16), "panel"),
            entry(44, QStringLiteral("Line\nfeed"), PrintOutcome::timedOut({"Zebra, left"}), at(17)),
            entry(45, QStringLiteral("Zoë Ångström"), PrintOutcome::failed(QStringLiteral("said \"no\"")), at(18)),
            entry(46, QStringLiteral("山田 太郎"), PrintOutcome::printed({"A"}), at(19), "walk-in"),
            entry(47, QStringLiteral("Ελένη Παπαδοπούλου"), PrintOutcome::printed({"A"}), at(20), "batch"),
            entry(48, QStringLiteral("=HYPERLINK(\"http://x\")"), PrintOutcome::printed({"A"}), at(21)),
            entry(49, QStringLiteral("-Ann"), PrintOutcome::printed({"@desk"}), at(22)),
        };
        // Every field is quoted with inner quotes doubled, and rows end in CRLF. A CRLF or LF
        // inside a name stays inside its quotes. Printers are joined by ", ", and those that did
        // not answer go under "Timed out on". A field starting with =, - or @ gets a leading
        // apostrophe, as in '=HYPERLINK, '-Ann, '@desk and '@Desk B. Times are written to the
        // second in the given zone.
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "\"Time\",\"Participant ID\",\"Name\",\"Personalized\",\"Template\",\"Started by\",\"Outcome\","
            "\"Printers\",\"Timed out on\",\"Message\",\"Desk\"\r\n"
            "\"2025-03-01 09:14:05\",\"42\",\"Doe, Jane\",\"no\",\"classic\",\"card\",\"printed\",\"A, "
            "C\",\"B\",\"\",\"\"\r\n"
            "\"2025-03-01 09:15:05\",\"p-1\",\"Jane \"\"JJ\"\" Doe\",\"yes\",\"classic\",\"scan\",\"printed\","
            "\"Zebra ZD421\",\"\",\"\",\"\"\r\n"
            "\"2025-03-01 09:16:05\",\"43\",\"Two\r\nLines\",\"no\",\"classic\",\"panel\",\"viewer\",\"\",\"\","
            "\"\",\"\"\r\n"
            "\"2025-03-01 09:17:05\",\"44\",\"Line\nfeed\",\"no\",\"classic\",\"card\",\"timeout\",\"\",\"Zebra, "
            "left\",\"\",\"\"\r\n"
            "\"2025-03-01 09:18:05\",\"45\",\"Zo\xC3\xAB "
            "\xC3\x85ngstr\xC3\xB6m\",\"no\",\"classic\",\"card\",\"failed\","
            "\"\",\"\",\"said \"\"no\"\"\",\"\"\r\n"
            "\"2025-03-01 09:19:05\",\"46\",\"\xE5\xB1\xB1\xE7\x94\xB0 "
            "\xE5\xA4\xAA\xE9\x83\x8E\",\"no\",\"classic\",\"walk-in\",\"printed\",\"A\",\"\",\"\",\"\"\r\n"
            "\"2025-03-01 09:20:05\",\"47\",\"\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 "
            "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCE\xBF\xCF\x80\xCE\xBF\xCF\x8D\xCE\xBB\xCE\xBF\xCF\x85\",\"no\","
            "\"classic\",\"batch\",\"printed\",\"A\",\"\",\"\",\"\"\r\n"
            "\"2025-03-01 09:21:05\",\"48\",\"'=HYPERLINK(\"\"http://x\"\")\",\"no\",\"classic\",\"card\",\"printed\","
            "\"A\",\"\",\"\",\"\"\r\n"
            "\"2025-03-01 09:22:05\",\"49\",\"'-Ann\",\"no\",\"classic\",\"card\",\"printed\",\"'@desk\",\"\",\"\","
            "\"'@Desk B\"\r\n";
        // Another desk's row names it; this desk's own have no name while it works alone.
        QStringList desks(entries.size());
        // Only the last row comes from another desk; the others have an empty desk name.
        desks.last() = QStringLiteral("@Desk B");
        QCOMPARE(PrintHistory::csvDocument(entries, QTimeZone::utc(), desks), expected);
        // An empty history is the header alone.
        QCOMPARE(PrintHistory::csvDocument({}, QTimeZone::utc()),
                 QByteArray("\xEF\xBB\xBF\"Time\",\"Participant ID\",\"Name\",\"Personalized\",\"Template\","
                            "\"Started by\",\"Outcome\",\"Printers\",\"Timed out on\",\"Message\",\"Desk\"\r\n"));
    }

    // Whatever a spreadsheet splits on, a cell of outside text never starts as
    // a formula: every field is quoted, so no separator inside one ends it.
    void noCellStartsAFormula_data()
    {
        QTest::addColumn<QChar>("separator");
        QTest::newRow("comma") << QChar(u',');
        QTest::newRow("semicolon") << QChar(u';');
        QTest::newRow("tab") << QChar(u'\t');
    }
    void noCellStartsAFormula()
    {
        QFETCH(QChar, separator);
        const QStringList hostile{QStringLiteral("Anna;=1+1"), QStringLiteral("Anna\t=1+1"),
                                  QStringLiteral("Anna,=1+1"), QStringLiteral("=1+1"), QStringLiteral("Bo; @SUM(A1)")};
        QList<PrintHistoryEntry> entries;
        for (const QString& name : hostile) {
            // The participant id, message and template carry separators and formula signs too.
            PrintHistoryEntry e = entry(QStringLiteral("p;+1"), name, PrintOutcome::failed(QStringLiteral("jam;-1")));
            e.templateId = QStringLiteral("x;=2");
            entries.append(e);
        }
        // Another desk's name is outside text as well.
        const QString csv = QString::fromUtf8(PrintHistory::csvDocument(entries, QTimeZone::utc(), hostile));
        // Split as a spreadsheet splitting on this separator would split it.
        const QList<QStringList> rows = spreadsheetCells(csv, separator);
        // Header plus one row per entry: no separator or line end inside a quoted field breaks a
        // row.
        QCOMPARE(rows.size(), 1 + hostile.size());
        for (const QStringList& row : rows) {
            for (const QString& cell : row) {
                QVERIFY2(cell.isEmpty() || !QStringLiteral("=+-@").contains(cell.front()),
                         qPrintable(QStringLiteral("a cell starts a formula: ") + cell));
            }
        }
        if (separator == u',') {
            // Split as written, each name is one cell, as it was.
            for (qsizetype i = 0; i < hostile.size(); ++i) {
                QCOMPARE(rows.at(i + 1).size(), 11);
                const QString name = hostile.at(i);
                // Only a name starting with '=' gains the apostrophe; "Bo; @SUM(A1)" starts with B
                // and stays as written.
                QCOMPARE(rows.at(i + 1).at(2), name.startsWith(u'=') ? u'\'' + name : name);
            }
        }
    }

    void exportWritesTheFile()
    {
        Fixture f;
        // Exported times follow this zone: kNow, 08:00:00.250 in UTC, is written as 09:00:00.
        f.history->setTimeZone(QTimeZone("Europe/Berlin"));
        f.recordAll({
            entry(1, QStringLiteral("Doe, Jane"), PrintOutcome::printed({"A"}), kNow),
            entry(2, QStringLiteral("Bo"), PrintOutcome::failed(QStringLiteral("jammed")), kNow.addSecs(60)),
            entry(3, QStringLiteral("Cy"), PrintOutcome::printed({"B"}), kNow.addSecs(120)),
        });
        const QString path = f.dir.filePath(QStringLiteral("history.csv"));
        // Only printed entries, newest first: Cy, then Ada; Bo's failure is left out. No desk
        // names are given.
        test::await(f.history->writeCsv(test::await(f.history->entriesForEvent(kEvent, Kind::Printed)), {}, path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray("\xEF\xBB\xBF\"Time\",\"Participant ID\",\"Name\",\"Personalized\",\"Template\","
                            "\"Started by\",\"Outcome\",\"Printers\",\"Timed out on\",\"Message\",\"Desk\"\r\n"
                            "\"2025-03-01 09:02:00\",\"3\",\"Cy\",\"no\",\"classic\",\"card\",\"printed\",\"B\",\"\","
                            "\"\",\"\"\r\n"
                            "\"2025-03-01 09:00:00\",\"1\",\"Doe, Jane\",\"no\",\"classic\",\"card\",\"printed\",\"A\","
                            "\"\",\"\",\"\"\r\n"));
        file.close();

        const QString nowhere = f.dir.filePath(QStringLiteral("missing/dir/history.csv"));
        try {
            test::await(f.history->writeCsv(test::await(f.history->entriesForEvent(kEvent)), {}, nowhere));
            QFAIL("an export into a missing folder succeeded");
        } catch (const Error& e) {
            // The error names the path, then its reason after a colon.
            QVERIFY2(e.message().startsWith(QStringLiteral("Could not write ") + nowhere + u':'),
                     qPrintable(e.message()));
        }
        // A failed export leaves no file behind.
        QVERIFY(!QFile::exists(nowhere));
    }

    void retentionAtStart()
    {
        Fixture f;
        f.recordAll({
            entry(1, QStringLiteral("91 days"), PrintOutcome::printed({"A"}), kNow.addDays(-91)),
            entry(2, QStringLiteral("90 days and a second"), PrintOutcome::printed({"A"}),
                  kNow.addDays(-90).addSecs(-1)),
            entry(3, QStringLiteral("90 days"), PrintOutcome::printed({"A"}), kNow.addDays(-90)),
            entry(4, QStringLiteral("today"), PrintOutcome::printed({"A"}), kNow),
        });
        // Rows are removed at start, not while the program runs.
        QCOMPARE(test::await(f.history->entriesForEvent(kEvent)).size(), 4);
        // At start, entries older than 90 days go: 91 days and 90 days and a second are removed,
        // exactly 90 days stays.
        f.restart();
        QCOMPARE(names(test::await(f.history->entriesForEvent(kEvent))), (QStringList{"today", "90 days"}));
        // A day later the 90-day entry is 91 days old and goes as well.
        f.now = kNow.addDays(1);
        f.restart();
        QCOMPARE(names(test::await(f.history->entriesForEvent(kEvent))), QStringList{"today"});
    }

    void failedWriteIsOnlyAWarning()
    {
        Fixture f;
        test::await(f.history->open());
        // With the table gone, every write fails.
        test::await(f.services->database()->execute(kConnection, QStringLiteral("DROP TABLE print_history")));
        QSignalSpy taskFailures(f.services->tasks(), &BackgroundTasks::failed);
        QSignalSpy written(f.history, &PrintHistory::entriesWritten);
        // Two such warnings are expected for the three records, each giving its count of lost
        // badges.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Print history: \\d badge\\(s\\) not recorded: no "
                                                               "such table: print_history$")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Print history: \\d badge\\(s\\) not recorded: no "
                                                               "such table: print_history$")));
        for (int i = 0; i < 3; ++i)
            f.history->record(entry(i, QStringLiteral("lost"), PrintOutcome::printed({"A"})));
        test::await(f.history->flushed());
        test::await(f.services->tasks()->idle());
        // The failure stays a warning: no background task fails and no entriesWritten is emitted.
        QCOMPARE(taskFailures.size(), 0);
        QCOMPARE(written.size(), 0);

        // The next start makes the table again and records as before.
        f.restart();
        f.recordAll({entry(1, QStringLiteral("kept"), PrintOutcome::printed({"A"}))});
        QCOMPARE(names(test::await(f.history->entriesForEvent(kEvent))), QStringList{"kept"});
    }

    void failureTextIsCut()
    {
        Fixture f;
        f.recordAll({entry(1, QStringLiteral("Ada"), PrintOutcome::failed(QString(5000, u'x')))});
        const QString stored = test::await(f.history->entriesForEvent(kEvent)).first().outcome.message;
        // Cut to what boundedPeerText makes of it, under 400 characters.
        QCOMPARE(stored, boundedPeerText(QString(5000, u'x')));
        QVERIFY(stored.size() < 400);
    }

    // The history may go while it opens (the station closes during start-up):
    // the opening ends with an error and touches nothing of what is gone.
    void historyGoneWhileOpening()
    {
        Fixture f;
        // Loaded already: the opening's first wait is for its table.
        test::await(f.services->database()->load(kConnection));
        QCoro::Task<void> opening = f.history->open();
        // Deleted while the opening still waits; the fixture's pointer is cleared so nothing uses
        // it afterwards.
        delete std::exchange(f.history, nullptr);
        try {
            test::await(std::move(opening));
            QFAIL("the opening of a history that is gone succeeded");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("The print history was closed"));
        }
    }

    void historyGoneWhileWriting()
    {
        Fixture f;
        test::await(f.history->open());
        for (int i = 0; i < 2000; ++i)
            f.history->record(entry(i, QStringLiteral("Badge %1").arg(i), PrintOutcome::printed({"A"})));
        // All 2000 records go through a single background task, still running here.
        QCOMPARE(f.services->tasks()->running(), 1);
        delete std::exchange(f.history, nullptr);
        // The writer stops at its next step: the first row was on its way to
        // the database already, the others went with the history.
        test::await(f.services->tasks()->idle());
        const auto count = f.rows(QStringLiteral("SELECT COUNT(*) AS n FROM print_history"));
        // Exactly one row was written before the deletion ended the writer.
        QCOMPARE(count.first().value(QStringLiteral("n")).toLongLong(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPrintHistory)
#include "tst_print_history.moc"
