// The parts of the check-in desk, each on its own: scan-to-print, the
// printed marks, the question before a reprint, the keyboard and scanner,
// the list's loading and the banner. The screen that coordinates them is
// tested in tst_participants, tst_batch_ui and tst_desk_at_peak.
#include "DeskBanner.h"
#include "DeskFixture.h"
#include "DeskInput.h"
#include "OfflineCache.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantLoader.h"
#include "PlatformApiClient.h"
#include "PrintHistory.h"
#include "PrintedMarks.h"
#include "ReprintGuard.h"
#include "ScanToPrint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace lanyardo;
using lanyardo::test::await;
using lanyardo::test::DeskFixture;
using Endpoint = sandbox::SandboxPlatform::Endpoint;

namespace {

// Id of the event the marks and reprint tests treat as open; entries recorded with 8 instead stand
// for another event's badges.
const QJsonValue kEvent(7);

// Builds a minimal participant record; tickets defaults to an empty array, so such a person holds
// no ticket unless one is given.
QJsonObject person(int id, const QString& first, const QString& last, const QJsonArray& tickets = {})
{
    return {{"id", id}, {"firstName", first}, {"lastName", last}, {"tickets", tickets}};
}

// Builds a history entry with a fixed start and print time. The printer list picks the outcome:
// empty means the badge went to the PDF viewer, otherwise it was printed on those printers.
PrintHistoryEntry printed(qint64 id, const QJsonValue& eventId, const QJsonValue& participantId,
                          const QStringList& printers)
{
    PrintHistoryEntry entry;
    entry.id = id;
    entry.eventId = eventId;
    entry.participantId = participantId;
    entry.name = QStringLiteral("Someone");
    entry.startedBy = QStringLiteral("card");
    entry.printedAt = QDateTime(QDate(2026, 6, 15), QTime(9, 14));
    entry.outcome = printers.isEmpty() ? PrintOutcome::viewer() : PrintOutcome::printed(printers);
    return entry;
}

} // namespace

// Each test gets a fresh DeskFixture with its desk already open, and cleanup destroys it. Scanned
// tickets, faults and request counts set in one test therefore never reach the next.
class TestDeskParts : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> m_desk;

    // The sandbox's small event: 60 participants, five of its tickets already scanned before any
    // test starts.
    QJsonValue smallEvent() const { return m_desk->platform.smallEventId(); }
    // The small event's participants, as the desk loads them.
    QList<QJsonObject> smallPeople() const
    {
        // Fetched through the station's platform client, so rows come in the order the desk would
        // load them. Tests pick holders by position in this order.
        return await(m_desk->station()->platform()->fetchEventParticipants(smallEvent()));
    }
    // Id of the participant's first ticket. With no tickets, QJsonArray::at(0) is undefined and so
    // is the id returned.
    QJsonValue firstTicketOf(const QJsonObject& participant) const
    {
        return participant.value("tickets").toArray().at(0).toObject().value("id");
    }

private Q_SLOTS:
    void init()
    {
        m_desk = std::make_unique<DeskFixture>();
        m_desk->openDesk();
    }
    void cleanup() { m_desk.reset(); }

    void scanAsksOnceForEachNewTicket();
    void scanBeforeItsBaselineTakesThePollAsBaseline();
    void scanStoppedDropsTheAnswersOfItsRun();
    void scanPollsWaitForASlowBaseline();
    void scanRestartTakesANewBaseline();
    void marksFollowTheHistoryOfTheOpenEvent();
    void reprintAsksOnlyAboutPrintedBadges();
    void keysMoveTheHighlight();
    void enterDecidesWhatPrints_data();
    void enterDecidesWhatPrints();
    void loaderFallsBackToTheCacheWithANotice();
    void bannerFollowsTheLanguage();
};

