#include "AppRoot.h"
#include "AppStore.h"
#include "CoroTest.h"
#include "Database.h"
#include "EventListModel.h"
#include "EventListScreen.h"
#include "HttpService.h"
#include "LoginScreen.h"
#include "OfflineCache.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "SandboxPlatform.h"
#include "SettingsPersistence.h"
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
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::test::UiTestEnv;
using Endpoint = SandboxPlatform::Endpoint;

namespace {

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
    QString text = event.value(QLatin1String("startTime")).toString();
    if (text.isEmpty())
        text = event.value(QLatin1String("startDate")).toString();
    if (text.size() == 10)
        return QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0), Qt::UTC);
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QUrlQuery queryOf(const SandboxPlatform::RecordedRequest& request)
{
    const QByteArray target = request.target;
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
}

} // namespace

// The login and event list controllers against the sandbox platform on a free port.
class TestScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<SandboxPlatform> m_platform;
    std::unique_ptr<UiTestEnv> m_env;

    AppStore* store() const { return m_env->store(); }
    PlatformApiClient* platform() const { return m_env->station->platform(); }
    OfflineCache* cache() const { return m_env->station->cache(); }
    BackgroundTasks* tasks() const { return m_env->station->tasks(); }
    AuthSession signIn()
    {
        LoginScreen login(m_env->station.get());
        login.setPlatformUrl(m_platform->baseUrl());
        login.setEmail(m_platform->demoEmail());
        login.setPassword(m_platform->demoPassword());
        lanyardo::test::await(login.submitTask());
        if (!store()->auth())
            qFatal("the demo account could not sign in: %s", qPrintable(login.error()));
        return *store()->auth();
    }

private Q_SLOTS:
    void init()
    {
        m_platform = std::make_unique<SandboxPlatform>();
        QVERIFY(m_platform->start(0));
        m_env = std::make_unique<UiTestEnv>(m_platform->baseUrl());
    }
    void cleanup()
    {
        m_env.reset();
        m_platform.reset();
    }

    void loginRefusedBeforeAnyRequest_data();
    void loginRefusedBeforeAnyRequest();
    void loginSignsInAndKeepsUrlAsTyped();
    void loginMfaRoundTrip();
    void loginFailuresShowTheirMessage_data();
    void loginFailuresShowTheirMessage();
    void loginMistypedAddressSaysWhatFailed_data();
    void loginMistypedAddressSaysWhatFailed();
    void loginErrorKeepsItsLanguage();
    void loginSubmitsOnceWhileBusy();
    void loginManualTokenMode();

    void startupRefreshesTheStoredSession_data();
    void startupRefreshesTheStoredSession();

    void eventsPageThroughAllUpcoming();
    void eventsModesSendTheirQuery();
    void eventsWithoutTotal();
    void eventsBadAnswersFallBackToTheCache_data();
    void eventsBadAnswersFallBackToTheCache();
    void loginStalledPlatformEndsWithAMessage();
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
};

// ---------------------------------------------------------------------------

void TestScreens::loginRefusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("platformUrl");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    QTest::newRow("no platform URL") << ""
                                     << "a@b.c"
                                     << "pw"
                                     << "Please enter your platform URL";
    QTest::newRow("white space URL") << "  \t "
                                     << "a@b.c"
                                     << "pw"
                                     << "Please enter your platform URL";
    QTest::newRow("no password") << "http://localhost:1"
                                 << "a@b.c"
                                 << ""
                                 << "Please enter email and password";
    QTest::newRow("no e-mail") << "http://localhost:1"
                               << ""
                               << "pw"
                               << "Please enter email and password";
}

void TestScreens::loginRefusedBeforeAnyRequest()
{
    QFETCH(QString, platformUrl);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, error);
    LoginScreen login(m_env->station.get());
    login.setPlatformUrl(platformUrl);
    login.setEmail(email);
    login.setPassword(password);
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), error);
    QVERIFY(!login.busy());
    QVERIFY(!store()->auth());
    QCOMPARE(m_platform->requestCount(Endpoint::Config), 0);
    QCOMPARE(m_platform->requestCount(Endpoint::Login), 0);
    // The fields keep what was typed.
    QCOMPARE(login.email(), email);
}

