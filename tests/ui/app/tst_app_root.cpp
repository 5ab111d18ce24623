/*
 * Tests the program's window and its root object: every QML file in the module's resources loads
 * without a warning, the `Station` QML singleton and each controller a view creates point at the
 * current station, and AppRoot moves between screens as the store's session, onboarding state,
 * selected event and settings flag change. Further tests cover start-up (an unreachable refresh, a
 * database that cannot be created, the stored language, a session refresh against the sandbox
 * platform), the reachability mapping, the local platform probe and the toast queue. Most tests
 * use a UiTestEnv whose platform client points at a closed port, so every request fails at once;
 * the refresh test uses a SandboxStation instead. Each test builds its station before its QML
 * engine, because an engine takes the station registered last.
 */
#include "AppRoot.h"
#include "AppStore.h"
#include "BadgePreviewController.h"
#include "BadgeRenderer.h"
#include "CoroTest.h"
#include "EventListModel.h"
#include "EventListScreen.h"
#include "LocalPlatformProbe.h"
#include "LoginScreen.h"
#include "OfflineCache.h"
#include "OnboardingWizard.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "PrinterPicker.h"
#include "SandboxStation.h"
#include "SettingsPersistence.h"
#include "SettingsScreen.h"
#include "ToastModel.h"
#include "UiTestEnv.h"

#include <QAbstractItemModelTester>
#include <QDirIterator>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <ctime>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::test::loadMainWindow;
using lanyardo::test::SandboxStation;
using lanyardo::test::settle;
using lanyardo::test::UiTestEnv;
using Endpoint = SandboxPlatform::Endpoint;

namespace {

// A fixed session that the screen-flow and start-up tests store or set; tests compare it by value
// with `store->auth()`, so all four fields must survive start-up unchanged.
const AuthSession kSession{QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("app-7"),
                           QStringLiteral("https://events.example.com")};

} // namespace

// The window and its root: every view loads, the Station singleton, the
// screen flow and the start-up, reachability and the toasts.
class TestAppRoot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls the `_data` slot first and then runs the test once for each row it adds.
    void everyQmlFileLoads_data();
    void everyQmlFileLoads();

    void qmlSingletonIsTheLatestStation();
    void viewsHandTheStationToTheirControllers();

    void screenFlow_data();
    void screenFlow();
    void startupKeepsSessionWhenRefreshUnreachable();
    void startupFailureShowsErrorAndRetries();
    void firstScreenIsInTheStoredLanguage();
    void qtOwnTextsFollowTheLanguage();
    void startupRefreshesTheStoredSession_data();
    void startupRefreshesTheStoredSession();
    void onlineFollowsReachability_data();
    void onlineFollowsReachability();

    void probeFollowsTheLocalPlatform();
    void toastsShowAtMostThreeAndExpire();
};

// ---------------------------------------------------------------------------
// Every QML file of the module loads and instantiates without a warning.