// The first answered fetch becomes the seen set. A later poll emits badgeWanted once for each
// ticket not in that set, then adds it, so polling again asks for nothing more.
void TestDeskParts::scanAsksOnceForEachNewTicket()
{
    ParticipantListModel list;
    list.replace(smallPeople());
    ScanToPrint scan(&list);
    // Both timings far exceed the test's run, so the platform is asked about tickets only by the
    // start and by the explicit poll() calls.
    scan.setTiming(3600000, 3600000);
    QSignalSpy wanted(&scan, &ScanToPrint::badgeWanted);
    QSignalSpy active(&scan, &ScanToPrint::activeChanged);
    // start() turns the mode on at once, but the baseline is a background task: baselineReady only
    // holds after the tasks go idle.
    scan.start(m_desk->station()->platform(), m_desk->tasks(), smallEvent());
    QVERIFY(scan.active());
    await(m_desk->tasks()->idle());
    QVERIFY(scan.baselineReady());
    QCOMPARE(scan.seenCount(), 5); // scanned before the run started

    // Participant 9's ticket is not among the five scanned at the start, so marking it scanned
    // makes exactly one new ticket.
    const QJsonObject holder = list.participants().at(9);
    QVERIFY(m_desk->platform.markTicketScanned(smallEvent(), firstTicketOf(holder)));
    await(scan.poll());
    // The second poll sees the same scanned ticket again; it is already in the seen set, so wanted
    // stays at 1.
    await(scan.poll());
    QCOMPARE(wanted.size(), 1);
    QCOMPARE(wanted.constFirst().at(0).toJsonObject(), holder);
    QCOMPARE(scan.seenCount(), 6);
    // The ticket record a poll fetched is what the desk's scanner reads; another event forgets it.
    QCOMPARE(scan.knownTicket(firstTicketOf(holder), {}).value("scannedAt").toString().isEmpty(), false);
    // Dropping the known ticket records makes knownTicket return the caller's fallback object
    // unchanged.
    scan.forgetTickets();
    QCOMPARE(scan.knownTicket(firstTicketOf(holder), {{"id", "fallback"}}).value("id"), QJsonValue("fallback"));
    scan.stop();
    QVERIFY(!scan.active());
    // Two changes: one from start and one from stop.
    QCOMPARE(active.size(), 2);
}

// A baseline that failed leaves the mode without a seen set. The next poll that answers fills it
// instead of comparing against it, so nothing scanned by then prints.
void TestDeskParts::scanBeforeItsBaselineTakesThePollAsBaseline()
{
    ParticipantListModel list;
    list.replace(smallPeople());
    ScanToPrint scan(&list);
    scan.setTiming(3600000, 3600000);
    QSignalSpy wanted(&scan, &ScanToPrint::badgeWanted);
    // A 502 on the tickets endpoint makes the baseline fetch fail. The mode stays active, only
    // without its baseline.
    m_desk->platform.setFault(Endpoint::Tickets, sandbox::SandboxPlatform::Fault{.status = 502});
    scan.start(m_desk->station()->platform(), m_desk->tasks(), smallEvent());
    await(m_desk->tasks()->idle());
    QVERIFY(!scan.baselineReady());
    m_desk->platform.clearFault(Endpoint::Tickets);
    // Scanned after the failed baseline but before any answer. It must count as already there, not
    // as new.
    QVERIFY(m_desk->platform.markTicketScanned(smallEvent(), firstTicketOf(list.participants().at(17))));
    await(scan.poll());
    QVERIFY(scan.baselineReady());
    QCOMPARE(wanted.size(), 0); // taken as already there
    int scanned = 0;
    // Counts the sandbox's scanned tickets: the five from the start plus participant 17's, six in
    // all. The poll's seen set must hold exactly these.
    for (const QJsonValue& ticket : m_desk->platform.tickets(smallEvent()))
        scanned += ticket.toObject().value("scannedAt").toString().isEmpty() ? 0 : 1;
    QCOMPARE(scan.seenCount(), scanned);
    QCOMPARE(scanned, 6);
}