void TestScreens::loginSignsInAndKeepsUrlAsTyped()
{
    LoginScreen login(m_env->station.get());
    QSignalSpy stateChanges(&login, &LoginScreen::stateChanged);
    const QString typed = QStringLiteral("  ") + m_platform->baseUrl() + QStringLiteral("/some/page  ");
    login.setPlatformUrl(typed);
    login.setEmail(m_platform->demoEmail());
    login.setPassword(m_platform->demoPassword());
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QString());
    QVERIFY(!login.busy());
    QVERIFY(stateChanges.size() >= 2); // busy on, busy off
    QVERIFY(store()->auth());
    const AuthSession session = *store()->auth();
    QCOMPARE(session.appId, m_platform->appId());
    QCOMPARE(session.platformUrl, typed.trimmed());
    QVERIFY(!session.accessToken.isEmpty());
    QVERIFY(!session.refreshToken.isEmpty());
    // The configuration came from the origin only.
    QCOMPARE(m_platform->requests(Endpoint::Config).constFirst().target, QByteArray("/default.json"));
}

void TestScreens::loginMfaRoundTrip()
{
    m_platform->setMfaRequired(true);
    LoginScreen login(m_env->station.get());
    login.setPlatformUrl(m_platform->baseUrl());
    login.setEmail(m_platform->demoEmail());
    login.setPassword(m_platform->demoPassword());

    lanyardo::test::await(login.submitTask());
    QVERIFY(login.mfaRequired());
    QCOMPARE(login.error(), QString());
    QVERIFY(!store()->auth());

    // Submitted again with the code left empty: the platform asks again and nothing changes.
    lanyardo::test::await(login.submitTask());
    QVERIFY(login.mfaRequired());
    QCOMPARE(login.error(), QString());
    QVERIFY(!store()->auth());

    login.setMfaCode(m_platform->mfaCode());
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QString());
    QVERIFY(store()->auth());
    QVERIFY(login.mfaRequired()); // never cleared while the screen is shown

    const auto logins = m_platform->requests(Endpoint::Login);
    QCOMPARE(logins.size(), 3);
    QVERIFY(!logins.at(0).body.contains("mfa_code"));
    QVERIFY(!logins.at(1).body.contains("mfa_code"));
    QVERIFY(logins.at(2).body.contains("\"mfa_code\""));
    // The application id is read anew on every submission.
    QCOMPARE(m_platform->requestCount(Endpoint::Config), 3);
}

void TestScreens::loginFailuresShowTheirMessage_data()
{
    QTest::addColumn<QString>("platformUrl"); // "" = the sandbox
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<int>("configStatus"); // 0 = no fault
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("wrong password") << "" << true << 0 << "";
    QTest::newRow("configuration missing")
        << "" << false << 404 << "Failed to fetch platform config from http://localhost:";
    QTest::newRow("not a URL") << "http://exa mple.com" << false << 0 << "";
    QTest::newRow("nothing listening") << "http://localhost:9" << false << 0 << "";
}

void TestScreens::loginFailuresShowTheirMessage()
{
    QFETCH(QString, platformUrl);
    QFETCH(bool, wrongPassword);
    QFETCH(int, configStatus);
    QFETCH(QString, errorStart);
    if (configStatus)
        m_platform->setFault(Endpoint::Config, SandboxPlatform::Fault{.status = configStatus});
    LoginScreen login(m_env->station.get());
    login.setPlatformUrl(platformUrl.isEmpty() ? m_platform->baseUrl() : platformUrl);
    login.setEmail(m_platform->demoEmail());
    login.setPassword(wrongPassword ? QStringLiteral("not-the-password") : m_platform->demoPassword());
    lanyardo::test::await(login.submitTask());
    QVERIFY(!login.error().isEmpty());
    QVERIFY2(login.error().startsWith(errorStart), qPrintable(login.error()));
    if (configStatus)
        QVERIFY(login.error().endsWith(QStringLiteral("/default.json (%1)").arg(configStatus)));
    QVERIFY(!login.busy());
    QVERIFY(!login.mfaRequired());
    QVERIFY(!store()->auth());
    QCOMPARE(login.password().isEmpty(), false);
}

// The three mistakes a new user makes with the address end with a message
// that names what failed, never with the transfer time-out.
void TestScreens::loginMistypedAddressSaysWhatFailed_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("expected"); // %1: the port
    QTest::newRow("the sandbox without a scheme")
        << "sandbox"
        << "TLS handshake with localhost:%1 failed (is it an http:// address?)";
    QTest::newRow("nothing listening") << "nothing"
                                       << "Could not connect to https://localhost:%1: connection refused";
    QTest::newRow("https server that stays silent")
        << "silent"
        << "Could not connect to https://localhost:%1: no answer within 0.5 s";
}

