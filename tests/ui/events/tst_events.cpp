/*
 * Tests the event list at three levels: the pure helpers (display name, date range, image filter,
 * page query), the EventListScreen controller against a sandbox platform with its offline cache,
 * and the QML view that presents it. Each test gets a new SandboxStation from init, destroyed in
 * cleanup, whose platform can add events, inject faults per endpoint and record requests. The time
 * zone is set once for the run so that local midnight and UTC differ; one test switches it briefly
 * and restores it. Controller tests await loads or poll the screen's loading flags, then compare
 * the model, the notice, the cache and the recorded requests.
 */
#include "AppStore.h"
#include "CoroTest.h"
#include "Database.h"
#include "EventListModel.h"
#include "EventListScreen.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "SandboxPlatform.h"
#include "SandboxStation.h"
#include "UiTestEnv.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <ctime>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::test::SandboxStation;
using lanyardo::test::settle;
using lanyardo::test::UiTestEnv;
using Endpoint = SandboxPlatform::Endpoint;

namespace {

// Ids as strings in model order; toVariant makes numeric and string ids compare alike.
QStringList ids(const EventListModel* model)
{
    QStringList result;
    for (const QJsonObject& event : model->events())
        result.append(event.value(QLatin1String("id")).toVariant().toString());
    return result;
}

// When the event starts: `startTime`, else `startDate`.
QDateTime startOf(const QJsonObject& event)
{
    // A 10-character value is a bare date such as "2025-12-31" and is taken as UTC midnight;
    // anything else is parsed as ISO with milliseconds, and text that fails gives an invalid
    // QDateTime, which the paging test rejects.
    QString text = event.value(QLatin1String("startTime")).toString();
    if (text.isEmpty())
        text = event.value(QLatin1String("startDate")).toString();
    if (text.size() == 10)
        return QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0), Qt::UTC);
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Takes everything after the first '?'; with no '?' indexOf gives -1, so mid(0) yields the whole
// target.
QUrlQuery queryOf(const SandboxPlatform::RecordedRequest& request)
{
    const QByteArray target = request.target;
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
}

} // namespace

// The event list: its model and the page queries, the controller against the
// sandbox platform on a free port, and its view.
class TestEvents : public QObject {
    Q_OBJECT

    std::unique_ptr<SandboxStation> m_sandbox;

    AppStore* store() const { return m_sandbox->store(); }
    Station* station() const { return m_sandbox->station(); }
    OfflineCache* cache() const { return station()->cache(); }
    BackgroundTasks* tasks() const { return station()->tasks(); }
    AuthSession signIn() { return m_sandbox->signIn(); }

private Q_SLOTS:
    void initTestCase()
    {
        // A zone east of Greenwich, so that local midnight and UTC differ.
        qputenv("TZ", "Europe/Berlin");
        // tzset makes the C runtime reread TZ; the setting holds for the whole run.
        tzset();
    }
    void init() { m_sandbox = std::make_unique<SandboxStation>(); }
    void cleanup() { m_sandbox.reset(); }

    void eventDisplayFields_data();
    void eventDisplayFields();
    void eventImageOnlyFromFetchableAddresses_data();
    void eventImageOnlyFromFetchableAddresses();
    void pageQuery_data();
    void pageQuery();
    void pageQueryOnADayWithoutMidnight();

    void eventsPageThroughAllUpcoming();
    void eventsModesSendTheirQuery();
    void eventsWithoutTotal();
    void eventsBadAnswersFallBackToTheCache_data();
    void eventsBadAnswersFallBackToTheCache();
    void eventsFallBackToTheCacheOfBothModes();
    void eventsShowLoadErrorWhenCacheFailsToo();
    void eventsDropSupersededLoad();
    void eventsLoadMoreFailureChangesNothing();
    void eventsLoadMoreDroppedByModeSwitch();
    void eventsLogoutKeepsCache();
    void eventsScreenGoneWhileLoading();
    void eventsNoticeFollowsLanguage();
    void eventListViewShowsCardsCountAndLoadsMore();
    void eventListViewLoadMoreKeepsThePlace_data();
    void eventListViewLoadMoreKeepsThePlace();
    void eventListHeaderFitsTheWindow_data();
    void eventListHeaderFitsTheWindow();
};

// ---------------------------------------------------------------------------
// The model and the page queries.