// A poll still waiting for its answer when the mode stops must not ask for a badge. Once stopped,
// poll() sends no request at all.
void TestDeskParts::scanStoppedDropsTheAnswersOfItsRun()
{
    ParticipantListModel list;
    list.replace(smallPeople());
    ScanToPrint scan(&list);
    scan.setTiming(3600000, 3600000);
    QSignalSpy wanted(&scan, &ScanToPrint::badgeWanted);
    scan.start(m_desk->station()->platform(), m_desk->tasks(), smallEvent());
    await(m_desk->tasks()->idle());
    QVERIFY(m_desk->platform.markTicketScanned(smallEvent(), firstTicketOf(list.participants().at(14))));
    // The 200 ms delay keeps the poll's request open long enough for stop() to come first.
    m_desk->platform.setFault(Endpoint::Tickets, sandbox::SandboxPlatform::Fault::delayed(200));
    // Started as a background task and not awaited, so stop() runs while the poll waits for its
    // answer.
    m_desk->tasks()->start(scan.poll(), QStringLiteral("a poll under way"));
    scan.stop();
    await(m_desk->tasks()->idle());
    // The delayed answer lists participant 14's new scan, yet it was dropped because the run it
    // belonged to had ended.
    QCOMPARE(wanted.size(), 0);
    // A poll while stopped asks nothing.
    const int requests = m_desk->platform.requestCount(Endpoint::Tickets);
    await(scan.poll());
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Tickets), requests);
}

// A baseline slower than the first poll: the poll must not take its place,
// or a ticket scanned just after the start would count as already there.
void TestDeskParts::scanPollsWaitForASlowBaseline()
{
    ParticipantListModel list;
    list.replace(smallPeople());
    ScanToPrint scan(&list);
    scan.setTiming(3600000, 3600000);
    QSignalSpy wanted(&scan, &ScanToPrint::badgeWanted);
    const int requests = m_desk->platform.requestCount(Endpoint::Tickets);
    // The baseline's request answers after 2000 ms. Clearing the fault once the request is sent
    // does not speed that answer up, but lets the later poll answer at once.
    m_desk->platform.setFault(Endpoint::Tickets, sandbox::SandboxPlatform::Fault::delayed(2000));
    scan.start(m_desk->station()->platform(), m_desk->tasks(), smallEvent());
    // Waits until the baseline's request has reached the platform, so the scan below happens after
    // the baseline was asked for.
    QTRY_COMPARE(m_desk->platform.requestCount(Endpoint::Tickets), requests + 1);
    m_desk->platform.clearFault(Endpoint::Tickets);
    // Scanned two seconds after the start; the poll comes while the baseline is still under way.
    const QJsonObject holder = list.participants().at(21);
    QVERIFY(m_desk->platform.markTicketScanned(smallEvent(), firstTicketOf(holder)));
    // This poll answers before the baseline and lists the new scan. It must neither become the
    // baseline nor emit anything.
    await(scan.poll());
    QVERIFY(!scan.baselineReady());
    QCOMPARE(wanted.size(), 0);
    await(m_desk->tasks()->idle());
    QVERIFY(scan.baselineReady());
    // Five: the baseline's answer did not hold the new scan, and the earlier poll's answer was not
    // merged into the seen set.
    QCOMPARE(scan.seenCount(), 5); // the baseline's own answer
    // Compared against the five-ticket baseline, participant 21's ticket is new and prints once.
    await(scan.poll());
    QCOMPARE(wanted.size(), 1);
    QCOMPARE(wanted.constFirst().at(0).toJsonObject(), holder);
    scan.stop();
}

