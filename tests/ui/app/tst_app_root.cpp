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
using lanyardo::test::UiTestEnv;

namespace {

const AuthSession kSession{QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("app-7"),
                           QStringLiteral("https://events.example.com")};

// Main.qml over the station registered last, as the program creates it; null
// (with the reason in the log) when the component fails.
std::unique_ptr<QObject> createMainWindow(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/app/Main.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

// Lets queued work (coroutines resuming, deleteLater) run.
void settle(int ms = 50)
{
    QTest::qWait(ms);
}

} // namespace

class TestUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A zone east of Greenwich, so that local midnight and UTC differ.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void everyQmlFileLoads_data();
    void everyQmlFileLoads();

    void qmlSingletonIsTheLatestStation();
    void viewsHandTheStationToTheirControllers();

    void screenFlow_data();
    void screenFlow();
    void startupKeepsSessionWhenRefreshUnreachable();
    void startupFailureShowsErrorAndRetries();
    void firstScreenIsInTheStoredLanguage();
    void onlineFollowsReachability_data();
    void onlineFollowsReachability();
    void loginTakesTypingAtOnce();
    void loginButtonKeepsKeyboardFocus();
    void eventListHeaderFitsTheWindow_data();
    void eventListHeaderFitsTheWindow();

    void probeFollowsTheLocalPlatform();
    void toastsShowAtMostThreeAndExpire();

    void eventDisplayFields_data();
    void eventDisplayFields();
    void eventImageOnlyFromFetchableAddresses_data();
    void eventImageOnlyFromFetchableAddresses();
    void pageQuery_data();
    void pageQuery();
    void pageQueryOnADayWithoutMidnight();
};

// ---------------------------------------------------------------------------
// Every QML file of the module loads and instantiates without a warning.

void TestUi::everyQmlFileLoads_data()
{
    QTest::addColumn<QString>("file");
    QDirIterator it(QStringLiteral(":/qt/qml/Lanyardo"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    QVERIFY2(files.size() >= 10, "the module's QML files are not in the resources");
    for (const QString& file : files)
        QTest::newRow(qPrintable(file.section(QLatin1Char('/'), -2))) << file;
}

void TestUi::everyQmlFileLoads()
{
    QFETCH(QString, file);
    UiTestEnv env;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QStringList warnings;
    connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors) {
            // Remote pictures cannot load without a network; that is not a fault of the view.
            if (!error.description().contains(QLatin1String("QQuickImage")))
                warnings.append(error.toString());
        }
    });

    const QUrl url(QStringLiteral("qrc") + file);
    std::unique_ptr<QQmlComponent> component;
    if (file.endsWith(QLatin1String("/Theme.qml"))) {
        // A singleton is not instantiated by hand: use it the way every view does.
        component = std::make_unique<QQmlComponent>(&engine);
        component->setData("import QtQuick\nimport Lanyardo\nQtObject { property color c: Theme.primary }", QUrl());
    } else {
        component = std::make_unique<QQmlComponent>(&engine, url);
    }
    QVERIFY2(component->isReady(), qPrintable(component->errorString()));
    std::unique_ptr<QObject> object(component->create());
    QVERIFY2(object, qPrintable(component->errorString()));
    if (file.endsWith(QLatin1String("/Theme.qml")))
        QCOMPARE(object->property("c").value<QColor>(), QColor(QStringLiteral("#171717")));
    if (file.endsWith(QLatin1String("/Main.qml"))) {
        // The root starts up and leaves the loader for the login screen.
        auto* root = object->findChild<AppRoot*>();
        QVERIFY(root);
        QTRY_COMPARE(root->screen(), QStringLiteral("login"));
        QTRY_VERIFY(object->findChild<QObject*>(QStringLiteral("loginCard")));
    }
    settle(100);
    object.reset();
    settle();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

// ---------------------------------------------------------------------------
// The composition root as QML sees it.

void TestUi::qmlSingletonIsTheLatestStation()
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
        QCOMPARE(object->property("root").value<QObject*>(), static_cast<QObject*>(env.station.get()));
        QCOMPARE(object->property("store").value<QObject*>(), static_cast<QObject*>(env.store()));
    }
}

