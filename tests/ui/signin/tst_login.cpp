/*
 * Drives LoginScreen against a SandboxPlatform created fresh for each test. Each test checks the
 * screen's error, busy and MFA state after a submission, the session that lands in the AppStore,
 * and how many requests reached the platform's configuration and login endpoints. The controller
 * tests build a LoginScreen on the sandbox's Station and either await submitTask() or call
 * submit() and poll busy() when the in-flight state matters. The view tests load the main window
 * into a QQmlEngine and find items by object name, so they depend on those names in the QML.
 */
#include "AppStore.h"
#include "CoroTest.h"
#include "LoginScreen.h"
#include "Localisation.h"
#include "PlatformApiClient.h"
#include "SandboxPlatform.h"
#include "SandboxStation.h"
#include "UiTestEnv.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::test::loadMainWindow;
using lanyardo::test::SandboxStation;
using lanyardo::test::settle;
using lanyardo::test::UiTestEnv;
using Endpoint = SandboxPlatform::Endpoint;

// The login screen against the sandbox platform on a free port, and its view
// in the program's window.
class TestLogin : public QObject {
    Q_OBJECT

    std::unique_ptr<SandboxStation> m_sandbox;

    // These accessors reach into the sandbox created in init(), so they are usable only between
    // init() and cleanup().
    AppStore* store() const { return m_sandbox->store(); }
    Station* station() const { return m_sandbox->station(); }
    BackgroundTasks* tasks() const { return station()->tasks(); }

private Q_SLOTS:
    // A new sandbox is made for each test function and each data row, so request counts, faults
    // and a signed-in session never carry over from one test to the next.
    void init() { m_sandbox = std::make_unique<SandboxStation>(); }
    void cleanup() { m_sandbox.reset(); }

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
    void loginStalledPlatformEndsWithAMessage();

    // The view.
    void loginTakesTypingAtOnce();
    void loginButtonKeepsKeyboardFocus();
    void refusedSessionSaysWhyOnTheLoginScreen_data();
    void refusedSessionSaysWhyOnTheLoginScreen();
};

// ---------------------------------------------------------------------------
// The controller.

void TestLogin::loginRefusedBeforeAnyRequest_data()
{
    // Each row fills the three fields and names the message the screen must show without having
    // contacted the platform.
    QTest::addColumn<QString>("platformUrl");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    QTest::newRow("no platform URL") << ""
                                     << "a@b.c"
                                     << "pw"
                                     << "Please enter your platform URL";
    // Spaces and a tab count as no URL, so the URL check must run on the trimmed text.
    QTest::newRow("white space URL") << "  \t "
                                     << "a@b.c"
                                     << "pw"
                                     << "Please enter your platform URL";
    // This URL is never contacted. The row only needs the URL check to pass so that the credential
    // check is reached, which shows the URL is checked first.
    QTest::newRow("no password") << "http://localhost:1"
                                 << "a@b.c"
                                 << ""
                                 << "Please enter email and password";
    QTest::newRow("no e-mail") << "http://localhost:1"
                               << ""
                               << "pw"
                               << "Please enter email and password";
}

void TestLogin::loginRefusedBeforeAnyRequest()
{
    QFETCH(QString, platformUrl);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, error);
    LoginScreen login(station());
    login.setPlatformUrl(platformUrl);
    login.setEmail(email);
    login.setPassword(password);
    // await runs the submission to its end, so the checks below see the settled state rather than
    // a busy screen.
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), error);
    QVERIFY(!login.busy());
    QVERIFY(!store()->auth());
    // Zero requests on both endpoints show the refusal happens in the screen itself, before even
    // the configuration is fetched.
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Config), 0);
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Login), 0);
    // The fields keep what was typed.
    QCOMPARE(login.email(), email);
}