void TestEvents::eventDisplayFields_data()
{
    // An empty expected value means nothing is shown for that field.
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("datesUs");
    QTest::addColumn<QString>("datesDe");

    // Name wins over title; a start with milliseconds and an end without both parse.
    QTest::newRow("name and times") << QJsonObject{{"name", "Summit"},
                                                   {"title", "T"},
                                                   {"startTime", "2025-03-15T09:00:00.000Z"},
                                                   {"endTime", "2025-03-16T18:00:00Z"}}
                                    << "Summit"
                                    << "3/15/2025 - 3/16/2025"
                                    << "15.03.2025 - 16.03.2025";
    // An empty name falls back to the title; with no times or dates the range is empty in both
    // locales.
    QTest::newRow("title when name is empty") << QJsonObject{{"name", ""}, {"title", "Expo"}} << "Expo"
                                              << ""
                                              << "";
    // Bare dates stand in when times are missing; the US format drops leading zeros, the German
    // one pads them.
    QTest::newRow("dates when times are missing")
        << QJsonObject{{"title", "Expo"}, {"startDate", "2025-12-31"}, {"endDate", "2026-01-02"}} << "Expo"
        << "12/31/2025 - 1/2/2026"
        << "31.12.2025 - 02.01.2026";
    // Late in the evening UTC is already the next day in Berlin.
    QTest::newRow("time in local time") << QJsonObject{{"name", "Night"},
                                                       {"startTime", "2025-03-15T23:30:00Z"},
                                                       {"endTime", "2025-03-15T23:45:00Z"}}
                                        << "Night"
                                        << "3/16/2025 - 3/16/2025"
                                        << "16.03.2025 - 16.03.2025";
    // An unreadable end time and a numeric end date both leave the end out, so only the start
    // shows.
    QTest::newRow("unreadable end is left out")
        << QJsonObject{{"name", "X"}, {"startTime", "2025-03-15T10:00:00Z"}, {"endTime", "soon"}, {"endDate", 7}} << "X"
        << "3/15/2025"
        << "15.03.2025";
    // Values of the wrong JSON type count as missing.
    QTest::newRow("wrong types") << QJsonObject{{"name", 5}, {"title", QJsonArray{}}, {"startTime", true}} << ""
                                 << ""
                                 << "";
}

void TestEvents::eventDisplayFields()
{
    QFETCH(QJsonObject, event);
    QFETCH(QString, name);
    QFETCH(QString, datesUs);
    QFETCH(QString, datesDe);
    QCOMPARE(eventDisplayName(event), name);
    QCOMPARE(EventListModel::dateRange(event, QLocale(QStringLiteral("en_US"))), datesUs);
    QCOMPARE(EventListModel::dateRange(event, QLocale(QStringLiteral("de_DE"))), datesDe);

    // The tester checks the model's contract on every change. replace then append gives 1 + 2 = 3
    // rows, and eventAt past the end gives an empty map.
    EventListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.replace({event});
    model.append({event, QJsonObject{{"name", "Other"}}});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.index(0), EventListModel::NameRole).toString(), name);
    QCOMPARE(model.eventAt(1), event.toVariantMap());
    QVERIFY(model.eventAt(3).isEmpty());
}

void TestEvents::eventImageOnlyFromFetchableAddresses_data()
{
    QTest::addColumn<QJsonValue>("image");
    QTest::addColumn<QString>("shown");
    // Only http and https with a host are kept; every other scheme, a missing host, a non-string
    // or a missing value gives an empty image.
    QTest::newRow("https") << QJsonValue("https://cdn.example.com/e/1.jpg") << "https://cdn.example.com/e/1.jpg";
    QTest::newRow("local sandbox") << QJsonValue("http://localhost:8765/media/events/image-1.png")
                                   << "http://localhost:8765/media/events/image-1.png";
    // The rule of badge pictures: http and https to any host.
    QTest::newRow("plain http elsewhere")
        << QJsonValue("http://cdn.example.com/1.jpg") << "http://cdn.example.com/1.jpg";
    QTest::newRow("numeric loopback") << QJsonValue("http://127.0.0.1:8765/e.png") << "http://127.0.0.1:8765/e.png";
    QTest::newRow("local file") << QJsonValue("file:///etc/passwd") << "";
    QTest::newRow("other scheme") << QJsonValue("ftp://cdn.example.com/1.jpg") << "";
    QTest::newRow("data URL") << QJsonValue("data:image/png;base64,iVBORw0KGgo=") << "";
    QTest::newRow("no host") << QJsonValue("http:///1.jpg") << "";
    QTest::newRow("program resource") << QJsonValue("qrc:/lanyardo/icons/users.svg") << "";
    QTest::newRow("not text") << QJsonValue(42) << "";
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
}

