// The desk with a queue: every badge in the print history whichever way it
// started, the marks and the reprint question, the keyboard and the barcode
// scanner on the real view, the printer strip, and the history view. Against
// the sandbox platform and the simulated print service, in-process, with the
// station's real SQLite file.
#include "AppStore.h"
#include "BadgePrinter.h"
#include "BadgeBatchController.h"
#include "BadgeRules.h"
#include "CupsTestScheduler.h"
#include "CoroTest.h"
#include "DeskFixture.h"
#include "DeskInput.h"
#include "HostCommands.h"
#include "JsonFields.h"
#include "LocalHttpServer.h"
#include "LoadedParticipantView.h"
#include "Localisation.h"
#include "OfflineCache.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantListScreen.h"
#include "PlatformRecords.h"
#include "PrintDispatcher.h"
#include "PrintHistory.h"
#include "PrintHistoryModel.h"
#include "PrintHistoryScreen.h"
#include "PrintedMarks.h"
#include "PrinterStatusModel.h"
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#include "ScanToPrint.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::sandbox::SandboxPrintService;
using lanyardo::test::await;
using lanyardo::test::DeskFixture;
using lanyardo::test::CupsTestScheduler;
using lanyardo::test::LoadedView;
using lanyardo::test::typeText;

namespace {

const QString kPrinter = QStringLiteral("Zebra ZD421");

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QString fullName(const QJsonObject& participant)
{
    return text(participant, "firstName") + u' ' + text(participant, "lastName");
}

QStringList startedBy(const QList<PrintHistoryEntry>& entries)
{
    QStringList list;
    for (const PrintHistoryEntry& entry : entries)
        list.append(entry.startedBy);
    return list;
}

} // namespace

class TestDeskAtPeak : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> m_desk;

    AppStore* store() const { return m_desk->store(); }
    Station* station() const { return m_desk->station(); }
    BackgroundTasks* tasks() const { return station()->tasks(); }
    PrintHistory* history() const { return station()->history(); }
    SandboxPrintService* printService() const { return m_desk->printService.get(); }

    // The desk on a station whose print service has `printers`, selected in
    // the settings (none: badges go to the PDF viewer fallback).
    void makeEnv(const QList<SandboxPrintService::Printer>& printers,
                 const std::function<void(StationConfig&)>& adjust = {})
    {
        m_desk->startPrintService(printers);
        m_desk->makeStation(adjust);
        m_desk->openDesk();
        QStringList names;
        for (const auto& printer : printers)
            names.append(printer.name);
        m_desk->choosePrinters(names);
    }

    QJsonArray people() const { return m_desk->platform.participants(m_desk->platform.smallEventId()); }

    // The small event's screen, loaded, with its printed badges read.
    std::unique_ptr<ParticipantListScreen> openScreen()
    {
        auto screen = m_desk->openScreen();
        await(tasks()->idle());
        return screen;
    }
    // The search result's row of the participant at `index` of the sandbox's list.
    int rowOf(ParticipantListScreen& screen, int index) const
    {
        const QJsonValue id = people().at(index).toObject().value(QLatin1String("id"));
        for (int row = 0; row < screen.participants()->rowCount(); ++row) {
            const int source = screen.participants()->sourceRow(row);
            if (samePlatformId(screen.allParticipants()->participants().at(source).value("id"), id))
                return row;
        }
        return -1;
    }
    QList<PrintHistoryEntry> rows() { return await(history()->entriesForEvent(m_desk->platform.smallEventId())); }
    // Badges at the simulated printers and in the viewer's folder.
    int jobs() const { return int(printService()->jobs().size()) + int(m_desk->viewerFiles().size()); }

private Q_SLOTS:
    void init() { m_desk = std::make_unique<DeskFixture>(); }
    void cleanup() { m_desk.reset(); }

    void everyWayOfStartingIsRecorded_data();
    void everyWayOfStartingIsRecorded();
    void everyOutcomeIsRecorded_data();
    void everyOutcomeIsRecorded();
    void marksAndCountFollowThePrints();
    void questionForCardAndPanelOnly();
    void timedOutBadgePrintsAgain();
    void keyboardOnTheView();
    void scannerCodes_data();
    void scannerCodes();
    void scannerWhileADialogIsOpen_data();
    void scannerWhileADialogIsOpen();
    void doublePressAndDoubleScanPrintOnce();
    void nameThatFindsNobodyIsNoCode_data();
    void nameThatFindsNobodyIsNoCode();
    void stripTurnsRedAfterTwoFailures();
    void stripSaysWhenThePrintServiceIsAway();
    void stripShowsWhatThisComputersPrintersReport();
    void historyViewFiltersAndExports();
    void outsideTextShowsAsPlainText();
    void historyEmptyTextFollowsTheFilter();
};

void TestDeskAtPeak::everyWayOfStartingIsRecorded_data()
{
    QTest::addColumn<bool>("systemPrinters");
    QTest::newRow("print service") << false;
    QTest::newRow("this computer's printers") << true;
}