void TestAppRoot::everyQmlFileLoads_data()
{
    QTest::addColumn<QString>("file");
    // Walks the compiled resources, subfolders included, so a view added to the module gets a row
    // without any change here.
    QDirIterator it(QStringLiteral(":/qt/qml/Lanyardo"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files.append(it.next());
    // Sorting keeps the row order stable from run to run, whatever order the iterator returns.
    files.sort();
    // Without this guard an empty resource tree would add no rows, and the test would pass without
    // loading anything.
    QVERIFY2(files.size() >= 10, "the module's QML files are not in the resources");
    // The row name is the last two path sections: ":/qt/qml/Lanyardo/setup/SettingsView.qml" gives
    // "setup/SettingsView.qml".
    for (const QString& file : files)
        QTest::newRow(qPrintable(file.section(QLatin1Char('/'), -2))) << file;
}

void TestAppRoot::everyQmlFileLoads()
{
    QFETCH(QString, file);
    // The environment comes before the engine, so the engine resolves `Station` to this
    // environment's station.
    UiTestEnv env;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QStringList warnings;
    // Warnings are collected for the whole life of the object and checked only after it is
    // destroyed, so warnings raised during teardown fail the test too.
    connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors) {
            // Remote pictures cannot load without a network; that is not a fault of the view.
            if (!error.description().contains(QLatin1String("QQuickImage")))
                warnings.append(error.toString());
        }
    });

    // The iterator's paths start with ":/", so prefixing "qrc" turns ":/qt/qml/..." into the URL
    // "qrc:/qt/qml/...".
    const QUrl url(QStringLiteral("qrc") + file);
    std::unique_ptr<QQmlComponent> component;
    if (file.endsWith(QLatin1String("/Theme.qml"))) {
        // A singleton is not instantiated by hand: use it the way every view does.
        component = std::make_unique<QQmlComponent>(&engine);
        component->setData("import QtQuick\nimport Lanyardo\nQtObject { property color c: Theme.primary }", QUrl());
    } else {
        component = std::make_unique<QQmlComponent>(&engine, url);
    }
    // `isReady` is false when the file does not compile or an import fails; the error text names
    // the cause.
    QVERIFY2(component->isReady(), qPrintable(component->errorString()));
    std::unique_ptr<QObject> object(component->create());
    QVERIFY2(object, qPrintable(component->errorString()));
    // Reading `Theme.primary` through a binding proves that the singleton resolved and that its
    // value reached the property.
    if (file.endsWith(QLatin1String("/Theme.qml")))
        QCOMPARE(object->property("c").value<QColor>(), QColor(QStringLiteral("#171717")));
    if (file.endsWith(QLatin1String("/Main.qml"))) {
        // The root starts up and leaves the loader for the login screen.
        auto* root = object->findChild<AppRoot*>();
        QVERIFY(root);
        // Start-up is asynchronous, so the QTRY macros keep polling until the root leaves
        // "loading" and the loader has created the login card.
        QTRY_COMPARE(root->screen(), QStringLiteral("login"));
        QTRY_VERIFY(object->findChild<QObject*>(QStringLiteral("loginCard")));
    }
    // The first wait lets pending bindings and coroutines run before destruction; the second lets
    // `deleteLater` calls from the teardown run, so their warnings reach the list.
    settle(100);
    object.reset();
    settle();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// ---------------------------------------------------------------------------
// The composition root as QML sees it.

