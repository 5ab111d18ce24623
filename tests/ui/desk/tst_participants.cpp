/*
 * Runs the participant screen and its models against a sandbox platform, with the station's own
 * renderer and print dispatch. Each test builds a fresh DeskFixture; tests that need a screen call
 * openDesk, then openScreen or LoadedView, and await the background tasks going idle before
 * checking, because caching, prints and scan baselines run as tasks. Per-endpoint sandbox faults
 * (delays, error statuses, canned answers) shape what the platform answers, and request counts
 * show what the screen asked. Prints are observed through BadgePrinter signals, viewer files in
 * the station's temporary directory, or the jobs of a simulated printer.
 */
#include "AppStore.h"
#include "BadgePrinter.h"
#include "CoroTest.h"
#include "Database.h"
#include "DeskFixture.h"
#include "DeskInput.h"
#include "LoadedParticipantView.h"
#include "OfflineCache.h"
#include "OracleTools.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantListScreen.h"
#include "PlatformApiClient.h"
#include "PortraitCache.h"
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#include "ScanToPrint.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::sandbox::SandboxPrintService;
using lanyardo::test::await;
using lanyardo::test::DeskFixture;
using lanyardo::test::LoadedView;
using lanyardo::test::typeText;
using Endpoint = SandboxPlatform::Endpoint;

namespace {

// Copies the fields and sets id last, so an id among the fields is overwritten.
QJsonObject person(int id, const QJsonObject& fields)
{
    QJsonObject record = fields;
    record.insert(QStringLiteral("id"), id);
    return record;
}

// A company record as the platform nests it, always with id 1.
QJsonObject company(const QString& name)
{
    return QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("name"), name}};
}

// The search's edge cases in one small list.
QList<QJsonObject> searchFixture()
{
    // Person 3 has only a job title and a title, and person 7's first name is a number and its
    // company is plain text instead of an object. Neither has any searched field as text, so an
    // empty query lists only 1, 2, 4, 5 and 6.
    return {
        person(1, {{"firstName", "Jane"},
                   {"lastName", "Doe"},
                   {"email", "jane@example.org"},
                   {"position", "Head of Innovation"},
                   {"company", company("Acme Corporation")}}),
        person(2, {{"firstName", "Mary Ann"}, {"lastName", "O'Neil"}, {"company", company("Globex")}}),
        // None of the four fields: never listed.
        person(3, {{"position", "Ghost"}, {"title", "Dr."}}),
        person(4, {{"firstName", "Zoë"}, {"position", "CTO"}}),
        person(5, {{"lastName", "Müller"}, {"company", company("ACME Labs")}}),
        person(6, {{"email", "solo@example.org"}}),
        // Fields that are not text count as missing.
        person(7, {{"firstName", 42}, {"company", "Acme as a plain text"}}),
    };
}

// Reads each filtered row's id from ParticipantRole, in row order, so comparing the lists checks
// order as well as membership.
QList<int> idsOf(const ParticipantFilterModel& model)
{
    QList<int> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row), ParticipantListModel::ParticipantRole)
                       .toMap()
                       .value(QStringLiteral("id"))
                       .toInt());
    return ids;
}

QString idText(const QJsonValue& id)
{
    // Text ids stay as they are and numbers are written in full, so ids of either kind compare as
    // text.
    return id.isString() ? id.toString() : QString::number(id.toInteger());
}

QString text(const QJsonObject& object, const char* key)
{
    // A missing or non-text field gives an empty string.
    return object.value(QLatin1String(key)).toString();
}

QString fullName(const QJsonObject& participant)
{
    // The blank between the names is always there, so a missing part leaves a leading or trailing
    // blank.
    return text(participant, "firstName") + u' ' + text(participant, "lastName");
}

// The text of a PDF, white space removed (the badge may wrap or space a name).
QString pdfText(const QString& path)
{
    return oracle::withoutWhiteSpace(oracle::pdfText(path));
}

QString pdfTextOf(const QByteArray& pdf)
{
    return oracle::withoutWhiteSpace(oracle::pdfTextOf(pdf));
}

} // namespace

// The participant screen against the sandbox platform, with the station's
// real renderer and dispatcher: prints land in the PDF viewer fallback (a
// file in the station's temporary directory) or at a simulated printer.
class TestParticipants : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> m_desk;

    // Shortcuts to the fixture's current store, station and task runner.
    AppStore* store() const { return m_desk->store(); }
    Station* station() const { return m_desk->station(); }
    BackgroundTasks* tasks() const { return station()->tasks(); }
    // Text of the viewer fallback file with the given name, blanks removed.
    QString badgeFileText(const QString& name) const { return pdfText(m_desk->viewerFilePath(name)); }

    // The small event's tickets and participants as the sandbox holds them now.
    QJsonArray smallTickets() const { return m_desk->platform.tickets(m_desk->platform.smallEventId()); }
    // Read from the sandbox directly, not through the station's client, so this is what the
    // platform holds now.
    QJsonArray smallPeople() const { return m_desk->platform.participants(m_desk->platform.smallEventId()); }
    // Ids of the small event's tickets that pick accepts, in the sandbox's order.
    QList<QJsonValue> ticketIdsWhere(const std::function<bool(const QJsonObject&)>& pick) const
    {
        QList<QJsonValue> ids;
        for (const QJsonValue& ticket : smallTickets()) {
            if (pick(ticket.toObject()))
                ids.append(ticket.toObject().value(QLatin1String("id")));
        }
        return ids;
    }
    // First participant whose record lists exactly count tickets. If there is none, qFatal ends
    // the whole test run, not only this test.
    QJsonObject holderWithTickets(int count) const
    {
        for (const QJsonValue& participant : smallPeople()) {
            if (participant.toObject().value(QLatin1String("tickets")).toArray().size() == count)
                return participant.toObject();
        }
        qFatal("no holder with that many tickets");
    }
    // Turns scan-to-print on and waits for its baseline.
    void startScanning(ParticipantListScreen& screen)
    {
        // The mode follows the store setting: the scan is active as soon as the setting changes,
        // and its baseline is ready only after the tasks are idle.
        store()->setScanToPrint(true);
        QVERIFY(screen.scan()->active());
        await(tasks()->idle());
        QVERIFY(screen.scan()->baselineReady());
    }
    void poll(ParticipantListScreen& screen)
    {
        // A poll may start prints as tasks; the second wait lets them finish before the caller
        // counts badges.
        await(screen.scan()->poll());
        await(tasks()->idle()); // the prints it started
    }

private Q_SLOTS:
    // The desk is not opened here, because some tests first start a print service or build the
    // station with their own config.
    void init() { m_desk = std::make_unique<DeskFixture>(); }
    void cleanup() { m_desk.reset(); }

    // The models.
    void searchRules_data();
    void searchRules();
    void cardTexts_data();
    void cardTexts();
    void filterFollowsQueryAndReload();
    void searchKeyByKey_data();
    void searchKeyByKey();

    // Loading.
    void loadShowsAndCaches();
    void loadFallsBackToTheCache_data();
    void loadFallsBackToTheCache();
    void loadShowsTheErrorWhenTheCacheFailsToo();
    void eventWithoutParticipants();
    void otherEventReloads();

    // Printing.
    void cardPrintReachesThePrinter();
    void printWithoutParticipantDoesNothing();
    void viewerFailureShowsTheHostMessage();
    void scannedCodeWhoseBadgeFailedScansAgain();
    void printerTimeoutNamesThePrinter();

    // Walk-in badge.
    void manualFormEnablement_data();
    void manualFormEnablement();
    void manualRecord_data();
    void manualRecord();
    void manualBadgePrintsAndEmpties();

    // Scan-to-print.
    void scanPersonalizationRule_data();
    void scanPersonalizationRule();
    void scanHolderIdsKeepTheirKind();
    void scanCasesOfTheDemo_data();
    void scanCasesOfTheDemo();
    void scanPrintsOnlyNewTicketsOnce();
    void scanTimerPolls();
    void scanMissesAllButTheLatestFifty();
    void scanHolderNotInListIsNotRetried();
    void scanOverlappingPollsPrintOnce();
    void scanOfflineOnlineTakesNewBaseline();
    void scanFailedBaselinePrintsNothing();
    void scanStopsWithTheModeAndTheScreen();
    void scanDuringTheFirstLoadIsNotLost();

    // Portraits.
    void portraitsLoadOnceAndRound();
    void portraitsRefuseWhatTheyMayNotFetch();
    void portraitMemoryIsBounded();

    // The view.
    void viewShowsCardsPrintsAndSelects();
    void viewOfflineAndScanning();
    void viewShowsTheStartOfALongCachedList();
    void viewManualDialogKeepsAndEmpties();
    void viewNoMatchOffersTheWalkIn();
    void viewScanHintStandsByItsToggle();
};

// ---------------------------------------------------------------------------
// Models

void TestParticipants::searchRules_data()
{
    // Matching is per field and lower-cased, and the query is not trimmed. ACME finds both Acme
    // companies but not person 7, whose company is plain text. One blank finds a first name of two
    // words and both companies with a blank in their names. Jane doe spans two fields and finds
    // nobody.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("ids");
    QTest::newRow("empty: all with one of the four") << "" << QList<int>{1, 2, 4, 5, 6};
    QTest::newRow("ACME finds Acme Corporation") << "ACME" << QList<int>{1, 5};
    QTest::newRow("jane doe: no single field") << "jane doe" << QList<int>{};
    QTest::newRow("one blank") << " " << QList<int>{1, 2, 5};
    QTest::newRow("not trimmed") << " jane" << QList<int>{};
    QTest::newRow("upper case") << "JANE" << QList<int>{1};
    QTest::newRow("e-mail") << "example.org" << QList<int>{1, 6};
    QTest::newRow("non-ASCII upper case") << "ZOË" << QList<int>{4};
    QTest::newRow("job title is not searched") << "ghost" << QList<int>{};
}

void TestParticipants::searchRules()
{
    QFETCH(QString, query);
    QFETCH(QList<int>, ids);
    ParticipantListModel list;
    ParticipantFilterModel filter(&list);
    // The testers check that each reset and row change the models report agrees with their data.
    QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.replace(searchFixture());
    filter.setQuery(query);
    QCOMPARE(idsOf(filter), ids);
    // The source list keeps all seven records, including the two the filter never shows.
    QCOMPARE(list.rowCount(), 7);
}