// Each start of the mode takes its own baseline as the seen set.
void TestDeskParts::scanRestartTakesANewBaseline()
{
    // After stop and a new start, the seen set is the new baseline's answer alone, not the old set
    // with the new one added.
    ParticipantListModel list;
    list.replace(smallPeople());
    ScanToPrint scan(&list);
    scan.setTiming(3600000, 3600000);
    QSignalSpy wanted(&scan, &ScanToPrint::badgeWanted);
    scan.start(m_desk->station()->platform(), m_desk->tasks(), smallEvent());
    await(m_desk->tasks()->idle());
    QCOMPARE(scan.seenCount(), 5);
    QVERIFY(m_desk->platform.markTicketScanned(smallEvent(), firstTicketOf(list.participants().at(22))));
    await(scan.poll());
    QCOMPARE(wanted.size(), 1);
    QCOMPARE(scan.seenCount(), 6);
    scan.stop();

    // The platform now lists two scanned tickets only (older ones fell out of its latest 50).
    QJsonArray latest;
    // Takes the first two scanned tickets in the sandbox's order, to stand for a platform answer
    // that lists only two.
    for (const QJsonValue& ticket : m_desk->platform.tickets(smallEvent())) {
        if (!ticket.toObject().value("scannedAt").toString().isEmpty() && latest.size() < 2)
            latest.append(ticket);
    }
    QCOMPARE(latest.size(), 2);
    // Every ticket request now gets these two tickets back with status 200, in place of the
    // sandbox's own list.
    m_desk->platform.setFault(Endpoint::Tickets, sandbox::SandboxPlatform::Fault::answer(
                                                     200, QJsonDocument(latest).toJson(QJsonDocument::Compact)));
    scan.start(m_desk->station()->platform(), m_desk->tasks(), smallEvent());
    await(m_desk->tasks()->idle());
    QVERIFY(scan.baselineReady());
    // Two, not six: the restart replaced the earlier seen set rather than adding to it.
    QCOMPARE(scan.seenCount(), 2);
    scan.stop();
}

// Marks come from the print history, filtered to the open event. load() reads the entries written
// so far; later ones arrive through entriesWritten. Only badges that reached a printer are
// counted.
void TestDeskParts::marksFollowTheHistoryOfTheOpenEvent()
{
    ParticipantListModel list;
    list.replace({person(1, "Ada", "Lovelace"), person(2, "Alan", "Turing"), person(3, "Grace", "Hopper")});
    PrintedMarks marks(&list);
    QSignalSpy counted(&marks, &PrintedMarks::countChanged);
    PrintHistory* history = m_desk->station()->history();
    // Without this connection, entries recorded after load() would never reach the marks.
    connect(history, &PrintHistory::entriesWritten, &marks, &PrintedMarks::add);
    history->record(printed(0, kEvent, 1, {"Zebra"}));
    history->record(printed(0, QJsonValue(8), 2, {"Zebra"})); // another event's badge
    // Of the two entries, only participant 1's belongs to event 7, so one badge counts.
    await(marks.load(history, kEvent));
    QCOMPARE(marks.count(), 1);
    QCOMPARE(list.printSummary().lastPrint(1)->lastPrinters, QStringList{"Zebra"});
    QVERIFY(!list.printSummary().lastPrint(2));
    // The summary sets the printed count against the rows in the list: one of three.
    QCOMPARE(marks.summary(QStringLiteral("en")), QStringLiteral("1 of 3 printed"));

    // Written later: a badge of the open event from a printer counts; another
    // event's, a failure and one opened in the viewer (another look) do not,
    // though the viewer's is asked about before printing again and every
    // outcome shows as the card's mark.
    PrintHistoryEntry failed = printed(0, kEvent, 3, {"Zebra"});
    failed.outcome = PrintOutcome::failed(QStringLiteral("jam"));
    history->record(failed);
    history->record(printed(0, QJsonValue(8), 3, {"Zebra"}));
    history->record(printed(0, kEvent, 2, {}));
    // Recording is asynchronous: the entries reach the marks only once the background tasks are
    // idle.
    await(m_desk->tasks()->idle());
    QCOMPARE(marks.count(), 1);
    // Participant 2's viewer entry becomes its last print, so a later press asks first, yet the
    // count stays at 1.
    QCOMPARE(list.printSummary().lastPrint(2)->lastOutcome, PrintOutcome::Kind::Viewer);
    // A failure shows only as the latest attempt. With no earlier print, participant 3 has no last
    // print and is not counted.
    QCOMPARE(list.printSummary().latestAttempt(3)->outcome, PrintOutcome::Kind::Failed);
    QVERIFY(!list.printSummary().lastPrint(3));
    // The first entry for participant 2 that reached a printer raises the count to 2.
    history->record(printed(0, kEvent, 2, {"Zebra"}));
    await(m_desk->tasks()->idle());
    QCOMPARE(marks.count(), 2);
    // At least the load and the later printed entry changed the count; other entries may emit as
    // well.
    QVERIFY(counted.size() >= 2);

    // A list of 5,000 is counted as the language writes numbers.
    QList<QJsonObject> many;
    for (int id = 1; id <= 5000; ++id)
        many.append(person(id, "P", QString::number(id)));
    list.replace(many);
    // Recounts over the 5,000 new rows. Ids 1 and 2 are still among them, so the printed count
    // stays 2.
    marks.recount();
    QCOMPARE(marks.summary(QStringLiteral("en")), QStringLiteral("2 of 5,000 printed"));
    // German groups thousands with a period and English with a comma.
    QCOMPARE(marks.summary(QStringLiteral("de")), QStringLiteral("2 von 5.000 gedruckt"));
}

