// The desk with a queue: every badge in the print history whichever way it
// started, the marks and the reprint question, the keyboard and the barcode
// scanner on the real view, the printer strip, and the history view. Against
// the sandbox platform and the simulated print service, in-process, with the
// station's real SQLite file.
#include "AppStore.h"
#include "BadgePrinter.h"
#include "BadgeRules.h"
#include "CoroTest.h"
#include "DeskFixture.h"
#include "DeskInput.h"
#include "JsonFields.h"
#include "LocalHttpServer.h"
#include "LoadedParticipantView.h"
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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::sandbox::SandboxPrintService;
using lanyardo::test::await;
using lanyardo::test::DeskFixture;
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

    void everyWayOfStartingIsRecorded();
    void everyOutcomeIsRecorded_data();
    void everyOutcomeIsRecorded();
    void marksAndCountFollowThePrints();
    void questionForCardAndPanelOnly();
    void timedOutBadgePrintsAgain();
    void keyboardOnTheView();
    void scannerCodes_data();
    void scannerCodes();
    void stripTurnsRedAfterTwoFailures();
    void historyViewFiltersAndExports();
    void outsideTextShowsAsPlainText();
    void historyEmptyTextFollowsTheFilter();
};

void TestDeskAtPeak::everyWayOfStartingIsRecorded()
{
    makeEnv({{kPrinter, 0, {}, false}});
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

    const QList<PrintHistoryEntry> entries = rows();
    QCOMPARE(startedBy(entries), (QStringList{"scanner", "scan", "walk-in", "panel", "card"}));
    QCOMPARE(printService()->jobs().size(), 5);
    for (const PrintHistoryEntry& entry : entries) {
        QCOMPARE(entry.outcome, PrintOutcome::printed({kPrinter}));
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
}

void TestDeskAtPeak::everyOutcomeIsRecorded_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("printed on a printer") << "printed";
    QTest::newRow("opened in the viewer") << "viewer";
    QTest::newRow("no answer in time") << "timeout";
    QTest::newRow("the viewer cannot open") << "failed";
}

void TestDeskAtPeak::everyOutcomeIsRecorded()
{
    QFETCH(QString, outcome);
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
            config.commands =
                std::make_unique<HostCommands>(noViewer.filePath(QStringLiteral("none")), noViewer.path());
        });
    auto screen = openScreen();
    if (outcome == u"failed")
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Print failed: ")));
    screen->printRow(0);
    await(tasks()->idle());

    const QList<PrintHistoryEntry> entries = rows();
    QCOMPARE(entries.size(), 1);
    const PrintOutcome& recorded = entries.constFirst().outcome;
    QCOMPARE(PrintOutcome::kindName(recorded.kind), outcome);
    if (outcome == u"printed")
        QCOMPARE(recorded.printers, QStringList{kPrinter});
    if (outcome == u"timeout")
        QCOMPARE(recorded.timedOutPrinters, QStringList{kPrinter});
    if (outcome == u"failed")
        QVERIFY2(recorded.message.startsWith(QStringLiteral("Failed to open PDF viewer: ")),
                 qPrintable(recorded.message));
    // Only a badge that reached a printer or the viewer counts for the marks.
    const bool counts = outcome == u"printed" || outcome == u"viewer";
    QCOMPARE(screen->marks()->count(), counts ? 1 : 0);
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

    // Escape empties the search first, then clears the selection.
    loaded.screen->select(0);
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QCOMPARE(loaded.screen->query(), QString());
    QVERIFY(loaded.screen->selectedRow() >= 0);
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QCOMPARE(loaded.screen->selectedRow(), -1);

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