void TestEvents::eventImageOnlyFromFetchableAddresses()
{
    QFETCH(QJsonValue, image);
    QFETCH(QString, shown);
    QJsonObject event{{"id", 1}, {"name", "Summit"}};
    // The undefined row stands for an event with no image key at all.
    if (!image.isUndefined())
        event.insert("image", image);
    EventListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.replace({event});
    QCOMPARE(model.data(model.index(0), EventListModel::ImageRole).toString(), shown);
}

void TestEvents::pageQuery_data()
{
    QTest::addColumn<bool>("past");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("from"); // "" = not sent
    QTest::addColumn<QString>("order");

    // Berlin at UTC+1 on 15 March: at 10:00 or 00:30 local, local midnight is 2025-03-14T23:00Z.
    // On 1 July summer time (UTC+2) gives 2025-06-30T22:00Z even at 23:59.
    const QDateTime morning(QDate(2025, 3, 15), QTime(10, 0), Qt::LocalTime);
    const QDateTime justAfterMidnight(QDate(2025, 3, 15), QTime(0, 30), Qt::LocalTime);
    QTest::newRow("upcoming") << false << 0 << morning << "2025-03-14T23:00:00.000Z"
                              << "asc";
    QTest::newRow("upcoming, next page") << false << 25 << morning << "2025-03-14T23:00:00.000Z"
                                         << "asc";
    QTest::newRow("upcoming, summer time")
        << false << 0 << QDateTime(QDate(2025, 7, 1), QTime(23, 59), Qt::LocalTime) << "2025-06-30T22:00:00.000Z"
        << "asc";
    QTest::newRow("upcoming, just after midnight") << false << 0 << justAfterMidnight << "2025-03-14T23:00:00.000Z"
                                                   << "asc";
    // Past mode sends no lower bound, sorts newest first and passes the offset through.
    QTest::newRow("past") << true << 50 << morning << ""
                          << "desc";
}

void TestEvents::pageQuery()
{
    QFETCH(bool, past);
    QFETCH(int, offset);
    QFETCH(QDateTime, now);
    QFETCH(QString, from);
    QFETCH(QString, order);
    // Whatever the mode, roles is "2" and the limit is 25.
    const EventQuery query = EventListScreen::pageQuery(past, offset, now);
    QCOMPARE(query.from.has_value(), !from.isEmpty());
    if (query.from)
        QCOMPARE(*query.from, from);
    QCOMPARE(query.roles, std::optional<QString>(QStringLiteral("2")));
    QCOMPARE(query.order, std::optional<QString>(order));
    QCOMPARE(query.limit, 25);
    QCOMPARE(query.offset, offset);
}

// 14:00Z on 8 September is 11:00 local at UTC-3; the day began at 01:00 local, which is 04:00Z,
// and that is the expected bound rather than a midnight that never happened.
void TestEvents::pageQueryOnADayWithoutMidnight()
{
    // In Santiago summer time starts at midnight: 8 September 2024 begins at 01:00 (UTC-3).
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "America/Santiago");
    tzset();
    const EventQuery query = EventListScreen::pageQuery(false, 0, QDateTime(QDate(2024, 9, 8), QTime(14, 0), Qt::UTC));
    // TZ is restored before the comparison, because a failing QCOMPARE returns at once and would
    // leave the Santiago zone for the later tests.
    qputenv("TZ", zone);
    tzset();
    QCOMPARE(query.from.value_or(QString()), QStringLiteral("2024-09-08T04:00:00.000Z"));
}

// ---------------------------------------------------------------------------
// The controller against the sandbox platform.