void TestParticipants::cardTexts_data()
{
    // The name is first name, blank, last name even when a part is missing. Initials take the
    // first character of each present part, whole even outside the basic plane. The subtitle joins
    // job title and company with a bullet, which stays after a job title alone. Only an https
    // portrait is kept.
    QTest::addColumn<QJsonObject>("participant");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("picture");
    QTest::newRow("full") << searchFixture().at(0) << "Jane Doe"
                          << "JD"
                          << "Head of Innovation • Acme Corporation"
                          << "";
    // No last name and no company: the name ends in a blank and the subtitle in the separator.
    QTest::newRow("job title without company") << searchFixture().at(3) << "Zoë "
                                               << "Z"
                                               << "CTO • "
                                               << "";
    QTest::newRow("company only") << searchFixture().at(1) << "Mary Ann O'Neil"
                                  << "MO"
                                  << "Globex"
                                  << "";
    QTest::newRow("character outside the basic plane")
        << QJsonObject{{"firstName", "😀 Smile"}, {"lastName", "𝒳avier"}} << "😀 Smile 𝒳avier"
        << "😀𝒳"
        << ""
        << "";
    QTest::newRow("https portrait") << QJsonObject{{"profilePicture", "https://cdn.example.org/p/1.jpg"}} << " "
                                    << ""
                                    << ""
                                    << "https://cdn.example.org/p/1.jpg";
    // A file URL is not taken as a portrait, so the card shows initials instead.
    QTest::newRow("local file is no portrait")
        << QJsonObject{{"firstName", "A"}, {"profilePicture", "file:///etc/passwd"}} << "A "
        << "A"
        << ""
        << "";
    QTest::newRow("resource is no portrait") << QJsonObject{{"profilePicture", "qrc:/lanyardo/icons/x.svg"}} << " "
                                             << ""
                                             << ""
                                             << "";
}

void TestParticipants::cardTexts()
{
    QFETCH(QJsonObject, participant);
    QFETCH(QString, name);
    QFETCH(QString, initials);
    QFETCH(QString, subtitle);
    QFETCH(QString, picture);
    ParticipantListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.replace({participant});
    const QModelIndex index = list.index(0);
    QCOMPARE(list.data(index, ParticipantListModel::NameRole).toString(), name);
    QCOMPARE(list.data(index, ParticipantListModel::InitialsRole).toString(), initials);
    QCOMPARE(list.data(index, ParticipantListModel::SubtitleRole).toString(), subtitle);
    QCOMPARE(list.data(index, ParticipantListModel::PictureRole).toString(), picture);
}

void TestParticipants::filterFollowsQueryAndReload()
{
    ParticipantListModel list;
    ParticipantFilterModel filter(&list);
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&filter, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&filter, &ParticipantFilterModel::countChanged);
    // Loading the list resets the filter once and shows the five people with a searched field.
    list.replace(searchFixture());
    QCOMPARE(filter.rowCount(), 5);
    QCOMPARE(resets.size(), 1);

    filter.setQuery(QStringLiteral("a"));
    const QList<int> withA = idsOf(filter);
    filter.setQuery(QStringLiteral("ac"));
    // Both contain ac in the company name: person 1 and person 5, in list order.
    QCOMPARE(idsOf(filter), (QList<int>{1, 5}));
    // Filter row 1 is person 5, the fifth record of the source list, so source row 4. A filter row
    // past the end maps to -1.
    QCOMPARE(filter.sourceRow(1), 4);
    QCOMPARE(filter.sourceRow(2), -1);
    // A keystroke that changes nothing leaves the rows alone.
    resets.clear();
    // Acm shows the same two rows as ac, so the filter leaves its rows alone and emits no reset.
    filter.setQuery(QStringLiteral("acm"));
    QCOMPARE(resets.size(), 0);
    filter.setQuery(QStringLiteral("a"));
    QCOMPARE(idsOf(filter), withA);

    // A new list is filtered with the query as it stands, even to the same rows.
    counts.clear();
    resets.clear();
    QList<QJsonObject> renamed = searchFixture();
    renamed[0].insert(QStringLiteral("firstName"), QStringLiteral("Janet"));
    // Same ids with a new first name for person 1: the filter resets once so the card shows the
    // new name.
    list.replace(renamed);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(idsOf(filter), withA);
    QCOMPARE(filter.data(filter.index(0), ParticipantListModel::NameRole).toString(), QStringLiteral("Janet Doe"));
    // The filtered count did not change, so countChanged stays silent.
    QCOMPARE(counts.size(), 0);
    // An empty list drops the count to 0, and countChanged fires once.
    list.replace({});
    QCOMPARE(filter.rowCount(), 0);
    QCOMPARE(counts.size(), 1);
}

namespace {

// The search fixture and enough more people that a query can match many rows
// or few, with letters whose lower case is longer or lies outside the basic plane.
QList<QJsonObject> crowdFixture()
{
    // Adds 40 people with ids 100 to 139. Every third gets an e-mail, and i % 4 == 1 gets a
    // company: Globex Ann Arbor when i % 8 == 1 (1, 9, 17…), Acme Labs otherwise (5, 13, 21…). İ
    // lower-cases to two characters, and some names lie outside the basic plane.
    QList<QJsonObject> people = searchFixture();
    const QStringList firsts{"Anna", "İlse", "Ömer", "Mary", "😀 Smile", "Jan", "ANNE-MARIE", "Zoë"};
    const QStringList lasts{"Acme", "Müller", "𝒳avier", "Doe", "Nordlicht", "Dorn", "ann"};
    for (int i = 0; i < 40; ++i) {
        QJsonObject fields{{"firstName", firsts.at(i % firsts.size())}, {"lastName", lasts.at(i % lasts.size())}};
        if (i % 3 == 0)
            fields.insert("email", QStringLiteral("p%1@example.org").arg(i));
        if (i % 4 == 1)
            fields.insert("company", company(i % 8 == 1 ? "Globex Ann Arbor" : "Acme Labs"));
        people.append(person(100 + i, fields));
    }
    return people;
}

// The ids the search rule gives for `query` over `people`, straight from the rule.
QList<int> idsByTheRule(const QList<QJsonObject>& people, const QString& query)
{
    // Applies the model's own static rule to each person with the query lower-cased, as the
    // reference the filter must agree with.
    QList<int> ids;
    for (const QJsonObject& participant : people) {
        if (ParticipantListModel::matches(ParticipantListModel::searchFieldsOf(participant), query.toLower()))
            ids.append(participant.value(QStringLiteral("id")).toInt());
    }
    return ids;
}

} // namespace

void TestParticipants::searchKeyByKey_data()
{
    // The queries as the search field holds them after each key; "↻" is a
    // refresh of the list with the first people renamed.
    QTest::addColumn<QStringList>("steps");
    // Each step's query is checked against the rule, so narrowing, widening and taking keys back
    // must all give the rule's rows.
    QTest::newRow("typed and taken back") << QStringList{"a", "an", "ann", "anna", "ann", "an", "a", ""};
    QTest::newRow("few rows, then many again") << QStringList{"m", "mü", "mül", "mü", "m", "ma", "mar"};
    QTest::newRow("upper case typed") << QStringList{"A", "AC", "ACM", "ACME", "ACM", "ACME L"};
    QTest::newRow("a blank between words") << QStringList{"ann", "ann ", "ann a", "ann ar", "ann a", "ann"};
    // A null character after jane checks that a field's end does not run into the next field.
    QTest::newRow("the end of one field and the start of the next") << QStringList{
        "ja", "jane", QStringLiteral("jane") + QChar(0), QStringLiteral("jane") + QChar(0) + "d", "jane", "doe"};
    QTest::newRow("lower case longer than the letter") << QStringList{"İ", "İl", "İls", "i", "il"};
    QTest::newRow("outside the basic plane, half a pair first")
        << QStringList{QString(QChar(0xD835)), "𝒳", "𝒳a", "𝒳", "😀", "😀 s"};
    QTest::newRow("replaced, not extended") << QStringList{"acme", "globex", "glob", "xglob", "example.org", "p3"};
    QTest::newRow("a refresh between keys")
        << QStringList{"mari", "↻", "mari", "marian", "mari", "jan", "janet", "jane"};
    // A refresh while the query matched nothing: after the rename, the same query matches.
    QTest::newRow("a refresh with a query that matched nothing") << QStringList{"janet", "↻", "janet", "jane"};
    // "½": the list loads by its first half; "+": the rest arrives after it.
    QTest::newRow("the rest of the list arriving while typing")
        << QStringList{"½", "an", "ann", "+", "anna", "ann", "a", ""};
    // The first half is loaded and the rest appended, with no query set.
    QTest::newRow("the rest arriving with an empty query") << QStringList{"½", "+", "m", "mü", "m"};
    QTest::newRow("the rest arriving where the start matched nothing") << QStringList{"½", "p39", "+", "p3"};
}

void TestParticipants::searchKeyByKey()
{
    QFETCH(QStringList, steps);
    QList<QJsonObject> people = crowdFixture();
    ParticipantListModel list;
    ParticipantFilterModel filter(&list);
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.replace(people);
    // Counts how many people of the fixture the list holds now, so the expected rows are taken
    // from that prefix.
    qsizetype loaded = people.size();
    for (const QString& step : std::as_const(steps)) {
        if (step == u"↻") {
            // The refresh keeps every id and renames people 0 and 1, then replaces the whole list.
            people[0].insert(QStringLiteral("firstName"), QStringLiteral("Janet"));
            people[1].insert(QStringLiteral("firstName"), QStringLiteral("Marianne"));
            list.replace(people);
        } else if (step == u"½") {
            // 47 people in the fixture, so the first half is 23.
            loaded = people.size() / 2;
            list.replace(people.first(loaded));
        } else if (step == u"+") {
            // Appends the 24 people not yet loaded; the filter must apply the query to them
            // without a new setQuery.
            list.append(people.sliced(loaded));
            loaded = people.size();
        } else {
            filter.setQuery(step);
        }
        // Checked after every step, including list changes, with the query the filter holds at
        // that moment.
        const QList<int> expected = idsByTheRule(people.first(loaded), filter.query());
        QVERIFY2(idsOf(filter) == expected, qPrintable(QStringLiteral("after \"%1\"").arg(step)));
        QCOMPARE(filter.rowCount(), expected.size());
    }
}

// ---------------------------------------------------------------------------
// Loading