// Every way a desk starts a badge, through either print path: on this
// computer's printers each one reaches the scheduler's queue as a job that
// it completed, and only then is it recorded as printed.
void TestDeskAtPeak::everyWayOfStartingIsRecorded()
{
    QFETCH(bool, systemPrinters);
    // A queue's name has no spaces.
    const QString printer = systemPrinters ? QStringLiteral("ZD421") : kPrinter;
    CupsTestScheduler cups;
    if (systemPrinters) {
        QString error;
        QVERIFY2(cups.start(&error), qPrintable(error));
        QVERIFY2(cups.addPrinters({printer}, &error), qPrintable(error));
        m_desk->makeStation([&](StationConfig& config) { config.systemPrinters = cups.settings(); });
        m_desk->openDesk();
        store()->setBadgeSettings(BadgeSettings()
                                      .withPrinterField("printPath", "system-printers")
                                      .withPrinterField("printerNames", Json::array({printer.toStdString()})));
    } else {
        makeEnv({{kPrinter, 0, {}, false}});
    }
    const auto printed = [&] {
        return systemPrinters ? int(cups.scheduler.jobs(printer).size()) : int(printService()->jobs().size());
    };
    auto screen = openScreen();
    const QJsonObject first = people().at(3).toObject();
    const QJsonObject second = people().at(4).toObject();

    screen->printRow(rowOf(*screen, 3));
    await(tasks()->idle());
    screen->select(rowOf(*screen, 4));
    screen->printSelected();
    await(tasks()->idle());
    screen->manualBadge()->setLastName(QStringLiteral("Walker"));
    await(screen->submitManualBadgeTask());
    await(tasks()->idle());

    // A ticket scanned at the entrance, personalized to someone else.
    store()->setScanToPrint(true);
    await(tasks()->idle());
    QVERIFY(screen->scan()->baselineReady());
    QJsonObject plusOne;
    for (const QJsonValue& ticket : m_desk->platform.tickets(m_desk->platform.smallEventId())) {
        if (text(ticket.toObject(), "personalization").startsWith(QStringLiteral("Plus-one")))
            plusOne = ticket.toObject();
    }
    QVERIFY(!plusOne.isEmpty());
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), plusOne.value("id")));
    await(screen->scan()->poll());
    await(tasks()->idle());

    // The desk's scanner: the same ticket's id typed and Enter.
    screen->setQuery(json::scalarText(plusOne.value("id")));
    screen->submitSearch();
    await(tasks()->idle());

    // A batch of the two whose names the search finds.
    BadgeBatchController batch(station(), screen.get());
    screen->setQuery(text(first, "lastName"));
    QVERIFY(screen->participants()->rowCount() >= 1);
    const int inBatch = screen->participants()->rowCount();
    batch.askPrintAll();
    QTRY_COMPARE_WITH_TIMEOUT(batch.routeName(), QStringLiteral("printers"), 10000); // the path was asked
    QVERIFY(batch.confirmPrintAll());
    QTRY_COMPARE_WITH_TIMEOUT(batch.phase(), BadgeBatchController::Phase::Summary, 60000);
    screen->setQuery(QString());
    await(tasks()->idle());

    const QList<PrintHistoryEntry> all = rows();
    QCOMPARE(all.size(), 5 + inBatch);
    QCOMPARE(printed(), 5 + inBatch);
    for (int i = 0; i < inBatch; ++i)
        QCOMPARE(all.at(i).startedBy, QStringLiteral("batch"));
    const QList<PrintHistoryEntry> entries = all.mid(inBatch);
    QCOMPARE(startedBy(entries), (QStringList{"scanner", "scan", "walk-in", "panel", "card"}));
    for (const PrintHistoryEntry& entry : all) {
        QCOMPARE(entry.outcome, PrintOutcome::printed({printer}));
        QCOMPARE(entry.templateId, QStringLiteral("classic"));
        QVERIFY(entry.printedAt.isValid());
        // The event's id as the platform gives it, kind kept.
        QCOMPARE(entry.eventId.type(), m_desk->platform.smallEventId().type());
        QVERIFY(samePlatformId(entry.eventId, m_desk->platform.smallEventId()));
    }
    const PrintHistoryEntry& card = entries.at(4);
    QVERIFY(samePlatformId(card.participantId, first.value("id")));
    QCOMPARE(card.name, fullName(first).trimmed());
    QVERIFY(!card.personalized);
    QVERIFY(samePlatformId(entries.at(3).participantId, second.value("id")));
    // The walk-in's id is the text the dialog made.
    QVERIFY(entries.at(2).participantId.isString());
    QVERIFY(entries.at(2).participantId.toString().startsWith(QStringLiteral("manual-")));
    QCOMPARE(entries.at(2).name, QStringLiteral("Walker"));
    for (const PrintHistoryEntry& scanned : {entries.at(0), entries.at(1)}) {
        QVERIFY(scanned.personalized);
        QCOMPARE(scanned.name, QStringLiteral("Plus-one: Ilse Brandt"));
    }
    store()->setScanToPrint(false);
    if (systemPrinters) {
        // Each job the scheduler completed carries the badge's name.
        QStringList jobNames;
        for (const auto& job : cups.scheduler.jobs(printer)) {
            QCOMPARE(job.state, QStringLiteral("completed"));
            jobNames.append(job.name);
        }
        QVERIFY2(jobNames.contains(QStringLiteral("Walker")), qPrintable(jobNames.join(u'|')));
        m_desk->env.reset(); // the station goes before its scheduler
    }
}

void TestDeskAtPeak::everyOutcomeIsRecorded_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("viewer"); // the program that opens a PDF ("" : one that opens it)
    QTest::addColumn<QString>("mark");
    QTest::addColumn<int>("printed");
    QTest::newRow("printed on a printer") << "printed" << "" << "participants.printedMark" << 1;
    QTest::newRow("opened in the viewer") << "viewer" << "" << "participants.viewerMark" << 0;
    QTest::newRow("no answer in time") << "timeout" << "" << "participants.uncertainMark" << 0;
    QTest::newRow("the viewer cannot start") << "failed" << "none" << "participants.failedMark" << 0;
    QTest::newRow("no program opens a PDF") << "failed" << "/bin/false" << "participants.failedMark" << 0;
}

// Through the view: the card's print button, and what the card's mark, the
// header's count, the banner and the history then say. Only a badge printed on
// a printer counts as printed; one opened in the viewer is another look, and
// a viewer that cannot open it is a failure.
void TestDeskAtPeak::everyOutcomeIsRecorded()
{
    QFETCH(QString, outcome);
    QFETCH(QString, viewer);
    QFETCH(QString, mark);
    QFETCH(int, printed);
    QTemporaryDir noViewer;
    if (outcome == u"printed")
        makeEnv({{kPrinter, 0, {}, false}});
    else if (outcome == u"timeout")
        makeEnv({{kPrinter, 0, {}, true}},
                [](StationConfig& config) { config.printServiceClient.printTimeout = std::chrono::milliseconds(300); });
    else if (outcome == u"viewer")
        makeEnv({});
    else
        makeEnv({}, [&](StationConfig& config) {
            const QString program = viewer == u"none" ? noViewer.filePath(QStringLiteral("none")) : viewer;
            config.commands = std::make_unique<HostCommands>(program, noViewer.path());
        });
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    if (outcome == u"failed")
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Print failed: ")));
    QQuickItem* button = loaded.items(QStringLiteral("cardPrintButton")).value(0);
    QVERIFY(button);
    loaded.click(button);
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 1, 15000);
    await(tasks()->idle());

    const PrintHistoryEntry entry = rows().constFirst();
    const PrintOutcome& recorded = entry.outcome;
    QCOMPARE(PrintOutcome::kindName(recorded.kind), outcome);
    if (outcome == u"printed")
        QCOMPARE(recorded.printers, QStringList{kPrinter});
    if (outcome == u"timeout")
        QCOMPARE(recorded.timedOutPrinters, QStringList{kPrinter});
    if (outcome == u"failed")
        QVERIFY2(recorded.message.startsWith(QStringLiteral("Failed to open PDF viewer: ")),
                 qPrintable(recorded.message));

    // The card's mark says how it ended.
    QQuickItem* card = button->parentItem();
    QQuickItem* markText = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* at) {
        if (at->objectName() == u"printedMarkText")
            markText = at;
        for (QQuickItem* child : at->childItems())
            find(child);
    };
    find(card);
    QVERIFY(markText);
    QTRY_VERIFY(markText->isVisible());
    const QString time = entry.printedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    QCOMPARE(markText->property("text").toString(),
             Localisation::translate(mark, QStringLiteral("en"), {{QStringLiteral("time"), time}}));
    // The header counts badges printed on a printer only.
    QCOMPARE(loaded.screen->marks()->count(), printed);
    QVERIFY(loaded.item(QStringLiteral("printedSummary"))
                ->property("text")
                .toString()
                .contains(QStringLiteral("%1 of 60 printed").arg(printed)));
    // A failure shows in the banner; no other outcome is one.
    const QString banner = loaded.item(QStringLiteral("statusBanner"))->property("text").toString();
    if (outcome == u"failed")
        QVERIFY2(banner.contains(QStringLiteral("Failed to open PDF viewer: ")), qPrintable(banner));
    else if (outcome != u"timeout")
        QCOMPARE(banner, QString());
    if (viewer == u"/bin/false")
        QCOMPARE(QDir(noViewer.path()).entryList({QStringLiteral("lanyardo-badge-*.pdf")}, QDir::Files).size(), 0);
}