void TestUi::viewsHandTheStationToTheirControllers()
{
    UiTestEnv env;
    QQmlEngine engine;
    std::unique_ptr<QObject> window = createMainWindow(engine);
    QVERIFY(window);
    auto* root = window->findChild<AppRoot*>();
    QVERIFY(root);
    QTRY_VERIFY(window->findChild<LoginScreen*>());
    auto* login = window->findChild<LoginScreen*>();
    auto* const station = static_cast<QObject*>(env.station.get());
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
    for (const auto& [view, expected] : views) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/") + QLatin1String(view)));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QStringList found;
        for (const QObject* child : object->findChildren<QObject*>()) {
            const QMetaObject* type = child->metaObject();
            const int index = type->indexOfProperty("station");
            if (index < 0 || QLatin1String(type->className()) == QLatin1String("QQuickLoader"))
                continue;
            QCOMPARE(stationOf(child), station);
            found.append(QString::fromLatin1(type->className()).section(u':', -1));
        }
        for (const QString& controller : expected)
            QVERIFY2(found.contains(controller), qPrintable(view + QStringLiteral(": no ") + controller));
    }
    window.reset();
    settle();
}

// ---------------------------------------------------------------------------
// The screen flow, driven through AppStore and the root's own actions.

void TestUi::screenFlow_data()
{
    QTest::addColumn<bool>("storedSession");
    QTest::addColumn<bool>("onboarded");
    // Steps and the screen expected after each; the first entry is the screen after start-up.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("screens");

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
    QTest::newRow("logout from the event list")
        << true << true << QStringList{"logout", "login"} << QStringList{"events", "login", "events"};
    QTest::newRow("session lost on the participant list comes back to it")
        << true << true << QStringList{"select", "logout", "login"}
        << QStringList{"events", "participants", "login", "participants"};
    QTest::newRow("logout with the settings open keeps them open")
        << true << true << QStringList{"openSettings", "logout", "login", "closeSettings"}
        << QStringList{"events", "settings", "login", "settings", "events"};
}

void TestUi::screenFlow()
{
    QFETCH(bool, storedSession);
    QFETCH(bool, onboarded);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, screens);

    UiTestEnv env;
    AppStore* store = env.store();
    if (storedSession)
        lanyardo::test::await(store->persistence()->saveSession(kSession));
    if (onboarded)
        lanyardo::test::await(store->persistence()->saveOnboardingState({true, false}));

    AppRoot root(env.station.get());
    QCOMPARE(root.screen(), QStringLiteral("loading"));
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), screens.first());

    const QVariantMap event{{QStringLiteral("id"), 42}, {QStringLiteral("name"), QStringLiteral("Summit")}};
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
        if (root.screen() == u"participants")
            QCOMPARE(root.selectedEvent(), event);
    }
    settle();
}

void TestUi::startupKeepsSessionWhenRefreshUnreachable()
{
    // The platform cannot be reached: the stored session stays as it was.
    UiTestEnv env;
    AppStore* store = env.store();
    lanyardo::test::await(store->persistence()->saveSession(kSession));
    AppRoot root(env.station.get());
    lanyardo::test::await(root.start());
    QVERIFY(store->auth());
    QCOMPARE(*store->auth(), kSession);
    QVERIFY(!root.loading());
}

void TestUi::startupFailureShowsErrorAndRetries()
{
    UiTestEnv env;
    // The database cannot be created: its directory is a file.
    const QString configDir = env.configDir.path();
    QVERIFY(QDir(configDir).removeRecursively());
    QFile blocker(configDir);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    AppRoot root(env.station.get());
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), QStringLiteral("startupError"));
    QVERIFY(!root.startupError().isEmpty());
    QVERIFY(root.loading());

    // Once the cause is gone, the retry finishes the start-up.
    QVERIFY(QFile::remove(configDir));
    QVERIFY(QDir().mkpath(configDir));
    QSignalSpy changed(&root, &AppRoot::screenChanged);
    root.retryStartup();
    QTRY_COMPARE(root.screen(), QStringLiteral("login"));
    QVERIFY(root.startupError().isEmpty());
}

void TestUi::firstScreenIsInTheStoredLanguage()
{
    UiTestEnv env;
    AppStore* store = env.store();
    lanyardo::test::await(store->persistence()->saveLanguage(QStringLiteral("de")));
    AppRoot root(env.station.get());
    QString languageAtFirstScreen;
    connect(&root, &AppRoot::screenChanged, this, [&] {
        if (root.screen() != u"loading" && languageAtFirstScreen.isEmpty())
            languageAtFirstScreen = store->language();
    });
    lanyardo::test::await(root.start());
    QCOMPARE(root.screen(), QStringLiteral("login"));
    QCOMPARE(languageAtFirstScreen, QStringLiteral("de"));
}