void TestEvents::eventsPageThroughAllUpcoming()
{
    // Sixty added events; the total is only bounded (60 to 74), so the sandbox may already hold a
    // few more. Pages of 25 give 25, 50, then all of them.
    m_sandbox->platform.addUpcomingEvents(60);
    signIn();
    EventListScreen screen(station());
    QAbstractItemModelTester tester(screen.events(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(screen.loading());
    lanyardo::test::await(screen.loadFirstPage());
    QVERIFY(!screen.loading());
    QCOMPARE(screen.notice(), QString());
    const int total = screen.total();
    QVERIFY2(total >= 60 && total < 75, qPrintable(QString::number(total)));
    QCOMPARE(screen.events()->rowCount(), 25);
    QVERIFY(screen.canLoadMore());

    lanyardo::test::await(screen.loadNextPage());
    QCOMPARE(screen.events()->rowCount(), 50);
    QVERIFY(screen.canLoadMore());
    lanyardo::test::await(screen.loadNextPage());
    QCOMPARE(screen.events()->rowCount(), total);
    QVERIFY(!screen.canLoadMore());
    QCOMPARE(screen.total(), total);

    // Every event once, in the order of their start.
    const QStringList shown = ids(screen.events());
    // As many distinct ids as events means no event came twice across pages.
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), total);
    QDateTime previous;
    for (const QJsonObject& event : screen.events()->events()) {
        const QDateTime start = startOf(event);
        QVERIFY(start.isValid());
        QVERIFY2(!previous.isValid() || previous <= start, qPrintable(start.toString(Qt::ISODate)));
        previous = start;
    }

    // One request per page, with offsets 0, 25 and 50.
    const auto requests = m_sandbox->platform.requests(Endpoint::Events);
    QCOMPARE(requests.size(), 3);
    QCOMPARE(queryOf(requests.at(0)).queryItemValue(QStringLiteral("offset")), QStringLiteral("0"));
    QCOMPARE(queryOf(requests.at(1)).queryItemValue(QStringLiteral("offset")), QStringLiteral("25"));
    QCOMPARE(queryOf(requests.at(2)).queryItemValue(QStringLiteral("offset")), QStringLiteral("50"));

    // Only the first page went to the cache.
    const auto cached = lanyardo::test::await(cache()->getCachedEvents(m_sandbox->platform.appId()));
    QCOMPARE(cached.size(), 25);
}

void TestEvents::eventsModesSendTheirQuery()
{
    signIn();
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    screen.setPastMode(false);
    QTRY_VERIFY(!screen.loading());

    const auto requests = m_sandbox->platform.requests(Endpoint::Events);
    // Upcoming, past and upcoming again: three loads, three requests.
    QCOMPARE(requests.size(), 3);
    // The expected upcoming bound comes from pageQuery at the current time; in the target its
    // colons appear percent-encoded.
    const QString midnight = EventListScreen::pageQuery(false, 0, QDateTime::currentDateTime()).from.value();
    const QByteArray upcoming =
        "/events/my-events/?from=" + midnight.toLatin1().replace(":", "%3A") + "&roles=2&order=asc&limit=25&offset=0";
    QCOMPARE(requests.at(0).target, upcoming);
    // Past mode sends no from parameter and orders newest first.
    QCOMPARE(requests.at(1).target, QByteArray("/events/my-events/?roles=2&order=desc&limit=25&offset=0"));
    QCOMPARE(requests.at(2).target, upcoming);
    QCOMPARE(requests.at(0).header("appId"), m_sandbox->platform.appId().toUtf8());
}

void TestEvents::eventsWithoutTotal()
{
    m_sandbox->platform.addUpcomingEvents(30);
    signIn();
    // The fault only leaves out the total field. Without a total the screen reports 0 and offers
    // no further page, though 30 events exist, and shows no notice.
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.omitAmountAll = true});
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.total(), 0);
    QCOMPARE(screen.events()->rowCount(), 25);
    QVERIFY(!screen.canLoadMore());
    QCOMPARE(screen.notice(), QString());
}

void TestEvents::eventsBadAnswersFallBackToTheCache_data()
{
    // Faults: status 500, truncated JSON, a body of 300 KiB against the 256 KiB limit set below,
    // and a request that never answers.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("stall");
    QTest::newRow("server error") << 500 << QByteArray() << false;
    QTest::newRow("malformed JSON") << 200 << QByteArray("[{\"id\": 1,") << false;
    QTest::newRow("body over the size limit") << 200 << QByteArray(300 * 1024, ' ') + "[]" << false;
    QTest::newRow("never answers") << 0 << QByteArray() << true;
}