void TestDeskAtPeak::marksAndCountFollowThePrints()
{
    makeEnv({{kPrinter, 0, {}, false}});
    // A badge printed in an earlier session of the station.
    const QJsonObject earlier = people().at(7).toObject();
    PrintHistoryEntry old;
    old.eventId = m_desk->platform.smallEventId();
    old.participantId = earlier.value("id");
    old.name = fullName(earlier);
    old.startedBy = QStringLiteral("card");
    old.printedAt = QDateTime(QDate(2024, 5, 2), QTime(9, 14));
    old.outcome = PrintOutcome::printed({QStringLiteral("Desk B")});
    history()->record(old);

    auto screen = openScreen();
    QAbstractItemModelTester tester(screen->participants(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(screen->marks()->count(), 1);
    QCOMPARE(screen->printedSummary(), QStringLiteral("1 of 60 printed"));
    const QModelIndex shown = screen->participants()->index(rowOf(*screen, 7));
    QCOMPARE(shown.data(ParticipantListModel::PrintCountRole).toInt(), 1);
    QCOMPARE(shown.data(ParticipantListModel::LastPrintedAtRole).toDateTime().time(), QTime(9, 14));
    QCOMPARE(shown.data(ParticipantListModel::LastPrintersRole).toStringList(), QStringList{"Desk B"});
    QCOMPARE(shown.data(ParticipantListModel::LastOutcomeRole).toString(), QStringLiteral("printed"));

    // Live: a mark appears as the badge prints, in the filtered rows too.
    screen->setQuery(text(people().at(7).toObject(), "lastName").toLower());
    const int row = rowOf(*screen, 7);
    QVERIFY(row >= 0);
    QSignalSpy changed(screen->participants(), &QAbstractItemModel::dataChanged);
    QSignalSpy count(screen.get(), &ParticipantListScreen::printedSummaryChanged);
    screen->printRow(row);
    screen->confirmReprint();
    await(tasks()->idle());
    QVERIFY(!changed.isEmpty());
    QCOMPARE(screen->participants()->index(row).data(ParticipantListModel::PrintCountRole).toInt(), 2);
    QCOMPARE(screen->participants()->index(row).data(ParticipantListModel::LastPrintersRole).toStringList(),
             QStringList{kPrinter});
    QCOMPARE(screen->marks()->count(), 1); // the same participant
    screen->setQuery(QString());
    screen->printRow(rowOf(*screen, 8));
    await(tasks()->idle());
    QCOMPARE(screen->marks()->count(), 2);
    QVERIFY(!count.isEmpty());
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(screen->printedSummary(), QStringLiteral("2 von 60 gedruckt"));

    // Another event's badges and failures leave the marks alone.
    PrintHistoryEntry elsewhere = old;
    elsewhere.eventId = QStringLiteral("other-event");
    elsewhere.participantId = people().at(9).toObject().value("id");
    history()->record(elsewhere);
    PrintHistoryEntry failed = elsewhere;
    failed.eventId = m_desk->platform.smallEventId();
    failed.outcome = PrintOutcome::failed(QStringLiteral("jammed"));
    history()->record(failed);
    await(history()->flushed());
    await(tasks()->idle());
    QCOMPARE(screen->marks()->count(), 2);
    QCOMPARE(screen->participants()->index(rowOf(*screen, 9)).data(ParticipantListModel::PrintCountRole).toInt(), 0);
}

void TestDeskAtPeak::questionForCardAndPanelOnly()
{
    makeEnv({{kPrinter, 0, {}, false}});
    auto screen = openScreen();
    QSignalSpy asked(screen.get(), &ParticipantListScreen::reprintQuestionChanged);
    const int row = rowOf(*screen, 3);
    screen->printRow(row);
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 1);
    QVERIFY(screen->reprintQuestion().isEmpty());

    // The card asks; no answer, no badge; "no" prints nothing.
    screen->printRow(row);
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 1);
    const QString time = rows().constFirst().printedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    QCOMPARE(screen->reprintQuestion(), QStringLiteral("Already printed at %1 on Zebra ZD421. Print again?").arg(time));
    screen->cancelReprint();
    QVERIFY(screen->reprintQuestion().isEmpty());
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 1);

    // Asked once per press: "yes" prints exactly one badge.
    screen->printRow(row);
    screen->confirmReprint();
    screen->confirmReprint();
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 2);

    // The panel asks as well.
    screen->select(row);
    screen->printSelected();
    QVERIFY(!screen->reprintQuestion().isEmpty());
    store()->setLanguage(QStringLiteral("de"));
    QVERIFY2(screen->reprintQuestion().startsWith(QStringLiteral("Bereits um ")),
             qPrintable(screen->reprintQuestion()));
    screen->confirmReprint();
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 3);
    QCOMPARE(startedBy(rows()), (QStringList{"panel", "card", "card"}));

    // Scan-to-print, the desk's scanner and the walk-in never ask.
    asked.clear();
    const QJsonObject holder = people().at(3).toObject();
    const QJsonValue ticketId = holder.value("tickets").toArray().at(0).toObject().value("id");
    store()->setScanToPrint(true);
    await(tasks()->idle());
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), ticketId));
    await(screen->scan()->poll());
    screen->setQuery(json::scalarText(ticketId));
    screen->submitSearch();
    screen->manualBadge()->setFirstName(fullName(holder)); // a walk-in of the same name
    await(screen->submitManualBadgeTask());
    await(tasks()->idle());
    QCOMPARE(asked.size(), 0);
    QCOMPARE(printService()->jobs().size(), 6);
    // They ran at once: rows in the order they ended.
    QStringList lastThree = startedBy(rows()).mid(0, 3);
    lastThree.sort();
    QCOMPARE(lastThree, (QStringList{"scan", "scanner", "walk-in"}));
    store()->setScanToPrint(false);
}