void TestLogin::loginSignsInAndKeepsUrlAsTyped()
{
    LoginScreen login(station());
    QSignalSpy stateChanges(&login, &LoginScreen::stateChanged);
    // The typed URL has blanks on both sides and a path after the base URL. The session must store
    // it trimmed with the path kept, while the configuration request goes to the origin.
    const QString typed = QStringLiteral("  ") + m_sandbox->platform.baseUrl() + QStringLiteral("/some/page  ");
    login.setPlatformUrl(typed);
    login.setEmail(m_sandbox->platform.demoEmail());
    login.setPassword(m_sandbox->platform.demoPassword());
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QString());
    QVERIFY(!login.busy());
    QVERIFY(stateChanges.size() >= 2); // busy on, busy off
    QVERIFY(store()->auth());
    const AuthSession session = *store()->auth();
    QCOMPARE(session.appId, m_sandbox->platform.appId());
    QCOMPARE(session.platformUrl, typed.trimmed());
    QVERIFY(!session.accessToken.isEmpty());
    QVERIFY(!session.refreshToken.isEmpty());
    // The configuration came from the origin only.
    QCOMPARE(m_sandbox->platform.requests(Endpoint::Config).constFirst().target, QByteArray("/default.json"));
}

void TestLogin::loginMfaRoundTrip()
{
    // With MFA required, the sandbox answers a login that has no code by asking for one.
    m_sandbox->platform.setMfaRequired(true);
    LoginScreen login(station());
    login.setPlatformUrl(m_sandbox->platform.baseUrl());
    login.setEmail(m_sandbox->platform.demoEmail());
    login.setPassword(m_sandbox->platform.demoPassword());

    lanyardo::test::await(login.submitTask());
    // The first submission ends in the MFA prompt, not an error, and no session is stored yet.
    QVERIFY(login.mfaRequired());
    QCOMPARE(login.error(), QString());
    QVERIFY(!store()->auth());

    // Submitted again with the code left empty: the platform asks again and nothing changes.
    lanyardo::test::await(login.submitTask());
    QVERIFY(login.mfaRequired());
    QCOMPARE(login.error(), QString());
    QVERIFY(!store()->auth());

    // Only the third submission carries the code, so only it signs in.
    login.setMfaCode(m_sandbox->platform.mfaCode());
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QString());
    QVERIFY(store()->auth());
    QVERIFY(login.mfaRequired()); // never cleared while the screen is shown

    const auto logins = m_sandbox->platform.requests(Endpoint::Login);
    // There are three login requests: two without the code and one with it. The body is searched
    // as raw bytes for the mfa_code key.
    QCOMPARE(logins.size(), 3);
    QVERIFY(!logins.at(0).body.contains("mfa_code"));
    QVERIFY(!logins.at(1).body.contains("mfa_code"));
    QVERIFY(logins.at(2).body.contains("\"mfa_code\""));
    // The application id is read anew on every submission.
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Config), 3);
}

void TestLogin::loginFailuresShowTheirMessage_data()
{
    QTest::addColumn<QString>("platformUrl"); // "" = the sandbox
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<int>("configStatus"); // 0 = no fault
    QTest::addColumn<QString>("errorStart");
    // An empty errorStart makes the prefix check below pass for any non-empty message, so only the
    // configuration row pins the text.
    QTest::newRow("wrong password") << "" << true << 0 << "";
    QTest::newRow("configuration missing")
        << "" << false << 404 << "Failed to fetch platform config from http://localhost:";
    QTest::newRow("not a URL") << "http://exa mple.com" << false << 0 << "";
    QTest::newRow("nothing listening") << "http://localhost:9" << false << 0 << "";
}