void TestScreens::loginMistypedAddressSaysWhatFailed()
{
    QFETCH(QString, peer);
    QFETCH(QString, expected);
    QTcpServer silent; // accepts connections and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    quint16 port = m_platform->port();
    if (peer == u"nothing") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    } else if (peer == u"silent") {
        port = silent.serverPort();
        m_env->services()->http()->setConnectTimeout(std::chrono::milliseconds(500));
    } else {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("request not readable: a TLS hello")));
    }
    LoginScreen login(m_env->station.get());
    login.setPlatformUrl(QStringLiteral("localhost:%1").arg(port));
    login.setEmail(m_platform->demoEmail());
    login.setPassword(m_platform->demoPassword());
    login.submit();
    QVERIFY(login.busy());
    // The 30 s transfer time-out is the wrong mechanism: the bound stays below it.
    QTRY_VERIFY_WITH_TIMEOUT(!login.busy(), 20000);
    QCOMPARE(login.error(), expected.arg(port));
    QVERIFY(!store()->auth());
    QCOMPARE(m_platform->requestCount(Endpoint::Config), 0);
}

void TestScreens::loginErrorKeepsItsLanguage()
{
    LoginScreen login(m_env->station.get());
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QStringLiteral("Please enter your platform URL"));
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(login.error(), QStringLiteral("Please enter your platform URL"));
    lanyardo::test::await(login.submitTask());
    QVERIFY(login.error() != QStringLiteral("Please enter your platform URL"));
}

void TestScreens::loginSubmitsOnceWhileBusy()
{
    m_platform->setFault(Endpoint::Login, SandboxPlatform::Fault{.delayMs = 300});
    LoginScreen login(m_env->station.get());
    login.setPlatformUrl(m_platform->baseUrl());
    login.setEmail(m_platform->demoEmail());
    login.setPassword(m_platform->demoPassword());
    login.submit();
    QVERIFY(login.busy());
    login.submit(); // a second Enter meanwhile
    QTRY_VERIFY(!login.busy());
    QVERIFY(store()->auth());
    QCOMPARE(m_platform->requestCount(Endpoint::Login), 1);
}

void TestScreens::loginManualTokenMode()
{
    LoginScreen login(m_env->station.get());
    login.setManualTokenMode(true);
    if (!LoginScreen::manualTokenAvailable()) {
        // Builds without the switch never leave the normal login.
        QVERIFY(!login.manualTokenMode());
        login.setPlatformUrl(m_platform->baseUrl());
        lanyardo::test::await(login.submitTask());
        QCOMPARE(login.error(), QStringLiteral("Please enter email and password"));
        QVERIFY(!store()->auth());
        return;
    }
    QVERIFY(login.manualTokenMode());
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QStringLiteral("Please enter your platform URL"));

    // No e-mail or password needed; the app id comes from the instance when left empty.
    login.setPlatformUrl(QStringLiteral(" ") + m_platform->baseUrl());
    login.setAccessToken(QStringLiteral("  token-from-elsewhere "));
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QString());
    QVERIFY(store()->auth());
    QCOMPARE(*store()->auth(), (AuthSession{QStringLiteral("token-from-elsewhere"), QString(), m_platform->appId(),
                                            m_platform->baseUrl()}));
    QCOMPARE(m_platform->requestCount(Endpoint::Login), 0);
    QCOMPARE(m_platform->requestCount(Endpoint::Config), 1);

    // A typed app id is used as it stands (trimmed), without asking the instance.
    login.setAppId(QStringLiteral(" 77 "));
    lanyardo::test::await(login.submitTask());
    QCOMPARE(store()->auth()->appId, QStringLiteral("77"));
    QCOMPARE(m_platform->requestCount(Endpoint::Config), 1);
}

// ---------------------------------------------------------------------------

void TestScreens::startupRefreshesTheStoredSession_data()
{
    QTest::addColumn<bool>("withRefreshToken");
    QTest::addColumn<bool>("revoked");
    QTest::addColumn<int>("refreshRequests");
    QTest::addColumn<bool>("newAccessToken");
    QTest::newRow("refreshed") << true << false << 1 << true;
    QTest::newRow("refresh refused") << true << true << 1 << false;
    QTest::newRow("no refresh token") << false << false << 0 << false;
}