void TestEvents::eventsBadAnswersFallBackToTheCache()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, stall);
    // A 700 ms timeout makes the stalled request fail well inside the 5000 ms wait below.
    m_sandbox->env->services()->http()->setTimeout(std::chrono::milliseconds(700));
    m_sandbox->env->services()->http()->setMaxBodyBytes(256 * 1024);
    signIn();
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    // The first, healthy load filled the cache; ids are sorted because the fallback may list them
    // in another order.
    QStringList cachedBefore = ids(screen.events());
    QVERIFY(!cachedBefore.isEmpty());
    cachedBefore.sort();

    SandboxPlatform::Fault fault;
    // Status 0 and an empty body mean "leave the sandbox default" for that part of the fault.
    if (status)
        fault.status = status;
    if (!body.isEmpty())
        fault.body = body;
    fault.stall = stall;
    m_sandbox->platform.setFault(Endpoint::Events, fault);
    // The past-mode load fails and falls back to the cache, which holds the upcoming events cached
    // before; the total becomes their count.
    screen.setPastMode(true);
    QVERIFY(screen.loading());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.loading(), 5000);
    QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
    QStringList shown = ids(screen.events());
    shown.sort();
    QCOMPARE(shown, cachedBefore);
    QCOMPARE(screen.total(), cachedBefore.size());
}

void TestEvents::eventsFallBackToTheCacheOfBothModes()
{
    signIn();
    EventListScreen screen(station());
    QAbstractItemModelTester tester(screen.events(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    lanyardo::test::await(screen.loadFirstPage());
    const QStringList upcoming = ids(screen.events());
    // Loading both modes first puts the events of both into the cache.
    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    const QStringList past = ids(screen.events());
    QVERIFY(!upcoming.isEmpty() && !past.isEmpty());

    // The platform goes away: both modes show every cached event of the instance.
    m_sandbox->platform.stop();
    // With the platform gone, either mode shows the union of both cached lists, once each, with
    // its count as total and no further page.
    for (bool pastMode : {false, true}) {
        screen.setPastMode(pastMode);
        QTRY_VERIFY(!screen.loading());
        QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
        QStringList shown = ids(screen.events());
        QCOMPARE(screen.total(), shown.size());
        QVERIFY(!screen.canLoadMore());
        QStringList expected = upcoming + past;
        expected.removeDuplicates();
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
    }
    // Latest start first.
    QString previous = QStringLiteral("9999");
    for (const QJsonObject& event : screen.events()->events()) {
        const QString start = event.value(QLatin1String("startDate")).toString();
        if (start.isEmpty())
            continue;
        QVERIFY2(start <= previous, qPrintable(start + " after " + previous));
        previous = start;
    }
}

void TestEvents::eventsShowLoadErrorWhenCacheFailsToo()
{
    signIn();
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    const QStringList before = ids(screen.events());

    // The database cannot be opened any more (its directory is now a file) and the platform fails.
    const QString configDir = m_sandbox->env->configDir.path();
    // The cache's connection is closed and its directory replaced by a plain file, so reopening
    // the database fails; with the platform at 503 as well, nothing is left to fall back on.
    lanyardo::test::await(
        m_sandbox->env->services()->database()->close(QString::fromLatin1(OfflineCache::kConnection)));
    QVERIFY(QDir(configDir).removeRecursively());
    QFile blocker(configDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.status = 503});

    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    // The notice gives the platform's status, and the list keeps the events it had.
    QCOMPARE(screen.notice(), QStringLiteral("Failed to fetch events: 503"));
    QCOMPARE(ids(screen.events()), before);
    // The blocking file is removed so cleanup can take down the environment.
    QFile::remove(configDir);
}

void TestEvents::eventsDropSupersededLoad()
{
    signIn();
    // The first, upcoming request is answered after 300 ms; the fault is cleared only once it has
    // reached the platform, so the past request is answered at once.
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 300});
    EventListScreen screen(station());
    screen.start(); // upcoming, answered late
    QTRY_COMPARE(m_sandbox->platform.requestCount(Endpoint::Events), 1);
    m_sandbox->platform.clearFault(Endpoint::Events);
    screen.setPastMode(true); // answered at once
    QTRY_VERIFY(!screen.loading());
    const QStringList past = ids(screen.events());

    // The upcoming answer arrives later and changes nothing, not even the cache.
    lanyardo::test::await(tasks()->idle());
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Events), 2);
    QCOMPARE(ids(screen.events()), past);
    QVERIFY(!screen.loading());
    QVERIFY(screen.pastMode());
    auto cached = lanyardo::test::await(cache()->getCachedEvents(m_sandbox->platform.appId()));
    QStringList cachedIds;
    for (const QJsonObject& event : cached)
        cachedIds.append(event.value(QLatin1String("id")).toVariant().toString());
    cachedIds.sort();
    QStringList expected = past;
    expected.sort();
    // The cache holds exactly the past events: the superseded answer was not stored.
    QCOMPARE(cachedIds, expected);
}