void TestAppRoot::qmlSingletonIsTheLatestStation()
{
    // Each test builds its own station: the engine created after a station's
    // registration sees that station, not one registered before it.
    for (int round = 0; round < 2; ++round) {
        UiTestEnv env;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Lanyardo\n"
                          "QtObject { property QtObject root: Station; property QtObject store: Station.store }",
                          QUrl(QStringLiteral("inline.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Compares object identity: the singleton must be the very station the environment built.
        QCOMPARE(object->property("root").value<QObject*>(), static_cast<QObject*>(env.station.get()));
        QCOMPARE(object->property("store").value<QObject*>(), static_cast<QObject*>(env.store()));
    }
}

void TestAppRoot::viewsHandTheStationToTheirControllers()
{
    UiTestEnv env;
    QQmlEngine engine;
    std::unique_ptr<QObject> window = loadMainWindow(engine);
    QVERIFY(window);
    auto* root = window->findChild<AppRoot*>();
    QVERIFY(root);
    // The login screen is created by a loader once start-up has finished, so it appears only after
    // some event-loop turns.
    QTRY_VERIFY(window->findChild<LoginScreen*>());
    auto* login = window->findChild<LoginScreen*>();
    auto* const station = static_cast<QObject*>(env.station.get());
    // Every controller is expected to expose the station through a QObject property named
    // "station".
    auto stationOf = [](const QObject* controller) { return controller->property("station").value<QObject*>(); };
    QCOMPARE(stationOf(root), station);
    QCOMPARE(stationOf(login), station);

    // The other screens and the badge preview, created by their views in the same engine: every
    // controller a view creates is handed the station, and nothing else of it.
    const QList<QPair<const char*, QStringList>> views{
        {"events/EventListView.qml", {"EventListScreen"}},
        {"preview/BadgePreview.qml", {"BadgePreviewController"}},
        {"setup/SettingsView.qml", {"SettingsScreen", "BadgePreviewController"}},
        {"setup/OnboardingView.qml", {"OnboardingWizard"}},
        {"setup/PrinterPickerView.qml", {"PrinterPicker"}},
        {"desk/ParticipantListView.qml", {"ParticipantListScreen", "BadgeBatchController", "PrinterStatusModel"}},
        {"history/PrintHistoryView.qml", {"PrintHistoryScreen"}},
    };
    // Each view is created in the engine that loaded the main window, so its `Station` singleton
    // is the same one the root saw.
    for (const auto& [view, expected] : views) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/") + QLatin1String(view)));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QStringList found;
        for (const QObject* child : object->findChildren<QObject*>()) {
            const QMetaObject* type = child->metaObject();
            const int index = type->indexOfProperty("station");
            // Children without a "station" property are skipped, and so are QQuickLoader objects
            // even when they have one.
            if (index < 0 || QLatin1String(type->className()) == QLatin1String("QQuickLoader"))
                continue;
            // Any other child that carries the property must carry this station; a controller may
            // appear in more views than the list names.
            QCOMPARE(stationOf(child), station);
            // `section(u':', -1)` keeps the text after the last colon, so
            // "lanyardo::SettingsScreen" is recorded as "SettingsScreen".
            found.append(QString::fromLatin1(type->className()).section(u':', -1));
        }
        for (const QString& controller : expected)
            QVERIFY2(found.contains(controller), qPrintable(view + QStringLiteral(": no ") + controller));
    }
    // The window goes before the environment's station, and the wait lets deferred deletes finish
    // while the station still exists.
    window.reset();
    settle();
}

// ---------------------------------------------------------------------------
// The screen flow, driven through AppStore and the root's own actions.

void TestAppRoot::screenFlow_data()
{
    QTest::addColumn<bool>("storedSession");
    QTest::addColumn<bool>("onboarded");
    // Steps and the screen expected after each; the first entry is the screen after start-up.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("screens");

    // With no stored session and no onboarding, start-up ends on "login".
    QTest::newRow("first start") << false << false << QStringList{} << QStringList{"login"};
    QTest::newRow("session, wizard pending") << true << false << QStringList{} << QStringList{"onboarding"};
    QTest::newRow("session, onboarded") << true << true << QStringList{} << QStringList{"events"};
    QTest::newRow("login then wizard then events")
        << false << false << QStringList{"login", "completeOnboarding"} << QStringList{"login", "onboarding", "events"};
    QTest::newRow("login when onboarded") << false << true << QStringList{"login"} << QStringList{"login", "events"};
    QTest::newRow("event chosen and back")
        << true << true << QStringList{"select", "back"} << QStringList{"events", "participants", "events"};
    QTest::newRow("settings over the participant list")
        << true << true << QStringList{"select", "openSettings", "closeSettings"}
        << QStringList{"events", "participants", "settings", "participants"};
    QTest::newRow("settings over the event list")
        << true << true << QStringList{"openSettings", "closeSettings"} << QStringList{"events", "settings", "events"};
    QTest::newRow("wizard again from the settings")
        << true << true << QStringList{"openSettings", "resetOnboarding", "completeOnboarding"}
        << QStringList{"events", "settings", "onboarding", "settings"};
    // Logging out from the event list shows "login"; signing in again returns to "events".
    QTest::newRow("logout from the event list")
        << true << true << QStringList{"logout", "login"} << QStringList{"events", "login", "events"};
    // The selected event outlives the logout, so signing in again goes back to the participant
    // list rather than to the event list.
    QTest::newRow("session lost on the participant list comes back to it")
        << true << true << QStringList{"select", "logout", "login"}
        << QStringList{"events", "participants", "login", "participants"};
    // The settings flag outlives the logout as well: after signing in, "settings" shows again
    // until it is closed.
    QTest::newRow("logout with the settings open keeps them open")
        << true << true << QStringList{"openSettings", "logout", "login", "closeSettings"}
        << QStringList{"events", "settings", "login", "settings", "events"};
}

void TestAppRoot::screenFlow()
{
    QFETCH(bool, storedSession);
    QFETCH(bool, onboarded);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, screens);

    UiTestEnv env;
    AppStore* store = env.store();
    // Both states are written through persistence before the root exists, so `start()` reads them
    // from disk as a real launch does.
    if (storedSession)
        lanyardo::test::await(store->persistence()->saveSession(kSession));
    if (onboarded)
        lanyardo::test::await(store->persistence()->saveOnboardingState({true, false}));

    AppRoot root(env.station.get());
    // Until `start()` finishes, the root reports "loading".
    QCOMPARE(root.screen(), QStringLiteral("loading"));
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), screens.first());

    const QVariantMap event{{QStringLiteral("id"), 42}, {QStringLiteral("name"), QStringLiteral("Summit")}};
    // Example, row "event chosen and back": after start-up the screen is "events", "select" gives
    // "participants", and "back" gives "events" again.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps.at(i);
        if (step == u"login")
            store->setAuth(kSession);
        else if (step == u"logout")
            store->logout();
        else if (step == u"completeOnboarding")
            lanyardo::test::await(store->completeOnboarding(false));
        else if (step == u"resetOnboarding")
            lanyardo::test::await(store->resetOnboarding());
        else if (step == u"select")
            root.selectEvent(event);
        else if (step == u"back")
            root.backToEvents();
        else if (step == u"openSettings")
            root.setSettingsOpen(true);
        else if (step == u"closeSettings")
            root.setSettingsOpen(false);
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        QCOMPARE(root.screen(), screens.at(i + 1));
        // Whenever the participant list shows, it must carry the map passed to `selectEvent`, id
        // 42 included.
        if (root.screen() == u"participants")
            QCOMPARE(root.selectedEvent(), event);
    }
    settle();
}