void TestParticipants::loadShowsAndCaches()
{
    m_desk->openDesk();
    // Both answer late: asked one after the other, the second would be asked
    // only once the first had answered, at least this long after it.
    constexpr int kAnswerDelayMs = 2000;
    // Both answers are delayed, so the order in which the requests were sent shows whether the
    // screen waited for one before asking for the other.
    m_desk->platform.setFault(Endpoint::Participants, SandboxPlatform::Fault::delayed(kAnswerDelayMs));
    m_desk->platform.setFault(Endpoint::Theme, SandboxPlatform::Fault::delayed(kAnswerDelayMs));
    QElapsedTimer clock;
    clock.start();
    QHash<Endpoint, qint64> askedAt;
    QObject listening; // the connection ends with this test
    // Stores the elapsed time at which the platform received each endpoint's request.
    connect(&m_desk->platform, &SandboxPlatform::requestReceived, &listening,
            [&](Endpoint endpoint) { askedAt.insert(endpoint, clock.elapsed()); });
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    // The faults are cleared only after the screen has its data, so they touch only this first
    // load.
    m_desk->platform.clearFault(Endpoint::Participants);
    m_desk->platform.clearFault(Endpoint::Theme);
    QAbstractItemModelTester tester(screen->participants(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(screen->count(), 60);
    QCOMPARE(screen->participants()->rowCount(), 60);
    QCOMPARE(screen->notice(), QString());
    QCOMPARE(screen->eventName(), text(m_desk->event(m_desk->platform.smallEventId()), "name"));
    // Both at once; the event's own colour and logo come before the theme's.
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Participants), 1);
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Theme), 1);
    QVERIFY(askedAt.contains(Endpoint::Participants) && askedAt.contains(Endpoint::Theme));
    // Requests less than the delay apart prove that the second was sent before the first could
    // have answered.
    QVERIFY2(qAbs(askedAt.value(Endpoint::Participants) - askedAt.value(Endpoint::Theme)) < kAnswerDelayMs,
             qPrintable(QStringLiteral("participants asked at %1 ms, theme at %2 ms")
                            .arg(askedAt.value(Endpoint::Participants))
                            .arg(askedAt.value(Endpoint::Theme))));
    QVERIFY(screen->theme());
    // The colour and logo are the event's own, not the theme's.
    QCOMPARE(screen->mainColor(), QStringLiteral("#e11d48"));
    QVERIFY(screen->logo().endsWith(QStringLiteral("/media/events/logo-2.png")));
    // The count is of the loaded list, not of the search.
    screen->setQuery(QStringLiteral("zzzz-nobody"));
    QCOMPARE(screen->participants()->rowCount(), 0);
    QCOMPARE(screen->count(), 60);
    // The cache is written in the background; waiting for the tasks makes its contents readable
    // below.
    await(tasks()->idle());
    const QList<Participant> cached = await(station()->cache()->getCachedParticipants(m_desk->platform.smallEventId()));
    QCOMPARE(cached.size(), 60);
    // The theme is cached under the app id, not the event id.
    QVERIFY(await(station()->cache()->getCachedTheme(m_desk->platform.appId())));
}

void TestParticipants::loadFallsBackToTheCache_data()
{
    QTest::addColumn<Endpoint>("failing");
    QTest::newRow("participants") << Endpoint::Participants;
    QTest::newRow("theme") << Endpoint::Theme;
}

void TestParticipants::loadFallsBackToTheCache()
{
    QFETCH(Endpoint, failing);
    m_desk->openDesk();
    // A first open that succeeds fills the cache with participants and theme.
    m_desk->openScreen(m_desk->platform.smallEventId()); // fills the cache
    await(tasks()->idle());

    // Only one endpoint fails, either one; the same offline notice shows for both.
    m_desk->platform.setFault(failing, SandboxPlatform::Fault{.status = 503});
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QCOMPARE(screen->count(), 60);
    QCOMPARE(screen->notice(), QStringLiteral("Offline - showing cached data"));
    // With the theme endpoint failing, the theme and its colour come from the cache.
    QVERIFY(screen->theme()); // the cached theme
    QCOMPARE(screen->mainColor(), QStringLiteral("#e11d48"));
    // The notice is shown in the new language without a reload.
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(screen->notice(), QStringLiteral("Offline – gespeicherte Daten werden angezeigt"));
}

void TestParticipants::loadShowsTheErrorWhenTheCacheFailsToo()
{
    m_desk->openDesk();
    // The participants request fails, and the cache fallback must fail too.
    m_desk->platform.setFault(Endpoint::Participants, SandboxPlatform::Fault{.status = 500});
    // The database cannot be opened any more: its directory is now a file.
    const QString configDir = m_desk->env->configDir.path();
    // The cache's database connection is closed first, so its files are no longer held open when
    // their directory is removed.
    await(m_desk->env->services()->database()->close(QString::fromLatin1(OfflineCache::kConnection)));
    QVERIFY(QDir(configDir).removeRecursively());
    // A plain file where the configuration directory was makes opening the database fail.
    QFile blocker(configDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    // The failure notice carries the platform's status, and no participants show.
    QCOMPARE(screen->notice(), QStringLiteral("Failed to fetch participants: 500"));
    QCOMPARE(screen->count(), 0);
    QFile::remove(configDir);
}

void TestParticipants::eventWithoutParticipants()
{
    // The added event is last in the event list and has no participants.
    m_desk->platform.addUpcomingEvents(1); // a workshop nobody has signed up for yet
    m_desk->openDesk();
    const QJsonArray events = m_desk->platform.events();
    auto screen = m_desk->openScreen(events.last().toObject().value(QLatin1String("id")));
    QCOMPARE(screen->count(), 0);
    QCOMPARE(screen->participants()->rowCount(), 0);
    QCOMPARE(screen->notice(), QString());
    // An empty answer ends loading without a notice.
    QVERIFY(!screen->loading());
}

void TestParticipants::otherEventReloads()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    screen->select(0);
    QCOMPARE(screen->selectedRow(), 0);
    // The selection is cleared as soon as the event changes, before the new list arrives.
    screen->setEventRecord(m_desk->event(QStringLiteral("evt-7f3a")));
    QCOMPARE(screen->selectedRow(), -1);
    QTRY_VERIFY(!screen->loading());
    QCOMPARE(screen->count(), 12);
    QCOMPARE(screen->mainColor(), QStringLiteral("#f90"));
    // Two participant requests: one for each event.
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Participants), 2);
}

// ---------------------------------------------------------------------------
// Printing

void TestParticipants::cardPrintReachesThePrinter()
{
    // The simulated printer takes jobs under the name Desk A; the station is built after it
    // starts, then Desk A is chosen at the desk.
    SandboxPrintService& printer = m_desk->startPrintService({{QStringLiteral("Desk A"), 0, QString(), false}});
    m_desk->makeStation();
    m_desk->openDesk();
    m_desk->choosePrinters({QStringLiteral("Desk A")});

    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    screen->setQuery(QStringLiteral("a"));
    // Row 2 of the filtered list; sourceRow maps it to the full list so the badge can be checked
    // against the right participant.
    const int row = 2;
    const int sourceRow = screen->participants()->sourceRow(row);
    const QJsonObject participant = screen->allParticipants()->participants().at(sourceRow);
    screen->printRow(row);
    await(tasks()->idle());

    QCOMPARE(printer.jobs().size(), 1);
    QCOMPARE(printer.jobs().constFirst().printer, QStringLiteral("Desk A"));
    const QString badgeText = pdfTextOf(printer.jobs().constFirst().pdf);
    // The badge may print the last name upper-cased, so either form is accepted. Blanks are
    // removed from both sides, as in the PDF text.
    QVERIFY2(badgeText.contains(text(participant, "lastName").remove(u' ').toUpper()) ||
                 badgeText.contains(text(participant, "lastName").remove(u' ')),
             qPrintable(badgeText));
    // The job reached the printer, so no viewer fallback file was written.
    QVERIFY(m_desk->viewerFiles().isEmpty());
    // A card's button prints without selecting; it was started from a card.
    QCOMPARE(screen->selectedRow(), -1);
    QCOMPARE(printed.size(), 1);
    // The first signal argument is the origin; a card's print button reports card.
    QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("card"));
    QCOMPARE(screen->statusBanner(), QString());

    // The panel's button prints the selected participant.
    screen->select(0);
    screen->printSelected();
    await(tasks()->idle());
    QCOMPARE(printer.jobs().size(), 2);
    QCOMPARE(printed.constLast().at(0).toString(), QStringLiteral("panel"));
    QCOMPARE(printed.constLast().at(1).toJsonObject(), screen->selectedParticipant());
}

void TestParticipants::printWithoutParticipantDoesNothing()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    // No participant given and nobody selected: nothing prints. printSelected without a selection
    // and a row beyond the 60 loaded do nothing either.
    await(screen->printBadge(std::nullopt, QString(), PrintOrigin::Panel));
    screen->printSelected();
    screen->printRow(500);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 0);
    QVERIFY(m_desk->viewerFiles().isEmpty());
    // With a selection and no participant given, the selected one.
    screen->select(3);
    await(screen->printBadge(std::nullopt, QString(), PrintOrigin::Panel));
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.constFirst().at(1).toJsonObject(), screen->selectedParticipant());
    // With no printer chosen, the badge lands in a viewer file.
    QCOMPARE(m_desk->viewerFiles().size(), 1);
}

void TestParticipants::viewerFailureShowsTheHostMessage()
{
    QTemporaryDir temp;
    // The viewer command points at a path that does not exist in an empty temporary directory, so
    // every viewer launch fails.
    m_desk->makeStation([&](StationConfig& config) {
        // A viewer that cannot be started.
        config.commands = std::make_unique<HostCommands>(temp.filePath(QStringLiteral("no-such-viewer")), temp.path());
    });
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QSignalSpy banner(screen.get(), &ParticipantListScreen::statusBannerChanged);
    // Each failed print is logged as critical; ignoreMessage also fails the test if that log line
    // is missing.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Print failed: Failed to open PDF viewer: ")));
    screen->printRow(0);
    await(tasks()->idle());
    QVERIFY2(screen->statusBanner().startsWith(QStringLiteral("Failed to open PDF viewer: ")),
             qPrintable(screen->statusBanner()));
    QCOMPARE(screen->statusTone(), QStringLiteral("error"));
    // Shown until dismissed or until the next print starts.
    screen->dismissStatusBanner();
    QCOMPARE(screen->statusBanner(), QString());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Print failed: ")));
    // Starting the print clears the banner at once, before the print has failed.
    screen->printRow(1);
    QCOMPARE(screen->statusBanner(), QString());
    await(tasks()->idle());
    QVERIFY(!screen->statusBanner().isEmpty());
    banner.clear();
    screen->printRow(2); // the next print clears the banner at once
    QCOMPARE(screen->statusBanner(), QString());
    // Row 2's failure is logged during the wait below, so its ignoreMessage must be set first.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Print failed: ")));
    await(tasks()->idle());
}

