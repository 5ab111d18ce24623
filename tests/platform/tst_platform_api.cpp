#include "AppStore.h"
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Error.h"
#include "HostCommands.h"
#include "HostServices.h"
#include "HttpService.h"
#include "PlatformApiClient.h"
#include "SandboxHttpServer.h"
#include "SandboxPlatform.h"
#include "SecretStore.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace lanyardo;
using lanyardo::sandbox::SandboxHttpServer;
using lanyardo::sandbox::SandboxPlatform;
using Endpoint = SandboxPlatform::Endpoint;

namespace {

// Host services over temporary directories, the sandbox on a free port and a
// client pointed at it.
struct Fixture {
    QTemporaryDir dir;
    HostServices services{HostPaths{dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data"))},
                          new MemorySecretStore, new HostCommands};
    AppStore* store = new AppStore(&services, true, &services);
    SandboxPlatform sandbox;
    std::unique_ptr<PlatformApiClient> client;

    Fixture()
    {
        if (!sandbox.start())
            qFatal("sandbox cannot listen");
        client = std::make_unique<PlatformApiClient>(services.http(), store, sandbox.baseUrl(), services.tasks());
    }

    ~Fixture()
    {
        // setAuth and setLanguage write their files in the background; let
        // those writes finish while the stores they write to still exist.
        test::await(services.tasks()->idle());
    }

    // Signs the demo account in through the client and stores the session.
    AuthSession signIn()
    {
        const LoginResult result =
            test::await(client->login(sandbox.demoEmail(), sandbox.demoPassword(), sandbox.appId()));
        AuthSession session{result.accessToken, result.refreshToken, sandbox.appId(), sandbox.baseUrl()};
        store->setAuth(session);
        return session;
    }

    QString errorOf(QCoro::Task<void>&& task)
    {
        try {
            test::await(std::move(task));
        } catch (const Error& error) {
            return error.message();
        }
        return QString();
    }
};

template <typename T> QCoro::Task<void> ignoreResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

QJsonValue idValue(const QString& text)
{
    bool number = false;
    const qint64 id = text.toLongLong(&number);
    return number ? QJsonValue(id) : QJsonValue(text);
}

} // namespace

class TestPlatformApi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void platformOrigin_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("origin"); // empty: an error
        QTest::newRow("host only") << "example.org"
                                   << "https://example.org";
        QTest::newRow("spaces, path and query") << "  https://Example.org/events?x=1  "
                                                << "https://example.org";
        QTest::newRow("port and path") << "http://localhost:8080/a/b"
                                       << "http://localhost:8080";
        QTest::newRow("default port") << "https://example.org:443/"
                                      << "https://example.org";
        QTest::newRow("no scheme, port") << "example.org:8443/events"
                                         << "https://example.org:8443";
        QTest::newRow("host beginning with http") << "httpbin.example"
                                                  << "https://httpbin.example";
        QTest::newRow("upper-case scheme") << "HTTPS://Example.org"
                                           << "https://example.org";
        QTest::newRow("IPv6 address") << "http://[::1]:8080/x"
                                      << "http://[::1]:8080";
        QTest::newRow("user info dropped") << "https://user:secret@example.org/"
                                           << "https://example.org";
        QTest::newRow("pasted link with space and bar") << "events.example.org/my events?ref=a|b#x y"
                                                        << "https://events.example.org";
        QTest::newRow("empty") << "   "
                               << "";
        QTest::newRow("scheme only") << "https://"
                                     << "";
        QTest::newRow("space in host") << "exa mple.org"
                                       << "";
    }
    void platformOrigin()
    {
        QFETCH(QString, typed);
        QFETCH(QString, origin);
        try {
            QCOMPARE(PlatformApiClient::platformOrigin(typed), origin);
        } catch (const Error& error) {
            QVERIFY2(origin.isEmpty(), qPrintable(error.message()));
        }
        if (origin.isEmpty())
            QVERIFY_THROWS_EXCEPTION(Error, PlatformApiClient::platformOrigin(typed));
    }

    void platformAppId_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // empty: the sandbox's own answer
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        QTest::newRow("sandbox") << 0 << QByteArray() << "orv-demo-4711"
                                 << "";
        QTest::newRow("number") << 200 << QByteArray("{\"appId\":42}") << "42"
                                << "";
        QTest::newRow("zero") << 200 << QByteArray("{\"appId\":0}") << ""
                              << "No appId found in platform config";
        QTest::newRow("empty text") << 200 << QByteArray("{\"appId\":\"\"}") << ""
                                    << "No appId found in platform config";
        QTest::newRow("null") << 200 << QByteArray("{\"appId\":null}") << ""
                              << "No appId found in platform config";
        QTest::newRow("false") << 200 << QByteArray("{\"appId\":false}") << ""
                               << "No appId found in platform config";
        QTest::newRow("object") << 200 << QByteArray("{\"appId\":{\"id\":1}}") << ""
                                << "No appId found in platform config";
        QTest::newRow("missing") << 200 << QByteArray("{\"name\":\"x\"}") << ""
                                 << "No appId found in platform config";
        QTest::newRow("array body") << 200 << QByteArray("[1,2]") << ""
                                    << "No appId found in platform config";
        QTest::newRow("not found") << 404 << QByteArray("<html>") << ""
                                   << "Failed to fetch platform config from %1/default.json (404)";
        QTest::newRow("malformed") << 200 << QByteArray("{\"appId\":") << ""
                                   << "Invalid JSON";
    }
    void platformAppId()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        Fixture f;
        if (status)
            f.sandbox.setFault(Endpoint::Config, SandboxPlatform::Fault::answer(status, body));
        // Typed with a path and without trailing slash trouble: only the origin is used.
        const QString typed = f.sandbox.baseUrl() + QStringLiteral("/some/page");
        if (error.isEmpty()) {
            QCOMPARE(test::await(f.client->fetchPlatformAppId(typed)), expected);
        } else {
            const QString message = f.errorOf(ignoreResult(f.client->fetchPlatformAppId(typed)));
            QVERIFY2(message.startsWith(error.arg(f.sandbox.baseUrl())), qPrintable(message));
        }
        const auto requests = f.sandbox.requests(Endpoint::Config);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().target, QByteArray("/default.json"));
        QVERIFY(requests.first().header("appId").isEmpty());
        QVERIFY(requests.first().header("Authorization").isEmpty());
    }

    // An instance whose configuration moved (apex to www: another origin) is still found.
    void platformConfigBehindRedirect()
    {
        Fixture f;
        SandboxPlatform www;
        QVERIFY(www.start());
        const QByteArray moved = www.baseUrl().toUtf8() + "/default.json";
        f.sandbox.setFault(Endpoint::Config,
                           SandboxPlatform::Fault{.status = 301, .extraHeaders = {{"Location", moved}}});
        QCOMPARE(test::await(f.client->fetchPlatformAppId(f.sandbox.baseUrl())), www.appId());
        QCOMPARE(f.sandbox.requestCount(Endpoint::Config), 1);
        QCOMPARE(www.requestCount(Endpoint::Config), 1);
    }

    void loginWithMfa()
    {
        Fixture f;
        f.sandbox.setMfaRequired(true);
        const LoginResult first =
            test::await(f.client->login(f.sandbox.demoEmail(), f.sandbox.demoPassword(), f.sandbox.appId()));
        QVERIFY(first.mfaRequired);
        QVERIFY(first.accessToken.isEmpty());
        QVERIFY(first.refreshToken.isEmpty());

        const LoginResult second = test::await(
            f.client->login(f.sandbox.demoEmail(), f.sandbox.demoPassword(), f.sandbox.appId(), f.sandbox.mfaCode()));
        QVERIFY(!second.mfaRequired);
        QVERIFY(!second.accessToken.isEmpty());
        QVERIFY(!second.refreshToken.isEmpty());

        const auto requests = f.sandbox.requests(Endpoint::Login);
        QCOMPARE(requests.size(), 2);
        const QByteArray credentials = "{\"username\":\"" + f.sandbox.demoEmail().toUtf8() + "\",\"password\":\"" +
                                       f.sandbox.demoPassword().toUtf8() + "\",\"parameters\":{}";
        QCOMPARE(requests.at(0).body, credentials + "}");
        QCOMPARE(requests.at(1).body, credentials + ",\"mfa_code\":\"" + f.sandbox.mfaCode().toUtf8() + "\"}");
        for (const auto& request : requests) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, QByteArray("/login/"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("appId"), f.sandbox.appId().toUtf8());
            QVERIFY(request.header("language").isEmpty());
            QVERIFY(request.header("Authorization").isEmpty());
        }
    }

    void loginOutcomes_data()
    {
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password") << true << 0 << QByteArray() << ""
                                        << ""
                                        << "Invalid email or password";
        QTest::newRow("not JSON") << false << 502 << QByteArray("<html>Bad gateway</html>") << ""
                                  << ""
                                  << "Login failed with status 502";
        QTest::newRow("no message") << false << 400 << QByteArray("{}") << ""
                                    << ""
                                    << "Login failed: 400";
        QTest::newRow("message not text") << false << 403 << QByteArray("{\"message\":{\"x\":1}}") << ""
                                          << ""
                                          << "Login failed: 403";
        QTest::newRow("long message is cut") << false << 400 << "{\"message\":\"" + QByteArray(100 * 1024, 'm') + "\"}"
                                             << ""
                                             << "" << QString(300, u'm') + QStringLiteral("…");
        QTest::newRow("body nested too deeply") << false << 400 << QByteArray(65, '[') + QByteArray(65, ']') << ""
                                                << ""
                                                << "Login failed with status 400";
        QTest::newRow("token only") << false << 200 << QByteArray("{\"token\":\"abc\"}") << "abc"
                                    << ""
                                    << "";
        QTest::newRow("both tokens") << false << 201
                                     << QByteArray(
                                            "{\"access_token\":\"a1\",\"token\":\"t1\",\"refresh_token\":\"r1\"}")
                                     << "a1"
                                     << "r1"
                                     << "";
        QTest::newRow("no token on success") << false << 200 << QByteArray("{\"refresh_token\":\"r\"}") << ""
                                             << ""
                                             << "No access token in login response";
        QTest::newRow("token of wrong type") << false << 200 << QByteArray("{\"access_token\":12}") << ""
                                             << ""
                                             << "No access token in login response";
        QTest::newRow("array on success") << false << 200 << QByteArray("[]") << ""
                                          << ""
                                          << "No access token in login response";
    }
    void loginOutcomes()
    {
        QFETCH(bool, wrongPassword);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, accessToken);
        QFETCH(QString, refreshToken);
        QFETCH(QString, error);
        Fixture f;
        if (status)
            f.sandbox.setFault(Endpoint::Login, SandboxPlatform::Fault::answer(status, body));
        const QString password = wrongPassword ? QStringLiteral("nope") : f.sandbox.demoPassword();
        if (error.isEmpty()) {
            const LoginResult result = test::await(f.client->login(f.sandbox.demoEmail(), password, f.sandbox.appId()));
            QCOMPARE(result.accessToken, accessToken);
            QCOMPARE(result.refreshToken, refreshToken);
            QVERIFY(!result.mfaRequired);
        } else {
            QCOMPARE(f.errorOf(ignoreResult(f.client->login(f.sandbox.demoEmail(), password, f.sandbox.appId()))),
                     error);
        }
    }

    void headerRules()
    {
        Fixture f;
        const AuthSession session = f.signIn();
        test::await(f.client->fetchActiveTheme());
        f.store->setLanguage(QStringLiteral("de"));
        test::await(f.client->fetchActiveTheme());

        auto requests = f.sandbox.requests(Endpoint::Theme);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).header("language"), QByteArray("en"));
        QCOMPARE(requests.at(1).header("language"), QByteArray("de"));
        for (const auto& request : requests) {
            QCOMPARE(request.target, QByteArray("/platforms/themes/active"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("appId"), session.appId.toUtf8());
            QCOMPARE(request.header("Authorization"), "Bearer " + session.accessToken.toUtf8());
        }

        // A session without appId and access token sends neither header.
        f.store->setAuth(AuthSession{QString(), QStringLiteral("r"), QString(), f.sandbox.baseUrl()});
        const QString error = f.errorOf(ignoreResult(f.client->fetchActiveTheme()));
        QCOMPARE(error, QStringLiteral("Failed to fetch theme: 400"));
        requests = f.sandbox.requests(Endpoint::Theme);
        QCOMPARE(requests.size(), 3);
        QVERIFY(requests.last().header("appId").isEmpty());
        QVERIFY(requests.last().header("Authorization").isEmpty());
        QCOMPARE(requests.last().header("language"), QByteArray("de"));
    }

    void callerHeadersReplaceStandardOnes()
    {
        Fixture f;
        f.signIn();
        ApiRequestOptions options;
        options.headers = {{"LANGUAGE", "fr"}, {"X-Extra", "1"}};
        const HttpResponse response =
            test::await(f.client->apiFetch(f.sandbox.baseUrl() + QStringLiteral("/platforms/themes/active"), options));
        QCOMPARE(response.status, 200);
        const auto request = f.sandbox.requests(Endpoint::Theme).first();
        QCOMPARE(request.header("language"), QByteArray("fr"));
        QCOMPARE(request.header("X-Extra"), QByteArray("1"));
        int languageHeaders = 0;
        for (const auto& header : request.headers)
            languageHeaders += header.first.compare("language", Qt::CaseInsensitive) == 0;
        QCOMPARE(languageHeaders, 1);
    }

    void concurrent401ShareOneRefresh()
    {
        Fixture f;
        const AuthSession before = f.signIn();
        f.sandbox.expireAccessTokens();
        // A slow refresh keeps it in flight while both 401s arrive.
        f.sandbox.setFault(Endpoint::Token, SandboxPlatform::Fault::delayed(300));

        auto both = [](PlatformApiClient* client) -> QCoro::Task<std::pair<PlatformTheme, EventPage>> {
            auto theme = client->fetchActiveTheme();
            auto events = client->fetchMyEvents({});
            PlatformTheme t = co_await std::move(theme);
            EventPage e = co_await std::move(events);
            co_return std::pair{t, e};
        };
        test::await(f.services.tasks()->idle()); // the sign-in's own write has landed
        auto requests = both(f.client.get());
        QTRY_COMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        QCOMPARE(f.services.tasks()->running(), 1); // the refresh belongs to the task owner, not to a caller
        const auto [theme, page] = test::await(std::move(requests));
        QCOMPARE(theme.value(QLatin1String("general")).toObject().value(QLatin1String("mainColor")).toString(),
                 QStringLiteral("#4f46e5"));
        QVERIFY(page.total > 0);
        QCOMPARE(page.data.size(), qsizetype(qMin<qint64>(page.total, 25)));

        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Theme), 2);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Events), 2);
        const auto token = f.sandbox.requests(Endpoint::Token).first();
        QCOMPARE(token.body,
                 "{\"refresh_token\":\"" + before.refreshToken.toUtf8() + "\",\"grant_type\":\"refresh_token\"}");
        QCOMPARE(token.header("appId"), before.appId.toUtf8());
        QVERIFY(token.header("Authorization").isEmpty());
        QVERIFY(token.header("language").isEmpty());

        // New access token stored; the refresh token is kept although the answer offered a new one.
        QVERIFY(f.store->auth().has_value());
        QVERIFY(f.store->auth()->accessToken != before.accessToken);
        QCOMPARE(f.store->auth()->refreshToken, before.refreshToken);
        QCOMPARE(f.store->auth()->platformUrl, before.platformUrl);
        // Each repeat carried the new token.
        const QByteArray bearer = "Bearer " + f.store->auth()->accessToken.toUtf8();
        QCOMPARE(f.sandbox.requests(Endpoint::Theme).last().header("Authorization"), bearer);
        QCOMPARE(f.sandbox.requests(Endpoint::Events).last().header("Authorization"), bearer);

        // Settled refresh: the next 401 starts a new one.
        f.sandbox.expireAccessTokens();
        f.sandbox.clearFaults();
        test::await(f.client->fetchActiveTheme());
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 2);
    }

    // Tokens that run out as a real platform's do: the client refreshes once
    // per lifetime and the caller never notices.
    void expiringTokensAreRefreshed()
    {
        Fixture f;
        QDateTime now = QDateTime::currentDateTimeUtc();
        f.sandbox.setClock([&now] { return now; });
        f.sandbox.setTokenLifetime(std::chrono::seconds(30));
        const AuthSession before = f.signIn();

        now = now.addSecs(29);
        const qsizetype total = test::await(f.client->fetchMyEvents({})).total;
        QVERIFY(total > 0);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 0);

        now = now.addSecs(2); // past the lifetime
        QCOMPARE(test::await(f.client->fetchMyEvents({})).total, total);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Events), 3); // the expired one repeated once
        const QString renewed = f.store->auth()->accessToken;
        QVERIFY(renewed != before.accessToken);
        QCOMPARE(f.store->auth()->refreshToken, before.refreshToken);

        // The renewed token has a lifetime of its own.
        now = now.addSecs(29);
        test::await(f.client->fetchActiveTheme());
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        now = now.addSecs(2);
        test::await(f.client->fetchActiveTheme());
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 2);
        QVERIFY(f.store->auth()->accessToken != renewed);
    }

    void refusedRefreshClearsSession_data()
    {
        QTest::addColumn<bool>("withRefreshToken");
        QTest::addColumn<int>("tokenStatus"); // 0: the sandbox refuses the revoked token itself
        QTest::addColumn<QByteArray>("tokenBody");
        QTest::addColumn<int>("refreshRequests");
        QTest::newRow("no refresh token") << false << 0 << QByteArray() << 0;
        QTest::newRow("refresh refused") << true << 0 << QByteArray() << 1;
        QTest::newRow("refresh answer not JSON") << true << 200 << QByteArray("<html>") << 1;
        QTest::newRow("refresh answer without token") << true << 200 << QByteArray("{\"token_type\":\"Bearer\"}") << 1;
    }
    void refusedRefreshClearsSession()
    {
        QFETCH(bool, withRefreshToken);
        QFETCH(int, tokenStatus);
        QFETCH(QByteArray, tokenBody);
        QFETCH(int, refreshRequests);
        Fixture f;
        AuthSession session = f.signIn();
        if (!withRefreshToken) {
            session.refreshToken.clear();
            f.store->setAuth(session);
        }
        f.sandbox.expireAccessTokens();
        f.sandbox.revokeRefreshTokens();
        if (tokenStatus)
            f.sandbox.setFault(Endpoint::Token, SandboxPlatform::Fault::answer(tokenStatus, tokenBody));
        QSignalSpy authChanges(f.store, &AppStore::authChanged);

        QCOMPARE(f.errorOf(ignoreResult(f.client->fetchMyEvents({}))), QStringLiteral("Session expired"));
        QVERIFY(!f.store->auth().has_value());
        QCOMPARE(authChanges.size(), 1);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), refreshRequests);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Events), 1); // never repeated
    }

    void repeatedRequestRefusedAgainReturns401()
    {
        Fixture f;
        f.signIn();
        f.sandbox.setFault(Endpoint::Participants,
                           SandboxPlatform::Fault::answer(401, QByteArray("{\"message\":\"Unauthorized\"}")));
        QCOMPARE(f.errorOf(ignoreResult(f.client->fetchEventParticipants(f.sandbox.smallEventId()))),
                 QStringLiteral("Failed to fetch participants: 401"));
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Participants), 2);
        QVERIFY(f.store->auth().has_value());
    }

    void logoutDuringRefreshStaysSignedOut()
    {
        Fixture f;
        f.signIn();
        f.sandbox.expireAccessTokens();
        f.sandbox.setFault(Endpoint::Token, SandboxPlatform::Fault::delayed(300));
        auto request = f.client->fetchActiveTheme();
        QTRY_COMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        f.store->logout();
        QCOMPARE(f.errorOf(ignoreResult(std::move(request))), QStringLiteral("Session expired"));
        QVERIFY(!f.store->auth().has_value());
    }

    void newSignInDuringRefreshIsKept_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refresh succeeds") << false;
        QTest::newRow("refresh refused") << true;
    }
    void newSignInDuringRefreshIsKept()
    {
        QFETCH(bool, refused);
        Fixture f;
        f.signIn();
        f.sandbox.expireAccessTokens();
        if (refused)
            f.sandbox.revokeRefreshTokens();
        f.sandbox.setFault(Endpoint::Token, SandboxPlatform::Fault::delayed(500));
        auto request = f.client->fetchActiveTheme();
        QTRY_COMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        // Signed out and in again while the old session's refresh is under way.
        f.store->logout();
        const AuthSession fresh = f.signIn();

        const PlatformTheme theme = test::await(std::move(request));
        QVERIFY(theme.contains(QLatin1String("general")));
        QCOMPARE(f.store->auth(), std::optional<AuthSession>(fresh));
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 1);
        QCOMPARE(f.sandbox.requestCount(Endpoint::Theme), 2);
        QCOMPARE(f.sandbox.requests(Endpoint::Theme).last().header("Authorization"),
                 "Bearer " + fresh.accessToken.toUtf8());
    }

    void clientGoneBefore401Arrives()
    {
        Fixture f;
        f.signIn();
        f.sandbox.expireAccessTokens();
        f.sandbox.setFault(Endpoint::Theme, SandboxPlatform::Fault::delayed(200));
        auto request = f.client->fetchActiveTheme();
        QTRY_COMPARE(f.sandbox.requestCount(Endpoint::Theme), 1);
        f.client.reset();
        QCOMPARE(f.errorOf(ignoreResult(std::move(request))), QStringLiteral("HTTP service unavailable"));
        QCOMPARE(f.sandbox.requestCount(Endpoint::Token), 0);
        QVERIFY(f.store->auth().has_value());
    }

    void startupRefresh_data()
    {
        QTest::addColumn<QString>("fault"); // how the refresh goes wrong, "" for not at all
        QTest::newRow("success") << "";
        QTest::newRow("revoked") << "revoked";
        QTest::newRow("server error") << "500";
        QTest::newRow("not JSON") << "garbage";
        QTest::newRow("never answers") << "stall";
        QTest::newRow("nobody listening") << "closed";
    }
    void startupRefresh()
    {
        QFETCH(QString, fault);
        Fixture f;
        const AuthSession session = f.signIn();
        f.services.http()->setTimeout(std::chrono::milliseconds(400));
        std::unique_ptr<PlatformApiClient> client;
        if (fault == u"revoked")
            f.sandbox.revokeRefreshTokens();
        else if (fault == u"500")
            f.sandbox.setFault(Endpoint::Token,
                               SandboxPlatform::Fault::answer(500, QByteArray("{\"message\":\"boom\"}")));
        else if (fault == u"garbage")
            f.sandbox.setFault(Endpoint::Token, SandboxPlatform::Fault::answer(200, QByteArray("{\"access_token\":")));
        else if (fault == u"stall")
            f.sandbox.setFault(Endpoint::Token, SandboxPlatform::Fault::stalled());
        if (fault == u"closed") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            client = std::make_unique<PlatformApiClient>(
                f.services.http(), f.store, QStringLiteral("http://localhost:%1").arg(port), f.services.tasks());
        }
        PlatformApiClient* c = client ? client.get() : f.client.get();
        const std::optional<QString> token = test::await(c->refreshAccessToken(session.refreshToken, session.appId));
        QCOMPARE(token.has_value(), fault.isEmpty());
        if (token)
            QVERIFY(!token->isEmpty() && *token != session.accessToken);
        // The start-up refresh changes no state.
        QCOMPARE(f.store->auth(), std::optional<AuthSession>(session));
    }

    void eventsQuery()
    {
        Fixture f;
        f.signIn();
        f.sandbox.clearEvents();
        f.sandbox.addUpcomingEvents(60);
        EventQuery query;
        query.from = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs);
        query.roles = QStringLiteral("2");
        query.order = QStringLiteral("asc");
        const EventPage first = test::await(f.client->fetchMyEvents(query));
        QCOMPARE(first.data.size(), 25);
        QCOMPARE(first.total, 60);
        query.offset = 50;
        const EventPage third = test::await(f.client->fetchMyEvents(query));
        QCOMPARE(third.data.size(), 10);
        QCOMPARE(third.total, 60);
        // Pages follow each other in date order without overlap.
        QVERIFY(third.data.first().value(QLatin1String("startTime")).toString() >
                first.data.last().value(QLatin1String("startTime")).toString());

        const QByteArray target = f.sandbox.requests(Endpoint::Events).first().target;
        QByteArray from = query.from->toUtf8();
        from.replace(":", "%3A");
        QCOMPARE(target, "/events/my-events/?from=" + from + "&roles=2&order=asc&limit=25&offset=0");

        // Past mode: no from, descending, defaults for the rest.
        EventQuery past;
        past.roles = QStringLiteral("2");
        past.order = QStringLiteral("desc");
        test::await(f.client->fetchMyEvents(past));
        QCOMPARE(f.sandbox.requests(Endpoint::Events).last().target,
                 QByteArray("/events/my-events/?roles=2&order=desc&limit=25&offset=0"));
        test::await(f.client->fetchMyEvents({}));
        QCOMPARE(f.sandbox.requests(Endpoint::Events).last().target,
                 QByteArray("/events/my-events/?limit=25&offset=0"));
    }

    void eventTotal_data()
    {
        QTest::addColumn<bool>("omit");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("total"); // -1: the real count
        QTest::newRow("present") << false << QByteArray() << qint64(-1);
        QTest::newRow("missing") << true << QByteArray() << qint64(0);
        QTest::newRow("not a number") << true << QByteArray("many") << qint64(0);
        QTest::newRow("padded") << true << QByteArray(" 61 ") << qint64(61);
    }
    void eventTotal()
    {
        QFETCH(bool, omit);
        QFETCH(QByteArray, header);
        QFETCH(qint64, total);
        Fixture f;
        f.signIn();
        SandboxPlatform::Fault fault;
        fault.omitAmountAll = omit;
        if (!header.isEmpty())
            fault.extraHeaders = {{"amount-all", header}};
        f.sandbox.setFault(Endpoint::Events, fault);
        EventQuery query;
        query.roles = QStringLiteral("2");
        const EventPage page = test::await(f.client->fetchMyEvents(query));
        QVERIFY(!page.data.isEmpty());
        QCOMPARE(page.total, total < 0 ? qint64(page.data.size()) : total);
    }

    void listShapes_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("records");
        QTest::newRow("participants object")
            << int(Endpoint::Participants) << QByteArray("{\"data\":[{\"id\":1}]}") << 0;
        QTest::newRow("participants mixed")
            << int(Endpoint::Participants) << QByteArray("[1,{\"id\":5},\"x\",null,{\"id\":\"a\"}]") << 2;
        QTest::newRow("tickets object") << int(Endpoint::Tickets) << QByteArray("{\"id\":1}") << 0;
        QTest::newRow("tickets text") << int(Endpoint::Tickets) << QByteArray("\"none\"") << 0;
        QTest::newRow("events object") << int(Endpoint::Events) << QByteArray("{\"events\":[]}") << 0;
        QTest::newRow("events null") << int(Endpoint::Events) << QByteArray("null") << 0;
        QTest::newRow("wrong field types kept")
            << int(Endpoint::Participants)
            << QByteArray("[{\"id\":{\"x\":1},\"firstName\":5,\"company\":\"none\",\"tickets\":7}]") << 1;
        QTest::newRow("brackets inside text are no nesting")
            << int(Endpoint::Participants) << "[{\"id\":1,\"note\":\"" + QByteArray(65, '{') + "\"}]" << 1;
        // Bodies this large are parsed on the thread pool: the records must not change.
        for (const auto& [endpoint, name] :
             {std::pair{Endpoint::Participants, "participants"}, std::pair{Endpoint::Events, "events"},
              std::pair{Endpoint::Tickets, "tickets"}}) {
            QJsonArray records;
            for (int i = 0; i < 1500; ++i)
                records.append(QJsonObject{{QStringLiteral("id"), i},
                                           {QStringLiteral("name"), QStringLiteral("Record %1 ").arg(i).repeated(4)},
                                           {QStringLiteral("tags"), QJsonArray{i, 0.5, true, QJsonValue::Null}}});
            const QByteArray body = QJsonDocument(records).toJson(QJsonDocument::Compact);
            QVERIFY(body.size() > 64 * 1024);
            QTest::addRow("%s above the inline size", name) << int(endpoint) << body << 1500;
        }
    }
    void listShapes()
    {
        QFETCH(int, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(int, records);
        Fixture f;
        f.signIn();
        f.sandbox.setFault(Endpoint(endpoint), SandboxPlatform::Fault::answer(200, body));
        QList<QJsonObject> list;
        switch (Endpoint(endpoint)) {
        case Endpoint::Participants:
            list = test::await(f.client->fetchEventParticipants(f.sandbox.smallEventId()));
            break;
        case Endpoint::Tickets:
            list = test::await(f.client->fetchEventTickets(f.sandbox.smallEventId()));
            break;
        default:
            list = test::await(f.client->fetchMyEvents({})).data;
            break;
        }
        QCOMPARE(list.size(), records);
        // Records come through as the platform sent them.
        const QJsonArray sent = QJsonDocument::fromJson(body).array();
        qsizetype next = 0;
        for (const QJsonValue& value : sent) {
            if (value.isObject())
                QCOMPARE(list.at(next++), value.toObject());
        }
    }

    void themeShapes()
    {
        Fixture f;
        f.signIn();
        const PlatformTheme theme = test::await(f.client->fetchActiveTheme());
        QCOMPARE(theme.value(QLatin1String("logos")).toObject().value(QLatin1String("logo")).toString(),
                 f.sandbox.baseUrl() + QStringLiteral("/media/platform/logo.png"));
        f.sandbox.setFault(Endpoint::Theme, SandboxPlatform::Fault::answer(200, QByteArray("[1,2]")));
        QVERIFY(test::await(f.client->fetchActiveTheme()).isEmpty());
        // A theme above the inline size is parsed on the thread pool, to the same record.
        const QJsonObject large{{QStringLiteral("general"), QJsonObject{{QStringLiteral("mainColor"), "#123456"}}},
                                {QStringLiteral("css"), QString(100 * 1024, u'c')}};
        f.sandbox.setFault(Endpoint::Theme, SandboxPlatform::Fault::answer(200, QJsonDocument(large).toJson()));
        QCOMPARE(test::await(f.client->fetchActiveTheme()), large);
    }

    void eventIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("participants"); // -1: refused
        QTest::newRow("number") << "4102" << QByteArray("/events/4102/users/admin/") << 60;
        QTest::newRow("text") << "evt-7f3a" << QByteArray("/events/evt-7f3a/users/admin/") << 12;
        QTest::newRow("slash stays in its segment")
            << "4102/../4101" << QByteArray("/events/4102%2F..%2F4101/users/admin/") << -1;
        QTest::newRow("query stays in its segment")
            << "4102?x=1" << QByteArray("/events/4102%3Fx%3D1/users/admin/") << -1;
    }
    void eventIds()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, target);
        QFETCH(int, participants);
        Fixture f;
        f.signIn();
        if (participants >= 0) {
            QCOMPARE(test::await(f.client->fetchEventParticipants(idValue(id))).size(), participants);
        } else {
            QCOMPARE(f.errorOf(ignoreResult(f.client->fetchEventParticipants(idValue(id)))),
                     QStringLiteral("Failed to fetch participants: 404"));
        }
        QCOMPARE(f.sandbox.requests(Endpoint::Participants).first().target, target);
    }

    void tickets()
    {
        Fixture f;
        f.signIn();
        const QJsonValue event = f.sandbox.smallEventId();
        const QJsonObject unscanned = f.sandbox.tickets(event).at(1).toObject();
        QVERIFY(unscanned.value(QLatin1String("scannedAt")).toString().isEmpty());
        QVERIFY(f.sandbox.markTicketScanned(event, unscanned.value(QLatin1String("id"))));
        const QList<Ticket> list = test::await(f.client->fetchEventTickets(event));
        QCOMPARE(f.sandbox.requests(Endpoint::Tickets).first().target,
                 "/events/" + QByteArray::number(event.toInteger()) +
                     "/tickets/admin/?sort=scannedAt&order=desc&limit=50");
        QCOMPARE(list.size(), 50);
        // Latest scan first.
        QCOMPARE(list.first().value(QLatin1String("id")), unscanned.value(QLatin1String("id")));
        QVERIFY(!list.at(1).value(QLatin1String("scannedAt")).toString().isEmpty());

        // Scanned on a timer, as at a real entrance.
        QSignalSpy scans(&f.sandbox, &SandboxPlatform::ticketScanned);
        f.sandbox.scanTicketsEvery(event, 20);
        QTRY_VERIFY(scans.size() >= 2);
        f.sandbox.scanTicketsEvery(event, 0);
    }

    void badResponses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("bodyBytes"); // a body this large instead
        QTest::addColumn<bool>("stall");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed") << QByteArray("[{\"id\":1},") << 0 << false << "Invalid JSON in response";
        QTest::newRow("empty") << QByteArray("") << 0 << false << "Invalid JSON in response";
        QTest::newRow("two values") << QByteArray("[] []") << 0 << false << "Invalid JSON in response";
        QTest::newRow("unterminated array") << QByteArray(5000, '[') << 0 << false << "Invalid JSON in response";
        // Valid JSON, and within the parser's own limits, but deeper than the program takes.
        QTest::newRow("nested 65 deep") << QByteArray(65, '[') + QByteArray(65, ']') << 0 << false
                                        << "Invalid JSON in response: nested deeper than 64 levels at offset 64";
        // 200 KB: these two are parsed on the thread pool, and their error comes back from there.
        QTest::newRow("nested 100,000 deep") << QByteArray(100000, '[') + QByteArray(100000, ']') << 0 << false
                                             << "Invalid JSON in response: nested deeper than 64 levels at offset 64";
        QTest::newRow("large and malformed")
            << "[" + QByteArray(200 * 1024, ' ') + ",]" << 0 << false << "Invalid JSON in response";
        QTest::newRow("huge") << QByteArray() << 3 * 1024 * 1024 << false << "response too large";
        QTest::newRow("never answers") << QByteArray() << 0 << true << "request timed out";
    }
    void badResponses()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, bodyBytes);
        QFETCH(bool, stall);
        QFETCH(QString, error);
        Fixture f;
        f.signIn();
        f.services.http()->setTimeout(std::chrono::milliseconds(500));
        f.services.http()->setMaxBodyBytes(1024 * 1024);
        SandboxPlatform::Fault fault;
        fault.stall = stall;
        if (!stall) {
            fault.status = 200;
            fault.body = bodyBytes ? "[" + QByteArray(bodyBytes, ' ') + "]" : body;
        }
        f.sandbox.setFault(Endpoint::Participants, fault);
        const QString message = f.errorOf(ignoreResult(f.client->fetchEventParticipants(f.sandbox.smallEventId())));
        QVERIFY2(message.startsWith(error), qPrintable(message));
        QVERIFY(f.store->auth().has_value()); // a bad answer is no reason to sign out
    }

    void sandboxChecksEveryApiCall_data()
    {
        QTest::addColumn<QByteArray>("appId");
        QTest::addColumn<QByteArray>("authorization"); // "valid": the signed-in token
        QTest::addColumn<int>("status");
        QTest::newRow("valid") << QByteArray("orv-demo-4711") << QByteArray("valid") << 200;
        QTest::newRow("no appId") << QByteArray() << QByteArray("valid") << 400;
        QTest::newRow("other appId") << QByteArray("someone-else") << QByteArray("valid") << 404;
        QTest::newRow("no token") << QByteArray("orv-demo-4711") << QByteArray() << 401;
        QTest::newRow("made-up token") << QByteArray("orv-demo-4711") << QByteArray("Bearer 1234") << 401;
        QTest::newRow("not bearer") << QByteArray("orv-demo-4711") << QByteArray("Basic abc") << 401;
    }
    void sandboxChecksEveryApiCall()
    {
        QFETCH(QByteArray, appId);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        Fixture f;
        const AuthSession session = f.signIn();
        HttpRequest request;
        request.url = QUrl(f.sandbox.baseUrl() + QStringLiteral("/events/my-events/?roles=2&limit=100&offset=0"));
        if (!appId.isEmpty())
            request.headers.append({"appId", appId});
        if (authorization == "valid")
            request.headers.append({"Authorization", "Bearer " + session.accessToken.toUtf8()});
        else if (!authorization.isEmpty())
            request.headers.append({"Authorization", authorization});
        const HttpResponse response = test::await(f.services.http()->fetch(request));
        QCOMPARE(response.status, status);
        if (status != 200)
            return;
        // The organiser filter leaves out the event the demo account only attends.
        EventQuery query;
        query.roles = QStringLiteral("2");
        const EventPage organised = test::await(f.client->fetchMyEvents(query));
        const EventPage all = test::await(f.client->fetchMyEvents({}));
        QCOMPARE(all.total, organised.total + 1);
        QCOMPARE(QJsonDocument::fromJson(response.body).array().size(), organised.total);
    }

    // What the sandbox cannot read is answered at once with 400, closed and
    // logged, as a real web server does; a request that merely arrives in
    // pieces is still served.
    void sandboxRefusesWhatItCannotRead_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces"); // sent one after another
        QTest::addColumn<int>("status");
        QTest::newRow("TLS hello") << QList<QByteArray>{QByteArray::fromHex("16030100a5010000a10303") +
                                                        QByteArray(160, '\x2a')}
                                   << 400;
        QTest::newRow("binary") << QList<QByteArray>{QByteArray("\x00\x01\x02\xff", 4)} << 400;
        QTest::newRow("text that is no request line") << QList<QByteArray>{"hello there\r\n\r\n"} << 400;
        QTest::newRow("lower-case version") << QList<QByteArray>{"GET / http/1.1\r\n\r\n"} << 400;
        const QByteArray head = "GET / HTTP/1.1\r\nX-Big: ";
        // One byte over the limit, so that the refusal comes after the last byte has arrived.
        QTest::newRow("header section over the limit")
            << QList<QByteArray>{head + QByteArray(SandboxHttpServer::kMaxHeaderBytes + 1 - head.size(), 'a')} << 400;
        QTest::newRow("nothing") << QList<QByteArray>{} << 400;
        QTest::newRow("half a request line, then silence") << QList<QByteArray>{"GET /default.js"} << 400;
        QTest::newRow("a request in pieces")
            << QList<QByteArray>{"G", "ET /x", " HTT", "P/1.", "1\r", "\nHost: localhost\r\n", "\r\n"} << 200;
    }
    void sandboxRefusesWhatItCannotRead()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, status);
        SandboxHttpServer server(
            [](const sandbox::SandboxHttpRequest&, sandbox::SandboxHttpReply& reply) { reply.setJson(200, "{}"); });
        server.setRequestTimeout(std::chrono::milliseconds(300));
        QVERIFY(server.listen());
        const QRegularExpression refusal(QStringLiteral("^400 to \\S+ \\(request not readable: "));
        if (status == 400)
            QTest::ignoreMessage(QtWarningMsg, refusal);
        else
            QTest::failOnWarning(refusal);

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        for (const QByteArray& piece : pieces) {
            socket.write(piece);
            QVERIFY(socket.waitForBytesWritten(5000));
            QTest::qWait(10);
        }
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll(), socket.state() == QAbstractSocket::UnconnectedState),
                                 5000);
        answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.constData());
    }

    void sandboxMediaDecodes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("portrait png") << "/media/portraits/4.png" << QByteArray("png");
        QTest::newRow("portrait jpeg") << "/media/portraits/3.jpg" << QByteArray("jpeg");
        QTest::newRow("company logo") << "/media/logos/2.png" << QByteArray("png");
        QTest::newRow("event image") << "/media/events/image-1.jpg" << QByteArray("jpeg");
        QTest::newRow("gif logo") << "/media/logos/gif-logo.gif" << QByteArray("gif");
        QTest::newRow("svg logo") << "/media/logos/svg-logo.svg" << QByteArray("svg");
    }
    void sandboxMediaDecodes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, format);
        Fixture f;
        HttpRequest request;
        request.url = QUrl(f.sandbox.baseUrl() + path);
        const HttpResponse response = test::await(f.services.http()->fetch(request));
        QCOMPARE(response.status, 200);
        if (format == "svg") {
            QVERIFY(response.body.contains("<svg"));
            return;
        }
        QImage image;
        QVERIFY(image.loadFromData(response.body, format.constData()));
        QVERIFY(image.width() >= 64);
        if (format == "gif") {
            // The hand-written GIF decodes to the drawing: red ring, amber bar, dark foot.
            QCOMPARE(image.pixelColor(10, 48), QColor(0xdc, 0x26, 0x26));
            QCOMPARE(image.pixelColor(48, 48), QColor(0xf5, 0x9e, 0x0b));
            QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
            QCOMPARE(image.pixelColor(48, 90), QColor(0x1f, 0x29, 0x37));
        }
    }
};

QTEST_MAIN(TestPlatformApi)
#include "tst_platform_api.moc"