void TestDeskParts::reprintAsksOnlyAboutPrintedBadges()
{
    ParticipantListModel list;
    list.replace({person(1, "Ada", "Lovelace"), person(2, "Alan", "Turing"), person(3, "Grace", "Hopper")});
    // Participant 1 was printed on a named printer, participant 3 opened in the viewer, and
    // participant 2 never printed.
    EventPrintSummary summary;
    summary.add(printed(1, kEvent, 1, {"Zebra ZD421"}));
    summary.add(printed(2, kEvent, 3, {}));
    list.setPrintSummary(summary);
    ReprintGuard guard(&list);
    QSignalSpy asked(&guard, &ReprintGuard::questionChanged);

    // Participant 2 has no print at all, so ask() returns false, lets the print go ahead and emits
    // nothing.
    QVERIFY(!guard.ask({list.participants().at(1), QString(), PrintOrigin::Card}));
    QVERIFY(!guard.asking());
    QCOMPARE(guard.question(QStringLiteral("en")), QString());
    QCOMPARE(asked.size(), 0);

    // A printed badge raises the question; it names the printer and differs between languages.
    QVERIFY(guard.ask({list.participants().at(0), QString(), PrintOrigin::Panel}));
    QVERIFY(guard.question(QStringLiteral("en")).contains(QStringLiteral("Zebra ZD421")));
    QVERIFY(guard.question(QStringLiteral("de")) != guard.question(QStringLiteral("en")));
    // A later press asks about its own participant: the one opened in the viewer.
    QVERIFY(guard.ask({list.participants().at(2), QString(), PrintOrigin::Card}));
    QVERIFY(!guard.question(QStringLiteral("en")).contains(QStringLiteral("Zebra")));
    // confirm() hands back the pending print exactly as it was asked and leaves nothing pending,
    // so a second confirm returns nothing.
    const std::optional<PendingPrint> answer = guard.confirm();
    QVERIFY(answer);
    QCOMPARE(answer->participant, list.participants().at(2));
    QCOMPARE(answer->origin, PrintOrigin::Card);
    QVERIFY(!guard.asking());
    QVERIFY(!guard.confirm()); // answered once

    QVERIFY(guard.ask({list.participants().at(0), QString(), PrintOrigin::Card}));
    guard.cancel();
    QVERIFY(!guard.asking());
    QVERIFY(!guard.confirm());
    // Five changes: asked about 1, replaced by the question about 3, cleared by confirm, asked
    // about 1 again, cleared by cancel.
    QCOMPARE(asked.size(), 5);

    // A badge whose printer never answered (or that was in flight when the
    // station closed) may be on paper: asked about, naming that printer.
    PrintHistoryEntry unanswered = printed(4, kEvent, 2, {});
    // A timed-out outcome keeps the printer it was sent to, and the question names that printer.
    unanswered.outcome = PrintOutcome::timedOut({QStringLiteral("Brother QL-820")});
    summary.add(unanswered);
    list.setPrintSummary(summary);
    QVERIFY(guard.ask({list.participants().at(1), QString(), PrintOrigin::Card}));
    // The time in the question is the entry's print time in local time, written as hours and
    // minutes.
    QCOMPARE(guard.question(QStringLiteral("en")),
             QStringLiteral("Sent at %1 to Brother QL-820, which did not answer: it may have printed. Print again?")
                 .arg(unanswered.printedAt.toLocalTime().toString(QStringLiteral("HH:mm"))));
    guard.cancel();
}