// The desk's scanner ignores a code read twice within a minute, but not when
// the first badge failed: the guest is still waiting for one.
void TestParticipants::scannedCodeWhoseBadgeFailedScansAgain()
{
    QTemporaryDir temp;
    m_desk->makeStation([&](StationConfig& config) {
        config.commands = std::make_unique<HostCommands>(temp.filePath(QStringLiteral("no-such-viewer")), temp.path());
    });
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QSignalSpy failed(station()->badgePrinter(), &BadgePrinter::badgeFailed);
    // Participant 9's first ticket, as the scanner would read it.
    const QJsonValue ticket = smallPeople().at(9).toObject().value("tickets").toArray().at(0).toObject().value("id");
    // The same code twice, each as query text followed by Enter. Each try must print and fail
    // again instead of being skipped as a repeat.
    for (int scan = 1; scan <= 2; ++scan) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Print failed: ")));
        screen->setQuery(idText(ticket));
        screen->submitSearch();
        await(tasks()->idle());
        QCOMPARE(failed.size(), scan);
        QVERIFY2(screen->statusBanner().startsWith(QStringLiteral("Failed to open PDF viewer: ")),
                 qPrintable(screen->statusBanner()));
    }
}

void TestParticipants::printerTimeoutNamesThePrinter()
{
    m_desk->startPrintService({{QStringLiteral("Zebra Hall"), 0, QString(), true}});
    m_desk->makeStation(
        [](StationConfig& config) { config.printServiceClient.printTimeout = std::chrono::milliseconds(300); });
    m_desk->openDesk();
    m_desk->choosePrinters({QStringLiteral("Zebra Hall")});
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    screen->printRow(0);
    await(tasks()->idle());
    // The banner quotes the printer's name and warns that the badge may already be on paper.
    QCOMPARE(screen->statusBanner(),
             QStringLiteral("No answer from \"Zebra Hall\" in time: the badge may have printed. Check the printer "
                            "before you print it again."));
    QCOMPARE(screen->statusTone(), QStringLiteral("error"));
    // Never sent on to the viewer: it may have printed.
    QVERIFY(m_desk->viewerFiles().isEmpty());
    // The banner is written again in the new language.
    store()->setLanguage(QStringLiteral("de"));
    QVERIFY(screen->statusBanner().startsWith(QStringLiteral("Keine rechtzeitige Antwort von \"Zebra Hall\"")));
}

// ---------------------------------------------------------------------------
// Walk-in badge

void TestParticipants::manualFormEnablement_data()
{
    // canPrint needs a name part that is not blank and a form that is not busy. Job title and
    // organisation never enable it.
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("lastName");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("canPrint");
    QTest::newRow("empty") << ""
                           << "" << false << false;
    QTest::newRow("blanks only") << "   "
                                 << " \t " << false << false;
    // A no-break space and an em space count as blanks as well.
    QTest::newRow("no-break spaces only") << QStringLiteral("\u00a0\u2003") << "" << false << false;
    QTest::newRow("first name") << " Jane"
                                << "" << false << true;
    QTest::newRow("last name alone") << ""
                                     << "Doe " << false << true;
    // Busy blocks printing even with both names filled in.
    QTest::newRow("busy") << "Jane"
                          << "Doe" << true << false;
}

void TestParticipants::manualFormEnablement()
{
    QFETCH(QString, firstName);
    QFETCH(QString, lastName);
    QFETCH(bool, busy);
    QFETCH(bool, canPrint);
    ManualBadgeForm form;
    form.setFirstName(firstName);
    form.setLastName(lastName);
    form.setPosition(QStringLiteral("Head of Innovation"));
    form.setOrganization(QStringLiteral("Acme Corporation"));
    form.setBusy(busy);
    QCOMPARE(form.canPrint(), canPrint);
}

void TestParticipants::manualRecord_data()
{
    // The record gets a company only when the organisation is not blank once trimmed.
    QTest::addColumn<QString>("organization");
    QTest::addColumn<bool>("hasCompany");
    QTest::newRow("organisation") << "  Acme Corporation " << true;
    QTest::newRow("organisation of blanks") << "   " << false;
    QTest::newRow("no organisation") << "" << false;
}

void TestParticipants::manualRecord()
{
    QFETCH(QString, organization);
    QFETCH(bool, hasCompany);
    ManualBadgeForm form;
    form.setFirstName(QStringLiteral(" Jane "));
    form.setPosition(QStringLiteral("\tCTO"));
    form.setOrganization(organization);
    // A fixed UTC time, so the id and the registration date can be compared exactly.
    const QDateTime now(QDate(2026, 3, 15), QTime(9, 5, 7, 42), Qt::UTC);
    const QJsonObject record = ManualBadgeForm::participantRecord(form.input(), now);
    // The id is manual- followed by the time in milliseconds since the epoch, and so differs
    // between two walk-ins made in different milliseconds.
    QCOMPARE(record.value("id").toString(), QStringLiteral("manual-%1").arg(now.toMSecsSinceEpoch()));
    QCOMPARE(record.value("firstName").toString(), QStringLiteral("Jane"));
    QCOMPARE(record.value("lastName").toString(), QString());
    QCOMPARE(record.value("position").toString(), QStringLiteral("CTO"));
    QCOMPARE(record.value("email").toString(), QString());
    QCOMPARE(record.value("title").toString(), QString());
    // Milliseconds are written as three digits, so 42 ms becomes .042, and the Z marks UTC.
    QCOMPARE(record.value("registrationDate").toString(), QStringLiteral("2026-03-15T09:05:07.042Z"));
    QCOMPARE(record.value("isOrganizer"), QJsonValue(false));
    // Every other field has a fixed value: not an organiser, no tickets, and no portrait below.
    QCOMPARE(record.value("tickets"), QJsonValue(QJsonArray()));
    QCOMPARE(record.contains("company"), hasCompany);
    if (hasCompany)
        QCOMPARE(record.value("company").toObject(),
                 (QJsonObject{{"id", 0}, {"name", QStringLiteral("Acme Corporation")}}));
    QVERIFY(!record.contains("profilePicture"));
}

void TestParticipants::manualBadgePrintsAndEmpties()
{
    m_desk->openDesk();
    // Loads the QML view for the small event; its screen, window and named items are reached
    // through loaded.
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    ParticipantListScreen* screen = loaded.screen;
    QTRY_VERIFY(!screen->loading());
    await(tasks()->idle());
    const int cachedBefore =
        int(await(station()->cache()->getCachedParticipants(m_desk->platform.smallEventId())).size());
    // Request counts start again from here, so the checks below see only what the walk-in badge
    // caused.
    m_desk->platform.resetCounts();
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    ManualBadgeForm* form = screen->manualBadge();
    loaded.click(loaded.item(QStringLiteral("manualBadgeButton")));
    auto* lastName = loaded.view->findChild<QQuickItem*>(QStringLiteral("manualLastName"));
    QVERIFY(lastName);
    QTRY_VERIFY(lastName->isVisible());
    lastName->forceActiveFocus();
    // Typed with the blanks around it; the form keeps the text as typed and trims it only in the
    // record.
    typeText(&loaded.window, QStringLiteral("  Okonkwo-Lindqvist "));
    form->setOrganization(QStringLiteral("   "));
    // Closing the dialog with its close control keeps what was typed, in the form and in the field.
    QQuickItem* close = nullptr;
    for (QQuickItem* item : loaded.view->findChildren<QQuickItem*>()) {
        if (item->property("iconName").toString() == u"x" && item->isVisible())
            close = item;
    }
    QVERIFY(close);
    loaded.click(close);
    QTRY_VERIFY(!screen->manualDialogOpen());
    QTRY_VERIFY(!lastName->isVisible());
    loaded.click(loaded.item(QStringLiteral("manualBadgeButton")));
    QTRY_VERIFY(lastName->isVisible());
    // Closing kept the text with its blanks, both in the form and in the field.
    QCOMPARE(form->lastName(), QStringLiteral("  Okonkwo-Lindqvist "));
    QCOMPARE(lastName->property("text").toString(), QStringLiteral("  Okonkwo-Lindqvist "));

    screen->submitManualBadge();
    // The form is busy from the moment it is submitted, so a second press cannot print again.
    QVERIFY(form->busy());
    QVERIFY(!form->canPrint());
    await(tasks()->idle());
    QVERIFY(!form->busy());
    // Once printed, the dialog closes and the form is emptied, organisation included.
    QVERIFY(!screen->manualDialogOpen());
    QCOMPARE(form->lastName(), QString());
    QCOMPARE(form->organization(), QString());

    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("walk-in"));
    const QJsonObject record = printed.constFirst().at(1).toJsonObject();
    QVERIFY(record.value("id").toString().startsWith(QStringLiteral("manual-")));
    // An organisation of blanks gives no company.
    QVERIFY(!record.contains("company"));
    const QStringList files = m_desk->viewerFiles();
    QCOMPARE(files.size(), 1);
    const QString badge = badgeFileText(files.constFirst());
    QVERIFY2(badge.contains(QStringLiteral("Okonkwo-Lindqvist"), Qt::CaseInsensitive), qPrintable(badge));
    // Nothing typed is stored or sent to the platform.
    QCOMPARE(int(await(station()->cache()->getCachedParticipants(m_desk->platform.smallEventId())).size()),
             cachedBefore);
    QCOMPARE(screen->count(), 60);
    // No participant, ticket or event requests since the counts were reset.
    for (Endpoint endpoint : {Endpoint::Participants, Endpoint::Tickets, Endpoint::Events})
        QCOMPARE(m_desk->platform.requestCount(endpoint), 0);

    // A blank form does not print.
    screen->submitManualBadge();
    await(tasks()->idle());
    QCOMPARE(printed.size(), 1);
}

// ---------------------------------------------------------------------------
// Scan-to-print

void TestParticipants::scanPersonalizationRule_data()
{
    // Nothing is passed when the personalization is missing or blank, or when it equals the
    // holder's name with blanks around either ignored. The comparison is case-sensitive, so the
    // upper-cased name passes, and other text passes trimmed.
    QTest::addColumn<QJsonValue>("personalization");
    QTest::addColumn<QString>("passed");
    QTest::newRow("none") << QJsonValue() << "";
    QTest::newRow("empty") << QJsonValue("") << "";
    QTest::newRow("blanks only") << QJsonValue("   ") << "";
    QTest::newRow("own name") << QJsonValue("Jane Doe") << "";
    QTest::newRow("own name with blanks around") << QJsonValue("  Jane Doe \t") << "";
    QTest::newRow("other name, trimmed") << QJsonValue(" Guest of Doe ") << "Guest of Doe";
    QTest::newRow("own name in other case") << QJsonValue("JANE DOE") << "JANE DOE";
}