void TestLogin::loginFailuresShowTheirMessage()
{
    QFETCH(QString, platformUrl);
    QFETCH(bool, wrongPassword);
    QFETCH(int, configStatus);
    QFETCH(QString, errorStart);
    // A non-zero status makes the sandbox answer the configuration request with that status.
    if (configStatus)
        m_sandbox->platform.setFault(Endpoint::Config, SandboxPlatform::Fault{.status = configStatus});
    LoginScreen login(station());
    login.setPlatformUrl(platformUrl.isEmpty() ? m_sandbox->platform.baseUrl() : platformUrl);
    login.setEmail(m_sandbox->platform.demoEmail());
    login.setPassword(wrongPassword ? QStringLiteral("not-the-password") : m_sandbox->platform.demoPassword());
    lanyardo::test::await(login.submitTask());
    QVERIFY(!login.error().isEmpty());
    // QVERIFY2 prints the actual message when the prefix does not match.
    QVERIFY2(login.error().startsWith(errorStart), qPrintable(login.error()));
    if (configStatus)
        QVERIFY(login.error().endsWith(QStringLiteral("/default.json (%1)").arg(configStatus)));
    QVERIFY(!login.busy());
    QVERIFY(!login.mfaRequired());
    QVERIFY(!store()->auth());
    // The password stays as typed after a failed attempt.
    QCOMPARE(login.password().isEmpty(), false);
}

// The three mistakes a new user makes with the address end with a message
// that names what failed, never with the transfer time-out.
void TestLogin::loginMistypedAddressSaysWhatFailed_data()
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

void TestLogin::loginMistypedAddressSaysWhatFailed()
{
    QFETCH(QString, peer);
    QFETCH(QString, expected);
    // The silent server listens in every row, but only the silent row points the login at it.
    QTcpServer silent; // accepts connections and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // The port defaults to the sandbox's own plain-HTTP port, which the sandbox row keeps.
    quint16 port = m_sandbox->platform.port();
    if (peer == u"nothing") {
        // The probe's port is known to be free. The probe is destroyed at the end of this block,
        // so a later connection to that port is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    } else if (peer == u"silent") {
        port = silent.serverPort();
        // A 500 ms connect time-out is what produces the "0.5 s" in the expected message.
        m_sandbox->env->services()->http()->setConnectTimeout(std::chrono::milliseconds(500));
    } else {
        // This row expects the warning the sandbox logs when a TLS hello arrives on its plain-HTTP
        // port.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("request not readable: a TLS hello")));
    }
    LoginScreen login(station());
    login.setPlatformUrl(QStringLiteral("localhost:%1").arg(port));
    login.setEmail(m_sandbox->platform.demoEmail());
    login.setPassword(m_sandbox->platform.demoPassword());
    // submit() starts the attempt without waiting for it, so busy() can be checked while the
    // attempt runs.
    login.submit();
    QVERIFY(login.busy());
    // The 30 s transfer time-out is the wrong mechanism: the bound stays below it.
    QTRY_VERIFY_WITH_TIMEOUT(!login.busy(), 20000);
    QCOMPARE(login.error(), expected.arg(port));
    QVERIFY(!store()->auth());
    // Every row fails before any HTTP exchange completes, so the sandbox counts no configuration
    // request.
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Config), 0);
}

void TestLogin::loginErrorKeepsItsLanguage()
{
    LoginScreen login(station());
    // With nothing filled in, the first check to fail is the URL check.
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QStringLiteral("Please enter your platform URL"));
    // Changing the language leaves an error that is already shown as it is. Only the next
    // submission produces the message again, now in German.
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(login.error(), QStringLiteral("Please enter your platform URL"));
    lanyardo::test::await(login.submitTask());
    // Only inequality is checked, so the exact German text is not pinned here.
    QVERIFY(login.error() != QStringLiteral("Please enter your platform URL"));
}

void TestLogin::loginSubmitsOnceWhileBusy()
{
    // Each login answer is delayed by 300 ms, which is long enough for the second submit() to
    // arrive while the first is still in flight.
    m_sandbox->platform.setFault(Endpoint::Login, SandboxPlatform::Fault{.delayMs = 300});
    LoginScreen login(station());
    login.setPlatformUrl(m_sandbox->platform.baseUrl());
    login.setEmail(m_sandbox->platform.demoEmail());
    login.setPassword(m_sandbox->platform.demoPassword());
    login.submit();
    QVERIFY(login.busy());
    login.submit(); // a second Enter meanwhile
    QTRY_VERIFY(!login.busy());
    QVERIFY(store()->auth());
    // A single login request shows that the second submit() made no request of its own.
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Login), 1);
}