void TestDeskAtPeak::timedOutBadgePrintsAgain()
{
    makeEnv({{kPrinter, 0, {}, true}},
            [](StationConfig& config) { config.printServiceClient.printTimeout = std::chrono::milliseconds(300); });
    auto screen = openScreen();
    QVERIFY(!screen->canPrintAgain());
    screen->printRow(rowOf(*screen, 5));
    await(tasks()->idle());
    QVERIFY(screen->statusBanner().startsWith(QStringLiteral("No answer from \"Zebra ZD421\"")));
    QVERIFY(screen->canPrintAgain());
    // The same badge again, without the question (a timeout is no printed badge).
    screen->printAgain();
    QVERIFY(!screen->canPrintAgain()); // the new print cleared the banner
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 2);
    const QList<PrintHistoryEntry> entries = rows();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).participantId, entries.at(1).participantId);
    QCOMPARE(startedBy(entries), (QStringList{"card", "card"}));
    // Dismissed: nothing to print again.
    screen->dismissStatusBanner();
    QVERIFY(!screen->canPrintAgain());
    screen->printAgain();
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 2);
}

void TestDeskAtPeak::keyboardOnTheView()
{
    makeEnv({{kPrinter, 0, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    auto* search = loaded.item(QStringLiteral("searchField"));
    QTRY_VERIFY(search->hasActiveFocus());

    // Typing anywhere goes to the search: here with the focus on a button.
    loaded.item(QStringLiteral("manualBadgeButton"))->forceActiveFocus();
    // A last name in plain letters that finds exactly one participant.
    QString lastName;
    int index = 0;
    auto matchesOne = [&](const QString& query) {
        int found = 0;
        for (const QJsonValue& participant : people())
            found += ParticipantListModel::matches(ParticipantListModel::searchFieldsOf(participant.toObject()),
                                                   query.toLower());
        return found == 1;
    };
    for (; index < people().size(); ++index) {
        lastName = text(people().at(index).toObject(), "lastName");
        if (lastName.size() > 3 &&
            std::all_of(lastName.begin(), lastName.end(), [](QChar c) { return c.unicode() < 128 && c.isLetter(); }) &&
            matchesOne(lastName))
            break;
    }
    QVERIFY(index < people().size());
    typeText(&loaded.window, lastName.toLower());
    QCOMPARE(loaded.screen->query(), lastName.toLower());
    QVERIFY(search->hasActiveFocus());
    QCOMPARE(loaded.screen->participants()->rowCount(), 1);

    // Enter with one match prints it.
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 1);
    QVERIFY(samePlatformId(printed.constFirst().at(1).toJsonObject().value("id"),
                           people().at(index).toObject().value("id")));
    QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("card"));

    // Escape closes the preview panel first, then empties the search.
    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = [&]() -> QQuickItem* {
        for (QQuickItem* found : loaded.items(QStringLiteral("cardName")))
            if (found->isVisible() && found->property("text").toString() == fullName(people().at(index).toObject()))
                return found;
        return nullptr;
    }()));
    loaded.click(card);
    QVERIFY(loaded.screen->selectedRow() >= 0);
    QTRY_VERIFY(loaded.item(QStringLiteral("previewPanel"))->isVisible());
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QCOMPARE(loaded.screen->selectedRow(), -1);
    QVERIFY(!loaded.item(QStringLiteral("previewPanel"))->isVisible());
    QCOMPARE(loaded.screen->query(), lastName.toLower());
    QCOMPARE(loaded.item(QStringLiteral("searchField"))->property("text").toString(), lastName.toLower());
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QCOMPARE(loaded.screen->query(), QString());
    QCOMPARE(loaded.item(QStringLiteral("searchField"))->property("text").toString(), QString());

    // Up and Down move the highlight; Enter prints the highlighted one.
    typeText(&loaded.window, QStringLiteral("a"));
    QVERIFY(loaded.screen->participants()->rowCount() > 3);
    QCOMPARE(loaded.screen->input()->highlightedRow(), -1);
    QTest::keyClick(&loaded.window, Qt::Key_Down);
    QTest::keyClick(&loaded.window, Qt::Key_Down);
    QTest::keyClick(&loaded.window, Qt::Key_Down);
    QTest::keyClick(&loaded.window, Qt::Key_Up);
    QCOMPARE(loaded.screen->input()->highlightedRow(), 1);
    const QJsonObject highlighted =
        loaded.screen->allParticipants()->participants().at(loaded.screen->participants()->sourceRow(1));
    QTRY_VERIFY([&] {
        for (QQuickItem* card : loaded.items(QStringLiteral("cardName")))
            if (card->property("text").toString() == fullName(highlighted) &&
                card->parentItem()->parentItem()->property("highlighted").toBool())
                return true;
        return false;
    }());
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 2);
    QCOMPARE(printed.constLast().at(1).toJsonObject(), highlighted);
    // A new search starts without a highlight; more than one match and none
    // highlighted: Enter prints nothing.
    typeText(&loaded.window, QStringLiteral("e"));
    QCOMPARE(loaded.screen->input()->highlightedRow(), -1);
    QVERIFY(loaded.screen->participants()->rowCount() > 1);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 2);
    QVERIFY(loaded.screen->statusBanner().isEmpty());
}

void TestDeskAtPeak::scannerCodes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ticket id of a loaded participant") << "ticket";
    QTest::newRow("the profile link of a printed badge's QR code") << "link";
    QTest::newRow("a code of nobody") << "unknown";
    QTest::newRow("a profile link of another platform") << "foreignLink";
}

void TestDeskAtPeak::scannerCodes()
{
    QFETCH(QString, kind);
    makeEnv({{kPrinter, 0, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);

    const QJsonObject holder = people().at(6).toObject();
    BadgeRenderInput input;
    input.participant = holder;
    input.platformUrl = store()->platformUrl();
    QString code;
    if (kind == u"ticket")
        code = json::scalarText(holder.value("tickets").toArray().at(0).toObject().value("id"));
    else if (kind == u"link")
        code = participantProfileUrl(input); // as the badge's QR code holds it
    else if (kind == u"unknown")
        code = QStringLiteral("TCK-0000-NOBODY");
    else
        code =
            QStringLiteral("https://elsewhere.example/users/x/") + json::scalarText(holder.value(QLatin1String("id")));
    QVERIFY(!code.isEmpty());

    // The scanner types the code and Enter, whatever had the focus.
    loaded.item(QStringLiteral("settingsButton"))->forceActiveFocus();
    typeText(&loaded.window, code);
    QCOMPARE(loaded.screen->query(), code);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());

    if (kind == u"ticket" || kind == u"link") {
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("scanner"));
        QCOMPARE(printed.constFirst().at(1).toJsonObject(), holder);
        QCOMPARE(printService()->jobs().size(), 1);
        // Cleared for the next guest.
        QCOMPARE(loaded.screen->query(), QString());
        QCOMPARE(loaded.item(QStringLiteral("searchField"))->property("text").toString(), QString());
        QVERIFY(loaded.screen->statusBanner().isEmpty());
    } else {
        QCOMPARE(printed.size(), 0);
        QCOMPARE(jobs(), 0);
        QCOMPARE(loaded.screen->statusBanner(),
                 QStringLiteral("No participant found for the scanned code %1. Nothing was printed.").arg(code));
        QVERIFY(loaded.item(QStringLiteral("statusBanner"))->isVisible());
        QVERIFY(rows().isEmpty());
    }
}