void TestParticipants::scanPersonalizationRule()
{
    QFETCH(QJsonValue, personalization);
    QFETCH(QString, passed);
    QJsonObject ticket{{"id", 1}};
    if (!personalization.isUndefined())
        ticket.insert("personalization", personalization);
    const QJsonObject holder{{"firstName", " Jane"}, {"lastName", "Doe "}};
    QCOMPARE(ScanToPrint::personalization(ticket, holder), passed);
    // A missing last name counts as empty text.
    QCOMPARE(ScanToPrint::personalization(QJsonObject{{"personalization", "Cher"}}, QJsonObject{{"firstName", "Cher"}}),
             QString());
}

void TestParticipants::scanHolderIdsKeepTheirKind()
{
    // A holder whose id is the text "20001" does not hold a ticket of user 20001.
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    startScanning(*screen);
    const QJsonObject holder = smallPeople().at(1).toObject();
    const QJsonValue ticketId = holder.value("tickets").toArray().at(0).toObject().value("id");
    // Holder 1's ticket is marked scanned in the sandbox, after the baseline.
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), ticketId));
    // The same ticket as the platform would send it with ids as text.
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    QList<QJsonObject> tickets;
    for (const QJsonValue& value : smallTickets()) {
        QJsonObject ticket = value.toObject();
        // The same tickets with the ticket id and user id written as text.
        ticket.insert("id", idText(ticket.value("id")));
        ticket.insert("userId", idText(ticket.value("userId")));
        tickets.append(ticket);
    }
    // Sorted by scan time, newest first. Unscanned tickets have an empty time and end up last; the
    // stable sort keeps ties in sandbox order.
    std::stable_sort(tickets.begin(), tickets.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("scannedAt").toString() > b.value("scannedAt").toString();
    });
    QJsonArray latest;
    // The canned answer is the 50 newest, as the platform would list them; the loop assumes the
    // event has at least 50 tickets.
    for (qsizetype i = 0; i < 50; ++i)
        latest.append(tickets.at(i));
    m_desk->platform.setFault(
        Endpoint::Tickets, SandboxPlatform::Fault::answer(200, QJsonDocument(latest).toJson(QJsonDocument::Compact)));
    // With the user id as text, no participant with a numeric id matches, so nothing prints.
    poll(*screen);
    QCOMPARE(printed.size(), 0);
    QVERIFY(m_desk->viewerFiles().isEmpty());
}

void TestParticipants::scanCasesOfTheDemo_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("badges");
    // position and holder stand for the holder's job title and last name, blanks removed; any
    // other value is taken literally.
    QTest::addColumn<QString>("onBadge"); // text that the printed badge holds
    QTest::addColumn<QString>("notOnBadge");
    // A badge printed with a personalization hides the job title: the normal badge shows it.
    QTest::newRow("own name with blanks around: the normal badge") << "ownNameBlanks" << 1 << "position"
                                                                   << "";
    QTest::newRow("blanks only: the normal badge") << "blanks" << 1 << "holder"
                                                   << "";
    QTest::newRow("someone else's name in place of the holder's") << "plusOne" << 1 << "Plus-one:IlseBrandt"
                                                                  << "holder";
    QTest::newRow("holder found by userId only") << "userIdOnly" << 1 << "holder"
                                                 << "";
    QTest::newRow("two tickets of one holder: two badges") << "twoTickets" << 2 << "holder"
                                                           << "";
    QTest::newRow("nobody in the list: no badge") << "nobody" << 0 << ""
                                                  << "";
}

// Picks tickets from the sandbox data by what the case needs, marks them scanned after the
// baseline and polls once, then checks how many badges printed and what each file says.
void TestParticipants::scanCasesOfTheDemo()
{
    QFETCH(QString, which);
    QFETCH(int, badges);
    QFETCH(QString, onBadge);
    QFETCH(QString, notOnBadge);
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    startScanning(*screen);

    QList<QJsonValue> ticketIds;
    if (which == u"ownNameBlanks")
        ticketIds = ticketIdsWhere([](const QJsonObject& t) {
            const QString personalization = text(t, "personalization");
            return personalization.startsWith("  ") && !personalization.trimmed().isEmpty();
        });
    else if (which == u"blanks")
        ticketIds = ticketIdsWhere([](const QJsonObject& t) { return text(t, "personalization") == u"   "; });
    else if (which == u"plusOne")
        ticketIds = ticketIdsWhere([](const QJsonObject& t) { return text(t, "personalization").startsWith("Plus"); });
    else if (which == u"userIdOnly") {
        // The holder's record lists no tickets, so only the ticket's userId can lead to them.
        const QJsonValue holderId = holderWithTickets(0).value("id");
        ticketIds = ticketIdsWhere([&](const QJsonObject& t) { return t.value("userId") == holderId; });
    } else if (which == u"twoTickets") {
        for (const QJsonValue& entry : holderWithTickets(2).value("tickets").toArray())
            ticketIds.append(entry.toObject().value("id"));
    } else if (which == u"nobody") {
        // Tickets of user 99999, who is not in the loaded list.
        ticketIds = ticketIdsWhere([](const QJsonObject& t) { return t.value("userId") == QJsonValue(99999); });
    }
    // The sandbox must hold a ticket for the case, or the test would prove nothing.
    QVERIFY(!ticketIds.isEmpty());

    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    QSignalSpy toasts(screen.get(), &ParticipantListScreen::toast);
    for (const QJsonValue& id : std::as_const(ticketIds))
        QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), id));
    poll(*screen);
    QCOMPARE(printed.size(), badges);
    // One toast per badge, naming the holder.
    QCOMPARE(toasts.size(), badges);
    const QStringList files = m_desk->viewerFiles();
    QCOMPARE(files.size(), badges);
    if (badges == 0)
        return;
    const QJsonObject holder = printed.constFirst().at(1).toJsonObject();
    QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("scan"));
    QCOMPARE(toasts.constFirst().at(1).toString(), QStringLiteral("Printing badge for %1").arg(fullName(holder)));
    auto expand = [&](const QString& what) {
        if (what == u"position")
            return QString(text(holder, "position")).remove(u' ');
        return what == u"holder" ? QString(text(holder, "lastName")).remove(u' ') : what;
    };
    for (const QString& file : files) {
        const QString badge = badgeFileText(file);
        // An empty expected text would match any badge, so it is ruled out first.
        QVERIFY(!expand(onBadge).isEmpty());
        QVERIFY2(badge.contains(expand(onBadge), Qt::CaseInsensitive), qPrintable(badge));
        if (!notOnBadge.isEmpty())
            QVERIFY2(!badge.contains(expand(notOnBadge), Qt::CaseInsensitive), qPrintable(badge));
    }
}

void TestParticipants::scanPrintsOnlyNewTicketsOnce()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    startScanning(*screen);
    // Five tickets were scanned before the mode started: the baseline holds them.
    QCOMPARE(screen->scan()->seenCount(), 5);
    // A poll right after the baseline finds only the five tickets it already holds.
    poll(*screen);
    QCOMPARE(printed.size(), 0);

    const QJsonObject holder = smallPeople().at(9).toObject();
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(),
                                               holder.value("tickets").toArray().at(0).toObject().value("id")));
    poll(*screen);
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.constFirst().at(1).toJsonObject(), holder);
    // The two polls after the print see the same ticket and print nothing more.
    poll(*screen);
    poll(*screen);
    QCOMPARE(printed.size(), 1);
}

void TestParticipants::scanTimerPolls()
{
    m_desk->openDesk();
    // No poll() is called in this test: the print and the extra ticket requests below can only
    // come from the screen's own timer.
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId(), 50);
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    store()->setScanToPrint(true);
    QTRY_VERIFY(screen->scan()->baselineReady());
    const QJsonObject holder = smallPeople().at(11).toObject();
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(),
                                               holder.value("tickets").toArray().at(0).toObject().value("id")));
    QTRY_COMPARE(printed.size(), 1);
    const int polls = m_desk->platform.requestCount(Endpoint::Tickets);
    // Three more ticket requests arrive with no explicit poll, and none of them prints again.
    QTRY_VERIFY(m_desk->platform.requestCount(Endpoint::Tickets) >= polls + 3);
    QCOMPARE(printed.size(), 1);
    // Switching the mode off and waiting for the tasks leaves no poll still running when the
    // fixture is destroyed.
    store()->setScanToPrint(false);
    await(tasks()->idle());
}

void TestParticipants::scanMissesAllButTheLatestFifty()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    startScanning(*screen);
    // 51 holders, one ticket each, scanned a second apart between two polls.
    QDateTime clock = QDateTime::currentDateTimeUtc();
    // The sandbox reads the scan time from this clock by reference, so each addSecs below gives a
    // later scan time.
    m_desk->platform.setClock([&] { return clock; });
    QList<QJsonObject> holders;
    for (const QJsonValue& value : smallPeople()) {
        const QJsonObject participant = value.toObject();
        const QJsonArray entries = participant.value("tickets").toArray();
        // Only holders with exactly one ticket; others get an empty ticket and are skipped.
        const QJsonObject ticket = entries.size() == 1 ? entries.at(0).toObject() : QJsonObject();
        // True when the ticket was already scanned. A ticket that is not found, including the
        // empty one, is also treated as scanned, so it is skipped.
        const bool scanned = [&] {
            for (const QJsonValue& t : smallTickets())
                if (t.toObject().value("id") == ticket.value("id"))
                    return !text(t.toObject(), "scannedAt").isEmpty();
            return true;
        }();
        if (ticket.isEmpty() || scanned)
            continue;
        holders.append(participant);
        clock = clock.addSecs(1);
        QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), ticket.value("id")));
        if (holders.size() == 51)
            break;
    }
    QCOMPARE(holders.size(), 51);
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    poll(*screen);
    // The platform lists only the 50 latest scans, so of the 51 new ones the earliest never shows
    // up and never prints.
    QCOMPARE(printed.size(), 50);
    QSet<QString> printedIds;
    for (const QList<QVariant>& badge : std::as_const(printed))
        printedIds.insert(idText(badge.at(1).toJsonObject().value("id")));
    QSet<QString> expected;
    // Holders 1 to 50, scanned later than holder 0, are the ones expected.
    for (qsizetype i = 1; i < holders.size(); ++i)
        expected.insert(idText(holders.at(i).value("id")));
    QCOMPARE(printedIds, expected); // the first scanned is missed
}