void TestLogin::loginManualTokenMode()
{
    LoginScreen login(station());
    login.setManualTokenMode(true);
    // manualTokenAvailable() depends on the build, so the test checks whichever branch this build
    // takes.
    if (!LoginScreen::manualTokenAvailable()) {
        // Builds without the switch never leave the normal login.
        QVERIFY(!login.manualTokenMode());
        login.setPlatformUrl(m_sandbox->platform.baseUrl());
        lanyardo::test::await(login.submitTask());
        // When manual mode is refused, the normal checks apply: the URL passes and the missing
        // credentials are reported.
        QCOMPARE(login.error(), QStringLiteral("Please enter email and password"));
        QVERIFY(!store()->auth());
        return;
    }
    QVERIFY(login.manualTokenMode());
    lanyardo::test::await(login.submitTask());
    // Manual mode still needs the URL before anything else.
    QCOMPARE(login.error(), QStringLiteral("Please enter your platform URL"));

    // No e-mail or password needed; the app id comes from the instance when left empty.
    login.setPlatformUrl(QStringLiteral(" ") + m_sandbox->platform.baseUrl());
    login.setAccessToken(QStringLiteral("  token-from-elsewhere "));
    lanyardo::test::await(login.submitTask());
    QCOMPARE(login.error(), QString());
    QVERIFY(store()->auth());
    // The expected session has the trimmed token, no refresh token, the instance's app id and the
    // trimmed URL.
    QCOMPARE(*store()->auth(), (AuthSession{QStringLiteral("token-from-elsewhere"), QString(),
                                            m_sandbox->platform.appId(), m_sandbox->platform.baseUrl()}));
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Login), 0);
    // One configuration request fetched the app id, and no login request was made.
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Config), 1);

    // A typed app id is used as it stands (trimmed), without asking the instance.
    login.setAppId(QStringLiteral(" 77 "));
    lanyardo::test::await(login.submitTask());
    QCOMPARE(store()->auth()->appId, QStringLiteral("77"));
    // The count is still one because the typed app id skipped the instance.
    QCOMPARE(m_sandbox->platform.requestCount(Endpoint::Config), 1);
}

void TestLogin::loginStalledPlatformEndsWithAMessage()
{
    // The transfer time-out is 500 ms and the login never answers, so the 5 s wait below passes
    // only if the time-out ends the attempt.
    m_sandbox->env->services()->http()->setTimeout(std::chrono::milliseconds(500));
    m_sandbox->platform.setFault(Endpoint::Login, SandboxPlatform::Fault{.stall = true});
    LoginScreen login(station());
    login.setPlatformUrl(m_sandbox->platform.baseUrl());
    login.setEmail(m_sandbox->platform.demoEmail());
    login.setPassword(m_sandbox->platform.demoPassword());
    login.submit();
    QVERIFY(login.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!login.busy(), 5000);
    QVERIFY(!login.error().isEmpty());
    QVERIFY(!store()->auth());
}

// ---------------------------------------------------------------------------
// The view.

void TestLogin::loginTakesTypingAtOnce()
{
    // On the first screen of a fresh start, what the user types lands in the
    // platform URL field without a click or a Tab first.
    UiTestEnv env;
    QQmlEngine engine;
    std::unique_ptr<QObject> object = loadMainWindow(engine);
    QVERIFY(object);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The field exists only once the QML has built the login card, so the test polls for it.
    QTRY_VERIFY(object->findChild<QObject*>(QStringLiteral("platformUrlField")));
    auto* field = object->findChild<QQuickItem*>(QStringLiteral("platformUrlField"));
    QTRY_VERIFY(field->hasActiveFocus());
    // The iteration stops at the byte array's size, so each character of the host is clicked once
    // and no terminating NUL is sent.
    for (char c : QByteArrayLiteral("events.example.com"))
        QTest::keyClick(window, c);
    QCOMPARE(field->property("text").toString(), QStringLiteral("events.example.com"));
    // The window is destroyed while the engine that created it still exists, and settle() then
    // runs with it still in place.
    object.reset();
    settle();
}