void TestDeskAtPeak::scannerWhileADialogIsOpen_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("the confirmation of Print all") << "batch";
    QTest::newRow("the question before a reprint") << "reprint";
}

// A scanner types its code and Enter into whatever has the focus: with a
// dialog open that prints, Enter must not be its "yes", and the code is not lost.
void TestDeskAtPeak::scannerWhileADialogIsOpen()
{
    QFETCH(QString, dialog);
    makeEnv({{kPrinter, 0, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    auto* batch = loaded.view->property("batch").value<BadgeBatchController*>();
    QVERIFY(batch);
    auto opened = [&](const char* name) {
        QObject* found = loaded.view->findChild<QObject*>(QLatin1String(name));
        return found && found->property("opened").toBool();
    };
    const QJsonObject guest = people().at(6).toObject();
    const QString code = json::scalarText(guest.value("tickets").toArray().at(0).toObject().value("id"));
    const QString nobody = QStringLiteral("TCK-0000-NOBODY");

    if (dialog == u"batch") {
        loaded.click(loaded.item(QStringLiteral("printAllButton")));
        QTRY_VERIFY(opened("batchConfirmDialog"));
        QTRY_COMPARE(batch->routeName(), QStringLiteral("printers"));
    } else {
        // The participant before in the queue has a badge; the card asks.
        const int row = rowOf(*loaded.screen, 3);
        loaded.screen->printRow(row);
        await(tasks()->idle());
        QCOMPARE(printService()->jobs().size(), 1);
        loaded.screen->printRow(row);
        QTRY_VERIFY(opened("reprintDialog"));
    }
    const int jobsBefore = int(printService()->jobs().size());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);

    // Two guests scanned, key by key as fast as a scanner types, each with Enter.
    typeText(&loaded.window, code);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    typeText(&loaded.window, nobody);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    QTest::qWait(100);
    await(tasks()->idle());
    // Nothing printed and the dialog still waits for its answer.
    QCOMPARE(printed.size(), 0);
    QCOMPARE(int(printService()->jobs().size()), jobsBefore);
    QCOMPARE(batch->phase(), dialog == u"batch" ? BadgeBatchController::Phase::Confirm
                                                : BadgeBatchController::Phase::Idle);
    QVERIFY(opened(dialog == u"batch" ? "batchConfirmDialog" : "reprintDialog"));
    QVERIFY(!loaded.screen->reprintQuestion().isEmpty() || dialog == u"batch");
    QCOMPARE(loaded.screen->query(), QString());

    // The dialog answered no: the held codes are handled now, the first a badge,
    // the second shown as not handled.
    loaded.click(loaded.item(dialog == u"batch" ? QStringLiteral("batchConfirmCancel")
                                                : QStringLiteral("reprintCancel")));
    QTRY_VERIFY(!opened(dialog == u"batch" ? "batchConfirmDialog" : "reprintDialog"));
    QTRY_VERIFY(loaded.screen->reprintQuestion().isEmpty());
    QTRY_COMPARE(printed.size(), 1);
    await(tasks()->idle());
    QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("scanner"));
    QCOMPARE(printed.constFirst().at(1).toJsonObject(), guest);
    QCOMPARE(int(printService()->jobs().size()), jobsBefore + 1);
    QCOMPARE(batch->phase(), BadgeBatchController::Phase::Idle);
    QCOMPARE(loaded.screen->statusBanner(),
             QStringLiteral("No participant found for the scanned code %1. Nothing was printed.").arg(nobody));

    // The keys are the desk's again: the next guest's scan prints.
    const QJsonObject next = people().at(7).toObject();
    typeText(&loaded.window, json::scalarText(next.value("tickets").toArray().at(0).toObject().value("id")));
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    QTRY_COMPARE(printed.size(), 2);
    QCOMPARE(printed.constLast().at(1).toJsonObject(), next);
    await(tasks()->idle());
}

// A double click on a card or the panel, or a scanner that reads one code
// twice, while the first badge is still on its way: one badge.
void TestDeskAtPeak::doublePressAndDoubleScanPrintOnce()
{
    makeEnv({{kPrinter, 400, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    QDateTime now = QDateTime::currentDateTimeUtc();
    loaded.screen->setClock([&] { return now; });
    QSignalSpy toasts(loaded.view.get(), SIGNAL(toast(QString, QString)));
    auto* search = loaded.item(QStringLiteral("searchField"));
    QTRY_VERIFY(search->hasActiveFocus());

    // The card's print button, twice in a row.
    const QJsonObject first = people().at(4).toObject();
    typeText(&loaded.window, text(first, "email"));
    QTRY_COMPARE(loaded.screen->participants()->rowCount(), 1);
    QQuickItem* button = nullptr;
    QTRY_VERIFY((button = [&]() -> QQuickItem* {
        for (QQuickItem* found : loaded.items(QStringLiteral("cardPrintButton")))
            if (found->isVisible())
                return found;
        return nullptr;
    }()));
    loaded.click(button);
    loaded.click(button);
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.constFirst().at(1).toString(),
             QStringLiteral("The badge for %1 is being printed.").arg(fullName(first)));
    QVERIFY(loaded.screen->reprintQuestion().isEmpty());
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 1);
    // Once it is printed, a press asks as before.
    loaded.click(button);
    QVERIFY(!loaded.screen->reprintQuestion().isEmpty());
    QTRY_VERIFY(loaded.view->findChild<QObject*>(QStringLiteral("reprintDialog"))->property("opened").toBool());
    loaded.click(loaded.item(QStringLiteral("reprintCancel")));
    QTRY_VERIFY(!loaded.view->findChild<QObject*>(QStringLiteral("reprintDialog"))->property("visible").toBool());

    // The panel's print button, twice in a row.
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QCOMPARE(loaded.screen->query(), QString());
    const QJsonObject second = people().at(5).toObject();
    loaded.screen->select(rowOf(*loaded.screen, 5));
    QTRY_VERIFY(loaded.item(QStringLiteral("panelPrintButton"))->isVisible());
    loaded.click(loaded.item(QStringLiteral("panelPrintButton")));
    loaded.click(loaded.item(QStringLiteral("panelPrintButton")));
    QVERIFY(loaded.screen->reprintQuestion().isEmpty());
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 2);
    QCOMPARE(toasts.size(), 2);
    loaded.screen->clearSelection();

    // The scanner reads one ticket twice: one badge, and the banner says why.
    const QJsonObject guest = people().at(6).toObject();
    const QString code = json::scalarText(guest.value("tickets").toArray().at(0).toObject().value("id"));
    typeText(&loaded.window, code);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    typeText(&loaded.window, code);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 3);
    QCOMPARE(loaded.screen->statusBanner(),
             QStringLiteral("The code of %1 was scanned less than a minute ago: nothing was printed again.")
                 .arg(fullName(guest)));
    QVERIFY(loaded.item(QStringLiteral("statusBanner"))->isVisible());
    // Still within the minute after the badge printed: nothing.
    now = now.addSecs(59);
    typeText(&loaded.window, code);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 3);
    // A minute later the same code prints again (a lost badge).
    now = now.addSecs(2);
    typeText(&loaded.window, code);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(printService()->jobs().size(), 4);
    QCOMPARE(loaded.screen->statusBanner(), QString());
}