void TestParticipants::scanHolderNotInListIsNotRetried()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    startScanning(*screen);
    const int seen = screen->scan()->seenCount();
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    QSignalSpy toasts(screen.get(), &ParticipantListScreen::toast);
    // Exactly one ticket belongs to user 99999, who is not in the list.
    const QList<QJsonValue> stranger =
        ticketIdsWhere([](const QJsonObject& t) { return t.value("userId") == QJsonValue(99999); });
    QCOMPARE(stranger.size(), 1);
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), stranger.constFirst()));
    poll(*screen);
    // The ticket joins the seen set even though no badge printed, so it counts as handled.
    QCOMPARE(screen->scan()->seenCount(), seen + 1);
    QCOMPARE(printed.size(), 0);
    // The holder turns up in the list later (a reload): the ticket stays handled.
    QJsonArray withHolder = smallPeople();
    withHolder.append(QJsonObject{{"id", 99999}, {"firstName", "Late"}, {"lastName", "Registrant"}});
    // From now on the participants endpoint answers with the sandbox's people plus user 99999.
    m_desk->platform.setFault(Endpoint::Participants, SandboxPlatform::Fault::answer(
                                                          200, QJsonDocument(withHolder).toJson(QJsonDocument::Compact)));
    await(screen->loadParticipants());
    QCOMPARE(screen->count(), 61);
    // The holder is now in the list, but the ticket is already seen, so this poll prints nothing
    // and shows no toast or banner.
    poll(*screen);
    QCOMPARE(printed.size(), 0);
    QCOMPARE(toasts.size(), 0);
    QCOMPARE(screen->statusBanner(), QString());
}

void TestParticipants::scanOverlappingPollsPrintOnce()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    startScanning(*screen);
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    const QJsonObject holder = smallPeople().at(13).toObject();
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(),
                                               holder.value("tickets").toArray().at(0).toObject().value("id")));
    // A slow platform: the second poll starts before the first has its answer.
    m_desk->platform.setFault(Endpoint::Tickets, SandboxPlatform::Fault::delayed(300));
    const int before = m_desk->platform.requestCount(Endpoint::Tickets);
    // Three polls are started without waiting, so all three are under way before the first
    // answers.
    tasks()->start(screen->scan()->poll(), QStringLiteral("first poll"));
    tasks()->start(screen->scan()->poll(), QStringLiteral("second poll"));
    tasks()->start(screen->scan()->poll(), QStringLiteral("third poll"));
    // All three requests reach the platform, and each answer will list the new scan.
    QTRY_COMPARE(m_desk->platform.requestCount(Endpoint::Tickets), before + 3);
    await(tasks()->idle());
    // Three answers with the same new ticket still make only one badge and one viewer file.
    QCOMPARE(printed.size(), 1);
    QCOMPARE(m_desk->viewerFiles().size(), 1);
}

void TestParticipants::scanOfflineOnlineTakesNewBaseline()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    startScanning(*screen);
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    // Going offline stops the scan at once, while the mode setting stays on.
    store()->setIsOnline(false);
    QVERIFY(!screen->scan()->active());
    QVERIFY(store()->scanToPrint()); // the mode stays on
    const QJsonValue whileOffline = smallPeople().at(15).toObject().value("tickets").toArray().at(0)["id"];
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), whileOffline));
    const int baselines = m_desk->platform.requestCount(Endpoint::Tickets);
    // Coming back online restarts the scan with a new baseline, one more ticket request, which
    // already holds the ticket scanned while offline.
    store()->setIsOnline(true);
    QVERIFY(screen->scan()->active());
    await(tasks()->idle());
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Tickets), baselines + 1);
    poll(*screen);
    QCOMPARE(printed.size(), 0); // scanned while offline: not printed

    const QJsonValue afterwards = smallPeople().at(16).toObject().value("tickets").toArray().at(0)["id"];
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), afterwards));
    poll(*screen);
    // A scan after the new baseline is new and prints.
    QCOMPARE(printed.size(), 1);
}

void TestParticipants::scanFailedBaselinePrintsNothing()
{
    m_desk->openDesk();
    auto screen = m_desk->openScreen(m_desk->platform.smallEventId());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    // With a 502 the baseline fails right after the mode turns on.
    m_desk->platform.setFault(Endpoint::Tickets, SandboxPlatform::Fault{.status = 502});
    store()->setScanToPrint(true);
    await(tasks()->idle());
    QVERIFY(!screen->scan()->baselineReady());
    // Failed polls are silent, and print nothing.
    poll(*screen);
    QVERIFY(!screen->scan()->baselineReady());
    QCOMPARE(screen->statusBanner(), QString());

    // Participant 17's ticket is scanned before any baseline has been taken.
    const QJsonValue early = smallPeople().at(17).toObject().value("tickets").toArray().at(0)["id"];
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(), early));
    m_desk->platform.clearFault(Endpoint::Tickets);
    // The first poll that answers is the baseline: the old check-ins and this
    // one are taken as already there.
    poll(*screen);
    QVERIFY(screen->scan()->baselineReady());
    QCOMPARE(printed.size(), 0);
    QVERIFY(m_desk->viewerFiles().isEmpty());

    // The first scan after the poll that became the baseline prints, for that holder.
    const QJsonObject later = smallPeople().at(18).toObject();
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(),
                                               later.value("tickets").toArray().at(0)["id"]));
    poll(*screen);
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.constFirst().at(1).toJsonObject(), later);
}

void TestParticipants::scanStopsWithTheModeAndTheScreen()
{
    m_desk->openDesk();
    // The mode is on before the screen opens.
    store()->setScanToPrint(true);
    {
        // Opening with the mode on starts it with a baseline.
        auto screen = m_desk->openScreen(m_desk->platform.smallEventId(), 30);
        QVERIFY(screen->scan()->active());
        QTRY_VERIFY(screen->scan()->baselineReady());
        store()->setScanToPrint(false);
        QVERIFY(!screen->scan()->active());
        await(tasks()->idle());
        // After the mode is switched off, no ticket request arrives within 150 ms.
        const int polls = m_desk->platform.requestCount(Endpoint::Tickets);
        QTest::qWait(150);
        QCOMPARE(m_desk->platform.requestCount(Endpoint::Tickets), polls);
        // Switched on again, the scan becomes active at once; the wait lets its baseline task
        // finish.
        store()->setScanToPrint(true);
        QVERIFY(screen->scan()->active());
        await(tasks()->idle());
    }
    // The screen closed: no timer is left; the mode keeps its value.
    const int polls = m_desk->platform.requestCount(Endpoint::Tickets);
    QTest::qWait(150);
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Tickets), polls);
    QVERIFY(store()->scanToPrint());
}

void TestParticipants::scanDuringTheFirstLoadIsNotLost()
{
    m_desk->openDesk();
    store()->setScanToPrint(true);
    // A slow list: the mode's baseline answers long before it.
    m_desk->platform.setFault(Endpoint::Participants, SandboxPlatform::Fault::delayed(3000));
    // Built directly instead of through openScreen, so the timing can be set before start().
    auto screen = std::make_unique<ParticipantListScreen>(station());
    // Timings longer than the test, so only the explicit polls below ask for tickets.
    screen->scan()->setTiming(3600000, 3600000);
    screen->setEventRecord(m_desk->event(m_desk->platform.smallEventId()));
    screen->start();
    QTRY_VERIFY(screen->scan()->baselineReady());
    QVERIFY(screen->loading());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    const QJsonObject holder = smallPeople().at(9).toObject();
    QVERIFY(m_desk->platform.markTicketScanned(m_desk->platform.smallEventId(),
                                               holder.value("tickets").toArray().at(0).toObject().value("id")));
    const int seen = screen->scan()->seenCount();
    // A poll while the list is still loading leaves the seen count unchanged and prints nothing;
    // the ticket stays new for a later poll.
    await(screen->scan()->poll());
    QVERIFY(screen->loading());
    QCOMPARE(screen->scan()->seenCount(), seen);
    QCOMPARE(printed.size(), 0);

    // Loaded: the next poll prints the guest.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->loading(), 30000);
    poll(*screen);
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.constFirst().at(1).toJsonObject(), holder);
    store()->setScanToPrint(false);
    await(tasks()->idle());
}

// ---------------------------------------------------------------------------
// Portraits

void TestParticipants::portraitsLoadOnceAndRound()
{
    // Portraits are fetched through the station's HTTP client and loaded as tasks.
    PortraitCache cache(station()->services()->http(), tasks());
    const QString url = m_desk->platform.baseUrl() + QStringLiteral("/media/portraits/2.png");
    QSignalSpy ready(&cache, &PortraitCache::portraitReady);
    cache.want(url, 40);
    // A second request for the same address and size before the first finishes starts no new load.
    cache.want(url, 40);
    await(tasks()->idle());
    QCOMPARE(cache.loadsStarted(), 1);
    QCOMPARE(ready.size(), 1);
    const QImage image = cache.portrait(url, 40);
    QCOMPARE(image.size(), QSize(40, 40));
    // The portrait is cut to a circle: a corner pixel is fully transparent and the centre is
    // opaque.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // the corners are outside the circle
    QCOMPARE(qAlpha(image.pixel(20, 20)), 255);
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Media), 1);
    // Another size is another load; a known one none.
    cache.want(url, 80);
    cache.want(url, 40);
    await(tasks()->idle());
    QCOMPARE(cache.loadsStarted(), 2);
    // The second size is cached separately and comes at 80 by 80.
    QCOMPARE(cache.portrait(url, 80).size(), QSize(80, 80));
}

void TestParticipants::portraitsRefuseWhatTheyMayNotFetch()
{
    PortraitCache cache(station()->services()->http(), tasks());
    QSignalSpy failed(&cache, &PortraitCache::portraitFailed);
    // file, qrc and ftp addresses fail at once in want(): failed is set and portraitFailed emitted
    // without any load.
    for (const QString& url : {QStringLiteral("file:///etc/hostname"), QStringLiteral("qrc:/lanyardo/icons/x.svg"),
                               QStringLiteral("ftp://example.org/a.png")}) {
        cache.want(url, 40);
        QVERIFY(cache.hasFailed(url, 40));
    }
    QCOMPARE(failed.size(), 3);
    QCOMPARE(cache.loadsStarted(), 0);
    // An error status is kept as failed; no second request.
    const QString missing = m_desk->platform.baseUrl() + QStringLiteral("/media/portraits/9999.png");
    // A missing portrait is logged as a warning, and ignoreMessage also checks that the warning
    // appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Portrait not loaded")));
    cache.want(missing, 40);
    await(tasks()->idle());
    QVERIFY(cache.hasFailed(missing, 40));
    // Even after release, the next request for the failed address starts no load: loadsStarted
    // stays at 1.
    cache.release(missing, 40);
    cache.want(missing, 40);
    await(tasks()->idle());
    QCOMPARE(cache.loadsStarted(), 1);
}

