// The print history above the platform layer: rows of real dispatches to the
// simulated print service, the history's model, and its place in the Station.
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Database.h"
#include "Error.h"
#include "HistoryOutcome.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "OfflineCache.h"
#include "PrintDispatcher.h"
#include "PrintHistory.h"
#include "PrintHistoryModel.h"
#include "PrintTestRig.h"
#include "SecretStore.h"
#include "UiTestEnv.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <vector>

using namespace lanyardo;
using namespace lanyardo::test;

namespace {

// Default event id, a JSON number. The text "7" counts as a different event, as the model test
// checks near its end.
const QJsonValue kEvent(7);

// Builds a history entry with the fixed template "classic" and starter "card". The event defaults
// to kEvent, and the outcome is moved in.
PrintHistoryEntry entry(const QJsonValue& participant, const QString& name, PrintOutcome outcome,
                        const QJsonValue& event = kEvent)
{
    PrintHistoryEntry e;
    e.eventId = event;
    e.participantId = participant;
    e.name = name;
    e.templateId = QStringLiteral("classic");
    e.startedBy = QStringLiteral("card");
    e.outcome = std::move(outcome);
    return e;
}

// Keeps the order of the given entries, so comparisons check order as well as content.
QStringList names(const QList<PrintHistoryEntry>& entries)
{
    QStringList list;
    for (const auto& e : entries)
        list.append(e.name);
    return list;
}

// Reads NameRole row by row from the top, giving the order the model shows.
QStringList modelNames(const PrintHistoryModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.data(model.index(row), PrintHistoryModel::NameRole).toString());
    return list;
}

// The history over a database in a temporary directory.
struct HistoryRig {
    // Declared first because members are built in declaration order: services needs the
    // directory's paths, and history needs services. Destruction runs in reverse, so the directory
    // outlives both.
    QTemporaryDir dir;
    HostServices services{HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
                          new MemorySecretStore, new HostCommands};
    PrintHistory history{services.database(), services.tasks()};

    // Waits until no background task is left, so queued loads and writes have finished before the
    // test reads or tears down.
    void settle() { await(services.tasks()->idle()); }
};

} // namespace

class TestPrintHistoryUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Stops the run early if the shared credentials carry no certificate, before any print test
    // depends on them.
    void initTestCase() { QVERIFY(!sharedCredentials()->certificatePem().isEmpty()); }

    void fiftyConcurrentPrintsAreRecordedAsTheyEnd()
    {
        HistoryRig h;
        // The 1000 ms timeout is the "1 s" in the expected timeout warning below.
        PrintStack stack(
            [](PrintServiceClient::Settings& settings) { settings.printTimeout = std::chrono::milliseconds(1000); });
        stack.addPrinters({QStringLiteral("Fast")});
        stack.addPrinters({QStringLiteral("Slow")}, 60); // one job after the other
        // "Jammed" is made to fail and "Silent" never answers. These give the viewer and timed-out
        // outcomes at badge classes 2 and 3.
        stack.fail(QStringLiteral("Jammed"));
        stack.silence(QStringLiteral("Silent"));

        // By badge number modulo 5: the printers and what the history must say.
        const QList<QStringList> printers{{"Fast"}, {"Slow"}, {"Jammed"}, {"Silent"}, {}};
        // Indexed like printers by i % 5. Jammed fails on every configured printer and falls back
        // to the dialog, so its outcome is the viewer. Class 4 has no printer and an undecodable
        // document, so it fails with a message that starts with the given prefix.
        const QList<PrintOutcome> outcomes{PrintOutcome::printed({"Fast"}), PrintOutcome::printed({"Slow"}),
                                           PrintOutcome::viewer(), PrintOutcome::timedOut({"Silent"}),
                                           PrintOutcome::failed(QStringLiteral("Base64 decode failed: "))};
        // Six starters against five printer classes, so startedBy varies apart from the printer.
        // For example, i = 7 uses Jammed and "panel".
        const QStringList starts{"card", "panel", "walk-in", "scan", "batch", "scanner"};
        // Of the fifty badges, ten go to Jammed and ten to Silent. Each expected message is
        // registered ten times because ignoreMessage matches one occurrence per registration.
        for (int i = 0; i < 10; ++i) {
            QTest::ignoreMessage(QtWarningMsg,
                                 "QZ Tray print to \"Jammed\" failed, trying next printer: out of labels");
            QTest::ignoreMessage(QtCriticalMsg,
                                 "QZ Tray print failed on all configured printers, falling back to dialog");
            QTest::ignoreMessage(
                QtWarningMsg,
                "QZ Tray print to \"Silent\" timed out after 1 s; not sent to another printer, it may have printed");
        }
        // Connects once before the fifty dispatches start. The test stops here if the connection
        // fails.
        QVERIFY(await(stack.rig.print->ensurePrintServiceConnection()));

        QList<int> endOrder;
        // Each call starts its dispatch right away. The vector holds all fifty tasks before the
        // first is awaited, so they run concurrently.
        auto printAndRecord = [&](int i) -> QCoro::Task<void> {
            PrinterSettings settings;
            settings.printerNames = printers.at(i % 5);
            // The outcome is left empty here and set from the dispatch result or its exception.
            PrintHistoryEntry e = entry(i, QStringLiteral("Badge %1").arg(i), {});
            e.startedBy = starts.at(i % starts.size());
            // No printer and a document the viewer cannot decode: the dispatch fails.
            const QString pdf =
                i % 5 == 4 ? QStringLiteral("not base64!")
                           : QString::fromLatin1(QByteArray("%PDF-1.4 ").append(QByteArray::number(i)).toBase64());
            // A thrown failure becomes a failed outcome holding the error text. The undecodable
            // document of class 4 ends up here.
            try {
                e.outcome = historyOutcome(co_await stack.dispatcher.dispatchPrint(pdf, settings));
            } catch (const std::exception& failure) {
                e.outcome = PrintOutcome::failed(errorMessage(failure));
            }
            // endOrder is appended right after record, so it follows the order in which entries
            // reach the history.
            h.history.record(e);
            endOrder.append(i);
        };
        std::vector<QCoro::Task<void>> prints;
        for (int i = 0; i < 50; ++i)
            prints.push_back(printAndRecord(i));
        // Awaiting in start order only waits for every task. It does not decide the order in which
        // they end.
        for (auto& print : prints)
            await(std::move(print));
        // Waits until all recorded entries are written, so the query below sees all fifty.
        await(h.history.flushed());

        // Newest first: the reverse of the order in which the prints ended.
        const QList<PrintHistoryEntry> entries = await(h.history.entriesForEvent(kEvent));
        QCOMPARE(entries.size(), 50);
        QStringList expectedNames;
        // Reading endOrder backwards gives the newest-first order the history returns.
        for (auto it = endOrder.crbegin(); it != endOrder.crend(); ++it)
            expectedNames.append(QStringLiteral("Badge %1").arg(*it));
        QCOMPARE(names(entries), expectedNames);
        // Slow and silent printers end their badges late: the order is not the start order.
        QVERIFY(!std::is_sorted(endOrder.begin(), endOrder.end()));
        for (const PrintHistoryEntry& e : entries) {
            // The participant id carries i, so i % 5 picks the expected outcome and i % 6 the
            // starter.
            const int i = int(e.participantId.toInteger());
            PrintOutcome expected = outcomes.at(i % 5);
            // The decode error has a variable tail after the prefix. The test checks the prefix,
            // then copies the actual message so the whole-outcome comparison still checks every
            // other field.
            if (expected.kind == PrintOutcome::Kind::Failed) {
                QVERIFY2(e.outcome.message.startsWith(expected.message), qPrintable(e.outcome.message));
                expected.message = e.outcome.message;
            }
            QCOMPARE(e.outcome, expected);
            QCOMPARE(e.startedBy, starts.at(i % starts.size()));
        }
        const EventPrintSummary summary = await(h.history.summaryForEvent(kEvent));
        // 20 is 10 Fast plus 10 Slow badges. The 10 Jammed badges that went to the viewer are not
        // counted.
        QCOMPARE(summary.printedCount(), 20); // printed on a printer: the viewer's are another look
        // Lets any leftover background work end before the rig is destroyed.
        h.settle();
    }

    void modelShowsNewestFirstByOutcome()
    {
        HistoryRig h;
        // Entries go in oldest to newest. "other event" belongs to event 8 and must never appear.
        for (const auto& e : {entry(1, "a", PrintOutcome::printed({"A"})), entry(2, "b", PrintOutcome::viewer()),
                              entry(3, "c", PrintOutcome::failed(QStringLiteral("no"))),
                              entry(4, "other event", PrintOutcome::printed({"A"}), 8),
                              entry(5, "d", PrintOutcome::printed({"B"}, {"C"}))})
            h.history.record(e);
        PrintHistoryModel model(&h.history, h.services.tasks());
        // Checks the model's consistency rules on every change it makes.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy loading(&model, &PrintHistoryModel::loadingChanged);
        QCOMPARE(model.rowCount(), 0);
        model.setEventId(kEvent);
        // Setting the event starts a load in the background. The spy sees loading go true and then
        // false, two changes.
        QVERIFY(model.loading());
        h.settle();
        QVERIFY(!model.loading());
        QCOMPARE(loading.size(), 2);
        // Newest first, with the event-8 entry left out.
        QCOMPARE(modelNames(model), (QStringList{"d", "c", "b", "a"}));
        const QModelIndex top = model.index(0);
        QCOMPARE(model.data(top, PrintHistoryModel::OutcomeRole).toString(), QStringLiteral("printed"));
        QCOMPARE(model.data(top, PrintHistoryModel::PrintersRole).toStringList(), QStringList{"B"});
        // The second list given to printed() comes back as the timed-out printers.
        QCOMPARE(model.data(top, PrintHistoryModel::TimedOutPrintersRole).toStringList(), QStringList{"C"});
        QCOMPARE(model.data(top, PrintHistoryModel::ParticipantIdRole), QVariant(qint64(5)));
        // entry() leaves printedAt unset, yet a valid time comes back from the history.
        QVERIFY(model.data(top, PrintHistoryModel::PrintedAtRole).toDateTime().isValid());

        // The filter takes the outcome's name and reloads through the background tasks.
        model.setOutcomeFilter(QStringLiteral("failed"));
        h.settle();
        QCOMPARE(model.outcomeFilter(), QStringLiteral("failed"));
        QCOMPARE(modelNames(model), QStringList{"c"});
        QCOMPARE(model.data(model.index(0), PrintHistoryModel::MessageRole).toString(), QStringLiteral("no"));
        // An unknown filter name clears the filter, so all four rows of event 7 return.
        model.setOutcomeFilter(QStringLiteral("anything else"));
        h.settle();
        QCOMPARE(model.outcomeFilter(), QString());
        QCOMPARE(model.rowCount(), 4);
        model.setEventId(QJsonValue(QStringLiteral("7"))); // the id as text is another event
        h.settle();
        QCOMPARE(model.rowCount(), 0);
    }

    void modelTakesEntriesAsTheyAreWritten()
    {
        HistoryRig h;
        PrintHistoryModel model(&h.history, h.services.tasks());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Setting the filter before the event id starts no load yet.
        model.setOutcomeFilter(QStringLiteral("printed"));
        // Written just before the load and while it runs: each entry once.
        h.history.record(entry(1, "a", PrintOutcome::printed({"A"})));
        h.history.record(entry(2, "b", PrintOutcome::printed({"A"})));
        // The load starts here. Entry 3 is written while it runs and must appear once, not from
        // both the load and the live insert.
        model.setEventId(kEvent);
        h.history.record(entry(3, "c", PrintOutcome::printed({"A"})));
        // Failed, so the "printed" filter keeps it out.
        h.history.record(entry(4, "d", PrintOutcome::failed(QStringLiteral("no"))));
        h.settle();
        QCOMPARE(modelNames(model), (QStringList{"c", "b", "a"}));

        // After the load: new rows of the event and filter come in at the top.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        h.history.record(entry(5, "e", PrintOutcome::printed({"A"})));
        // Other event, so it is not inserted.
        h.history.record(entry(6, "elsewhere", PrintOutcome::printed({"A"}), 8));
        h.history.record(entry(7, "f", PrintOutcome::printed({"B"})));
        // A viewer outcome is filtered out by "printed".
        h.history.record(entry(8, "g", PrintOutcome::viewer()));
        await(h.history.flushed());
        QVERIFY(!inserted.isEmpty());
        QCOMPARE(modelNames(model), (QStringList{"f", "e", "c", "b", "a"}));
        // The live-updated model must match a fresh filtered query, row for row and in the same
        // order.
        QCOMPARE(names(await(h.history.entriesForEvent(kEvent, PrintOutcome::Kind::Printed))), modelNames(model));
        h.settle();
    }

    void stationOpensTheHistoryAfterTheCache()
    {
        UiTestEnv env;
        // The station builds the history object before any database is open.
        PrintHistory* history = env.station->history();
        QVERIFY(history);
        // Views reach it only through the screens that take the station.
        QVERIFY(!env.station->property("history").isValid());
        // Still closed, since the cache has not opened its database.
        QVERIFY(!history->isOpen());
        await(env.station->cache()->openCache());
        // The history opens as a background task after the cache, so the test waits for idle.
        await(env.station->tasks()->idle());
        QVERIFY(history->isOpen());
        // Queries the cache's connection, so print_history lives in the cache's database. Ordering
        // by rowid lists tables in creation order.
        const auto tables = await(env.services()->database()->select(
            QString::fromLatin1(OfflineCache::kConnection),
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")));
        QStringList tableNames;
        for (const auto& row : tables)
            tableNames.append(row.value(QStringLiteral("name")).toString());
        // print_history comes after the cache's own tables.
        QCOMPARE(tableNames, (QStringList{"events", "participants", "platform_theme", "print_history"}));
    }

    // The time column as the language on screen writes it, switched while open.
    void viewTimesFollowTheLanguage()
    {
        UiTestEnv env;
        await(env.station->cache()->openCache());
        await(env.station->tasks()->idle());
        PrintHistoryEntry printed = entry(1, QStringLiteral("Ada"), PrintOutcome::printed({"A"}));
        // A fixed time keeps the shown text predictable. With no time zone given, the QDateTime is
        // local time.
        printed.printedAt = QDateTime(QDate(2026, 12, 16), QTime(1, 45, 7));
        env.station->history()->record(printed);
        env.store()->setLanguage(QStringLiteral("en"));

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/history/PrintHistoryView.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("event"), QVariantMap{{QStringLiteral("id"), 7}}}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* view = qobject_cast<QQuickItem*>(object.get());
        view->setSize(QSizeF(1024, 768));
        // Walks the item tree breadth first and collects the text of each visible item named
        // printedAtText.
        auto shownTimes = [&] {
            QStringList texts;
            QList<QQuickItem*> pending{view};
            while (!pending.isEmpty()) {
                QQuickItem* item = pending.takeFirst();
                if (item->objectName() == u"printedAtText" && item->isVisible())
                    texts.append(item->property("text").toString());
                pending.append(item->childItems());
            }
            return texts;
        };
        // QTRY because the view loads its rows asynchronously.
        QTRY_COMPARE(shownTimes(), QStringList{QStringLiteral("Dec 16, 01:45:07")});
        env.store()->setLanguage(QStringLiteral("de"));
        // Plain QCOMPARE: the text must change without the event loop turning.
        QCOMPARE(shownTimes(), QStringList{QStringLiteral("16.12. 01:45:07")});
        env.store()->setLanguage(QStringLiteral("en"));
        QCOMPARE(shownTimes(), QStringList{QStringLiteral("Dec 16, 01:45:07")});
        // Destroys the view first, then waits for background tasks, so none of them outlives it.
        object.reset();
        await(env.station->tasks()->idle());
    }
};

QTEST_MAIN(TestPrintHistoryUi)
#include "tst_print_history_ui.moc"