void TestUi::loginTakesTypingAtOnce()
{
    // On the first screen of a fresh start, what the user types lands in the
    // platform URL field without a click or a Tab first.
    UiTestEnv env;
    QQmlEngine engine;
    std::unique_ptr<QObject> object = createMainWindow(engine);
    QVERIFY(object);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_VERIFY(object->findChild<QObject*>(QStringLiteral("platformUrlField")));
    auto* field = object->findChild<QQuickItem*>(QStringLiteral("platformUrlField"));
    QTRY_VERIFY(field->hasActiveFocus());
    for (char c : QByteArrayLiteral("events.example.com"))
        QTest::keyClick(window, c);
    QCOMPARE(field->property("text").toString(), QStringLiteral("events.example.com"));
    object.reset();
    settle();
}

void TestUi::loginButtonKeepsKeyboardFocus()
{
    // Tabbed to the login button and pressed: once the failed attempt is over,
    // the focus ring is on the button again, ready for the next try.
    UiTestEnv env;
    QQmlEngine engine;
    std::unique_ptr<QObject> object = createMainWindow(engine);
    QVERIFY(object);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_VERIFY(object->findChild<QObject*>(QStringLiteral("platformUrlField")));
    auto* login = object->findChild<LoginScreen*>();
    QVERIFY(login);
    login->setPlatformUrl(QStringLiteral("http://localhost:9")); // nothing listens there
    login->setEmail(QStringLiteral("desk@example.com"));
    login->setPassword(QStringLiteral("secret"));
    auto* button = object->findChild<QQuickItem*>(QStringLiteral("submitButton"));
    QVERIFY(button);
    button->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(button->property("visualFocus").toBool());
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY(!login->error().isEmpty());
    QVERIFY(!login->busy());
    QTRY_VERIFY(button->hasActiveFocus());
    QVERIFY(button->property("visualFocus").toBool());
    object.reset();
    settle();
}

void TestUi::eventListHeaderFitsTheWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("oneRow");
    QTest::newRow("English, wide") << "en" << 1280 << true << true;
    QTest::newRow("English, narrowest window, offline") << "en" << 720 << false << false;
    QTest::newRow("German, narrowest window, offline") << "de" << 720 << false << false;
}

void TestUi::eventListHeaderFitsTheWindow()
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
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.resize(windowWidth, 800);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(windowWidth, 800));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* header = view->findChild<QQuickItem*>(QStringLiteral("header"));
    QVERIFY(header);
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
        QVERIFY2(box.left() >= 0 && box.right() <= header->width() + 0.5,
                 qPrintable(QStringLiteral("%1..%2 of %3").arg(box.left()).arg(box.right()).arg(header->width())));
    }
    QCOMPARE(shown, online ? 4 : 5);
    auto* title = view->findChild<QQuickItem*>(QStringLiteral("pageTitle"));
    const qreal controlsTop = controls->mapToItem(header, QPointF(0, 0)).y();
    QVERIFY2((controlsTop < title->height()) == oneRow, qPrintable(QString::number(controlsTop)));
    object.reset();
    settle();
}

void TestUi::onlineFollowsReachability_data()
{
    QTest::addColumn<QNetworkInformation::Reachability>("reachability");
    QTest::addColumn<bool>("online");
    QTest::newRow("unknown") << QNetworkInformation::Reachability::Unknown << true;
    QTest::newRow("disconnected") << QNetworkInformation::Reachability::Disconnected << false;
    QTest::newRow("local") << QNetworkInformation::Reachability::Local << true;
    QTest::newRow("site") << QNetworkInformation::Reachability::Site << true;
    QTest::newRow("online") << QNetworkInformation::Reachability::Online << true;
}

void TestUi::onlineFollowsReachability()
{
    QFETCH(QNetworkInformation::Reachability, reachability);
    QFETCH(bool, online);
    QCOMPARE(AppRoot::isOnlineFor(reachability), online);
}

void TestUi::probeFollowsTheLocalPlatform()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    LocalPlatformProbe probe(QUrl(QStringLiteral("http://localhost:%1").arg(port)), 50);
    QSignalSpy changes(&probe, &LocalPlatformProbe::reachableChanged);
    QTest::qWait(200);
    QVERIFY(probe.reachable());
    QCOMPARE(changes.size(), 0);

    server.close();
    QTRY_VERIFY(!probe.reachable());
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY(probe.reachable());
    QCOMPARE(changes.size(), 2);
}

// ---------------------------------------------------------------------------