void TestParticipants::portraitMemoryIsBounded()
{
    // Room for about three portraits of 40 px.
    PortraitCache cache(station()->services()->http(), tasks(), nullptr, 3 * 40 * 40 * 4 + 100);
    QStringList urls;
    // Six portraits, alternating png and jpg, each released once loaded so it may be evicted.
    for (int i = 0; i < 6; ++i) {
        urls.append(m_desk->platform.baseUrl() +
                    QStringLiteral("/media/portraits/%1.%2").arg(i).arg(i % 2 ? "jpg" : "png"));
        cache.want(urls.last(), 40);
        await(tasks()->idle());
        cache.release(urls.last(), 40);
    }
    QVERIFY(cache.bytes() <= cache.maxBytes());
    // The first portrait loaded is gone, and the last one is still held.
    QVERIFY(cache.portrait(urls.first(), 40).isNull()); // the oldest went first
    QVERIFY(!cache.portrait(urls.last(), 40).isNull());

    // Asked for and given up before its turn: never fetched.
    PortraitCache queued(station()->services()->http(), tasks());
    const int before = m_desk->platform.requestCount(Endpoint::Media);
    // Twelve requests, each released right after it is made; those still waiting for a free slot
    // are dropped.
    for (int i = 0; i < 12; ++i) {
        const QString url = m_desk->platform.baseUrl() + QStringLiteral("/media/portraits/%1.png").arg(10 + i);
        queued.want(url, 40);
        queued.release(url, 40);
    }
    await(tasks()->idle());
    // Only as many loads as may run at once were started, and the platform saw exactly that many
    // media requests.
    QCOMPARE(queued.loadsStarted(), PortraitCache::kMaxConcurrentLoads);
    QCOMPARE(m_desk->platform.requestCount(Endpoint::Media), before + PortraitCache::kMaxConcurrentLoads);
}

// ---------------------------------------------------------------------------
// The view

void TestParticipants::viewShowsCardsPrintsAndSelects()
{
    m_desk->openDesk();
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QVERIFY(loaded.screen);
    QTRY_VERIFY(!loaded.screen->loading());
    QCOMPARE(loaded.item("pageTitle")->property("text").toString(),
             text(m_desk->event(m_desk->platform.smallEventId()), "name"));
    // The header counts the whole loaded list.
    QCOMPARE(loaded.item("participantCount")->property("text").toString(), QStringLiteral("60 participants"));
    QVERIFY(!loaded.item("notice")->isVisible());
    QVERIFY(!loaded.item("statusBanner")->isVisible());
    QVERIFY(!loaded.item("previewPanel")->isVisible());
    auto* list = loaded.item("participantList");
    // The list view fills its rows after loading ends, so its count is waited for.
    QTRY_VERIFY(list->property("count").toInt() == 60);
    QTRY_VERIFY(!loaded.items("cardPrintButton").isEmpty());

    // Typing filters the cards.
    auto* search = loaded.item("searchField");
    search->forceActiveFocus();
    QString lastName;
    // Finds the first last name of more than three ASCII letters; if none qualifies, the loop ends
    // on the last participant's last name.
    for (const QJsonValue& participant : smallPeople()) {
        lastName = text(participant.toObject(), "lastName");
        if (lastName.size() > 3 &&
            std::all_of(lastName.begin(), lastName.end(), [](QChar c) { return c.unicode() < 128 && c.isLetter(); }))
            break;
    }
    typeText(&loaded.window, lastName.toLower());
    QCOMPARE(loaded.screen->query(), lastName.toLower());
    QTRY_COMPARE(list->property("count").toInt(), loaded.screen->participants()->rowCount());
    QVERIFY(list->property("count").toInt() < 60);
    // Filtering changed the rows but not the header count.
    QCOMPARE(loaded.item("participantCount")->property("text").toString(), QStringLiteral("60 participants"));

    // The card's print button prints that one and selects nobody.
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    QTRY_VERIFY(!loaded.items("cardPrintButton").isEmpty());
    QQuickItem* firstButton = nullptr;
    // Takes the visible print button highest in the scene, the first card on screen.
    for (QQuickItem* button : loaded.items("cardPrintButton")) {
        if (button->isVisible() &&
            (!firstButton || button->mapToScene({0, 0}).y() < firstButton->mapToScene({0, 0}).y()))
            firstButton = button;
    }
    QVERIFY(firstButton);
    loaded.click(firstButton);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.constFirst().at(0).toString(), QStringLiteral("card"));
    QVERIFY(text(printed.constFirst().at(1).toJsonObject(), "lastName").contains(lastName));
    QCOMPARE(loaded.screen->selectedRow(), -1);

    // A click on the card opens the panel; the layer outside it closes it.
    QQuickItem* avatar = nullptr;
    // The avatar is a sibling of the button on the same card.
    for (QQuickItem* sibling : firstButton->parentItem()->childItems())
        if (sibling->objectName() == u"avatar")
            avatar = sibling;
    QVERIFY(avatar);
    loaded.click(avatar);
    QVERIFY(loaded.screen->selectedRow() >= 0);
    QVERIFY(loaded.item("previewPanel")->isVisible());
    QTRY_VERIFY(loaded.item("panelPreview"));
    // The card printed this participant's badge: the panel asks first.
    loaded.click(loaded.item("panelPrintButton"));
    await(tasks()->idle());
    // The panel's button printed nothing yet; a badge already printed for this participant brings
    // up the question first.
    QCOMPARE(printed.size(), 1);
    auto* confirm = loaded.view->findChild<QQuickItem*>(QStringLiteral("reprintConfirm"));
    QVERIFY(confirm);
    QTRY_VERIFY(confirm->isVisible());
    // The card's badge went to the viewer, since no printer was chosen, and the question says so.
    QVERIFY2(loaded.screen->reprintQuestion().contains(QStringLiteral("in the PDF viewer")),
             qPrintable(loaded.screen->reprintQuestion()));
    loaded.click(confirm);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 2);
    QCOMPARE(printed.constLast().at(0).toString(), QStringLiteral("panel"));
    QTRY_VERIFY(!confirm->isVisible());
    // A click at that point lies outside the panel, on the layer that closes it.
    QTest::mouseClick(&loaded.window, Qt::LeftButton, {}, QPoint(100, 700));
    QCOMPARE(loaded.screen->selectedRow(), -1);
    QVERIFY(!loaded.item("previewPanel")->isVisible());
    // Two viewer files: the card's print and the confirmed reprint.
    QCOMPARE(m_desk->viewerFiles().size(), 2);

    // German.
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(loaded.item("participantCount")->property("text").toString(), QStringLiteral("60 Teilnehmer"));
    QCOMPARE(loaded.item("searchField")->property("placeholderText").toString(),
             QStringLiteral("Teilnehmer suchen..."));
}