void TestAppRoot::startupKeepsSessionWhenRefreshUnreachable()
{
    // The platform cannot be reached: the stored session stays as it was.
    UiTestEnv env;
    AppStore* store = env.store();
    lanyardo::test::await(store->persistence()->saveSession(kSession));
    AppRoot root(env.station.get());
    // The refresh request goes to the closed port and fails; start-up still completes and keeps
    // the stored session as it was.
    lanyardo::test::await(root.start());
    QVERIFY(store->auth());
    QCOMPARE(*store->auth(), kSession);
    // `loading` turns false only after a start-up that succeeds.
    QVERIFY(!root.loading());
}

void TestAppRoot::startupFailureShowsErrorAndRetries()
{
    UiTestEnv env;
    // The database cannot be created: its directory is a file.
    const QString configDir = env.configDir.path();
    // Replacing the config folder with a plain file of the same name makes creating the database
    // fail.
    QVERIFY(QDir(configDir).removeRecursively());
    QFile blocker(configDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    AppRoot root(env.station.get());
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), QStringLiteral("startupError"));
    QVERIFY(!root.startupError().isEmpty());
    // After a failed start-up, `loading` stays true and the screen stays on "startupError".
    QVERIFY(root.loading());

    // Once the cause is gone, the retry finishes the start-up.
    QVERIFY(QFile::remove(configDir));
    QVERIFY(QDir().mkpath(configDir));
    QSignalSpy changed(&root, &AppRoot::screenChanged);
    root.retryStartup();
    // `retryStartup` is not awaited, so the test polls until the second start-up reaches "login".
    QTRY_COMPARE(root.screen(), QStringLiteral("login"));
    QVERIFY(root.startupError().isEmpty());
}

void TestAppRoot::firstScreenIsInTheStoredLanguage()
{
    UiTestEnv env;
    AppStore* store = env.store();
    lanyardo::test::await(store->persistence()->saveLanguage(QStringLiteral("de")));
    AppRoot root(env.station.get());
    QString languageAtFirstScreen;
    // The language is captured the first time the screen leaves "loading", which proves it was
    // applied before the first real screen rather than afterwards.
    connect(&root, &AppRoot::screenChanged, this, [&] {
        if (root.screen() != u"loading" && languageAtFirstScreen.isEmpty())
            languageAtFirstScreen = store->language();
    });
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), QStringLiteral("login"));
    QCOMPARE(languageAtFirstScreen, QStringLiteral("de"));
}