void TestDeskAtPeak::nameThatFindsNobodyIsNoCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("keyGapMs"); // between two keys
    QTest::addColumn<bool>("unknown");
    QTest::newRow("a name typed by a person") << "Zyxwvutsk" << 180 << false;
    QTest::newRow("a name typed by a quick person") << "Zyxwvutsk" << 70 << false;
    QTest::newRow("an e-mail address typed by a person") << "nobody.12@example.org" << 150 << false;
    QTest::newRow("a code of letters only from a scanner") << "QXZJKWVB" << 8 << true;
    QTest::newRow("a ticket id typed by a person") << "TCK-0000-NOBODY" << 200 << true;
}

// Enter on a search that finds nobody: a name is no code, a scanner's code is.
void TestDeskAtPeak::nameThatFindsNobodyIsNoCode()
{
    QFETCH(QString, typed);
    QFETCH(int, keyGapMs);
    QFETCH(bool, unknown);
    makeEnv({{kPrinter, 0, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    qint64 ms = 1000;
    loaded.screen->input()->setClock([&] { return ms; });
    QTRY_VERIFY(loaded.item(QStringLiteral("searchField"))->hasActiveFocus());
    for (const QChar c : typed) {
        QTest::keyClick(&loaded.window, c.toLatin1());
        ms += keyGapMs;
    }
    QCOMPARE(loaded.screen->query(), typed);
    QCOMPARE(loaded.screen->participants()->rowCount(), 0);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    await(tasks()->idle());
    QCOMPARE(jobs(), 0);
    QCOMPARE(loaded.item(QStringLiteral("statusBanner"))->isVisible(), unknown);
    QCOMPARE(loaded.screen->statusBanner(),
             unknown ? QStringLiteral("No participant found for the scanned code %1. Nothing was printed.").arg(typed)
                     : QString());
}

void TestDeskAtPeak::stripTurnsRedAfterTwoFailures()
{
    makeEnv({{kPrinter, 0, QStringLiteral("Paper jam"), false}, {QStringLiteral("Desk B"), 0, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());
    auto* strip = loaded.item(QStringLiteral("printerStatusStrip"));
    QVERIFY(strip);
    auto* printers = strip->property("printers").value<PrinterStatusModel*>();
    QVERIFY(printers);
    QAbstractItemModelTester tester(printers, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(printers->printers(), (QStringList{kPrinter, "Desk B"}));
    QVERIFY(!printers->anyFailing());
    QSignalSpy toasts(loaded.view.get(), SIGNAL(toast(QString, QString)));

    // Round-robin: a badge refused by the jammed printer goes on to the other.
    // Each of another participant: a second badge would wait for the question.
    int next = 10;
    auto printTwice = [&] {
        for (int i = 0; i < 2; ++i) {
            loaded.screen->printRow(next++);
            await(tasks()->idle());
        }
    };
    printTwice();
    printTwice();
    QTRY_VERIFY(printers->anyFailing());
    const QModelIndex jammed = printers->index(0);
    QVERIFY(jammed.data(PrinterStatusModel::FailingRole).toBool());
    QCOMPARE(jammed.data(PrinterStatusModel::LastOutcomeRole).toString(), QStringLiteral("failed"));
    QVERIFY(!printers->index(1).data(PrinterStatusModel::FailingRole).toBool());
    QCOMPARE(printers->index(1).data(PrinterStatusModel::LastOutcomeRole).toString(), QStringLiteral("printed"));
    QCOMPARE(QColor(strip->property("color").value<QColor>()), QColor(QStringLiteral("#fef2f2")));
    // One toast as it turns red, not one per failure.
    const qsizetype before = printService()->jobs().size();
    printTwice();
    QCOMPARE(printService()->jobs().size(), before + 2);
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.constFirst().at(0).toString(), QStringLiteral("error"));
    QVERIFY(toasts.constFirst().at(1).toString().contains(kPrinter));

    // A click on the strip opens the settings.
    QSignalSpy settings(loaded.view.get(), SIGNAL(openSettings()));
    loaded.click(strip);
    QCOMPARE(settings.size(), 1);

    // Deselected, it leaves the strip.
    Json changed = store()->badgeSettings().json();
    changed["printer"]["printerNames"] = Json::array({"Desk B"});
    store()->setBadgeSettings(BadgeSettings(changed));
    QCOMPARE(printers->rowCount(), 1);
    QVERIFY(!printers->anyFailing());
}

// The print service stops under a working desk: the whole strip says so
// (one state, with the reason) instead of showing its printers as ready, and
// comes back by itself once the service answers again.
void TestDeskAtPeak::stripSaysWhenThePrintServiceIsAway()
{
    makeEnv({{kPrinter, 0, {}, false}});
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    auto* strip = loaded.item(QStringLiteral("printerStatusStrip"));
    auto* printers = strip->property("printers").value<PrinterStatusModel*>();
    auto* away = loaded.item(QStringLiteral("pathUnreachable"));
    QVERIFY(printers && away);
    QTRY_VERIFY(printers->reachable());
    QVERIFY(!away->isVisible());
    QTRY_COMPARE(loaded.items(QStringLiteral("printerChip")).size(), 1);

    const quint16 port = printService()->port();
    printService()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!printers->reachable(), 15000);
    QTRY_VERIFY(away->isVisible());
    QCOMPARE(away->property("text").toString(), Localisation::translate(QStringLiteral("printers.serviceUnreachable")));
    QVERIFY(printers->anyFailing());
    QCOMPARE(QColor(strip->property("color").value<QColor>()), QColor(QStringLiteral("#fef2f2")));
    QTRY_COMPARE(loaded.items(QStringLiteral("printerChip")).size(), 0);

    QVERIFY(printService()->listen(port));
    QTRY_VERIFY_WITH_TIMEOUT(printers->reachable(), 15000);
    QTRY_VERIFY(!away->isVisible());
    QVERIFY(!printers->anyFailing());
    QTRY_COMPARE(loaded.items(QStringLiteral("printerChip")).size(), 1);
}

// On this computer's printers the strip shows what the scheduler reports of
// each printer: a printer that runs out of labels turns the strip red with
// its reason, with one toast, and comes back once loaded.
void TestDeskAtPeak::stripShowsWhatThisComputersPrintersReport()
{
    CupsTestScheduler cups;
    QString error;
    QVERIFY2(cups.start(&error), qPrintable(error));
    QVERIFY2(cups.addPrinters({QStringLiteral("QL-A"), QStringLiteral("QL-B")}, &error), qPrintable(error));
    m_desk->makeStation([&](StationConfig& config) { config.systemPrinters = cups.settings(); });
    m_desk->openDesk();
    store()->setBadgeSettings(BadgeSettings()
                                  .withPrinterField("printPath", "system-printers")
                                  .withPrinterField("printerNames", Json::array({"QL-A", "QL-B"})));

    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    auto* strip = loaded.item(QStringLiteral("printerStatusStrip"));
    auto* printers = strip->property("printers").value<PrinterStatusModel*>();
    QVERIFY(printers);
    QTRY_COMPARE_WITH_TIMEOUT(printers->index(1).data(PrinterStatusModel::PrinterStateRole).toString(),
                              QStringLiteral("idle"), 10000);
    QVERIFY(!printers->anyFailing());
    QSignalSpy toasts(loaded.view.get(), SIGNAL(toast(QString, QString)));

    QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("QL-B"), {QStringLiteral("media-empty-error")},
                                         QStringLiteral("Load labels"), true, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(printers->index(1).data(PrinterStatusModel::BlockedRole).toBool(), 5000);
    const QModelIndex b = printers->index(1);
    QCOMPARE(b.data(PrinterStatusModel::PrinterStateRole).toString(), QStringLiteral("stopped"));
    QCOMPARE(b.data(PrinterStatusModel::ProblemRole).toString(), QStringLiteral("outOfLabels"));
    QCOMPARE(b.data(PrinterStatusModel::ProblemTextRole).toString(), QStringLiteral("Out of labels"));
    QVERIFY(printers->anyFailing());
    // On screen: the chip's state is the reason, and one toast says which printer.
    QStringList states;
    for (QQuickItem* state : loaded.items(QStringLiteral("printerState")))
        states.append(state->property("text").toString());
    QVERIFY2(states.contains(QStringLiteral("Out of labels")), qPrintable(states.join(u'|')));
    QTRY_COMPARE(toasts.size(), 1);
    QCOMPARE(toasts.constFirst().at(1).toString(), QStringLiteral("Printer QL-B cannot print: Out of labels"));

    QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("QL-B"), {}, QString(), false, &error), qPrintable(error));
    QVERIFY2(cups.scheduler.startPrinter(QStringLiteral("QL-B"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!printers->anyFailing(), 5000);
    QCOMPARE(toasts.size(), 1);

    // A job is named after the badge: the participant's name as printed on it.
    loaded.screen->printRow(rowOf(*loaded.screen, 5));
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 1, 30000);
    QCOMPARE(rows().constFirst().outcome.kind, PrintOutcome::Kind::Printed);
    QStringList jobNames;
    for (const QString& queue : {QStringLiteral("QL-A"), QStringLiteral("QL-B")})
        for (const auto& job : cups.scheduler.jobs(queue))
            jobNames.append(job.name);
    QCOMPARE(jobNames, QStringList{rows().constFirst().name});
    QVERIFY(jobNames.constFirst().contains(text(people().at(5).toObject(), "lastName")));
    m_desk->env.reset(); // the station goes before its scheduler
}

void TestDeskAtPeak::historyViewFiltersAndExports()
{
    makeEnv({});
    for (const auto& outcome : {PrintOutcome::printed({kPrinter}), PrintOutcome::failed(QStringLiteral("x")),
                                PrintOutcome::viewer(), PrintOutcome::printed({kPrinter})}) {
        PrintHistoryEntry entry;
        entry.eventId = m_desk->platform.smallEventId();
        entry.participantId = 1;
        entry.name = QStringLiteral("Ada, \"the\" Lovelace");
        entry.startedBy = QStringLiteral("card");
        entry.outcome = outcome;
        history()->record(entry);
    }
    PrintHistoryEntry other;
    other.eventId = QStringLiteral("another");
    other.name = QStringLiteral("Elsewhere");
    other.outcome = PrintOutcome::viewer();
    history()->record(other);

    PrintHistoryScreen screen(station());
    screen.setEventRecord(m_desk->event(m_desk->platform.smallEventId()));
    await(tasks()->idle());
    QCOMPARE(screen.entries()->rowCount(), 4);
    screen.setOutcomeFilter(QStringLiteral("printed"));
    await(tasks()->idle());
    QCOMPARE(screen.entries()->rowCount(), 2);

    // The export writes what is shown, in the history's CSV form.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    QSignalSpy exported(&screen, &PrintHistoryScreen::exportChanged);
    screen.exportTo(QUrl::fromLocalFile(path));
    await(tasks()->idle());
    QCOMPARE(screen.exportError(), QString());
    QCOMPARE(screen.exportedPath(), QDir::toNativeSeparators(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    QCOMPARE(csv, PrintHistory::csvDocument(screen.entries()->entries(), QTimeZone::systemTimeZone()));
    QCOMPARE(csv.count("\r\n"), 3);
    QVERIFY(!csv.contains("Elsewhere"));

    // A folder that does not exist: the error is shown, nothing is claimed.
    screen.exportTo(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/history.csv"))));
    await(tasks()->idle());
    QVERIFY(!screen.exportError().isEmpty());
    QCOMPARE(screen.exportedPath(), QString());
    QVERIFY(screen.suggestedFile().isLocalFile());
    QVERIFY(screen.suggestedFile().toLocalFile().endsWith(
        QStringLiteral("print-history-%1.csv").arg(json::scalarText(m_desk->platform.smallEventId()))));

    // The view: opened from the participant screen, closed with Escape.
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    loaded.click(loaded.item(QStringLiteral("historyButton")));
    QTRY_VERIFY(loaded.item(QStringLiteral("printHistoryView")));
    auto* view = loaded.item(QStringLiteral("printHistoryView"));
    QTRY_COMPARE(loaded.items(QStringLiteral("historyRow")).size(), 4);
    QTRY_VERIFY(view->hasActiveFocus());
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QTRY_VERIFY(!loaded.item(QStringLiteral("printHistoryView")));
    QVERIFY(loaded.item(QStringLiteral("searchField"))->hasActiveFocus());
}

void TestDeskAtPeak::outsideTextShowsAsPlainText()
{
    // A registration form let someone put markup into their name: read as
    // styled text, the window would fetch the picture from this server.
    LocalHttpServer beacon;
    const QString tag = QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\">").arg(beacon.serverPort());
    makeEnv({});
    QJsonArray list = people();
    int index = 0;
    // Someone with a ticket and a last name typed in plain letters.
    auto fits = [](const QJsonObject& p) {
        const QString last = text(p, "lastName");
        return !p.value("tickets").toArray().isEmpty() && last.size() > 3 &&
               std::all_of(last.begin(), last.end(), [](QChar c) { return c.unicode() < 128 && c.isLetter(); });
    };
    while (index < list.size() && !fits(list.at(index).toObject()))
        ++index;
    QVERIFY(index < list.size());
    QJsonObject guest = list.at(index).toObject();
    guest.insert("firstName", tag + QStringLiteral("Anna"));
    guest.insert("position", tag + QStringLiteral("Chief <b>Officer</b>"));
    QJsonObject company = guest.value("company").toObject();
    company.insert("name", tag + QStringLiteral("Acme"));
    guest.insert("company", company);
    list.replace(index, guest);
    m_desk->platform.setFault(SandboxPlatform::Endpoint::Participants,
                              SandboxPlatform::Fault::answer(200, QJsonDocument(list).toJson(QJsonDocument::Compact)));
    const QString name = tag + QStringLiteral("Anna ") + text(guest, "lastName");
    QJsonObject event = m_desk->event(m_desk->platform.smallEventId());
    event.insert("name", tag + QStringLiteral("Summit"));

    // The desk, with the program's toast area over it as the main window has it.
    LoadedView loaded(event.toVariantMap());
    QQmlComponent toastComponent(&loaded.engine);
    toastComponent.setData("import QtQuick\nimport Lanyardo\n"
                           "ToastArea { id: area; property Item desk\n"
                           "  Connections { target: area.desk; function onToast(kind, message) { area.show(kind, message) } } }",
                           QUrl());
    std::unique_ptr<QObject> toasts(
        toastComponent.createWithInitialProperties({{"desk", QVariant::fromValue(loaded.view.get())}}));
    QVERIFY2(toasts, qPrintable(toastComponent.errorString()));
    auto* toastArea = qobject_cast<QQuickItem*>(toasts.get());
    toastArea->setParentItem(loaded.window.contentItem());
    toastArea->setSize(QSizeF(1024, 768));
    QTRY_VERIFY(!loaded.screen->loading());
    await(tasks()->idle());

    // On the desk: the card, found as a person finds it.
    typeText(&loaded.window, text(guest, "lastName").toLower());
    QTRY_VERIFY(!loaded.items(QStringLiteral("cardName")).isEmpty());
    QStringList cardNames;
    for (QQuickItem* card : loaded.items(QStringLiteral("cardName")))
        cardNames.append(card->property("text").toString());
    QVERIFY2(cardNames.contains(name), qPrintable(cardNames.join(u'|')));

    // Every text on screen that shows her or the event is plain: the tag reads as typed.
    auto textsWithTheTag = [&] {
        QStringList shown;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->inherits("QQuickText") && item->property("text").toString().contains(tag)) {
                shown.append(item->property("text").toString());
                if (item->property("textFormat").toInt() != Qt::PlainText)
                    qWarning("not plain text: %s", qPrintable(shown.constLast()));
                else
                    shown.last().prepend(u'=');
            }
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(loaded.window.contentItem());
        return shown;
    };
    auto plainShown = [&](const QString& text) { return textsWithTheTag().count(u'=' + text); };
    QCOMPARE(plainShown(name), 1);
    QCOMPARE(plainShown(tag + QStringLiteral("Summit")), 1);
    const QStringList cardTexts = textsWithTheTag();
    QVERIFY2(std::any_of(cardTexts.cbegin(), cardTexts.cend(),
                         [](const QString& s) { return s.startsWith(u'=') && s.contains(u"Chief <b>Officer</b>"); }),
             qPrintable(cardTexts.join(u'|')));

    // A scanned ticket of hers: the toast names her.
    loaded.click(loaded.item(QStringLiteral("scanToggle")));
    QVERIFY(store()->scanToPrint());
    QTRY_VERIFY(loaded.screen->scan()->baselineReady());
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(),
                                               guest.value("tickets").toArray().at(0).toObject().value("id")));
    await(loaded.screen->scan()->poll());
    await(tasks()->idle());
    QTRY_COMPARE(plainShown(QStringLiteral("Printing badge for %1").arg(name)), 1);
    loaded.click(loaded.item(QStringLiteral("scanToggle")));
    QVERIFY(!store()->scanToPrint());

    // In the history: the row of that badge, under the event's name.
    loaded.click(loaded.item(QStringLiteral("historyButton")));
    QTRY_VERIFY(loaded.item(QStringLiteral("printHistoryView")));
    QTRY_COMPARE(loaded.items(QStringLiteral("historyRow")).size(), 1);
    const QStringList historyTexts = textsWithTheTag();
    QCOMPARE(plainShown(name), 2); // the card and the row
    QVERIFY2(std::all_of(historyTexts.cbegin(), historyTexts.cend(), [](const QString& s) { return s.startsWith(u'='); }),
             qPrintable(historyTexts.join(u'|')));

    // Nothing was fetched, although everything was laid out and drawn.
    QVERIFY(!loaded.window.grabWindow().isNull());
    await(tasks()->idle());
    QCOMPARE(beacon.hits("/x.png"), 0);
}

void TestDeskAtPeak::historyEmptyTextFollowsTheFilter()
{
    makeEnv({});
    PrintHistoryEntry entry;
    entry.eventId = m_desk->platform.smallEventId();
    entry.participantId = 1;
    entry.name = QStringLiteral("Ada Lovelace");
    entry.startedBy = QStringLiteral("card");
    entry.outcome = PrintOutcome::printed({kPrinter});
    history()->record(entry);
    history()->record(entry);
    await(history()->flushed());

    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    loaded.click(loaded.item(QStringLiteral("historyButton")));
    QTRY_COMPARE(loaded.items(QStringLiteral("historyRow")).size(), 2);
    QQuickItem* empty = loaded.item(QStringLiteral("historyEmpty"));
    QVERIFY(!empty->isVisible());

    // "Failed", chosen with the keyboard in the outcome list: nothing matches.
    QQuickItem* filter = loaded.item(QStringLiteral("historyFilter"));
    loaded.click(filter);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&loaded.window, Qt::Key_Down);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    QTRY_COMPARE(filter->property("displayText").toString(), QStringLiteral("Failed"));
    QTRY_VERIFY(empty->isVisible());
    QCOMPARE(loaded.items(QStringLiteral("historyRow")).size(), 0);
    QCOMPARE(empty->property("text").toString(), QStringLiteral("No badges match the filter “Failed”."));
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(empty->property("text").toString(), QStringLiteral("Keine Badges passen zum Filter „Fehlgeschlagen“."));

    // Every outcome again: the rows, and no empty text.
    loaded.click(filter);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&loaded.window, Qt::Key_Up);
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    QTRY_COMPARE(loaded.items(QStringLiteral("historyRow")).size(), 2);
    QVERIFY(!empty->isVisible());
}

QTEST_MAIN(TestDeskAtPeak)
#include "tst_desk_at_peak.moc"