void TestDeskParts::keysMoveTheHighlight()
{
    ParticipantListModel list;
    ParticipantFilterModel shown(&list);
    ScanToPrint scan(&list);
    // The input's highlight is a row of the filtered view, not of the full list.
    DeskInput input(&list, &shown, &scan);
    QSignalSpy moved(&input, &DeskInput::highlightedRowChanged);
    // Filled after the input exists, so the starting highlight of -1 comes from the list change
    // itself.
    list.replace({person(1, "Ada", "Lovelace"), person(2, "Alan", "Turing"), person(3, "Grace", "Hopper")});
    QCOMPARE(input.highlightedRow(), -1);
    input.moveHighlight(-1); // from nothing, Up starts at the bottom
    QCOMPARE(input.highlightedRow(), 2);
    input.moveHighlight(1); // and stays on the last row
    QCOMPARE(input.highlightedRow(), 2);
    // A step of -5 from row 2 stops at the first row instead of going past it.
    input.moveHighlight(-5);
    QCOMPARE(input.highlightedRow(), 0);
    // A new search starts it again, and Down starts at the top.
    shown.setQuery(QStringLiteral("a"));
    // Any change of query clears the highlight.
    QCOMPARE(input.highlightedRow(), -1);
    input.moveHighlight(1);
    QCOMPARE(input.highlightedRow(), 0);
    // A new list clears it too, even with rows still showing.
    list.replace({person(4, "Ada", "King")});
    QCOMPARE(input.highlightedRow(), -1);
    shown.setQuery(QStringLiteral("nobody"));
    input.moveHighlight(1);
    // With no rows shown, moving leaves the highlight at -1.
    QCOMPARE(input.highlightedRow(), -1);
    // Five changes: -1 to 2, 2 to 0, 0 to -1 by the query, -1 to 0, and 0 to -1 by the new list.
    // Staying on row 2 and the empty search emit nothing.
    QCOMPARE(moved.size(), 5);
}

void TestDeskParts::enterDecidesWhatPrints_data()
{
    // outcome names which one signal Enter must emit: scanned, row or unknown, or nothing for
    // none. id is the participant id for scanned and the filtered row for row.
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("highlight"); // moves before Enter
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("personalization");
    // Blanks around a ticket id are trimmed before it is looked up, so this finds participant 1's
    // ticket.
    QTest::newRow("ticket id") << "  5001 " << 0 << "scanned" << 1 << "";
    QTest::newRow("ticket id with its own personalization") << "5002" << 0 << "scanned" << 2 << "Plus-one: Ilse";
    // A profile link under the base URL given to submit() names the participant by the number at
    // its end.
    QTest::newRow("profile link of the badge")
        << "https://events.example.com/users/alan-turing/2" << 0 << "scanned" << 2 << "";
    // The same path on another host is not read as a profile link; it counts as an unknown code.
    QTest::newRow("profile link of another platform")
        << "https://other.example.com/users/alan-turing/2" << 0 << "unknown" << 0 << "";
    QTest::newRow("the only one found") << "hopper" << 0 << "row" << 0 << "";
    // All three names contain an a. Two Down presses from -1 go to row 0, then row 1, and row 1 is
    // chosen.
    QTest::newRow("the highlighted one") << "a" << 2 << "row" << 1 << "";
    // Several rows and no highlight: Enter does nothing.
    QTest::newRow("several found, none highlighted") << "a" << 0 << "nothing" << 0 << "";
    // A code nobody holds is reported as unknown instead of being searched.
    QTest::newRow("a code nobody holds") << "9999" << 0 << "unknown" << 0 << "";
    QTest::newRow("an empty search") << "   " << 0 << "nothing" << 0 << "";
    QTest::newRow("a ticket code of letters and digits nobody holds") << "TCK-0000-NOBODY" << 0 << "unknown" << 0 << "";
    // Names, full names and e-mail addresses that match nobody are treated as searches with no
    // result, not as unknown codes.
    QTest::newRow("a name nobody has is no code") << "Müller" << 0 << "nothing" << 0 << "";
    QTest::newRow("a full name nobody has is no code") << "jane doe" << 0 << "nothing" << 0 << "";
    QTest::newRow("an e-mail address nobody has is no code") << "ada.12@example.org" << 0 << "nothing" << 0 << "";
}