void TestAppRoot::qtOwnTextsFollowTheLanguage()
{
    UiTestEnv env;
    AppStore* store = env.store();
    lanyardo::test::await(store->persistence()->saveLanguage(QStringLiteral("de")));
    AppRoot root(env.station.get());
    lanyardo::test::await(root.start());
    QCOMPARE(store->language(), QStringLiteral("de"));

    // The buttons of Qt's own dialogs (the file dialogs' "Cancel" and "Save").
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // Qt supplies the texts of standard dialog buttons from its own translations, so German texts
    // here show that the program loaded Qt's catalogue as well as its own.
    component.setData("import QtQuick.Controls\nDialogButtonBox { standardButtons: DialogButtonBox.Save | "
                      "DialogButtonBox.Cancel }",
                      QUrl());
    std::unique_ptr<QObject> box(component.create());
    QVERIFY2(box, qPrintable(component.errorString()));
    auto buttonTexts = [&] {
        QStringList texts;
        for (QQuickItem* item : box->findChildren<QQuickItem*>()) {
            if (item->inherits("QQuickAbstractButton"))
                texts.append(item->property("text").toString());
        }
        texts.sort();
        return texts;
    };
    // The texts are sorted, so the check does not depend on the platform's button order.
    QCOMPARE(buttonTexts(), (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Speichern")}));

    store->setLanguage(QStringLiteral("en"));
    // A language change takes effect at once for Qt's "QPlatformTheme" context, in both
    // directions.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    store->setLanguage(QStringLiteral("de"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    // Installed translators apply to the whole process, so the test ends in English to keep German
    // out of later tests.
    store->setLanguage(QStringLiteral("en"));
}

void TestAppRoot::startupRefreshesTheStoredSession_data()
{
    QTest::addColumn<bool>("withRefreshToken");
    QTest::addColumn<bool>("revoked");
    // `refreshRequests` is the number of requests to the platform's token endpoint during
    // start-up.
    QTest::addColumn<int>("refreshRequests");
    QTest::addColumn<bool>("newAccessToken");
    QTest::newRow("refreshed") << true << false << 1 << true;
    QTest::newRow("refresh refused") << true << true << 1 << false;
    // Without a refresh token, start-up sends no token request and keeps the access token.
    QTest::newRow("no refresh token") << false << false << 0 << false;
}

void TestAppRoot::startupRefreshesTheStoredSession()
{
    QFETCH(bool, withRefreshToken);
    QFETCH(bool, revoked);
    QFETCH(int, refreshRequests);
    QFETCH(bool, newAccessToken);
    SandboxStation sandbox;
    AppStore* store = sandbox.store();
    // Signing in through the login screen gives a real session of the sandbox, whose refresh token
    // the platform will accept.
    AuthSession stored = sandbox.signIn();
    // The login's own write of the session lands first.
    lanyardo::test::await(sandbox.tasks()->idle());
    if (!withRefreshToken)
        stored.refreshToken.clear();
    SettingsPersistence* persistence = store->persistence();
    // Overwrites the stored session, possibly without its refresh token, before the root starts
    // and reads it.
    lanyardo::test::await(persistence->saveSession(stored));
    if (revoked)
        sandbox.platform.revokeRefreshTokens();
    // Resetting the counts keeps the sign-in's own token request out of `refreshRequests`.
    sandbox.platform.resetCounts();

    AppRoot root(sandbox.station());
    lanyardo::test::await(root.start());
    // In every row the session stays and the wizard has not run, so start-up ends on "onboarding",
    // even when the refresh is refused.
    QCOMPARE(root.screen(), QStringLiteral("onboarding"));
    QCOMPARE(sandbox.platform.requestCount(Endpoint::Token), refreshRequests);
    QVERIFY(store->auth());
    const AuthSession now = *store->auth();
    // Only the "refreshed" row gets a new access token; a refused refresh leaves the stored one in
    // place.
    QCOMPARE(now.accessToken != stored.accessToken, newAccessToken);
    // Only the access token may change; the refreshed session is on disk as well.
    QCOMPARE(now.refreshToken, stored.refreshToken);
    QCOMPARE(now.appId, stored.appId);
    QCOMPARE(now.platformUrl, stored.platformUrl);
    const std::optional<AuthSession> onDisk = lanyardo::test::await(persistence->loadSession());
    QVERIFY(onDisk);
    QCOMPARE(*onDisk, now);
}

void TestAppRoot::onlineFollowsReachability_data()
{
    QTest::addColumn<QNetworkInformation::Reachability>("reachability");
    QTest::addColumn<bool>("online");
    // Only `Disconnected` counts as offline; `Unknown` counts as online, so an unknown network
    // state does not block the desk.
    QTest::newRow("unknown") << QNetworkInformation::Reachability::Unknown << true;
    QTest::newRow("disconnected") << QNetworkInformation::Reachability::Disconnected << false;
    QTest::newRow("local") << QNetworkInformation::Reachability::Local << true;
    QTest::newRow("site") << QNetworkInformation::Reachability::Site << true;
    QTest::newRow("online") << QNetworkInformation::Reachability::Online << true;
}

void TestAppRoot::onlineFollowsReachability()
{
    QFETCH(QNetworkInformation::Reachability, reachability);
    QFETCH(bool, online);
    QCOMPARE(AppRoot::isOnlineFor(reachability), online);
}

void TestAppRoot::probeFollowsTheLocalPlatform()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    LocalPlatformProbe probe(QUrl(QStringLiteral("http://localhost:%1").arg(port)), 50);
    QSignalSpy changes(&probe, &LocalPlatformProbe::reachableChanged);
    QTest::qWait(200);
    QVERIFY(probe.reachable());
    // Finding the server from the first check emits no change signal: the probe starts out
    // reachable.
    QCOMPARE(changes.size(), 0);

    server.close();
    QTRY_VERIFY(!probe.reachable());
    // The server listens again on the same port, so the probe's URL becomes valid once more.
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY(probe.reachable());
    // Exactly two changes: one when the server closed and one when it came back.
    QCOMPARE(changes.size(), 2);
}

// ---------------------------------------------------------------------------

void TestAppRoot::toastsShowAtMostThreeAndExpire()
{
    ToastModel toasts;
    // The tester checks every row insertion and removal the model signals, so a promotion or an
    // expiry that breaks the model's contract fails the test.
    QAbstractItemModelTester tester(&toasts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<int> ids;
    // Five toasts are raised at once: toasts 1 to 3 show at once, and toasts 4 and 5 wait in
    // order.
    for (int i = 1; i <= 5; ++i)
        ids.append(toasts.show(QStringLiteral("info"), QStringLiteral("toast %1").arg(i)));
    QCOMPARE(toasts.rowCount(), 3);
    QCOMPARE(toasts.pendingCount(), 2);
    QCOMPARE(toasts.data(toasts.index(0), ToastModel::MessageRole).toString(), QStringLiteral("toast 1"));

    // Dismissing one brings the next waiting one in; nothing raised is lost.
    QTest::qWait(1500);
    // Dismissing toast 2 (`ids.at(1)`) frees a slot; toast 4 joins at the end as row 2, so the
    // rows are 1, 3 and 4.
    toasts.dismiss(ids.at(1));
    QCOMPARE(toasts.rowCount(), 3);
    QCOMPARE(toasts.pendingCount(), 1);
    QCOMPARE(toasts.data(toasts.index(2), ToastModel::MessageRole).toString(), QStringLiteral("toast 4"));
    QCOMPARE(toasts.data(toasts.index(2), ToastModel::KindRole).toString(), QStringLiteral("info"));

    // Four seconds after their showing the first ones go and the last waiting one
    // shows; the promoted one lives four seconds from its own showing.
    QTRY_COMPARE_WITH_TIMEOUT(toasts.pendingCount(), 0, ToastModel::kLifetimeMs);
    QCOMPARE(toasts.rowCount(), 2);
    QCOMPARE(toasts.data(toasts.index(0), ToastModel::MessageRole).toString(), QStringLiteral("toast 4"));
    QCOMPARE(toasts.data(toasts.index(1), ToastModel::MessageRole).toString(), QStringLiteral("toast 5"));
    QCOMPARE(toasts.pendingCount(), 0);
}

// Creates the application object the QML engines and sockets need, and runs every private slot in
// order, each `_data` slot before its test.
QTEST_MAIN(TestAppRoot)
#include "tst_app_root.moc"