void TestEvents::eventsLoadMoreFailureChangesNothing()
{
    m_sandbox->platform.addUpcomingEvents(40);
    signIn();
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    const QStringList first = ids(screen.events());
    // The next page fails: the list keeps the first page, no notice appears, and more can still be
    // loaded so the user can retry.
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.status = 500});
    lanyardo::test::await(screen.loadNextPage());
    QCOMPARE(ids(screen.events()), first);
    QCOMPARE(screen.notice(), QString());
    QVERIFY(!screen.loadingMore());
    QVERIFY(screen.canLoadMore());
}

void TestEvents::eventsLoadMoreDroppedByModeSwitch()
{
    m_sandbox->platform.addUpcomingEvents(60);
    signIn();
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.events()->rowCount(), 25);

    // A further page is slow; meanwhile the user switches to past events.
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 600});
    screen.loadMore();
    QVERIFY(screen.loadingMore());
    QTRY_COMPARE(m_sandbox->platform.requestCount(Endpoint::Events), 2);
    m_sandbox->platform.clearFault(Endpoint::Events);
    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    const QStringList past = ids(screen.events());
    QCOMPARE(past.size(), 25);

    // The new list can page at once; the old page neither lands nor blocks it.
    QVERIFY(!screen.loadingMore());
    QVERIFY(screen.canLoadMore());
    lanyardo::test::await(screen.loadNextPage());
    QCOMPARE(screen.events()->rowCount(), 50);
    const auto requests = m_sandbox->platform.requests(Endpoint::Events);
    QCOMPARE(queryOf(requests.last()).queryItemValue(QStringLiteral("order")), QStringLiteral("desc"));
    QCOMPARE(queryOf(requests.last()).queryItemValue(QStringLiteral("offset")), QStringLiteral("25"));
    const QStringList fifty = ids(screen.events());
    // Once the old page's answer has come it is dropped: still 50 rows, the first 25 being the
    // past page.
    lanyardo::test::await(tasks()->idle()); // the old page's answer has come
    QCOMPARE(ids(screen.events()), fifty);
    QVERIFY(!screen.loadingMore());
    QCOMPARE(fifty.mid(0, 25), past);
}

void TestEvents::eventsLogoutKeepsCache()
{
    const AuthSession session = signIn();
    {
        EventListScreen screen(station());
        lanyardo::test::await(screen.loadFirstPage());
        // Logging out clears auth but keeps the cache; restoring the session afterwards, with the
        // platform stopped, shows the cached events with the offline notice.
        screen.logout();
        QVERIFY(!store()->auth());
    }
    // Signed in again while the platform is gone: the events cached before show.
    m_sandbox->platform.stop();
    store()->setAuth(session);
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
    QVERIFY(screen.events()->rowCount() > 0);
}

void TestEvents::eventsScreenGoneWhileLoading()
{
    signIn();
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 200});
    // QPointer lets the test delete the screen while its delayed request is in flight.
    QPointer<EventListScreen> screen = new EventListScreen(station());
    screen->start();
    QTRY_COMPARE(m_sandbox->platform.requestCount(Endpoint::Events), 1);
    delete screen.data();
    // The answer arrives for a screen that is gone: nothing happens, nothing is cached.
    lanyardo::test::await(tasks()->idle());
    auto cached = lanyardo::test::await(cache()->getCachedEvents(m_sandbox->platform.appId()));
    QVERIFY(cached.isEmpty());
}