void TestDeskParts::enterDecidesWhatPrints()
{
    QFETCH(QString, query);
    QFETCH(int, highlight);
    QFETCH(QString, outcome);
    QFETCH(int, id);
    QFETCH(QString, personalization);
    ParticipantListModel list;
    ParticipantFilterModel shown(&list);
    ScanToPrint scan(&list);
    DeskInput input(&list, &shown, &scan);
    // Participant 1 holds ticket 5001, participant 2 holds ticket 5002 with its own
    // personalization, and participant 3 holds none.
    list.replace({person(1, "Ada", "Lovelace", {QJsonObject{{"id", 5001}}}),
                  person(2, "Alan", "Turing", {QJsonObject{{"id", 5002}, {"personalization", "Plus-one: Ilse"}}}),
                  person(3, "Grace", "Hopper")});
    // The filter gets the same text Enter will submit, so the rows Enter sees are the ones this
    // query shows.
    shown.setQuery(query);
    for (int step = 0; step < highlight; ++step)
        input.moveHighlight(1);
    // The spies are made after the highlight moves, so they record only what submit() emits.
    QSignalSpy scanned(&input, &DeskInput::scanned);
    QSignalSpy chosen(&input, &DeskInput::rowChosen);
    QSignalSpy unknown(&input, &DeskInput::unknownCode);
    input.submit(query, QStringLiteral("https://events.example.com/"));
    // Each outcome expects exactly one signal of its own kind and none of the others.
    QCOMPARE(scanned.size(), outcome == u"scanned" ? 1 : 0);
    QCOMPARE(chosen.size(), outcome == u"row" ? 1 : 0);
    QCOMPARE(unknown.size(), outcome == u"unknown" ? 1 : 0);
    if (outcome == u"scanned") {
        QCOMPARE(scanned.constFirst().at(0).toJsonObject().value("id"), QJsonValue(id));
        QCOMPARE(scanned.constFirst().at(1).toString(), personalization);
    } else if (outcome == u"row") {
        QCOMPARE(chosen.constFirst().at(0).toInt(), id);
    } else if (outcome == u"unknown") {
        // The unknown code is reported trimmed.
        QCOMPARE(unknown.constFirst().at(0).toString(), query.trimmed());
    }
}