void TestScreens::startupRefreshesTheStoredSession()
{
    QFETCH(bool, withRefreshToken);
    QFETCH(bool, revoked);
    QFETCH(int, refreshRequests);
    QFETCH(bool, newAccessToken);
    AuthSession stored = signIn();
    // The login's own write of the session lands first.
    lanyardo::test::await(tasks()->idle());
    if (!withRefreshToken)
        stored.refreshToken.clear();
    SettingsPersistence* persistence = store()->persistence();
    lanyardo::test::await(persistence->saveSession(stored));
    if (revoked)
        m_platform->revokeRefreshTokens();
    m_platform->resetCounts();

    AppRoot root(m_env->station.get());
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), QStringLiteral("onboarding"));
    QCOMPARE(m_platform->requestCount(Endpoint::Token), refreshRequests);
    QVERIFY(store()->auth());
    const AuthSession now = *store()->auth();
    QCOMPARE(now.accessToken != stored.accessToken, newAccessToken);
    // Only the access token may change; the refreshed session is on disk as well.
    QCOMPARE(now.refreshToken, stored.refreshToken);
    QCOMPARE(now.appId, stored.appId);
    QCOMPARE(now.platformUrl, stored.platformUrl);
    const std::optional<AuthSession> onDisk = lanyardo::test::await(persistence->loadSession());
    QVERIFY(onDisk);
    QCOMPARE(*onDisk, now);
}

void TestScreens::eventsPageThroughAllUpcoming()
{
    m_platform->addUpcomingEvents(60);
    signIn();
    EventListScreen screen(m_env->station.get());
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
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), total);
    QDateTime previous;
    for (const QJsonObject& event : screen.events()->events()) {
        const QDateTime start = startOf(event);
        QVERIFY(start.isValid());
        QVERIFY2(!previous.isValid() || previous <= start, qPrintable(start.toString(Qt::ISODate)));
        previous = start;
    }

    const auto requests = m_platform->requests(Endpoint::Events);
    QCOMPARE(requests.size(), 3);
    QCOMPARE(queryOf(requests.at(0)).queryItemValue(QStringLiteral("offset")), QStringLiteral("0"));
    QCOMPARE(queryOf(requests.at(1)).queryItemValue(QStringLiteral("offset")), QStringLiteral("25"));
    QCOMPARE(queryOf(requests.at(2)).queryItemValue(QStringLiteral("offset")), QStringLiteral("50"));

    // Only the first page went to the cache.
    const auto cached = lanyardo::test::await(cache()->getCachedEvents(m_platform->appId()));
    QCOMPARE(cached.size(), 25);
}

void TestScreens::eventsModesSendTheirQuery()
{
    signIn();
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    screen.setPastMode(false);
    QTRY_VERIFY(!screen.loading());

    const auto requests = m_platform->requests(Endpoint::Events);
    QCOMPARE(requests.size(), 3);
    const QString midnight = EventListScreen::pageQuery(false, 0, QDateTime::currentDateTime()).from.value();
    const QByteArray upcoming =
        "/events/my-events/?from=" + midnight.toLatin1().replace(":", "%3A") + "&roles=2&order=asc&limit=25&offset=0";
    QCOMPARE(requests.at(0).target, upcoming);
    QCOMPARE(requests.at(1).target, QByteArray("/events/my-events/?roles=2&order=desc&limit=25&offset=0"));
    QCOMPARE(requests.at(2).target, upcoming);
    QCOMPARE(requests.at(0).header("appId"), m_platform->appId().toUtf8());
}

void TestScreens::eventsWithoutTotal()
{
    m_platform->addUpcomingEvents(30);
    signIn();
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.omitAmountAll = true});
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.total(), 0);
    QCOMPARE(screen.events()->rowCount(), 25);
    QVERIFY(!screen.canLoadMore());
    QCOMPARE(screen.notice(), QString());
}

void TestScreens::eventsBadAnswersFallBackToTheCache_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("stall");
    QTest::newRow("server error") << 500 << QByteArray() << false;
    QTest::newRow("malformed JSON") << 200 << QByteArray("[{\"id\": 1,") << false;
    QTest::newRow("body over the size limit") << 200 << QByteArray(300 * 1024, ' ') + "[]" << false;
    QTest::newRow("never answers") << 0 << QByteArray() << true;
}