// A long list read from the cache is drawn by its start while the rest is
// read; the search set before and the row chosen meanwhile hold for the
// whole list once it is there, and a ticket scanned meanwhile is looked for
// in the whole list.
void TestParticipants::viewShowsTheStartOfALongCachedList()
{
    m_desk->openDesk();
    const QJsonValue eventId = m_desk->platform.largeEventId();
    // Opening the large event once fills the cache with more than 1,000 participants.
    m_desk->openScreen(eventId); // fills the cache
    await(tasks()->idle());
    const QList<Participant> cached = await(station()->cache()->getCachedParticipants(eventId));
    QVERIFY(cached.size() > 1000);

    // With the participants endpoint failing, the view must load the large list from the cache.
    m_desk->platform.setFault(Endpoint::Participants, SandboxPlatform::Fault{.status = 503});
    LoadedView loaded(m_desk->event(eventId).toVariantMap());
    // Set before the cached list arrives; it must also hold for the rows read later.
    loaded.screen->setQuery(QStringLiteral("an"));
    struct Seen {
        bool readingRest = false;
        bool listShown = false;
        bool spinnerShown = false;
        bool countShown = false;
        int count = 0;
    };
    // The count counts as shown only when its item is visible and its parent is not fully
    // transparent.
    const auto countShown = [&] {
        QQuickItem* count = loaded.item("participantCount");
        return count->isVisible() && count->parentItem()->opacity() > 0;
    };
    QList<Seen> seen;
    QJsonObject chosen;
    // The third from last holder lies far past the first part read, so finding that ticket needs
    // the whole list.
    const QJsonObject holder = cached.at(cached.size() - 3); // far past the start
    const QString ticket =
        QString::number(holder.value("tickets").toArray().first().toObject().value("id").toInteger());
    QSignalSpy scanned(loaded.screen->input(), &DeskInput::scanned);
    QSignalSpy unknown(loaded.screen->input(), &DeskInput::unknownCode);
    QList<int> idsOnceLoaded;
    QJsonObject selectedOnceLoaded;
    // Records the screen at each loading change; while the rest is still being read, it chooses a
    // row and enters the holder's ticket as a scan.
    connect(loaded.screen, &ParticipantListScreen::loadingChanged, this, [&] {
        // Taken before the held scan goes on, so the ids and selection are the ones the finished
        // load gave.
        if (!loaded.screen->loading()) { // before the code held meanwhile goes on
            idsOnceLoaded = idsOf(*loaded.screen->participants());
            selectedOnceLoaded = loaded.screen->selectedParticipant();
        }
        seen.append({loaded.screen->readingRest(), loaded.item("participantList")->isVisible(),
                     loaded.item("loadingSpinner")->isVisible(), countShown(), loaded.screen->count()});
        if (loaded.screen->readingRest() && chosen.isEmpty()) {
            loaded.screen->select(1);
            chosen = loaded.screen->selectedParticipant();
            // The scanner's code and Enter, then the search as it was.
            loaded.screen->setQuery(ticket);
            loaded.screen->submitSearch();
            // The holder is not in the part read so far, so the scan is neither emitted nor
            // reported unknown yet.
            QVERIFY(scanned.isEmpty());
            // Puts the search and the chosen row back as they were before the scan.
            loaded.screen->setQuery(QStringLiteral("an"));
            loaded.screen->select(1);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.screen->loading(), 30000);
    QCOMPARE(unknown.size(), 0);
    // Once the whole list was read, the held scan was emitted once, for the holder far past the
    // start.
    QCOMPARE(scanned.size(), 1);
    QCOMPARE(scanned.constFirst().at(0).toJsonObject(), holder);
    await(tasks()->idle());

    // Two changes: one for the start shown while the rest is read, one when loading ends.
    QCOMPARE(seen.size(), 2);
    QVERIFY(seen.at(0).readingRest);
    QVERIFY(seen.at(0).listShown);
    QVERIFY(!seen.at(0).spinnerShown);
    // The first change shows part of the list, with no spinner and the header count hidden.
    QVERIFY(seen.at(0).count > 0 && seen.at(0).count < cached.size());
    QVERIFY2(!seen.at(0).countShown, "the header counts only the start of the list");
    QVERIFY(!seen.at(1).readingRest);
    QVERIFY(seen.at(1).countShown);
    QCOMPARE(seen.at(1).count, int(cached.size()));
    QVERIFY(loaded.item("participantList")->isVisible());
    QVERIFY(!loaded.item("loadingSpinner")->isVisible());

    QCOMPARE(loaded.screen->count(), int(cached.size()));
    QCOMPARE(loaded.screen->allParticipants()->participants(), cached);
    QCOMPARE(idsOnceLoaded, idsByTheRule(cached, QStringLiteral("an")));
    QVERIFY(!chosen.isEmpty());
    QCOMPARE(selectedOnceLoaded, chosen);
    // The scan emptied the search.
    QCOMPARE(idsOf(*loaded.screen->participants()), idsByTheRule(cached, QString()));
}

// The toggle's text, style and hint follow the mode and the connection; offline stops the scan and
// keeps the mode.
void TestParticipants::viewOfflineAndScanning()
{
    m_desk->openDesk();
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    auto* toggle = loaded.item("scanToggle");
    auto* hint = loaded.view->findChild<QObject*>(QStringLiteral("scanHint"));
    QVERIFY(toggle && hint);
    QCOMPARE(toggle->property("text").toString(), QStringLiteral("Auto-Print on Scan"));
    QVERIFY(hint->property("text").toString().startsWith(QStringLiteral("Automatically prints a badge")));
    QVERIFY(!loaded.item("scanningBanner")->isVisible());
    QVERIFY(!loaded.item("offlineBadge")->isVisible());

    loaded.click(toggle);
    QVERIFY(store()->scanToPrint());
    QVERIFY(loaded.screen->scan()->active());
    // With the mode on, the toggle changes its text and style and pulses its icon.
    QCOMPARE(toggle->property("text").toString(), QStringLiteral("Auto-printing on scan"));
    QCOMPARE(toggle->property("variant").toString(), QStringLiteral("scan"));
    QVERIFY(toggle->property("pulseIcon").toBool());
    QVERIFY(loaded.item("scanningBanner")->isVisible());

    store()->setIsOnline(false);
    QVERIFY(loaded.item("offlineBadge")->isVisible());
    // Offline, the toggle is disabled, the hint says why, and the scanning banner is hidden.
    QVERIFY(!toggle->isEnabled());
    QCOMPARE(hint->property("text").toString(), QStringLiteral("Scan-to-print requires internet"));
    QVERIFY(!loaded.item("scanningBanner")->isVisible());
    QVERIFY(!loaded.screen->scan()->active());
    store()->setIsOnline(true);
    // Back online, the scan starts again because the mode stayed on.
    QVERIFY(loaded.screen->scan()->active());
    loaded.click(toggle);
    QVERIFY(!store()->scanToPrint());
    // Waiting for the tasks lets the restarted scan's baseline finish before the test ends.
    await(tasks()->idle());
}

void TestParticipants::viewManualDialogKeepsAndEmpties()
{
    m_desk->openDesk();
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    loaded.click(loaded.item("manualBadgeButton"));
    QVERIFY(loaded.screen->manualDialogOpen());
    QTRY_VERIFY(loaded.view->findChild<QQuickItem*>(QStringLiteral("manualFirstName")));
    auto* first = loaded.view->findChild<QQuickItem*>(QStringLiteral("manualFirstName"));
    auto* printButton = loaded.view->findChild<QQuickItem*>(QStringLiteral("manualPrintButton"));
    // The first name has the focus at once.
    QTRY_VERIFY(first->hasActiveFocus());
    QVERIFY(!printButton->isEnabled());
    // Blanks alone leave the print button disabled.
    typeText(&loaded.window, QStringLiteral("   "));
    QVERIFY(!printButton->isEnabled());
    typeText(&loaded.window, QStringLiteral("Ada"));
    QVERIFY(printButton->isEnabled());
    // Enter in a field does not print.
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    QCOMPARE(printed.size(), 0);

    // Escape closes and keeps the text.
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QTRY_VERIFY(!loaded.screen->manualDialogOpen());
    loaded.click(loaded.item("manualBadgeButton"));
    QTRY_VERIFY(first->isVisible());
    // Escape kept the field's text as typed, blanks included.
    QCOMPARE(first->property("text").toString(), QStringLiteral("   Ada"));

    loaded.click(printButton);
    await(tasks()->idle());
    QCOMPARE(printed.size(), 1);
    // The record's first name is trimmed.
    QCOMPARE(text(printed.constFirst().at(1).toJsonObject(), "firstName"), QStringLiteral("Ada"));
    QTRY_VERIFY(!loaded.screen->manualDialogOpen());
    // After printing, the field is emptied.
    QCOMPARE(first->property("text").toString(), QString());
}

void TestParticipants::viewNoMatchOffersTheWalkIn()
{
    m_desk->openDesk();
    {
        LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
        QTRY_VERIFY(!loaded.screen->loading());
        auto* noMatch = loaded.item(QStringLiteral("noMatch"));
        QVERIFY(noMatch);
        QVERIFY(!noMatch->isVisible());
        // The search field has the focus as soon as the screen is loaded.
        QTRY_VERIFY(loaded.item(QStringLiteral("searchField"))->hasActiveFocus());
        typeText(&loaded.window, QStringLiteral("Anna van Dijkstra"));
        QCOMPARE(loaded.screen->participants()->rowCount(), 0);
        QTRY_VERIFY(noMatch->isVisible());
        QCOMPARE(loaded.item(QStringLiteral("noMatchText"))->property("text").toString(),
                 QStringLiteral("No participant matches"));
        loaded.click(loaded.item(QStringLiteral("noMatchWalkInButton")));
        QTRY_VERIFY(loaded.screen->manualDialogOpen());
        auto* first = loaded.view->findChild<QQuickItem*>(QStringLiteral("manualFirstName"));
        auto* last = loaded.view->findChild<QQuickItem*>(QStringLiteral("manualLastName"));
        QTRY_VERIFY(first->isVisible());
        // The walk-in form takes the query's first word as the first name and the rest as the last
        // name.
        QCOMPARE(first->property("text").toString(), QStringLiteral("Anna"));
        QCOMPARE(last->property("text").toString(), QStringLiteral("van Dijkstra"));
        QTest::keyClick(&loaded.window, Qt::Key_Escape);
        QTRY_VERIFY(!loaded.screen->manualDialogOpen());
        store()->setLanguage(QStringLiteral("de"));
        // The message is shown in the new language.
        QCOMPARE(loaded.item(QStringLiteral("noMatchText"))->property("text").toString(),
                 QStringLiteral("Kein Teilnehmer passt zur Suche"));
        // A search that finds someone again: no message.
        QTest::keyClick(&loaded.window, Qt::Key_Escape);
        QCOMPARE(loaded.screen->query(), QString());
        // The query was emptied, the rows are back, and the message is hidden.
        QVERIFY(!noMatch->isVisible());
        store()->setLanguage(QStringLiteral("en"));
    }

    // An event with no participants at all stays without a message, whatever is typed.
    m_desk->platform.addUpcomingEvents(1);
    const QJsonArray events = m_desk->platform.events();
    LoadedView empty(events.last().toObject().toVariantMap());
    QTRY_VERIFY(!empty.screen->loading());
    QTRY_VERIFY(empty.item(QStringLiteral("searchField"))->hasActiveFocus());
    // With no participants at all, a search that finds nobody shows no no-match message.
    typeText(&empty.window, QStringLiteral("Anna"));
    QCOMPARE(empty.screen->query(), QStringLiteral("Anna"));
    QVERIFY(!empty.item(QStringLiteral("noMatch"))->isVisible());
}

// The scan toggle's hint, in German at 1024 x 768: above its own button, not off to the left.
void TestParticipants::viewScanHintStandsByItsToggle()
{
    m_desk->openDesk();
    // German is set before the view loads, so the hint's text is the German one.
    store()->setLanguage(QStringLiteral("de"));
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QTRY_VERIFY(!loaded.screen->loading());
    // Waits until the window is on screen, so the positions read below are real.
    QVERIFY(QTest::qWaitForWindowExposed(&loaded.window));
    auto* toggle = loaded.item(QStringLiteral("scanToggle"));
    auto* hint = loaded.view->findChild<QObject*>(QStringLiteral("scanHint"));
    QVERIFY(toggle && hint);
    const QRectF button(toggle->mapToScene(QPointF(0, 0)), toggle->size());
    // Hovering over the toggle's centre opens the hint.
    QTest::mouseMove(&loaded.window, button.center().toPoint());
    QTRY_VERIFY(hint->property("opened").toBool());
    auto* content = hint->property("contentItem").value<QQuickItem*>();
    QVERIFY(content && content->parentItem());
    // The bubble is the parent of the hint's content item; its scene rectangle is measured.
    QQuickItem* bubble = content->parentItem();
    const QRectF tip(bubble->mapToScene(QPointF(0, 0)), bubble->size());
    // The bubble's horizontal span must cover the button's centre.
    QVERIFY2(tip.left() <= button.center().x() && button.center().x() <= tip.right(),
             qPrintable(QStringLiteral("hint %1..%2, button centre %3")
                            .arg(tip.left())
                            .arg(tip.right())
                            .arg(button.center().x())));
    // Right beside it, above or below, inside the window and never over the button.
    const qreal gap = tip.bottom() <= button.top() ? button.top() - tip.bottom() : tip.top() - button.bottom();
    QVERIFY2(gap >= 0 && gap <= 12, qPrintable(QStringLiteral("hint %1..%2, button %3..%4")
                                                   .arg(tip.top())
                                                   .arg(tip.bottom())
                                                   .arg(button.top())
                                                   .arg(button.bottom())));
    // The bubble lies within the window's width.
    QVERIFY(tip.left() >= 0 && tip.right() <= loaded.window.width());
}

QTEST_MAIN(TestParticipants)
#include "tst_participants.moc"