void TestDeskParts::loaderFallsBackToTheCacheWithANotice()
{
    ParticipantLoader loader;
    QSignalSpy loaded(&loader, &ParticipantLoader::loaded);
    PlatformApiClient* platform = m_desk->station()->platform();
    OfflineCache* cache = m_desk->station()->cache();
    const QString appId = m_desk->store()->auth()->appId;
    // A new loader counts as loading before its first load.
    QVERIFY(loader.loading());
    await(loader.load(platform, cache, smallEvent(), appId));
    QVERIFY(!loader.loading());
    QCOMPARE(loaded.size(), 1);
    // The first load reaches the platform and caches the 60 participants it gets.
    QCOMPARE(loaded.constFirst().at(0).value<QList<QJsonObject>>().size(), 60);
    QCOMPARE(loader.notice(QStringLiteral("en")), QString());

    // The platform fails: the list it cached, with the offline notice in the language shown.
    m_desk->platform.setFault(Endpoint::Participants, sandbox::SandboxPlatform::Fault{.status = 500});
    // The failure is logged as a warning; ignoreMessage also fails the test if that warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Loading participants failed")));
    await(loader.load(platform, cache, smallEvent(), appId));
    QCOMPARE(loaded.size(), 2);
    // The fallback comes from the cache filled by the first load, so it again has 60 participants.
    QCOMPARE(loaded.last().at(0).value<QList<QJsonObject>>().size(), 60);
    QVERIFY(!loader.notice(QStringLiteral("en")).isEmpty());
    QVERIFY(loader.notice(QStringLiteral("de")) != loader.notice(QStringLiteral("en")));

    // A load that a later one replaces shows nothing: the first answers first, and is dropped.
    m_desk->platform.setFault(Endpoint::Participants, sandbox::SandboxPlatform::Fault::delayed(300));
    // Under a 300 ms delay the first load runs in the background while a second one starts and is
    // awaited. Only one of them emits loaded.
    m_desk->tasks()->start(loader.load(platform, cache, smallEvent(), appId), QStringLiteral("the first load"));
    await(loader.load(platform, cache, smallEvent(), appId));
    await(m_desk->tasks()->idle());
    m_desk->platform.clearFault(Endpoint::Participants);
    QCOMPARE(loaded.size(), 3);
    // The successful load that counted leaves no offline notice.
    QCOMPARE(loader.notice(QStringLiteral("en")), QString());
}

void TestDeskParts::bannerFollowsTheLanguage()
{
    DeskBanner banner;
    QSignalSpy changed(&banner, &DeskBanner::changed);
    // A new banner shows no text and has no tone.
    QCOMPARE(banner.text(QStringLiteral("en")), QString());
    QCOMPARE(banner.tone(), QString());
    // A message key with its arguments: the text is translated for each language and the code is
    // filled in.
    banner.showError(QStringLiteral("participants.unknownCode"), {{QStringLiteral("code"), QStringLiteral("X-1")}},
                     QString());
    QVERIFY(banner.translated());
    QVERIFY(banner.text(QStringLiteral("en")).contains(QStringLiteral("X-1")));
    QVERIFY(banner.text(QStringLiteral("de")) != banner.text(QStringLiteral("en")));
    QCOMPARE(banner.tone(), QStringLiteral("error"));
    // timedOut() is empty for an error; only showTimedOut sets it.
    QVERIFY(!banner.timedOut());

    // A failure's own message shows as it came, in every language.
    banner.showError(QString(), {}, QStringLiteral("Failed to open PDF viewer: no viewer"));
    QVERIFY(!banner.translated());
    QCOMPARE(banner.text(QStringLiteral("de")), QStringLiteral("Failed to open PDF viewer: no viewer"));

    // A timed-out badge names its printers and can be printed again, until the banner goes.
    banner.showTimedOut({QStringLiteral("Zebra A"), QStringLiteral("Zebra B")},
                        {person(1, "Ada", "Lovelace"), QStringLiteral("Guest"), PrintOrigin::Scan});
    // Each printer name is quoted and the names are joined with a comma.
    QVERIFY(banner.text(QStringLiteral("en")).contains(QStringLiteral("\"Zebra A\", \"Zebra B\"")));
    QVERIFY(banner.timedOut());
    // The pending print is kept with its personalization, so it can be printed again.
    QCOMPARE(banner.timedOut()->personalization, QStringLiteral("Guest"));
    banner.clear();
    QVERIFY(!banner.timedOut());
    QCOMPARE(banner.text(QStringLiteral("en")), QString());
    // Clearing a banner that is already empty emits no change.
    const int changes = int(changed.size());
    banner.clear(); // nothing to clear
    QCOMPARE(changed.size(), changes);
}

QTEST_MAIN(TestDeskParts)
#include "tst_desk_parts.moc"