void TestScreens::eventsBadAnswersFallBackToTheCache()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, stall);
    m_env->services()->http()->setTimeout(std::chrono::milliseconds(700));
    m_env->services()->http()->setMaxBodyBytes(256 * 1024);
    signIn();
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    QStringList cachedBefore = ids(screen.events());
    QVERIFY(!cachedBefore.isEmpty());
    cachedBefore.sort();

    SandboxPlatform::Fault fault;
    if (status)
        fault.status = status;
    if (!body.isEmpty())
        fault.body = body;
    fault.stall = stall;
    m_platform->setFault(Endpoint::Events, fault);
    screen.setPastMode(true);
    QVERIFY(screen.loading());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.loading(), 5000);
    QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
    QStringList shown = ids(screen.events());
    shown.sort();
    QCOMPARE(shown, cachedBefore);
    QCOMPARE(screen.total(), cachedBefore.size());
}

void TestScreens::loginStalledPlatformEndsWithAMessage()
{
    m_env->services()->http()->setTimeout(std::chrono::milliseconds(500));
    m_platform->setFault(Endpoint::Login, SandboxPlatform::Fault{.stall = true});
    LoginScreen login(m_env->station.get());
    login.setPlatformUrl(m_platform->baseUrl());
    login.setEmail(m_platform->demoEmail());
    login.setPassword(m_platform->demoPassword());
    login.submit();
    QVERIFY(login.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!login.busy(), 5000);
    QVERIFY(!login.error().isEmpty());
    QVERIFY(!store()->auth());
}

void TestScreens::eventsFallBackToTheCacheOfBothModes()
{
    signIn();
    EventListScreen screen(m_env->station.get());
    QAbstractItemModelTester tester(screen.events(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    lanyardo::test::await(screen.loadFirstPage());
    const QStringList upcoming = ids(screen.events());
    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    const QStringList past = ids(screen.events());
    QVERIFY(!upcoming.isEmpty() && !past.isEmpty());

    // The platform goes away: both modes show every cached event of the instance.
    m_platform.reset();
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

void TestScreens::eventsShowLoadErrorWhenCacheFailsToo()
{
    signIn();
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    const QStringList before = ids(screen.events());

    // The database cannot be opened any more (its directory is now a file) and the platform fails.
    const QString configDir = m_env->configDir.path();
    lanyardo::test::await(m_env->services()->database()->close(QString::fromLatin1(OfflineCache::kConnection)));
    QVERIFY(QDir(configDir).removeRecursively());
    QFile blocker(configDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.status = 503});

    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    QCOMPARE(screen.notice(), QStringLiteral("Failed to fetch events: 503"));
    QCOMPARE(ids(screen.events()), before);
    QFile::remove(configDir);
}

void TestScreens::eventsDropSupersededLoad()
{
    signIn();
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 300});
    EventListScreen screen(m_env->station.get());
    screen.start(); // upcoming, answered late
    QTRY_COMPARE(m_platform->requestCount(Endpoint::Events), 1);
    m_platform->clearFault(Endpoint::Events);
    screen.setPastMode(true); // answered at once
    QTRY_VERIFY(!screen.loading());
    const QStringList past = ids(screen.events());

    // The upcoming answer arrives later and changes nothing, not even the cache.
    lanyardo::test::await(tasks()->idle());
    QCOMPARE(m_platform->requestCount(Endpoint::Events), 2);
    QCOMPARE(ids(screen.events()), past);
    QVERIFY(!screen.loading());
    QVERIFY(screen.pastMode());
    auto cached = lanyardo::test::await(cache()->getCachedEvents(m_platform->appId()));
    QStringList cachedIds;
    for (const QJsonObject& event : cached)
        cachedIds.append(event.value(QLatin1String("id")).toVariant().toString());
    cachedIds.sort();
    QStringList expected = past;
    expected.sort();
    QCOMPARE(cachedIds, expected);
}

void TestScreens::eventsLoadMoreFailureChangesNothing()
{
    m_platform->addUpcomingEvents(40);
    signIn();
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    const QStringList first = ids(screen.events());
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.status = 500});
    lanyardo::test::await(screen.loadNextPage());
    QCOMPARE(ids(screen.events()), first);
    QCOMPARE(screen.notice(), QString());
    QVERIFY(!screen.loadingMore());
    QVERIFY(screen.canLoadMore());
}