void TestEvents::eventsNoticeFollowsLanguage()
{
    signIn();
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.status = 500});
    EventListScreen screen(station());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
    // Changing the language re-emits the notice once, now translated.
    QSignalSpy noticeChanged(&screen, &EventListScreen::noticeChanged);
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(noticeChanged.size(), 1);
    QCOMPARE(screen.notice(), QStringLiteral("Offline – gespeicherte Daten werden angezeigt"));
}

void TestEvents::eventListViewShowsCardsCountAndLoadsMore()
{
    m_sandbox->platform.addUpcomingEvents(60);
    signIn();
    // The view is created without a window at 1000 by 4000, tall enough to lay out the whole first
    // page of cards; the screen is a child of the view.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/events/EventListView.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    view->setSize(QSizeF(1000, 4000));
    auto* screen = view->findChild<EventListScreen*>();
    QVERIFY(screen);
    QTRY_VERIFY(!screen->loading());
    const int total = screen->total();

    QObject* count = view->findChild<QObject*>(QStringLiteral("eventCount"));
    QTRY_VERIFY(count);
    QCOMPARE(count->property("text").toString(), QStringLiteral("25 of %1 events").arg(total));
    QObject* loadMore = view->findChild<QObject*>(QStringLiteral("loadMoreButton"));
    QVERIFY(loadMore);
    QVERIFY(loadMore->property("visible").toBool());

    // The cards show the events' names and dates.
    QStringList names;
    // Cards are recognised as items with both a dates and a name property; each card's name is
    // collected, searching the whole item tree.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->metaObject()->indexOfProperty("dates") >= 0 && item->metaObject()->indexOfProperty("name") >= 0)
            names.append(item->property("name").toString());
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(view);
    QVERIFY(names.size() >= 25);
    QVERIFY(names.contains(eventDisplayName(screen->events()->events().constFirst())));
    QVERIFY(!names.contains(QString()));

    // Invoking clicked emits the button's signal as a click would; each click loads a further page
    // until all are shown and the button hides.
    QMetaObject::invokeMethod(loadMore, "clicked");
    QTRY_COMPARE(count->property("text").toString(), QStringLiteral("50 of %1 events").arg(total));
    QMetaObject::invokeMethod(loadMore, "clicked");
    QTRY_COMPARE(count->property("text").toString(), QStringLiteral("%1 of %1 events").arg(total));
    QVERIFY(!loadMore->property("visible").toBool());

    // The offline badge follows the station's online flag.
    QObject* badge = view->findChild<QObject*>(QStringLiteral("offlineBadge"));
    QVERIFY(badge);
    QVERIFY(!badge->property("visible").toBool());
    // Going offline shows the badge at once; switching to German reformats the count.
    store()->setIsOnline(false);
    QVERIFY(badge->property("visible").toBool());
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(count->property("text").toString(), QStringLiteral("%1 von %1 Events").arg(total));
    object.reset();
}

void TestEvents::eventListViewLoadMoreKeepsThePlace_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("Enter on the focused button") << true;
    QTest::newRow("pointer click") << false;
}

void TestEvents::eventListViewLoadMoreKeepsThePlace()
{
    QFETCH(bool, keyboard);
    m_sandbox->platform.addUpcomingEvents(60);
    signIn();
    // A 150 ms delay keeps loadingMore true long enough to be seen. The window must be active for
    // keyboard focus and key events to reach the button.
    m_sandbox->platform.setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 150});
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(1000, 700);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/events/EventListView.qml")));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(1000, 700));
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* screen = view->findChild<EventListScreen*>();
    QTRY_VERIFY(!screen->loading());
    auto* list = view->findChild<QQuickItem*>(QStringLiteral("eventList"));
    QVERIFY(list);

    // Scrolled to the end of the first page, the user presses load more.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QTRY_VERIFY(view->findChild<QQuickItem*>(QStringLiteral("loadMoreButton")));
    auto* loadMore = view->findChild<QQuickItem*>(QStringLiteral("loadMoreButton"));
    const qreal scrolled = list->property("contentY").toReal();
    // Scrolled to the end of the first page, the list is well past its top, which is what the
    // place check below relies on.
    QVERIFY(scrolled > 1000);
    if (keyboard) {
        loadMore->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(loadMore->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_Return);
    } else {
        const QPoint centre = loadMore->mapToScene(QPointF(loadMore->width() / 2, loadMore->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre);
    }
    QTRY_VERIFY(screen->loadingMore());
    QTRY_VERIFY(!screen->loadingMore());
    QCOMPARE(screen->events()->rowCount(), 50);

    // The list stays where it was, and the button has its focus back for the next page.
    QVERIFY2(list->property("contentY").toReal() >= scrolled - 1,
             qPrintable(QString::number(list->property("contentY").toReal())));
    QTRY_VERIFY(loadMore->hasActiveFocus());
    // The focus ring is back only for the keyboard.
    QCOMPARE(loadMore->property("visualFocus").toBool(), keyboard);
    object.reset();
}

void TestEvents::eventListHeaderFitsTheWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("oneRow");
    // Offline adds a fifth control; the rows give whether the controls share the title's row at
    // that width and language.
    QTest::newRow("English, wide") << "en" << 1280 << true << true;
    QTest::newRow("English, narrowest window, offline") << "en" << 720 << false << false;
    QTest::newRow("German, narrowest window, offline") << "de" << 720 << false << false;
    QTest::newRow("German, 1024") << "de" << 1024 << true << true;
    QTest::newRow("German, 1024, offline") << "de" << 1024 << false << false;
    QTest::newRow("English, 1024, offline") << "en" << 1024 << false << true;
}

void TestEvents::eventListHeaderFitsTheWindow()
{
    QFETCH(QString, language);
    QFETCH(int, windowWidth);
    QFETCH(bool, online);
    QFETCH(bool, oneRow);
    UiTestEnv env;
    env.store()->setLanguage(language);
    env.store()->setIsOnline(online);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/events/EventListView.qml")));
    QQuickWindow window; // outlives the view, which it would otherwise lay out while taking it down
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    window.resize(windowWidth, 800);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(windowWidth, 800));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* header = view->findChild<QQuickItem*>(QStringLiteral("header"));
    QVERIFY(header);
    // Waits for the layout to finish before anything is measured.
    settle();

    // The title and subtitle show whole, and every control lies inside the page column.
    for (const char* name : {"pageTitle", "pageSubtitle"}) {
        auto* text = view->findChild<QQuickItem*>(QLatin1String(name));
        QVERIFY(text);
        QVERIFY2(!text->property("truncated").toBool(), name);
    }
    auto* controls = view->findChild<QQuickItem*>(QStringLiteral("headerControls"));
    QVERIFY(controls);
    int shown = 0;
    for (QQuickItem* control : controls->childItems()) {
        if (!control->isVisible())
            continue;
        ++shown;
        const QRectF box = control->mapRectToItem(header, QRectF(0, 0, control->width(), control->height()));
        // Half a pixel of slack on the right edge for rounding.
        QVERIFY2(box.left() >= 0 && box.right() <= header->width() + 0.5,
                 qPrintable(QStringLiteral("%1..%2 of %3").arg(box.left()).arg(box.right()).arg(header->width())));
    }
    QCOMPARE(shown, online ? 4 : 5);
    auto* title = view->findChild<QQuickItem*>(QStringLiteral("pageTitle"));
    const qreal controlsTop = controls->mapToItem(header, QPointF(0, 0)).y();
    // The controls count as on the title's row when their top lies within the title's height.
    QVERIFY2((controlsTop < title->height()) == oneRow, qPrintable(QString::number(controlsTop)));

    // "Show past events" and back: the controls keep their rows and places.
    auto* modeButton = view->findChild<QQuickItem*>(QStringLiteral("modeButton"));
    const QRectF before = controls->mapRectToItem(header, QRectF(0, 0, controls->width(), controls->height()));
    const qreal headerHeight = header->height();
    const QString firstLabel = modeButton->property("text").toString();
    // Two clicks switch to past events and back; after the first the label differs, after the
    // second it is the first label again, and the controls' box and the header's height stay the
    // same both times.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(QMetaObject::invokeMethod(modeButton, "clicked"));
        settle();
        QCOMPARE(modeButton->property("text").toString() == firstLabel, round == 1); // the label did switch
        const QRectF after = controls->mapRectToItem(header, QRectF(0, 0, controls->width(), controls->height()));
        QCOMPARE(after, before);
        QCOMPARE(header->height(), headerHeight);
    }
    // The view goes first and the layout settles while the window still exists.
    object.reset();
    settle();
}

QTEST_MAIN(TestEvents)
#include "tst_events.moc"