void TestUi::toastsShowAtMostThreeAndExpire()
{
    ToastModel toasts;
    QAbstractItemModelTester tester(&toasts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<int> ids;
    for (int i = 1; i <= 5; ++i)
        ids.append(toasts.show(QStringLiteral("info"), QStringLiteral("toast %1").arg(i)));
    QCOMPARE(toasts.rowCount(), 3);
    QCOMPARE(toasts.pendingCount(), 2);
    QCOMPARE(toasts.data(toasts.index(0), ToastModel::MessageRole).toString(), QStringLiteral("toast 1"));

    // Dismissing one brings the next waiting one in; nothing raised is lost.
    QTest::qWait(1500);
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

// ---------------------------------------------------------------------------

void TestUi::eventDisplayFields_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("datesUs");
    QTest::addColumn<QString>("datesDe");

    QTest::newRow("name and times") << QJsonObject{{"name", "Summit"},
                                                   {"title", "T"},
                                                   {"startTime", "2025-03-15T09:00:00.000Z"},
                                                   {"endTime", "2025-03-16T18:00:00Z"}}
                                    << "Summit"
                                    << "3/15/2025 - 3/16/2025"
                                    << "15.03.2025 - 16.03.2025";
    QTest::newRow("title when name is empty") << QJsonObject{{"name", ""}, {"title", "Expo"}} << "Expo"
                                              << ""
                                              << "";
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
    QTest::newRow("unreadable end is left out")
        << QJsonObject{{"name", "X"}, {"startTime", "2025-03-15T10:00:00Z"}, {"endTime", "soon"}, {"endDate", 7}} << "X"
        << "3/15/2025"
        << "15.03.2025";
    QTest::newRow("wrong types") << QJsonObject{{"name", 5}, {"title", QJsonArray{}}, {"startTime", true}} << ""
                                 << ""
                                 << "";
}

void TestUi::eventDisplayFields()
{
    QFETCH(QJsonObject, event);
    QFETCH(QString, name);
    QFETCH(QString, datesUs);
    QFETCH(QString, datesDe);
    QCOMPARE(eventDisplayName(event), name);
    QCOMPARE(EventListModel::dateRange(event, QLocale(QStringLiteral("en_US"))), datesUs);
    QCOMPARE(EventListModel::dateRange(event, QLocale(QStringLiteral("de_DE"))), datesDe);

    EventListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.replace({event});
    model.append({event, QJsonObject{{"name", "Other"}}});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.index(0), EventListModel::NameRole).toString(), name);
    QCOMPARE(model.eventAt(1), event.toVariantMap());
    QVERIFY(model.eventAt(3).isEmpty());
}

void TestUi::eventImageOnlyFromFetchableAddresses_data()
{
    QTest::addColumn<QJsonValue>("image");
    QTest::addColumn<QString>("shown");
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

void TestUi::eventImageOnlyFromFetchableAddresses()
{
    QFETCH(QJsonValue, image);
    QFETCH(QString, shown);
    QJsonObject event{{"id", 1}, {"name", "Summit"}};
    if (!image.isUndefined())
        event.insert("image", image);
    EventListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.replace({event});
    QCOMPARE(model.data(model.index(0), EventListModel::ImageRole).toString(), shown);
}

void TestUi::pageQuery_data()
{
    QTest::addColumn<bool>("past");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("from"); // "" = not sent
    QTest::addColumn<QString>("order");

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
    QTest::newRow("past") << true << 50 << morning << ""
                          << "desc";
}

void TestUi::pageQuery()
{
    QFETCH(bool, past);
    QFETCH(int, offset);
    QFETCH(QDateTime, now);
    QFETCH(QString, from);
    QFETCH(QString, order);
    const EventQuery query = EventListScreen::pageQuery(past, offset, now);
    QCOMPARE(query.from.has_value(), !from.isEmpty());
    if (query.from)
        QCOMPARE(*query.from, from);
    QCOMPARE(query.roles, std::optional<QString>(QStringLiteral("2")));
    QCOMPARE(query.order, std::optional<QString>(order));
    QCOMPARE(query.limit, 25);
    QCOMPARE(query.offset, offset);
}

void TestUi::pageQueryOnADayWithoutMidnight()
{
    // In Santiago summer time starts at midnight: 8 September 2024 begins at 01:00 (UTC-3).
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "America/Santiago");
    tzset();
    const EventQuery query = EventListScreen::pageQuery(false, 0, QDateTime(QDate(2024, 9, 8), QTime(14, 0), Qt::UTC));
    qputenv("TZ", zone);
    tzset();
    QCOMPARE(query.from.value_or(QString()), QStringLiteral("2024-09-08T04:00:00.000Z"));
}

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