void TestScreens::eventsLoadMoreDroppedByModeSwitch()
{
    m_platform->addUpcomingEvents(60);
    signIn();
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.events()->rowCount(), 25);

    // A further page is slow; meanwhile the user switches to past events.
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 600});
    screen.loadMore();
    QVERIFY(screen.loadingMore());
    QTRY_COMPARE(m_platform->requestCount(Endpoint::Events), 2);
    m_platform->clearFault(Endpoint::Events);
    screen.setPastMode(true);
    QTRY_VERIFY(!screen.loading());
    const QStringList past = ids(screen.events());
    QCOMPARE(past.size(), 25);

    // The new list can page at once; the old page neither lands nor blocks it.
    QVERIFY(!screen.loadingMore());
    QVERIFY(screen.canLoadMore());
    lanyardo::test::await(screen.loadNextPage());
    QCOMPARE(screen.events()->rowCount(), 50);
    const auto requests = m_platform->requests(Endpoint::Events);
    QCOMPARE(queryOf(requests.last()).queryItemValue(QStringLiteral("order")), QStringLiteral("desc"));
    QCOMPARE(queryOf(requests.last()).queryItemValue(QStringLiteral("offset")), QStringLiteral("25"));
    const QStringList fifty = ids(screen.events());
    lanyardo::test::await(tasks()->idle()); // the old page's answer has come
    QCOMPARE(ids(screen.events()), fifty);
    QVERIFY(!screen.loadingMore());
    QCOMPARE(fifty.mid(0, 25), past);
}

void TestScreens::eventsLogoutKeepsCache()
{
    const AuthSession session = signIn();
    {
        EventListScreen screen(m_env->station.get());
        lanyardo::test::await(screen.loadFirstPage());
        screen.logout();
        QVERIFY(!store()->auth());
    }
    // Signed in again while the platform is gone: the events cached before show.
    m_platform.reset();
    store()->setAuth(session);
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
    QVERIFY(screen.events()->rowCount() > 0);
}

void TestScreens::eventsScreenGoneWhileLoading()
{
    signIn();
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 200});
    QPointer<EventListScreen> screen = new EventListScreen(m_env->station.get());
    screen->start();
    QTRY_COMPARE(m_platform->requestCount(Endpoint::Events), 1);
    delete screen.data();
    // The answer arrives for a screen that is gone: nothing happens, nothing is cached.
    lanyardo::test::await(tasks()->idle());
    auto cached = lanyardo::test::await(cache()->getCachedEvents(m_platform->appId()));
    QVERIFY(cached.isEmpty());
}

void TestScreens::eventsNoticeFollowsLanguage()
{
    signIn();
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.status = 500});
    EventListScreen screen(m_env->station.get());
    lanyardo::test::await(screen.loadFirstPage());
    QCOMPARE(screen.notice(), QStringLiteral("Offline - showing cached data"));
    QSignalSpy noticeChanged(&screen, &EventListScreen::noticeChanged);
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(noticeChanged.size(), 1);
    QCOMPARE(screen.notice(), QStringLiteral("Offline – gespeicherte Daten werden angezeigt"));
}

void TestScreens::eventListViewShowsCardsCountAndLoadsMore()
{
    m_platform->addUpcomingEvents(60);
    signIn();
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

    QMetaObject::invokeMethod(loadMore, "clicked");
    QTRY_COMPARE(count->property("text").toString(), QStringLiteral("50 of %1 events").arg(total));
    QMetaObject::invokeMethod(loadMore, "clicked");
    QTRY_COMPARE(count->property("text").toString(), QStringLiteral("%1 of %1 events").arg(total));
    QVERIFY(!loadMore->property("visible").toBool());

    // The offline badge follows the station's online flag.
    QObject* badge = view->findChild<QObject*>(QStringLiteral("offlineBadge"));
    QVERIFY(badge);
    QVERIFY(!badge->property("visible").toBool());
    store()->setIsOnline(false);
    QVERIFY(badge->property("visible").toBool());
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(count->property("text").toString(), QStringLiteral("%1 von %1 Events").arg(total));
    object.reset();
}

void TestScreens::eventListViewLoadMoreKeepsThePlace_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("Enter on the focused button") << true;
    QTest::newRow("pointer click") << false;
}

void TestScreens::eventListViewLoadMoreKeepsThePlace()
{
    QFETCH(bool, keyboard);
    m_platform->addUpcomingEvents(60);
    signIn();
    m_platform->setFault(Endpoint::Events, SandboxPlatform::Fault{.delayMs = 150});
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

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