void TestLogin::loginButtonKeepsKeyboardFocus()
{
    // Tabbed to the login button and pressed: once the failed attempt is over,
    // the focus ring is on the button again, ready for the next try.
    UiTestEnv env;
    QQmlEngine engine;
    std::unique_ptr<QObject> object = loadMainWindow(engine);
    QVERIFY(object);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_VERIFY(object->findChild<QObject*>(QStringLiteral("platformUrlField")));
    // This is the LoginScreen the QML created, and setting its fields directly skips typing.
    auto* login = object->findChild<LoginScreen*>();
    QVERIFY(login);
    login->setPlatformUrl(QStringLiteral("http://localhost:9")); // nothing listens there
    login->setEmail(QStringLiteral("desk@example.com"));
    login->setPassword(QStringLiteral("secret"));
    auto* button = object->findChild<QQuickItem*>(QStringLiteral("submitButton"));
    QVERIFY(button);
    // TabFocusReason is what turns visualFocus on, which is the focus ring a keyboard user sees.
    button->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(button->property("visualFocus").toBool());
    // Return on the focused button starts the attempt, as a click would.
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY(!login->error().isEmpty());
    QVERIFY(!login->busy());
    // Focus comes back only after the failed attempt has ended, so the test polls for it.
    QTRY_VERIFY(button->hasActiveFocus());
    QVERIFY(button->property("visualFocus").toBool());
    object.reset();
    settle();
}

// The platform refuses the session's tokens (401, and the refresh refused
// too): the window goes back to the login screen, which says why in the
// place of its error text, in the station's language; the fields stay
// empty. A logout says nothing, and the next attempt's error replaces the notice.
void TestLogin::refusedSessionSaysWhyOnTheLoginScreen_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
}

void TestLogin::refusedSessionSaysWhyOnTheLoginScreen()
{
    QFETCH(QString, language);
    store()->setLanguage(language);
    // The sandbox is signed in before the window loads, so the window opens past the login card.
    m_sandbox->signIn();
    QQmlEngine engine;
    std::unique_ptr<QObject> window = loadMainWindow(engine);
    QVERIFY(window);
    QTRY_VERIFY(!window->findChild<QObject*>(QStringLiteral("loginCard")));

    // With the access token expired and the refresh refused, the next authenticated call cannot
    // recover, and the session ends.
    m_sandbox->platform.expireAccessTokens();
    m_sandbox->platform.revokeRefreshTokens();
    // The fetch itself is expected to fail; only its effect on the store and the window is
    // checked.
    try {
        test::await(station()->platform()->fetchMyEvents());
    } catch (const std::exception&) {
        // refused: expected
    }
    QTRY_VERIFY(!store()->signedIn());
    QTRY_VERIFY(window->findChild<QObject*>(QStringLiteral("loginCard")));
    auto* error = window->findChild<QQuickItem*>(QStringLiteral("loginError"));
    QVERIFY(error);
    QTRY_VERIFY(error->isVisible());
    // The notice must be the translated login.sessionEnded text in the row's language.
    QCOMPARE(error->property("text").toString(), Localisation::translate(QStringLiteral("login.sessionEnded"), language));
    for (const char* field : {"emailField", "passwordField"})
        QCOMPARE(window->findChild<QQuickItem*>(QLatin1String(field))->property("text").toString(), QString());

    // Signed in again and out by hand: no notice.
    m_sandbox->signIn();
    QTRY_VERIFY(!window->findChild<QObject*>(QStringLiteral("loginCard")));
    // A logout by hand must not set the refused flag, so the error item stays hidden.
    store()->logout();
    QTRY_VERIFY(window->findChild<QObject*>(QStringLiteral("loginCard")));
    error = window->findChild<QQuickItem*>(QStringLiteral("loginError"));
    QTRY_VERIFY(!error->isVisible());
    QVERIFY(!store()->sessionRefused());
    // This waits for background work started by the sign-ins and the logout before cleanup() drops
    // the sandbox.
    test::await(tasks()->idle());
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
