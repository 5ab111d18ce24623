/*
 * Runs Qt Test checks on the station's setup screens: the settings screen, the onboarding wizard
 * and its printer picker. They run against a simulated print service, a simulated platform and, in
 * some tests, a private print scheduler. Rig builds one station per test, and OpenedView loads a
 * QML view over the most recently registered station so that items can be found by name and
 * clicked. Most tests end with Rig::settle, which waits until the station's task queue is idle so
 * that queued writes finish before teardown. Data-driven tests pair each X_data table with X,
 * which reads the columns back through QFETCH.
 */
#include "AppRoot.h"
#include "AppStore.h"
#include "BadgePrinter.h"
#include "CertificateSaver.h"
#include "CoroTest.h"
#include "CupsTestScheduler.h"
#include "JsonWriter.h"
#include "Localisation.h"
#include "LoginScreen.h"
#include "OfflineCache.h"
#include "OnboardingWizard.h"
#include "PrintCredentials.h"
#include "PrintDispatcher.h"
#include "PrintTestRig.h"
#include "PrinterChoiceModel.h"
#include "PrinterPicker.h"
#include "ProcessRunner.h"
#include "SandboxPlatform.h"
#include "SettingsPersistence.h"
#include "SettingsScreen.h"
#include "StationSetup.h"
#include "UiTestEnv.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::sandbox::SandboxPrintService;
using lanyardo::test::UiTestEnv;

namespace {

const AuthSession kSession{QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("app-7"),
                           QStringLiteral("https://events.example.com")};

// Returns an empty array when the file cannot be opened, so a missing file and an empty file look
// the same to callers; the tests compare contents, not existence.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fails on an open error or a short write. An empty permission set, the default, skips
// setPermissions entirely; otherwise a failed setPermissions also returns false.
bool writeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    return !permissions || file.setPermissions(permissions);
}

// A station beside a simulated print service on a free port (or none at all),
// using the test run's shared key pair, with a handler for web pages that
// notes every address it is given.
struct Rig {
    // Trusting starts the simulated service listening and trusting the shared certificate. Absent
    // leaves it unstarted and points the station at a free port, so every connection attempt fails
    // and logs the service's unavailability warning.
    enum class Service { Trusting, Absent };

    // Constructed even for Service::Absent, but never listening in that case.
    SandboxPrintService service;
    // Holds the opener script and the log it appends to; both last as long as the rig.
    QTemporaryDir scratch;
    // Declared last, so it is destroyed first: the station goes away before the scratch directory
    // and the simulated service it talks to.
    std::unique_ptr<UiTestEnv> env;

    // An empty printer list leaves the service reporting none. systemPrinters, when given,
    // replaces the station's default settings for this computer's printers.
    explicit Rig(const QStringList& printers = {}, Service kind = Service::Trusting,
                 const QString& apiBaseUrl = QStringLiteral("http://localhost:9"),
                 const std::optional<SystemPrinterSettings>& systemPrinters = std::nullopt)
    {
        quint16 port = 0;
        if (kind == Service::Absent) {
            // No one listens on this port, so the station's connection attempts are refused.
            port = test::freePorts(1).constFirst();
        } else {
            // Port 0 lets the system pick a free port; qFatal ends the whole run, not only the
            // current test.
            if (!service.listen(0))
                qFatal("the simulated print service cannot listen");
            // Only the shared certificate is trusted, and it is the one copied into the station's
            // config directory below, so the station is accepted.
            service.trustCertificate(test::sharedCredentials()->certificatePem());
            // Printers are added in the list's order, and the rows in the tests follow that order.
            for (const QString& name : printers)
                service.setPrinter({name, 0, {}, false});
            port = service.port();
        }
        // The station opens pages through this script; it appends its first argument, one per
        // line, to openedLog(), and the owner-exec permission lets it run.
        const QString opener = scratch.filePath(QStringLiteral("opener.sh"));
        writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedLog().toUtf8() + "'\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The lambda captures this constructor's locals by reference, so it is only valid while
        // the constructor runs.
        env = std::make_unique<UiTestEnv>(apiBaseUrl, [&](StationConfig& config) {
            // The client tries only this port, which is either the listening service or the unused
            // free port.
            config.printServiceClient = test::fastSettings({port});
            config.connectPolicy = {0, 0.05};
            // Every page the station opens goes through the logging script, with the scratch
            // directory as the second argument.
            config.commands = std::make_unique<HostCommands>(opener, scratch.path());
            // Overridden only when the test supplies settings, such as those from its own
            // scheduler.
            if (systemPrinters)
                config.systemPrinters = *systemPrinters;
            // The run's key pair: generating one for each test takes a while.
            QFile::copy(test::sharedCredentials()->keyPath(),
                        config.paths.configDir + u'/' + QLatin1String(PrintCredentials::kKeyFileName));
            // QFile::copy does not overwrite an existing file, so these copies take effect only
            // while the config directory holds no key or certificate of those names.
            QFile::copy(test::sharedCredentials()->certificatePath(),
                        config.paths.configDir + u'/' + QLatin1String(PrintCredentials::kCertificateFileName));
        });
    }

    // The file exists only after the opener has run at least once; readFile gives an empty array
    // before that.
    QString openedLog() const { return scratch.filePath(QStringLiteral("opened.txt")); }
    AppStore* store() const { return env->store(); }
    Station* station() const { return env->station.get(); }
    // Waits until the station's background tasks, such as refreshes and file writes, have drained,
    // so later checks see their results and teardown does not cut them off.
    void settle() const { test::await(station()->tasks()->idle()); }

    // Each call makes a new screen, owned by the caller, over the same station.
    std::unique_ptr<SettingsScreen> settingsScreen() const { return std::make_unique<SettingsScreen>(station()); }
    // initialStep lets a test start the wizard on a later step, for example 2 for the certificate
    // button.
    std::unique_ptr<OnboardingWizard> wizard(int initialStep = 1) const
    {
        return std::make_unique<OnboardingWizard>(station(), initialStep);
    }
    std::unique_ptr<PrinterPicker> picker() const { return std::make_unique<PrinterPicker>(station()); }

    // Writes the names in the given order and keeps duplicates, so a list such as A, Gone, A
    // reaches the store as written.
    void setPrinterNames(const QStringList& names) const
    {
        Json list = Json::array();
        for (const QString& name : names)
            list.push_back(name.toStdString());
        // Goes through the store, as a user's change would, so the store's change signal fires and
        // the file is written.
        store()->setBadgeSettings(store()->badgeSettings().withPrinterField("printerNames", list));
    }
    // Sets any one member of the printer object; a Json null is stored as null, not removed.
    void setPrinterField(const char* key, Json value) const
    {
        store()->setBadgeSettings(store()->badgeSettings().withPrinterField(key, std::move(value)));
    }
    // Empty until the station has written the file once; tests settle or poll before reading it.
    QString badgeSettingsFile() const
    {
        return QString::fromUtf8(readFile(env->dataDir.filePath(QStringLiteral("badge-settings.json"))));
    }
};

// HOME points at a temporary home, with or without a "Downloads" folder, for one test.
struct TemporaryHome {
    QTemporaryDir dir;
    // Read once at construction, before HOME is replaced, so the destructor can put it back.
    QByteArray previous = qgetenv("HOME");

    explicit TemporaryHome(bool withDownloads = true)
    {
        // The certificate is saved into HOME's Downloads folder; leaving it out makes the save
        // fail, which the failure test relies on.
        if (withDownloads)
            QDir(dir.path()).mkdir(QStringLiteral("Downloads"));
        // Set before any Rig is built, so the station under test sees the temporary home from the
        // start.
        qputenv("HOME", dir.path().toUtf8());
    }
    ~TemporaryHome() { qputenv("HOME", previous); }
    // The file the certificate saver is expected to write on a successful save.
    QString certificatePath() const { return dir.filePath(QStringLiteral("Downloads/lanyardo-certificate.crt")); }
};

// A plain copy of the model's row, so a comparison does not depend on the model staying alive.
struct Row {
    QString name;
    bool selected;
    bool orphan;
};

// Keeps the model's row order, which is the order the tests compare.
QList<Row> rowsOf(const PrinterChoiceModel* model)
{
    QList<Row> rows;
    for (const PrinterChoiceModel::Row& row : model->rows())
        rows.append({row.name, row.selected, row.orphan});
    return rows;
}

// "A" reported and ticked, "x" ticked but no longer reported: "A+ X!" lists
// names with + for ticked and ! for an orphan.
QString describe(const QList<Row>& rows)
{
    // For example, rows (A, ticked), (B, not ticked) and (Gone, ticked, orphan) give "A+ B
    // Gone+!"; no rows give an empty string.
    QStringList parts;
    for (const Row& row : rows)
        parts.append(row.name + (row.selected ? QStringLiteral("+") : QString()) +
                     (row.orphan ? QStringLiteral("!") : QString()));
    return parts.join(u' ');
}

// The badge settings file as the station stores the defaults:
// two-space indentation, members in their order, whole numbers without a fraction.
const QString kDefaultSettingsFile = QStringLiteral(R"({
  "badgeSettings": {
    "templateId": "classic",
    "config": {
      "showCompanyName": true,
      "showCompanyLogo": false,
      "showCompanyType": true,
      "showPosition": true,
      "showEmail": false,
      "showProfilePicture": true,
      "showEventLogo": true,
      "showQrCode": true,
      "showEventName": true,
      "showEventDate": true
    },
    "dateFormat": "dd.MM.yyyy",
    "printer": {
      "printerNames": [],
      "printerStrategy": "round-robin",
      "labelWidth": 62,
      "labelHeight": null,
      "copies": 1,
      "blackAndWhite": false,
      "rotate": false
    }
  }
})");

// Returns false without clicking when the item is null, hidden or disabled, so a false result
// means no click happened. refreshButtonWaitsForTheRefresh uses this to show that a disabled
// button takes no click.
bool click(QQuickWindow* window, QQuickItem* item)
{
    if (!item || !item->isVisible() || !item->isEnabled())
        return false;
    // The centre in window coordinates: an item at scene y 700 with height 200 has its centre at y
    // 800.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // In a 768-high window a centre at y 800 fails here, which is why OpenedView::show scrolls the
    // target in first.
    if (!QRectF(QPointF(0, 0), window->size()).contains(centre))
        return false;
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

// One of the set-up views (SettingsView by default) over the station registered
// last, in a 1024 x 768 window, as the program opens it.
struct OpenedView {
    // Declared before the window and the created object, so both are destroyed before the engine
    // that made the object.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> object;

    explicit OpenedView(const QString& view = QStringLiteral("setup/SettingsView.qml"))
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Sized before the component is created, so the root item is given the full 1024 x 768.
        window.resize(1024, 768);
        // The view path is appended to the module's resource root, for example
        // setup/OnboardingView.qml.
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/") + view));
        // create() gives null on a QML error; the constructor then logs the error and returns
        // without showing the window, and tests first check that object is set.
        object.reset(component.create());
        if (!object) {
            qWarning().noquote() << component.errorString();
            return;
        }
        auto* item = qobject_cast<QQuickItem*>(object.get());
        // Parented into the window's content item, so the view is drawn and takes mouse and key
        // events.
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        window.show();
    }
    // The created root is released while its engine and window still exist.
    ~OpenedView() { object.reset(); }

    // By name in the object tree, else in the item tree (a Repeater's delegates).
    QQuickItem* item(const QString& name) const
    {
        // findChild walks QObject children only; Repeater delegates are not reachable that way,
        // hence the breadth-first walk of the visual tree from the window's content item. The
        // first match in that order wins, and the result is null when nothing matches.
        if (auto* found = object->findChild<QQuickItem*>(name))
            return found;
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* candidate = pending.takeFirst();
            if (candidate->objectName() == name)
                return candidate;
            pending.append(candidate->childItems());
        }
        return nullptr;
    }
    // Scrolls the settings' controls so that `target` stands in the window, as a user would.
    QQuickItem* show(QQuickItem* target) const
    {
        // Views without the settings scroll area, such as the onboarding view, and a null target
        // return the target unchanged.
        auto* scroll = item(QStringLiteral("controlsScroll"));
        if (!target || !scroll)
            return target;
        auto* content = scroll->property("contentItem").value<QQuickItem*>();
        // The target's top in the scrolled content's coordinates, so it does not depend on the
        // current scroll position.
        const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
        // The largest scroll offset, never below zero: content 1400 high in a 700-high area gives
        // 700.
        const qreal most = qMax(0.0, scroll->property("contentHeight").toReal() - scroll->height());
        // Puts the target 80 units below the top edge where the range allows: a top of 900 asks
        // for 820 and is held at 700, and a top of 50 gives 0.
        scroll->setProperty("contentY", qBound(0.0, top - 80, most));
        return target;
    }
    QQuickItem* shown(const QString& name) const { return show(item(name)); }
    // Finds, scrolls and then clicks. The global click is named with :: because this member hides
    // it.
    bool click(const QString& name) { return ::click(&window, shown(name)); }

    // The visible items of the tree whose `property` is `value` (delegates have no unique names).
    QList<QQuickItem*> itemsWith(const char* property, const QVariant& value) const
    {
        // Items that lack the property give an invalid QVariant, which never equals a valid value.
        // isVisible reports effective visibility, so children of hidden items are not collected
        // even though the walk descends into them.
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* candidate = pending.takeFirst();
            if (candidate->isVisible() && candidate->property(property) == value)
                found.append(candidate);
            pending.append(candidate->childItems());
        }
        return found;
    }
    QStringList printerRowsShown() const
    {
        QStringList names;
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* candidate = pending.takeFirst();
            // A hidden item's whole subtree is skipped, so rows of a hidden list are not reported.
            if (!candidate->isVisible())
                continue;
            // indexOfProperty checks only declared properties, so an item with a dynamic
            // printerName property is not counted; the names come out in breadth-first order.
            if (candidate->metaObject()->indexOfProperty("printerName") >= 0)
                names.append(candidate->property("printerName").toString());
            pending.append(candidate->childItems());
        }
        return names;
    }
};

// A private scheduler with simulated label printers of 12 to 62 mm.
#define START_CUPS(cups, ...)                                                                                          \
    test::CupsTestScheduler cups;                                                                                      \
    {                                                                                                                  \
        QString startError;                                                                                            \
        QVERIFY2(cups.start(&startError), qPrintable(startError));                                                     \
        QVERIFY2(cups.addPrinters(QStringList{__VA_ARGS__}, &startError), qPrintable(startError));                     \
    }

} // namespace

// Lets Json values be used as Qt Test data columns and in QFETCH.
Q_DECLARE_METATYPE(Json)

class TestSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once, before the first test function.
    void initTestCase()
    {
        // The shared key pair is made once, before any test measures time.
        test::sharedCredentials()->certificatePem();
    }

    // The settings screen.
    void printerList_data();
    void printerList();
    void tickingOrderIsTheRoundRobinOrder();
    void untickingRemovesEveryOccurrence();
    void labelSizeShown_data();
    void labelSizeShown();
    void customFieldsFollowTheSize();
    void sizeFieldsReadTheLeadingInteger_data();
    void sizeFieldsReadTheLeadingInteger();
    void clearedWidthPrintsWithoutSize();
    void settingsFileAfterEachKindOfChange_data();
    void settingsFileAfterEachKindOfChange();
    void viewOpensOnTheStoredSettings();
    void viewTicksWriteWhatTheyShow();
    void sizeFieldsKeepWhatIsTyped_data();
    void sizeFieldsKeepWhatIsTyped();
    void labelSizeListOpensAtTheChosenEntry_data();
    void labelSizeListOpensAtTheChosenEntry();
    void hanFormsChosenAndShownOnReopening();
    void refreshShowsItIsRunning();
    void refreshButtonWaitsForTheRefresh();
    void settingsChooseThisComputersPrinters();
    void previewThemeFetchedElseCachedElseDefault();
    void fitWarningInBothLanguages();
    void setupButtonsOpenTheirPages();

    // Certificate saving, shared by the settings screen and the wizard.
    void certificateIsSavedEveryClick_data();
    void certificateIsSavedEveryClick();
    void certificateSaveFailureIsOnlyLogged_data();
    void certificateSaveFailureIsOnlyLogged();

    // The onboarding wizard and its printer picker.
    void wizardWaysOut_data();
    void wizardWaysOut();
    void wizardReachesStepThreeOnlyThroughASuccessfulTest();
    void pickerPreselectsTheOnlyPrinter();
    void pickerRerunKeepsEarlierPrinters_data();
    void pickerRerunKeepsEarlierPrinters();
    void pickerAllDeselectedDisablesFinish();
    void pickerEmptyListRetriesAndFinishes();
    void wizardOffersThisComputersPrinters_data();
    void wizardOffersThisComputersPrinters();

    // The whole road, through the views.
    void newStationFromLoginToConnectedPrinters();
};

// ---------------------------------------------------------------------------
// The printer list, its notes and the strategy choice.

void TestSetup::printerList_data()
{
    // reachable picks the Rig's service kind, reported is what the service lists, selected is what
    // the store holds, and rows is in describe's notation.
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("noPrinters");
    QTest::addColumn<int>("orphans");
    QTest::addColumn<bool>("noneSelected");
    QTest::addColumn<bool>("strategy");

    // Unreachable: "no printers" even with printers selected, whose names are not
    // listed, and the strategy choice counts every selected name.
    QTest::newRow("unreachable, two selected")
        << false << QStringList{} << QStringList{"A", "B"} << "" << true << 0 << false << true;
    // A single selected name hides the strategy choice; with two, as in the row above, it shows
    // even though nothing is reachable.
    QTest::newRow("unreachable, one selected")
        << false << QStringList{} << QStringList{"A"} << "" << true << 0 << false << false;
    QTest::newRow("reachable, nothing selected")
        << true << QStringList{"A", "B", "C"} << QStringList{} << "A B C" << false << 0 << true << false;
    // Here strategy is false with two selected names, because Gone is not reported: when the
    // service answers, only reported selected names count toward showing the choice.
    QTest::newRow("one selected printer no longer reported")
        << true << QStringList{"A"} << QStringList{"A", "Gone"} << "A+ Gone+!" << false << 1 << false << false;
    // Orphans are listed after the reported printers, ticked and flagged, and each adds to the
    // orphan count.
    QTest::newRow("two orphans") << true << QStringList{"A"} << QStringList{"X", "Y"} << "A X+! Y+!" << false << 2
                                 << false << false;
    // Rows follow the service's order, A then B, whatever order the names were ticked in.
    QTest::newRow("both reported, in the service's order")
        << true << QStringList{"A", "B"} << QStringList{"B", "A"} << "A+ B+" << false << 0 << false << true;
    // "Nothing selected" and "no printers" are both true when the service answers with an empty
    // list.
    QTest::newRow("reachable, no printers at all")
        << true << QStringList{} << QStringList{} << "" << true << 0 << true << false;
}

void TestSetup::printerList()
{
    QFETCH(bool, reachable);
    QFETCH(QStringList, reported);
    QFETCH(QStringList, selected);
    QFETCH(QString, rows);
    QFETCH(bool, noPrinters);
    QFETCH(int, orphans);
    QFETCH(bool, noneSelected);
    QFETCH(bool, strategy);

    // Must be registered before the Rig is built, since the station may log the warning as soon as
    // it tries to connect; if the warning never comes, Qt Test fails the test.
    if (!reachable)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QZ Tray not available: ")));
    Rig rig(reported, reachable ? Rig::Service::Trusting : Rig::Service::Absent);
    // Stored before the screen is made, so the screen reads the selection when it opens.
    rig.setPrinterNames(selected);
    auto screen = rig.settingsScreen();
    // Made before open(), so the model's row changes during the first refresh are checked against
    // the item-model rules, and any breach fails the test.
    QAbstractItemModelTester tester(screen->printerRows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    screen->open();
    // open() starts an asynchronous refresh; the checks below need its result.
    rig.settle();

    QCOMPARE(screen->connected(), reachable);
    QCOMPARE(screen->printers(), reported);
    QCOMPARE(describe(rowsOf(screen->printerRows())), rows);
    QCOMPARE(screen->noPrintersShown(), noPrinters);
    QCOMPARE(screen->orphanCount(), orphans);
    QCOMPARE(screen->noPrinterSelected(), noneSelected);
    QCOMPARE(screen->strategyVisible(), strategy);
    // After settling, the refresh that open() started has ended.
    QVERIFY(!screen->refreshing());
}

void TestSetup::tickingOrderIsTheRoundRobinOrder()
{
    Rig rig({QStringLiteral("A"), QStringLiteral("B")});
    auto screen = rig.settingsScreen();
    QAbstractItemModelTester tester(screen->printerRows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    screen->open();
    rig.settle();
    // Ticked B first and then A: the stored list keeps the order of ticking, while the rows below
    // keep the service's order.
    screen->togglePrinter(QStringLiteral("B"));
    screen->togglePrinter(QStringLiteral("A"));
    rig.settle();
    const PrinterSettings printer = rig.store()->badgeSettings().printer();
    QCOMPARE(printer.printerNames, (QStringList{"B", "A"}));
    QCOMPARE(describe(rowsOf(screen->printerRows())), QStringLiteral("A+ B+"));
    QVERIFY(screen->strategyVisible());
    // The file's nesting puts array elements at eight spaces, two per level of nesting.
    QVERIFY(rig.badgeSettingsFile().contains(QStringLiteral("\"printerNames\": [\n        \"B\",\n        \"A\"\n")));

    // The station's dispatcher has printed nothing yet: its first round-robin badge goes to B.
    const PrintResult result =
        test::await(rig.station()->dispatcher()->dispatchPrint(QStringLiteral("JVBERg=="), printer));
    QCOMPARE(result.printerNames, QStringList{QStringLiteral("B")});
    // Exactly one job, so round-robin sent it to a single printer.
    QCOMPARE(rig.service.jobs().size(), 1);
    QCOMPARE(rig.service.jobs().constFirst().printer, QStringLiteral("B"));
}

void TestSetup::untickingRemovesEveryOccurrence()
{
    Rig rig({QStringLiteral("A")});
    // A is stored twice and Gone is not reported, yet the rows show each name once.
    rig.setPrinterNames({QStringLiteral("A"), QStringLiteral("Gone"), QStringLiteral("A")});
    auto screen = rig.settingsScreen();
    QAbstractItemModelTester tester(screen->printerRows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    screen->open();
    rig.settle();
    QCOMPARE(describe(rowsOf(screen->printerRows())), QStringLiteral("A+ Gone+!"));
    // The orphan, struck through in the list, is unticked: it leaves the list and the settings.
    screen->togglePrinter(QStringLiteral("Gone"));
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, (QStringList{"A", "A"}));
    QCOMPARE(describe(rowsOf(screen->printerRows())), QStringLiteral("A+"));
    QCOMPARE(screen->orphanCount(), 0);
    // Unticking A removes both stored occurrences at once, leaving an empty list.
    screen->togglePrinter(QStringLiteral("A"));
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList());
    QVERIFY(screen->noPrinterSelected());
    // Lets the store's queued writes finish before the rig is destroyed.
    rig.settle();
}

// ---------------------------------------------------------------------------
// Label size.

void TestSetup::labelSizeShown_data()
{
    QTest::addColumn<Json>("width"); // null: the member is missing
    QTest::addColumn<Json>("height");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fields");
    QTest::addColumn<QString>("widthText");
    QTest::addColumn<QString>("heightText");

    // The defaults match a preset, so no custom fields show and the height text is empty for a
    // continuous label.
    QTest::newRow("defaults: 62 mm continuous") << Json(62) << Json(nullptr) << "62xcont" << false << "62"
                                                << "";
    QTest::newRow("70 x 40 is no preset") << Json(70) << Json(40) << "custom" << true << "70"
                                          << "40";
    QTest::newRow("62 x 100") << Json(62) << Json(100) << "62x100" << false << "62"
                              << "100";
    QTest::newRow("29 mm continuous") << Json(29) << Json(nullptr) << "29xcont" << false << "29"
                                      << "";
    QTest::newRow("102 x 51") << Json(102) << Json(51) << "102x51" << false << "102"
                              << "51";
    // With the width member removed and a height of 29, the screen reads the width as 62 and so
    // matches the 62x29 preset.
    QTest::newRow("no width stored reads as 62") << Json() << Json(29) << "62x29" << false << "62"
                                                 << "29";
    // A stored fraction matches no preset; the width field shows it unrounded.
    QTest::newRow("a fraction from an older file") << Json(62.5) << Json(nullptr) << "custom" << true << "62.5"
                                                   << "";
}

void TestSetup::labelSizeShown()
{
    QFETCH(Json, width);
    QFETCH(Json, height);
    QFETCH(QString, value);
    QFETCH(bool, fields);
    QFETCH(QString, widthText);
    QFETCH(QString, heightText);

    Rig rig;
    Json record = BadgeSettings::defaults();
    // A null in the table means the member is removed, not stored as null.
    if (width.is_null())
        record["printer"].erase("labelWidth");
    else
        record["printer"]["labelWidth"] = width;
    // Always written, so a null height is stored as a JSON null and reads as a continuous label.
    record["printer"]["labelHeight"] = height;
    rig.store()->setBadgeSettings(BadgeSettings(record));
    // Made after the store write; the size getters below are checked without calling open().
    auto screen = rig.settingsScreen();
    QCOMPARE(screen->labelSizeValue(), value);
    QCOMPARE(screen->customSizeShown(), fields);
    QCOMPARE(screen->labelWidthText(), widthText);
    QCOMPARE(screen->labelHeightText(), heightText);
    // Lets queued work finish before teardown.
    rig.settle();
}

void TestSetup::customFieldsFollowTheSize()
{
    Rig rig;
    // 70 x 40 matches no preset, so the custom fields start out shown.
    rig.setPrinterField("labelWidth", 70);
    rig.setPrinterField("labelHeight", 40);
    auto screen = rig.settingsScreen();
    QVERIFY(screen->customSizeShown());

    // Shown because 70 x 40 is no preset: editing them to 62 and an empty height
    // is "62mm continuous", and the fields go.
    screen->editLabelWidth(QStringLiteral("62"));
    // 62 x 40 is still no preset, so the fields stay.
    QVERIFY(screen->customSizeShown());
    screen->editLabelHeight(QString());
    // An empty height is stored as null, and 62 with no height is the 62xcont preset.
    QCOMPARE(screen->labelSizeValue(), QStringLiteral("62xcont"));
    QVERIFY(!screen->customSizeShown());

    // Chosen on purpose, they show the current size, write nothing and stay,
    // even on a preset's size, until a preset is chosen.
    const BadgeSettings before = rig.store()->badgeSettings();
    // Counts store writes, so the choice of "custom" can be shown to write nothing.
    QSignalSpy writes(rig.store(), &AppStore::badgeSettingsChanged);
    screen->chooseLabelSize(QStringLiteral("custom"));
    QCOMPARE(writes.count(), 0);
    QVERIFY(rig.store()->badgeSettings() == before);
    QVERIFY(screen->customSizeShown());
    QCOMPARE(screen->labelSizeValue(), QStringLiteral("custom"));
    QCOMPARE(screen->labelWidthText(), QStringLiteral("62"));
    QCOMPARE(screen->labelHeightText(), QString());
    // 29 with no height would match 29xcont, but an explicit custom choice keeps the fields until
    // a preset is chosen.
    screen->editLabelWidth(QStringLiteral("29"));
    QCOMPARE(screen->labelSizeValue(), QStringLiteral("custom"));
    QVERIFY(screen->customSizeShown());

    // Choosing a preset hides the fields and writes both members.
    screen->chooseLabelSize(QStringLiteral("62x100"));
    QVERIFY(!screen->customSizeShown());
    QCOMPARE(screen->labelSizeValue(), QStringLiteral("62x100"));
    const PrinterSettings printer = rig.store()->badgeSettings().printer();
    QCOMPARE(printer.labelWidth, std::optional<double>(62));
    QCOMPARE(printer.labelHeight, std::optional<double>(100));
    // A continuous preset writes a null height, which reads back as nullopt.
    screen->chooseLabelSize(QStringLiteral("29xcont"));
    QCOMPARE(rig.store()->badgeSettings().printer().labelHeight, std::nullopt);
    rig.settle();
}

void TestSetup::sizeFieldsReadTheLeadingInteger_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Json>("width");  // stored after typing into the width field
    QTest::addColumn<Json>("height"); // stored after typing into the height field
    QTest::newRow("whole") << "70" << Json(70) << Json(70);
    QTest::newRow("a decimal is cut") << "62.5" << Json(62) << Json(62);
    // An empty field stores 0 as the width but null as the height, so a cleared height is a
    // continuous label.
    QTest::newRow("empty") << "" << Json(0) << Json(nullptr);
    QTest::newRow("no number") << "abc" << Json(0) << Json(nullptr);
    // Leading blanks are skipped and reading stops at the first non-digit: "  12mm" gives 12.
    QTest::newRow("blanks before, unit after") << "  12mm" << Json(12) << Json(12);
    QTest::newRow("signs") << "-5" << Json(-5) << Json(-5);
    QTest::newRow("plus") << "+7" << Json(7) << Json(7);
    // Only the leading integer is read: "1e3" gives 1, not 1000.
    QTest::newRow("exponent is not read") << "1e3" << Json(1) << Json(1);
    // A sign with no digits reads as nothing, giving 0 for the width and null for the height.
    QTest::newRow("a sign alone") << "-" << Json(0) << Json(nullptr);
}

void TestSetup::sizeFieldsReadTheLeadingInteger()
{
    QFETCH(QString, typed);
    QFETCH(Json, width);
    QFETCH(Json, height);
    Rig rig;
    // Starts from 70 x 40, so each edit visibly changes the stored value.
    rig.setPrinterField("labelWidth", 70);
    rig.setPrinterField("labelHeight", 40);
    auto screen = rig.settingsScreen();
    screen->editLabelWidth(typed);
    // Comparing serialised text tells an integer 62 from 62.5 and a null from 0.
    QCOMPARE(writeJson(rig.store()->badgeSettings().json()["printer"]["labelWidth"]), writeJson(width));
    // Editing the width leaves the stored height untouched.
    QCOMPARE(writeJson(rig.store()->badgeSettings().json()["printer"]["labelHeight"]), "40"); // kept
    screen->editLabelHeight(typed);
    QCOMPARE(writeJson(rig.store()->badgeSettings().json()["printer"]["labelHeight"]), writeJson(height));
    rig.settle();
}

void TestSetup::clearedWidthPrintsWithoutSize()
{
    Rig rig;
    auto screen = rig.settingsScreen();
    // A cleared width is stored as 0, not removed.
    screen->editLabelWidth(QString());
    const PrinterSettings printer = rig.store()->badgeSettings().printer();
    QCOMPARE(printer.labelWidth, std::optional<double>(0));
    // A zero width makes the print options carry no size at all.
    QVERIFY(PrintDispatcher::buildPrintOptions(printer)["size"].is_null());
    // A cleared height is a continuous label: a width and no height.
    screen->editLabelWidth(QStringLiteral("62"));
    screen->editLabelHeight(QStringLiteral("100"));
    // Setting a height of 100 and then clearing it leaves a width with no height.
    screen->editLabelHeight(QString());
    const Json size = PrintDispatcher::buildPrintOptions(rig.store()->badgeSettings().printer())["size"];
    // The continuous label's size has only a width member: 62 wide, no height.
    QCOMPARE(writeJson(size), std::string(R"({"width":62})"));
    rig.settle();
}

// ---------------------------------------------------------------------------
// The stored file after each kind of change, byte for byte.

void TestSetup::settingsFileAfterEachKindOfChange_data()
{
    QTest::addColumn<QString>("change");
    // Each from must occur exactly once in the default file, which the test checks before
    // replacing it.
    QTest::addColumn<QString>("from"); // the default file's text that the change replaces
    QTest::addColumn<QString>("to");

    QTest::newRow("template") << "template:modern"
                              << R"("templateId": "classic")"
                              << R"("templateId": "modern")";
    QTest::newRow("element flag") << "element:showEmail"
                                  << R"("showEmail": false)"
                                  << R"("showEmail": true)";
    QTest::newRow("date format") << "date:yyyy-MM-dd"
                                 << R"("dateFormat": "dd.MM.yyyy")"
                                 << R"("dateFormat": "yyyy-MM-dd")";
    // The array member spans several lines, with elements at eight spaces and the closing bracket
    // at six.
    QTest::newRow("printer ticked") << "printer:Front Desk"
                                    << R"("printerNames": [])"
                                    << "\"printerNames\": [\n        \"Front Desk\"\n      ]";
    QTest::newRow("strategy") << "strategy:duplicate"
                              << R"("printerStrategy": "round-robin")"
                              << R"("printerStrategy": "duplicate")";
    QTest::newRow("preset size") << "size:62x100"
                                 << R"("labelHeight": null)"
                                 << R"("labelHeight": 100)";
    // Both members change at once, so the fragment covers two lines.
    QTest::newRow("preset size, another width") << "size:102x51"
                                                << "\"labelWidth\": 62,\n      \"labelHeight\": null"
                                                << "\"labelWidth\": 102,\n      \"labelHeight\": 51";
    // The fraction is cut, not rounded: 70.5 is stored as 70.
    QTest::newRow("custom width with a fraction typed") << "width:70.5"
                                                        << R"("labelWidth": 62)"
                                                        << R"("labelWidth": 70)";
    QTest::newRow("custom height") << "height:40"
                                   << R"("labelHeight": null)"
                                   << R"("labelHeight": 40)";
    // An empty argument clears the width, which is stored as 0.
    QTest::newRow("width cleared") << "width:"
                                   << R"("labelWidth": 62)"
                                   << R"("labelWidth": 0)";
    QTest::newRow("copies") << "copies:3"
                            << R"("copies": 1)"
                            << R"("copies": 3)";
    QTest::newRow("black and white") << "blackAndWhite"
                                     << R"("blackAndWhite": false)"
                                     << R"("blackAndWhite": true)";
    QTest::newRow("rotate") << "rotate"
                            << R"("rotate": false)"
                            << R"("rotate": true)";
}

void TestSetup::settingsFileAfterEachKindOfChange()
{
    QFETCH(QString, change);
    QFETCH(QString, from);
    QFETCH(QString, to);
    Rig rig;
    auto screen = rig.settingsScreen();
    // The text before the first colon; a change with no colon, such as "rotate", is taken whole.
    const QString kind = change.section(u':', 0, 0);
    // Everything after the first colon, spaces included: "printer:Front Desk" gives "Front Desk",
    // "width:" gives an empty string, and no colon gives an empty string.
    const QString argument = change.section(u':', 1);
    if (kind == u"template")
        screen->setTemplate(argument);
    else if (kind == u"element")
        screen->setElement(argument, true);
    else if (kind == u"date")
        screen->setDateFormat(argument);
    else if (kind == u"printer")
        screen->togglePrinter(argument);
    else if (kind == u"strategy")
        screen->setStrategy(argument);
    else if (kind == u"size")
        screen->chooseLabelSize(argument);
    else if (kind == u"width")
        screen->editLabelWidth(argument);
    else if (kind == u"height")
        screen->editLabelHeight(argument);
    else if (kind == u"copies")
        screen->setCopies(argument.toInt());
    else if (kind == u"blackAndWhite")
        screen->setBlackAndWhite(true);
    else if (kind == u"rotate")
        screen->setRotate(true);
    else
        QFAIL("unknown change");
    // The store's write runs as a station task, so the settle comes before the file is read.
    rig.settle();
    // Guards the table: a fragment found zero or two times would make the replacement below wrong.
    QVERIFY(kDefaultSettingsFile.count(from) == 1);
    QString expected = kDefaultSettingsFile;
    expected.replace(from, to);
    // Polls the file until it matches or Qt Test's timeout runs out, so a write that lands just
    // after the settle is still seen.
    QTRY_COMPARE(rig.badgeSettingsFile(), expected);
}

// Everything the settings screen shows, stored away from the defaults.
BadgeSettings nonDefaultSettings()
{
    // Starts from the defaults so every member the screen shows exists, then moves each of them
    // away from its default.
    Json record = BadgeSettings::defaults();
    record["templateId"] = "modern";
    record["dateFormat"] = "yyyy-MM-dd";
    record["config"]["showEmail"] = true;
    record["config"]["showQrCode"] = false;
    record["printer"]["printerNames"] = Json::array({"A", "B"});
    record["printer"]["printerStrategy"] = "duplicate";
    // 70 x 40 matches no preset, so views opened on these settings show the custom size fields.
    record["printer"]["labelWidth"] = 70;
    record["printer"]["labelHeight"] = 40;
    record["printer"]["copies"] = 3;
    record["printer"]["blackAndWhite"] = true;
    record["printer"]["rotate"] = true;
    return BadgeSettings(record);
}

void TestSetup::viewOpensOnTheStoredSettings()
{
    // Both stored names are reported by the service, so neither is an orphan.
    Rig rig({QStringLiteral("A"), QStringLiteral("B")});
    rig.store()->setBadgeSettings(nonDefaultSettings());
    // Settled before the view opens, so the view reads the stored values when it is created.
    rig.settle();
    OpenedView view;
    QVERIFY(view.object);
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    auto shows = [&](const char* name, const char* property) {
        return view.item(QLatin1String(name))->property(property);
    };
    QCOMPARE(shows("template_modern", "selected").toBool(), true);
    QCOMPARE(shows("template_classic", "selected").toBool(), false);
    QCOMPARE(shows("element_showEmail", "checked").toBool(), true);
    QCOMPARE(shows("element_showQrCode", "checked").toBool(), false);
    QCOMPARE(shows("element_showCompanyName", "checked").toBool(), true);
    QCOMPARE(shows("dateFormatSelect", "displayText").toString(), QStringLiteral("2026-06-15 (ISO)"));
    // The custom entry is shown because 70 x 40 is no preset.
    QCOMPARE(shows("labelSizeSelect", "displayText").toString(), QStringLiteral("Custom…"));
    QVERIFY(view.item(QStringLiteral("customSize"))->isVisible());
    QCOMPARE(shows("labelWidthField", "text").toString(), QStringLiteral("70"));
    QCOMPARE(shows("labelHeightField", "text").toString(), QStringLiteral("40"));
    // The minimum-size note stays hidden for 70 x 40.
    QVERIFY(!view.item(QStringLiteral("labelSizeMinimum"))->isVisible());
    QCOMPARE(shows("copiesSelect", "displayText").toString(), QStringLiteral("3"));
    QCOMPARE(shows("blackAndWhiteBox", "checked").toBool(), true);
    QCOMPARE(shows("rotateBox", "checked").toBool(), true);
    // Polled, because the choice becomes visible only after the view's first refresh has finished.
    QTRY_VERIFY(view.item(QStringLiteral("strategyChoice"))->isVisible());
    QCOMPARE(shows("strategy_duplicate", "selected").toBool(), true);
    QCOMPARE(shows("strategy_round-robin", "selected").toBool(), false);
    rig.settle();
}

void TestSetup::viewTicksWriteWhatTheyShow()
{
    // No printers: only the check boxes and choices matter here, not the printer list.
    Rig rig;
    rig.store()->setBadgeSettings(nonDefaultSettings());
    rig.settle();
    OpenedView view;
    QVERIFY(view.object);
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    auto stored = [&](const QString& box) {
        const BadgeSettings settings = rig.store()->badgeSettings();
        if (box == u"rotateBox")
            return settings.printer().rotate;
        if (box == u"blackAndWhiteBox")
            return settings.printer().blackAndWhite;
        // The flag's name is the part after the first underscore: "element_showQrCode" gives
        // showQrCode.
        return settings.flag(box.section(u'_', 1).toLatin1().constData());
    };
    // Stored on and off: each click turns the box and the setting the same way.
    for (const QString& box : {QStringLiteral("rotateBox"), QStringLiteral("blackAndWhiteBox"),
                               QStringLiteral("element_showQrCode"), QStringLiteral("element_showEmail")}) {
        const bool before = stored(box);
        QCOMPARE(view.item(box)->property("checked").toBool(), before);
        // Two clicks per box, first to the opposite value and then back, so each box ends as it
        // began and is checked both ways.
        for (bool expected : {!before, before}) {
            // The box's name goes into the failure message, so a failed click shows which box it
            // was.
            QVERIFY2(view.click(box), qPrintable(box));
            QCOMPARE(view.item(box)->property("checked").toBool(), expected);
            QVERIFY2(stored(box) == expected, qPrintable(box));
        }
    }
    // Clicking one template deselects the other.
    QVERIFY(view.click(QStringLiteral("template_classic")));
    QCOMPARE(rig.store()->badgeSettings().templateId(), QStringLiteral("classic"));
    QCOMPARE(view.item(QStringLiteral("template_modern"))->property("selected").toBool(), false);
    // The strategy choice is visible because both stored names count while no service answers.
    QVERIFY(view.click(QStringLiteral("strategy_round-robin")));
    QCOMPARE(rig.store()->badgeSettings().printer().strategy, PrintStrategy::RoundRobin);
    rig.settle();
}

void TestSetup::sizeFieldsKeepWhatIsTyped_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // the member as written
    QTest::addColumn<QString>("shownAfter"); // once the field has lost its focus
    QTest::addColumn<bool>("belowMinimum");
    QTest::newRow("width 62.5") << "labelWidthField" << "62.5" << "62" << "62" << false;
    QTest::newRow("width 62,5") << "labelWidthField" << "62,5" << "62" << "62" << false;
    QTest::newRow("height 40.5") << "labelHeightField" << "40.5" << "40" << "40" << false;
    QTest::newRow("width 0") << "labelWidthField" << "0" << "0" << "0" << true;
    QTest::newRow("height 0.5") << "labelHeightField" << "0.5" << "0" << "0" << true;
    // An emptied height is stored as null and the field stays empty after it loses focus.
    QTest::newRow("height emptied: continuous") << "labelHeightField" << "" << "null" << "" << false;
    // An emptied width is stored as 0, shown as "0" after focus leaves, and counts as below the
    // minimum.
    QTest::newRow("width emptied") << "labelWidthField" << "" << "0" << "0" << true;
}

void TestSetup::sizeFieldsKeepWhatIsTyped()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, shownAfter);
    QFETCH(bool, belowMinimum);
    Rig rig;
    // Settled before the view opens, so the fields start showing 70 and 40.
    rig.store()->setBadgeSettings(nonDefaultSettings()); // 70 x 40: the fields show
    rig.settle();
    OpenedView view;
    QVERIFY(view.object);
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    const char* member = field == u"labelWidthField" ? "labelWidth" : "labelHeight";
    // Serialises the one member; a null height gives the text "null".
    auto storedText = [&] { return QString::fromStdString(writeJson(rig.store()->badgeSettings().json()["printer"][member])); };

    QVERIFY(view.click(field));
    QQuickItem* input = view.item(field);
    // Key clicks go to the focused item, so typing waits until the field has focus.
    QTRY_VERIFY(input->hasActiveFocus());
    // Select all, then delete, clears the stored 70 or 40 before typing; clearing already writes
    // to the store.
    QTest::keyClick(&view.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view.window, Qt::Key_Backspace);
    // Typed one character at a time, checking after each one that the field kept exactly what was
    // typed: after "62." it still shows "62." while the store holds 62.
    for (qsizetype i = 0; i < typed.size(); ++i) {
        QTest::keyClick(&view.window, typed.at(i).toLatin1());
        QCOMPARE(input->property("text").toString(), typed.left(i + 1));
    }
    QCOMPARE(input->property("text").toString(), typed); // never rewritten while typing
    QCOMPARE(storedText(), stored);
    // The note under the size and the field's invalid state must agree.
    QCOMPARE(view.item(QStringLiteral("labelSizeMinimum"))->isVisible(), belowMinimum);
    QCOMPARE(input->property("invalid").toBool(), belowMinimum);

    // Leaving the field shows the stored value.
    QTest::keyClick(&view.window, Qt::Key_Tab);
    QTRY_VERIFY(!input->hasActiveFocus());
    QCOMPARE(input->property("text").toString(), shownAfter);
    QCOMPARE(storedText(), stored);
    rig.settle();
}

void TestSetup::labelSizeListOpensAtTheChosenEntry_data()
{
    QTest::addColumn<Json>("width");
    QTest::addColumn<Json>("height");
    // The index in the size list: 62x100 is 0, 62xcont is 2, 29xcont is 7, 102x51 is 9 and custom,
    // the last, is 10.
    QTest::addColumn<int>("entry");
    // True when the chosen entry fits on the list's first page, so the list should stay scrolled
    // to the top.
    QTest::addColumn<bool>("fromTheTop"); // the first entry in view too
    QTest::newRow("62 x 100, the first") << Json(62) << Json(100) << 0 << true;
    QTest::newRow("62 continuous") << Json(62) << Json(nullptr) << 2 << true;
    QTest::newRow("29 continuous") << Json(29) << Json(nullptr) << 7 << true;
    QTest::newRow("102 x 51, below the fold") << Json(102) << Json(51) << 9 << false;
    QTest::newRow("custom, the last") << Json(70) << Json(40) << 10 << false;
}

void TestSetup::labelSizeListOpensAtTheChosenEntry()
{
    QFETCH(Json, width);
    QFETCH(Json, height);
    QFETCH(int, entry);
    QFETCH(bool, fromTheTop);
    Rig rig;
    // Written before the view opens, so the select starts on the matching entry.
    rig.setPrinterField("labelWidth", width);
    rig.setPrinterField("labelHeight", height);
    rig.settle();
    OpenedView view;
    QVERIFY(view.object);
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    QQuickItem* select = view.item(QStringLiteral("labelSizeSelect"));
    QCOMPARE(select->property("currentIndex").toInt(), entry);
    // The first round leaves the list scrolled to the top and the second to the bottom; each
    // opening must still bring the chosen entry into view.
    for (int round = 0; round < 2; ++round) { // opened again after a scroll, still at the chosen entry
        QVERIFY(view.click(QStringLiteral("labelSizeSelect")));
        auto* popup = select->property("popup").value<QObject*>();
        QTRY_VERIFY(popup->property("opened").toBool());
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        // If the list were no taller than its viewport, every entry would be in view and the check
        // below would prove nothing.
        QVERIFY(list->property("contentHeight").toReal() > list->height()); // longer than the card: it scrolls
        QQuickItem* chosen = nullptr;
        QQuickItem* first = nullptr;
        // Only children with a valid modelData are delegates; other children of the content item
        // are left out.
        for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (row->property("index").toInt() == entry && row->property("modelData").isValid())
                chosen = row;
            if (row->property("index").toInt() == 0 && row->property("modelData").isValid())
                first = row;
        }
        QVERIFY(chosen);
        const qreal top = chosen->mapToItem(list, QPointF(0, 0)).y();
        // The whole entry must lie inside the list, with half a unit of slack for rounding.
        QVERIFY2(top >= 0 && top + chosen->height() <= list->height() + 0.5,
                 qPrintable(QStringLiteral("entry at %1 in a list of %2").arg(top).arg(list->height())));
        if (fromTheTop) {
            QVERIFY(first);
            // When the chosen entry fits on the first page, the list is not scrolled away from the
            // top.
            QCOMPARE(first->mapToItem(list, QPointF(0, 0)).y(), 0.0);
        }
        list->setProperty("contentY", round == 0 ? 0.0 : list->property("contentHeight").toReal() - list->height());
        // Escape closes the popup; the next round opens it again from its new scroll position.
        QTest::keyClick(&view.window, Qt::Key_Escape);
        QTRY_VERIFY(!popup->property("visible").toBool());
    }
    rig.settle();
}

void TestSetup::hanFormsChosenAndShownOnReopening()
{
    Rig rig;
    // Stored through the store before the view opens, so the view starts on Korean.
    rig.store()->setBadgeSettings(rig.store()->badgeSettings().withField("cjkLanguage", "ko"));
    rig.settle();
    // The language code the badge renderer would be given for the stored settings, built with
    // empty inputs.
    auto renderedWith = [&] {
        return badgeRenderInput(*rig.store(), QJsonObject(), QJsonObject(), BadgeBranding(), QString(), nullptr).cjkLanguage;
    };
    {
        OpenedView view;
        QVERIFY(view.object);
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        QQuickItem* select = view.item(QStringLiteral("hanFormsSelect"));
        QCOMPARE(select->property("displayText").toString(), QStringLiteral("Korean"));
        // One up in the opened list, as the keys choose it.
        QVERIFY(view.click(QStringLiteral("hanFormsSelect")));
        QTRY_VERIFY(select->property("popup").value<QObject*>()->property("opened").toBool());
        QTest::keyClick(&view.window, Qt::Key_Up);
        QTest::keyClick(&view.window, Qt::Key_Return);
        QTRY_COMPARE(select->property("displayText").toString(), QStringLiteral("Japanese"));
        // The choice is stored at once and reaches the renderer input.
        QCOMPARE(rig.store()->badgeSettings().cjkLanguage(), QStringLiteral("ja"));
        QCOMPARE(renderedWith(), QStringLiteral("ja"));
    }
    // After settling, the choice is also in the file on disk.
    rig.settle();
    QVERIFY(rig.badgeSettingsFile().contains(QStringLiteral("\"cjkLanguage\": \"ja\"")));
    {
        OpenedView view; // opened again: the stored choice, in German too
        QVERIFY(view.object);
        QQuickItem* select = view.item(QStringLiteral("hanFormsSelect"));
        QCOMPARE(select->property("displayText").toString(), QStringLiteral("Japanese"));
        // Changing the interface language translates the displayed choice without reopening the
        // view.
        rig.store()->setLanguage(QStringLiteral("de"));
        QCOMPARE(select->property("displayText").toString(), QStringLiteral("Japanisch"));
        rig.store()->setLanguage(QStringLiteral("en"));
        auto* screen = view.object->findChild<SettingsScreen*>();
        // An empty code is the automatic choice, and the renderer then gets no code.
        screen->setCjkLanguage(QString());
        QCOMPARE(select->property("displayText").toString(), QStringLiteral("Automatic"));
        QCOMPARE(renderedWith(), QString());
        // A code that is not among the choices leaves the stored value unchanged.
        screen->setCjkLanguage(QStringLiteral("fr")); // no such choice: nothing changes
        QCOMPARE(renderedWith(), QString());
    }
    rig.settle();
}

void TestSetup::refreshShowsItIsRunning()
{
    Rig rig({QStringLiteral("A")});
    auto screen = rig.settingsScreen();
    QSignalSpy changes(screen.get(), &SettingsScreen::printersChanged);
    // refresh() sets the running state at once, before any answer arrives.
    screen->refresh();
    QVERIFY(screen->refreshing());
    screen->refresh(); // the button is disabled meanwhile: a second one changes nothing
    rig.settle();
    QVERIFY(!screen->refreshing());
    QCOMPARE(screen->printers(), QStringList{QStringLiteral("A")});
    // One change when the refresh starts and one when it ends; the ignored second call adds none.
    QCOMPARE(changes.count(), 2); // on and off once
    // The service goes away: the next refresh shows it.
    rig.service.stop();
    // Waits until the station reports the service as disconnected before refreshing.
    QTRY_VERIFY(!rig.station()->printService()->isPrintServiceConnected());
    // Registered before the refresh, which is what logs the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QZ Tray not available: ")));
    screen->refresh();
    rig.settle();
    QVERIFY(!screen->connected());
    QCOMPARE(screen->printers(), QStringList());
    QVERIFY(screen->noPrintersShown());
}

void TestSetup::refreshButtonWaitsForTheRefresh()
{
    Rig rig({QStringLiteral("A")});
    // Building the view opens the screen, which starts a refresh right away, before the window is
    // even exposed.
    OpenedView view;
    QVERIFY(view.object);
    auto* screen = view.object->findChild<SettingsScreen*>();
    QQuickItem* button = view.item(QStringLiteral("refreshButton"));
    // Opening refreshes: the button waits for it, then takes a click again.
    QVERIFY(screen->refreshing());
    // The button is disabled for as long as a refresh runs.
    QVERIFY(!button->isEnabled());
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    QTRY_VERIFY(!screen->refreshing());
    QVERIFY(button->isEnabled());
    QCOMPARE(screen->printers(), QStringList{QStringLiteral("A")});

    // A printer added while the view is open is picked up only by the next refresh.
    rig.service.setPrinter({QStringLiteral("B"), 0, {}, false});
    QVERIFY(view.click(QStringLiteral("refreshButton")));
    QVERIFY(screen->refreshing());
    QVERIFY(!button->isEnabled());
    // click() refuses a disabled item and returns false, so no second refresh starts.
    QVERIFY(!view.click(QStringLiteral("refreshButton")));
    QTRY_VERIFY(button->isEnabled());
    // The list now holds both printers in the service's order.
    QCOMPARE(screen->printers(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    rig.settle();
}

// The print path through the view, against a scheduler of the test's own.
void TestSetup::settingsChooseThisComputersPrinters()
{
    // Defines cups, and ends this test early if the scheduler or its two printers cannot be set
    // up.
    START_CUPS(cups, "QL-Front", "QL-Back");
    // The service reports one printer of its own, while the scheduler's settings give the station
    // a second place to look for printers.
    Rig rig({QStringLiteral("Service Printer")}, Rig::Service::Trusting, QStringLiteral("http://localhost:9"),
            cups.settings());
    rig.setPrinterField("labelWidth", 102); // a size the label printers do not take
    rig.setPrinterField("labelHeight", 51);
    rig.settle();
    OpenedView view;
    QVERIFY(view.object);
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    auto* screen = view.object->findChild<SettingsScreen*>();
    auto text = [&](const char* name) { return view.item(QLatin1String(name))->property("text").toString(); };
    // Reads the value of each entry in the size select's model, in list order.
    auto sizesOffered = [&] {
        QStringList out;
        for (const QVariant& option : view.item(QStringLiteral("labelSizeSelect"))->property("model").toList())
            out.append(option.toMap().value(QStringLiteral("value")).toString());
        return out;
    };
    // Every size, in list order; eleven entries with custom last.
    const QStringList allSizes{"62x100", "62x29", "62xcont", "54x100", "38x90", "29x90", "29x62", "29xcont", "102x152",
                               "102x51", "custom"};

    // The print service first: its printer, every size, the certificate.
    QVERIFY(view.item(QStringLiteral("printPathChoice"))->isVisible());
    // The print-service path is selected because no path has been stored.
    QVERIFY(view.item(QStringLiteral("printPath_print-service"))->property("selected").toBool());
    QTRY_VERIFY(!screen->refreshing());
    QCOMPARE(view.printerRowsShown(), QStringList{QStringLiteral("Service Printer")});
    QCOMPARE(text("serviceStatus"), QStringLiteral("QZ Tray connected"));
    QCOMPARE(sizesOffered(), allSizes);
    QVERIFY(view.item(QStringLiteral("certificateButton"))->isVisible());

    // This computer's printers: the scheduler's queues, once their list has come.
    QVERIFY(view.click(QStringLiteral("printPath_system-printers")));
    QCOMPARE(rig.store()->badgeSettings().printer().printPath, PrintPath::SystemPrinters);
    // Polled because the scheduler's list arrives asynchronously.
    QTRY_COMPARE(view.printerRowsShown(), (QStringList{QStringLiteral("QL-Back"), QStringLiteral("QL-Front")}));
    QTRY_VERIFY(!screen->refreshing());
    QVERIFY(view.item(QStringLiteral("printPath_system-printers"))->property("selected").toBool());
    QCOMPARE(text("serviceStatus"), QStringLiteral("This computer's print system is ready"));
    // No certificate is needed for this computer's printers, so the button is hidden.
    QVERIFY(!view.item(QStringLiteral("certificateButton"))->isVisible());
    QCOMPARE(rig.station()->dispatcher()->printPath(), PrintPath::SystemPrinters);

    // Ticking a printer narrows the sizes to those its media list takes; the
    // stored 102 x 51 stays shown with a note.
    QVERIFY(!view.item(QStringLiteral("labelNotOffered"))->isVisible());
    // Exactly one visible row carries this printer's name, so the click below cannot hit another
    // row.
    const QList<QQuickItem*> front = view.itemsWith("printerName", QStringLiteral("QL-Front"));
    QCOMPARE(front.size(), 1);
    // Scrolled into view first, since click() refuses a centre outside the window.
    QVERIFY(::click(&view.window, view.show(front.first())));
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList{QStringLiteral("QL-Front")});
    // 102x152 is no longer offered; 102x51 stays because it is the stored size and is marked with
    // the note below.
    QCOMPARE(sizesOffered(), (QStringList{"62x100", "62x29", "62xcont", "54x100", "38x90", "29x90", "29x62",
                                          "29xcont", "102x51", "custom"}));
    QVERIFY(view.item(QStringLiteral("labelNotOffered"))->isVisible());
    QCOMPARE(text("labelNotOffered"),
             QStringLiteral("Not among the sizes of QL-Front: choose a size the printer takes."));
    QCOMPARE(view.item(QStringLiteral("labelSizeSelect"))->property("displayText").toString(),
             QStringLiteral("102mm x 51mm"));
    // Chosen through the screen object; once the stored size is one the printer takes, the note
    // goes and 102x51 leaves the list.
    screen->chooseLabelSize(QStringLiteral("62x100"));
    QVERIFY(!view.item(QStringLiteral("labelNotOffered"))->isVisible());
    QVERIFY(!sizesOffered().contains(QStringLiteral("102x51")));

    // Back to the print service: its own list again, every size.
    QVERIFY(view.click(QStringLiteral("printPath_print-service")));
    QCOMPARE(rig.store()->badgeSettings().printer().printPath, PrintPath::PrintService);
    // The name ticked on the other path stays in the list beside the service's own printer.
    QTRY_COMPARE(view.printerRowsShown(), (QStringList{QStringLiteral("Service Printer"), QStringLiteral("QL-Front")}));
    QCOMPARE(sizesOffered(), allSizes);
    // Polled because the file is written asynchronously after the click.
    QTRY_VERIFY(rig.badgeSettingsFile().contains(QStringLiteral("\"printerNames\": [\n        \"QL-Front\"")));
    QVERIFY(!rig.badgeSettingsFile().contains(QStringLiteral("printPath"))); // the default is not stored
    rig.settle();
}

// ---------------------------------------------------------------------------
// The preview: the platform's colour and logo, and what does not fit.

void TestSetup::previewThemeFetchedElseCachedElseDefault()
{
    SandboxPlatform platform;
    // Port 0 lets the system pick a free port for the simulated platform.
    QVERIFY(platform.start(0));
    // The station talks to the simulated platform for its theme.
    Rig rig({}, Rig::Service::Trusting, platform.baseUrl());
    auto screen = rig.settingsScreen();

    // No session: the default colour and no logo.
    test::await(screen->loadTheme());
    QCOMPARE(screen->previewColor(), QStringLiteral("#3b82f6"));
    QCOMPARE(screen->previewLogo(), QString());

    // Signed in: the platform's theme, loaded again because the session changed.
    {
        // The login screen is scoped, but the session it creates stays in the store after it is
        // destroyed.
        LoginScreen login(rig.station());
        login.setPlatformUrl(platform.baseUrl());
        login.setEmail(platform.demoEmail());
        login.setPassword(platform.demoPassword());
        test::await(login.submitTask());
        QVERIFY(rig.store()->signedIn());
    }
    // Polled, because the reload follows the session change asynchronously.
    QTRY_COMPARE(screen->previewColor(), QStringLiteral("#4f46e5"));
    QVERIFY(screen->previewLogo().endsWith(QStringLiteral("/platform/logo.png")));

    // The platform fails: the cached theme of the session's instance.
    const QString appId = rig.store()->auth()->appId;
    // A cached theme with a main colour and no logo, so the preview shows the colour and an empty
    // logo.
    const QJsonObject cached{{QStringLiteral("general"), QJsonObject{{QStringLiteral("mainColor"), "#112233"}}}};
    // The cache is opened before anything is written to it.
    test::await(rig.station()->cache()->openCache());
    test::await(rig.station()->cache()->cacheTheme(appId, cached));
    // The platform now answers the theme request with a server error, and keeps doing so for the
    // rest of the test.
    platform.setFault(SandboxPlatform::Endpoint::Theme, SandboxPlatform::Fault::answer(500, "{}"));
    // Registered before the load that logs the failure.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Fetching the theme failed")));
    test::await(screen->loadTheme());
    QCOMPARE(screen->previewColor(), QStringLiteral("#112233"));
    QCOMPARE(screen->previewLogo(), QString());

    // Neither: the default again.
    test::await(rig.station()->cache()->cacheTheme(QStringLiteral("another-instance"), cached));
    AuthSession other = *rig.store()->auth();
    other.appId = QStringLiteral("unknown-instance");
    // Registered before setAuth, since the session change itself starts the reload that fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Fetching the theme failed")));
    rig.store()->setAuth(other);
    // Neither the platform nor the cache has a theme for this instance, so the default colour
    // returns.
    QTRY_COMPARE(screen->previewColor(), QStringLiteral("#3b82f6"));
    rig.settle();
}

void TestSetup::fitWarningInBothLanguages()
{
    Rig rig;
    auto screen = rig.settingsScreen();
    // Counts changes to the warning, whether from the list of elements or from the language.
    QSignalSpy changed(screen.get(), &SettingsScreen::fitChanged);
    QCOMPARE(screen->fitWarning(), QString());
    // Element keys are shown by their translated labels in the order given, with a count of three.
    screen->setUnfitElements({QStringLiteral("companyName"), QStringLiteral("email"), QStringLiteral("eventName")});
    QCOMPARE(screen->fitWarning(), QStringLiteral("3 elements do not fit on this label: company, e-mail, event name — "
                                                  "turn some off or choose a larger label"));
    rig.store()->setLanguage(QStringLiteral("de"));
    // One signal for the new list and one for the language change.
    QCOMPARE(changed.count(), 2); // the list, then the language
    QCOMPARE(screen->fitWarning(),
             QStringLiteral("3 Elemente passen nicht auf dieses Etikett: Firmenname, E-Mail, Event-Name – "
                            "schalten Sie einige aus oder wählen Sie ein größeres Etikett"));
    // A single element takes the singular forms in German.
    screen->setUnfitElements({QStringLiteral("qrCode")});
    QCOMPARE(screen->fitWarning(), QStringLiteral("1 Element passt nicht auf dieses Etikett: QR-Code – "
                                                  "schalten Sie es aus oder wählen Sie ein größeres Etikett"));
    rig.store()->setLanguage(QStringLiteral("en"));
    QCOMPARE(screen->fitWarning(),
             QStringLiteral("1 element does not fit on this label: QR code — turn it off or choose a larger label"));
    // An empty list gives an empty warning.
    screen->setUnfitElements({});
    QCOMPARE(screen->fitWarning(), QString());
    rig.settle();
}

void TestSetup::setupButtonsOpenTheirPages()
{
    Rig rig;
    test::await(rig.store()->completeOnboarding(true)); // the print service was skipped
    auto screen = rig.settingsScreen();
    // Each button passes its address to the opener script, which appends it to the log.
    screen->openDocumentation();
    auto wizard = rig.wizard();
    wizard->downloadPrintService();
    // Polled because the script runs as a separate process; the log keeps the order of the clicks.
    QTRY_COMPARE(QString::fromUtf8(readFile(rig.openedLog())).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{setup::documentationUrl(), setup::printServiceDownloadUrl()}));
    QCOMPARE(wizard->step(), 1); // the download button does not move on

    // The wizard button: onboarding is no longer completed and the skip is
    // forgotten, in memory and on disk.
    screen->rerunWizard();
    QVERIFY(!rig.store()->onboardingCompleted());
    QVERIFY(!rig.store()->qzSetupSkipped());
    rig.settle();
    // Loaded back through the persistence layer, not only read from memory.
    const auto stored = test::await(rig.store()->persistence()->loadOnboardingState());
    QVERIFY(stored);
    QCOMPARE(stored->completed, false);
    QCOMPARE(stored->qzSkipped, false);
    const QString file = rig.env->dataDir.filePath(QStringLiteral("onboarding.json"));
    // The raw file is checked as well, polling until the write has landed.
    QTRY_VERIFY(readFile(file).contains("\"completed\": false"));
    QVERIFY2(readFile(file).contains("\"qzSkipped\": false"), readFile(file).constData());

    // The download site named under the button is the one the button opens.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        const QString info = Localisation::translate(QStringLiteral("onboarding.qzInfo"), language);
        QVERIFY2(info.endsWith(QStringLiteral(" · ") + QUrl(setup::printServiceDownloadUrl()).host()),
                 qPrintable(info));
    }
}

// ---------------------------------------------------------------------------
// The certificate button, on both screens that have it.

void TestSetup::certificateIsSavedEveryClick_data()
{
    QTest::addColumn<bool>("inWizard");
    QTest::newRow("settings screen") << false;
    QTest::newRow("wizard, step 2") << true;
}

void TestSetup::certificateIsSavedEveryClick()
{
    QFETCH(bool, inWizard);
    // Made before the Rig, so HOME already points at the temporary home when the station is built,
    // and destroyed after the Rig.
    TemporaryHome home;
    Rig rig;
    auto screen = rig.settingsScreen();
    // The wizard starts on step 2, the step that has the certificate button.
    auto wizard = rig.wizard(2);
    // Both screens exist, but only the one the row names is exercised.
    CertificateSaver* target = inWizard ? wizard->certificate() : screen->certificate();
    auto save = [&] { return target->saveTask(); };
    QVERIFY(!target->saved());

    test::await(save());
    QVERIFY(target->saved());
    QCOMPARE(target->path(), home.certificatePath());
    // The certificate as the print-service client gives it; the saved file must hold exactly these
    // bytes.
    const QString pem = test::await(rig.station()->printService()->printServiceCertificate());
    QVERIFY(pem.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----\r\n")));
    QCOMPARE(readFile(home.certificatePath()), pem.toUtf8());

    // Every click saves again.
    QVERIFY(QFile::remove(home.certificatePath()));
    test::await(save());
    QCOMPARE(readFile(home.certificatePath()), pem.toUtf8());
    if (inWizard)
        QCOMPARE(wizard->step(), 2); // the certificate button does not move on
}

void TestSetup::certificateSaveFailureIsOnlyLogged_data()
{
    QTest::addColumn<bool>("inWizard");
    QTest::newRow("settings screen") << false;
    QTest::newRow("wizard, step 2") << true;
}

void TestSetup::certificateSaveFailureIsOnlyLogged()
{
    QFETCH(bool, inWizard);
    // Without a Downloads folder the save fails.
    TemporaryHome home(false); // no "Downloads" folder
    Rig rig;
    auto screen = rig.settingsScreen();
    auto wizard = rig.wizard(2);
    CertificateSaver* target = inWizard ? wizard->certificate() : screen->certificate();
    QSignalSpy changed(target, &CertificateSaver::changed);
    // Qt Test fails the test if this critical message is not logged.
    QTest::ignoreMessage(
        QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to save certificate: Failed to save certificate: ")));
    test::await(target->saveTask());
    // A failed save emits no change and leaves the saver unsaved, with no path and no file.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!target->saved());
    QCOMPARE(target->path(), QString());
    QVERIFY(!QFile::exists(home.certificatePath()));
}

// ---------------------------------------------------------------------------
// The wizard.

void TestSetup::wizardWaysOut_data()
{
    QTest::addColumn<bool>("serviceReachable");
    // Invokable method names on the wizard, run in order; "test" instead awaits a connection test.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("qzSkipped");

    QTest::newRow("step 1, on to the certificate")
        << true << QStringList{"continueToCertificate"} << 2 << false << false;
    // Choosing the system dialog on step 1 finishes at once, marks the service as skipped and
    // stays on step 1.
    QTest::newRow("step 1, system print dialog") << true << QStringList{"skipSystem"} << 1 << true << true;
    QTest::newRow("connected, on to the printers")
        << true << QStringList{"continueToCertificate", "test", "continueToPrinters"} << 3 << false << false;
    // Finishing without choosing printers completes onboarding but does not mark the service as
    // skipped.
    QTest::newRow("connected, finish now")
        << true << QStringList{"continueToCertificate", "test", "skipPrinterSetup"} << 2 << true << false;
    QTest::newRow("failed test, then done")
        << false << QStringList{"continueToCertificate", "test", "done"} << 2 << true << false;
    QTest::newRow("failed test, skip for later")
        << false << QStringList{"continueToCertificate", "test", "skipLater"} << 2 << true << true;
    QTest::newRow("untested, done") << true << QStringList{"continueToCertificate", "done"} << 2 << true << false;
    QTest::newRow("untested, skip for later")
        << true << QStringList{"continueToCertificate", "skipLater"} << 2 << true << true;
    // Only choosing printers on step 3 both reaches step 3 and completes.
    QTest::newRow("printers chosen") << true
                                     << QStringList{"continueToCertificate", "test", "continueToPrinters",
                                                    "printersChosen"}
                                     << 3 << true << false;
    // A second way out after the first changes nothing: neither the step nor the stored flag.
    QTest::newRow("only the first way out counts: skip for later, then done")
        << true << QStringList{"continueToCertificate", "skipLater", "done"} << 2 << true << true;
    QTest::newRow("only the first way out counts: done, then skip for later")
        << true << QStringList{"continueToCertificate", "done", "skipLater"} << 2 << true << false;
    // Once the first way out has finished on step 1, the later clicks move neither the step nor
    // the flags.
    QTest::newRow("only the first way out counts: no step after it")
        << true << QStringList{"skipSystem", "continueToCertificate", "test", "skipPrinterSetup"} << 1 << true << true;
}

void TestSetup::wizardWaysOut()
{
    QFETCH(bool, serviceReachable);
    QFETCH(QStringList, clicks);
    QFETCH(int, step);
    QFETCH(bool, completed);
    QFETCH(bool, qzSkipped);
    if (!serviceReachable)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QZ Tray not available: ")));
    Rig rig({QStringLiteral("A")}, serviceReachable ? Rig::Service::Trusting : Rig::Service::Absent);
    auto wizard = rig.wizard();
    QCOMPARE(wizard->step(), 1);
    QCOMPARE(wizard->testState(), QStringLiteral("idle"));
    for (const QString& click : clicks) {
        if (click == u"test") {
            test::await(wizard->testConnectionTask());
            // The test's result follows whether the service is reachable.
            QCOMPARE(wizard->testState(), serviceReachable ? QStringLiteral("connected") : QStringLiteral("failed"));
        } else {
            // invokeMethod returns false when the wizard has no invokable of that name, so a
            // misspelt click fails the test.
            QVERIFY(QMetaObject::invokeMethod(wizard.get(), click.toLatin1().constData()));
        }
    }
    rig.settle();
    QCOMPARE(wizard->step(), step);
    QCOMPARE(rig.store()->onboardingCompleted(), completed);
    QCOMPARE(rig.store()->qzSetupSkipped(), qzSkipped);
    // The stored state exists only once onboarding has completed; before that nothing is written.
    const auto stored = test::await(rig.store()->persistence()->loadOnboardingState());
    QCOMPARE(stored.has_value(), completed);
    if (stored) {
        // Whenever a state is stored, it says completed.
        QCOMPARE(stored->completed, true);
        QCOMPARE(stored->qzSkipped, qzSkipped);
    }
}

void TestSetup::wizardReachesStepThreeOnlyThroughASuccessfulTest()
{
    // The service refuses the station until its certificate is trusted.
    Rig rig({QStringLiteral("A")});
    // Trusts no certificate and refuses untrusted stations, so the test must fail until the policy
    // changes.
    rig.service.setTrustPolicy(SandboxPrintService::TrustPolicy::None);
    rig.service.setBlockUntrustedSites(true);
    auto wizard = rig.wizard();
    QSignalSpy states(wizard.get(), &OnboardingWizard::testStateChanged);

    // Step 1 has no way to the printers, so the step stays at 1.
    wizard->continueToPrinters(); // step 1: no such button
    QCOMPARE(wizard->step(), 1);
    wizard->continueToCertificate();
    // On step 2 but untested, the call is ignored.
    wizard->continueToPrinters(); // untested
    QCOMPARE(wizard->step(), 2);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^QZ Tray not available: Connection blocked")));
    // Starts a test without waiting; the state changes to testing at once.
    wizard->testConnection();
    QCOMPARE(wizard->testState(), QStringLiteral("testing"));
    // Ignored while a test is running, so no extra state change is counted.
    wizard->testConnection(); // disabled while testing
    rig.settle();
    QCOMPARE(wizard->testState(), QStringLiteral("failed"));
    wizard->continueToPrinters();
    QCOMPARE(wizard->step(), 2);

    // Listed trusts the certificates on the service's list; the Rig put the shared certificate
    // there, so the next test connects.
    rig.service.setTrustPolicy(SandboxPrintService::TrustPolicy::Listed);
    test::await(wizard->testConnectionTask());
    QCOMPARE(wizard->testState(), QStringLiteral("connected"));
    // Only the two tests change the state; the ignored calls add nothing.
    QCOMPARE(states.count(), 4); // testing, failed, testing, connected
    wizard->continueToPrinters();
    QCOMPARE(wizard->step(), 3);
    // Reaching step 3 does not complete onboarding; that takes the picker's choice.
    QVERIFY(!rig.store()->onboardingCompleted());
}

// ---------------------------------------------------------------------------
// The printer picker.

void TestSetup::pickerPreselectsTheOnlyPrinter()
{
    Rig rig({QStringLiteral("Only")});
    auto picker = rig.picker();
    QAbstractItemModelTester tester(picker->printers(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The picker starts loading as soon as it is made.
    QVERIFY(picker->loading());
    // Finishing is allowed while the list loads.
    QVERIFY(picker->canFinish()); // enabled while the list loads
    test::await(picker->loadTask());
    QVERIFY(!picker->loading());
    // With nothing stored and only one printer reported, that printer is ticked for the user.
    QCOMPARE(picker->selection(), QStringList{QStringLiteral("Only")});
    QCOMPARE(describe(rowsOf(picker->printers())), QStringLiteral("Only+"));
    QVERIFY(picker->hasSelection()); // "Save & Finish"
    QSignalSpy completed(picker.get(), &PrinterPicker::completed);
    // Emits completed once and writes the selection to the store.
    picker->finish();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList{QStringLiteral("Only")});
    rig.settle();
}

void TestSetup::pickerRerunKeepsEarlierPrinters_data()
{
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("saved"); // after ticking C
    // The earlier order B, A is kept and C is appended after it, not placed in service order.
    QTest::newRow("both still reported") << QStringList{"B", "A"} << "A+ B+ C" << QStringList{"B", "A", "C"};
    // Gone stays in the selection and in the saved list although the picker shows no row for it.
    QTest::newRow("one no longer reported") << QStringList{"Gone", "A"} << "A+ B C" << QStringList{"Gone", "A", "C"};
}

void TestSetup::pickerRerunKeepsEarlierPrinters()
{
    QFETCH(QStringList, earlier);
    QFETCH(QString, rows);
    QFETCH(QStringList, saved);
    Rig rig({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // Stored before the picker is made, so it starts from this selection.
    rig.setPrinterNames(earlier);
    auto picker = rig.picker();
    QAbstractItemModelTester tester(picker->printers(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    test::await(picker->loadTask());
    QCOMPARE(picker->selection(), earlier);
    QCOMPARE(describe(rowsOf(picker->printers())), rows);
    picker->toggle(QStringLiteral("C")); // appended at the end
    // The expected rows come from the table by ticking C: "A+ B+ C" becomes "A+ B+ C+".
    QCOMPARE(describe(rowsOf(picker->printers())), QString(rows).replace(QStringLiteral(" C"), QStringLiteral(" C+")));
    picker->finish();
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, saved);
    rig.settle();
}

void TestSetup::pickerAllDeselectedDisablesFinish()
{
    Rig rig({QStringLiteral("A"), QStringLiteral("B")});
    // One printer stored while two are reported, so there is a selection to remove.
    rig.setPrinterNames({QStringLiteral("A")});
    auto picker = rig.picker();
    QAbstractItemModelTester tester(picker->printers(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    test::await(picker->loadTask());
    QVERIFY(picker->canFinish());
    // Unticking the only selected printer leaves nothing to save, so finishing is disabled.
    picker->toggle(QStringLiteral("A"));
    QVERIFY(!picker->hasSelection()); // "Finish"
    QVERIFY(!picker->canFinish());
    QSignalSpy completed(picker.get(), &PrinterPicker::completed);
    // A disabled finish neither emits completed nor writes anything.
    picker->finish(); // disabled: nothing happens
    QCOMPARE(completed.count(), 0);
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList{QStringLiteral("A")});
    // The link still completes, leaving the printers as they were.
    picker->skip();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList{QStringLiteral("A")});
    rig.settle();
}

void TestSetup::pickerEmptyListRetriesAndFinishes()
{
    // The service reports no printers, so the first load gives an empty list.
    Rig rig;
    rig.setPrinterNames({QStringLiteral("Earlier")});
    auto picker = rig.picker();
    QAbstractItemModelTester tester(picker->printers(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    test::await(picker->loadTask());
    QCOMPARE(picker->printers()->rowCount(), 0);
    // With an empty list the earlier stored selection is kept and finishing stays allowed.
    QVERIFY(picker->canFinish()); // an empty list lets the user finish with the earlier selection
    rig.service.setPrinter({QStringLiteral("Plugged in"), 0, {}, false});
    // A second load picks up the printer added meanwhile.
    test::await(picker->loadTask()); // the retry
    QCOMPARE(describe(rowsOf(picker->printers())), QStringLiteral("Plugged in"));
    // Not preselected, because a stored selection already exists.
    QCOMPARE(picker->selection(), QStringList{QStringLiteral("Earlier")}); // not the only printer: a selection exists
    picker->finish();
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList{QStringLiteral("Earlier")});
    rig.settle();
}

void TestSetup::wizardOffersThisComputersPrinters_data()
{
    QTest::addColumn<bool>("serviceReachable");
    QTest::addColumn<bool>("afterAFailedTest"); // else straight from step 1
    QTest::newRow("not found on opening") << false << false;
    QTest::newRow("not found by the test") << false << true;
    QTest::newRow("found: not offered") << true << false;
}

void TestSetup::wizardOffersThisComputersPrinters()
{
    QFETCH(bool, serviceReachable);
    QFETCH(bool, afterAFailedTest);
    // Defines cups, and ends this test early if the scheduler or its printers cannot be set up.
    START_CUPS(cups, "QL-Front", "QL-Back");
    Rig rig({QStringLiteral("A")}, serviceReachable ? Rig::Service::Trusting : Rig::Service::Absent,
            QStringLiteral("http://localhost:9"), cups.settings());
    OpenedView view(QStringLiteral("setup/OnboardingView.qml"));
    QVERIFY(view.object);
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    auto* wizard = view.object->findChild<OnboardingWizard*>();
    // Polled until the first step's item exists in the object tree.
    QTRY_VERIFY(view.item(QStringLiteral("step1")));
    // After settling, the first search for the print service has ended, so the offer's visibility
    // is settled too.
    rig.settle(); // the look for the print service has ended
    if (serviceReachable) {
        // A reachable service means no offer of this computer's printers, on any step.
        QVERIFY(!wizard->offerSystemPrinters());
        QVERIFY(!view.item(QStringLiteral("systemPrintersOffer1"))->isVisible());
        return;
    }
    // Offered on step 1 as soon as the service has not been found.
    QTRY_VERIFY(view.item(QStringLiteral("systemPrintersOffer1"))->isVisible());
    if (afterAFailedTest) {
        QVERIFY(view.click(QStringLiteral("continueCertButton")));
        QTRY_VERIFY(view.item(QStringLiteral("step2")));
        // On step 2 the offer waits for a failed test.
        QVERIFY(!view.item(QStringLiteral("systemPrintersOffer2"))->isVisible()); // untested yet
        QVERIFY(view.click(QStringLiteral("testButton")));
        QTRY_COMPARE(wizard->testState(), QStringLiteral("failed"));
        QTRY_VERIFY(view.item(QStringLiteral("systemPrintersOffer2"))->isVisible());
    }
    // Exactly one offer button is visible: the one on the current step.
    const QList<QQuickItem*> offers = view.itemsWith("objectName", QStringLiteral("useSystemPrintersButton"));
    QCOMPARE(offers.size(), 1);
    // The global click is used because the button was found through the visual tree, not by a
    // unique name.
    QVERIFY(::click(&view.window, offers.first()));

    // Straight to the printers, no certificate: the scheduler's queues.
    QTRY_VERIFY(view.item(QStringLiteral("step3")));
    // The offer skips the certificate and goes straight to step 3 on this computer's printers.
    QCOMPARE(wizard->step(), 3);
    QCOMPARE(rig.store()->badgeSettings().printer().printPath, PrintPath::SystemPrinters);
    auto* picker = view.object->findChild<PrinterPicker*>();
    QTRY_VERIFY(!picker->loading());
    // Two printers from the scheduler, neither preselected.
    QCOMPARE(describe(rowsOf(picker->printers())), QStringLiteral("QL-Back QL-Front"));
    QTRY_COMPARE(view.itemsWith("printerName", QStringLiteral("QL-Front")).size(), 1);
    QTest::qWait(50); // laid out
    QVERIFY(::click(&view.window, view.itemsWith("printerName", QStringLiteral("QL-Front")).first()));
    QVERIFY(view.click(QStringLiteral("finishButton")));
    // Polled because finishing completes onboarding through an asynchronous task.
    QTRY_VERIFY(rig.store()->onboardingCompleted());
    // Choosing this computer's printers counts as skipping the print service.
    QVERIFY(rig.store()->qzSetupSkipped());
    QCOMPARE(rig.store()->badgeSettings().printer().printerNames, QStringList{QStringLiteral("QL-Front")});
    rig.settle();
}

// ---------------------------------------------------------------------------
// A new station, as a user walks it: sign in, the wizard with the certificate
// road into the print service, the printers, then the settings screen.

void TestSetup::newStationFromLoginToConnectedPrinters()
{
    // The station is refused until its certificate is trusted; the log says so once.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^QZ Tray not available: Connection blocked")));
    TemporaryHome home;
    SandboxPlatform platform;
    QVERIFY(platform.start(0));
    QTemporaryDir serviceDir;
    // The service reads its trusted certificates from this file; the station's certificate is
    // added to it later in the test.
    const QString trustList = serviceDir.filePath(QStringLiteral("trusted-certificates.pem"));
    SandboxPrintService service;
    QVERIFY(service.listen(0));
    service.setTrustPolicy(SandboxPrintService::TrustPolicy::Listed);
    service.setTrustListFile(trustList);
    // Listed trust with blocking: the station is refused until its certificate is in the trust
    // list.
    service.setBlockUntrustedSites(true);
    const QStringList printers{QStringLiteral("Sandbox Label Printer 1"), QStringLiteral("Sandbox Label Printer 2")};
    for (const QString& name : printers)
        service.setPrinter({name, 0, {}, false});

    // The station makes its own key pair, as on a first start.
    UiTestEnv env(platform.baseUrl(), [&](StationConfig& config) {
        config.printServiceClient = test::fastSettings({service.port()});
        config.connectPolicy = {0, 0.05};
    });
    QQmlEngine engine;
    // Loads the whole program's main window over the station registered last, which is env's.
    std::unique_ptr<QObject> object = test::loadMainWindow(engine);
    QVERIFY(object);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* root = object->findChild<AppRoot*>();
    // Searches the object tree only, so it finds named items but not Repeater delegates; toggleFor
    // below covers those.
    auto item = [&](const char* name) { return object->findChild<QQuickItem*>(QLatin1String(name)); };
    // An empty string when the item does not exist yet, so polling on text never dereferences
    // null.
    auto text = [&](const char* name) { return item(name) ? item(name)->property("text").toString() : QString(); };

    // Sign in.
    QTRY_COMPARE(root->screen(), QStringLiteral("login"));
    QTRY_VERIFY(object->findChild<LoginScreen*>());
    auto* login = object->findChild<LoginScreen*>();
    login->setPlatformUrl(platform.baseUrl());
    login->setEmail(platform.demoEmail());
    login->setPassword(platform.demoPassword());
    QVERIFY(click(window, item("submitButton")));
    // Signing in leads to onboarding, because onboarding has not been completed.
    QTRY_COMPARE(root->screen(), QStringLiteral("onboarding"));

    // Step 1, then step 2: the certificate into the download folder.
    QTRY_VERIFY(item("step1"));
    QVERIFY(click(window, item("continueCertButton")));
    QTRY_VERIFY(item("step2"));
    auto* wizard = object->findChild<OnboardingWizard*>();
    QVERIFY(wizard);
    QVERIFY(click(window, item("certificateButton")));
    // Polled because the certificate is fetched and written asynchronously.
    QTRY_VERIFY(wizard->certificate()->saved());
    QCOMPARE(wizard->certificate()->path(), home.certificatePath());
    QTRY_COMPARE(text("certificatePath"), QStringLiteral("Saved to: ") + home.certificatePath());
    QCOMPARE(text("certificateButton"), QStringLiteral("Certificate Downloaded"));
    // The file saved in the temporary home's Downloads folder.
    const QByteArray saved = readFile(home.certificatePath());
    QVERIFY(saved.startsWith("-----BEGIN CERTIFICATE-----\r\n"));

    // Not trusted yet: the service refuses the station (logged once, at the first refusal).
    QVERIFY(click(window, item("testButton")));
    // The station's own certificate is not trusted yet, so the test fails.
    QTRY_COMPARE(wizard->testState(), QStringLiteral("failed"));
    QCOMPARE(text("testStatus"), QStringLiteral("Not detected"));
    // After a failed test the hint shows, the test button offers a retry and the primary button
    // reads Done.
    QVERIFY(item("connectionHint")->isVisible());
    QCOMPARE(text("testButton"), QStringLiteral("Retry Connection"));
    QCOMPARE(text("primaryButton"), QStringLiteral("Done"));

    // The user trusts the saved file, as in the real service's site manager.
    const test::ProcessResult trust =
        test::runProcess(QStringLiteral(LANYARDO_SANDBOX_PATH),
                         {QStringLiteral("--trust"), home.certificatePath(), QStringLiteral("--trust-list"), trustList},
                         QProcessEnvironment::systemEnvironment(), 30000);
    // The tool's error output is shown if it exits with a non-zero code.
    QVERIFY2(trust.exitCode == 0, qPrintable(trust.err));

    QVERIFY(click(window, item("testButton")));
    // The same certificate is now listed, so the retry connects.
    QTRY_COMPARE(wizard->testState(), QStringLiteral("connected"));
    QCOMPARE(text("testStatus"), QStringLiteral("Connected"));
    QCOMPARE(text("primaryButton"), QStringLiteral("Continue to Printer Setup →"));
    QCOMPARE(text("skipButton"), QStringLiteral("Skip printer setup — finish now"));

    // Step 3: the two printers, ticked second one first.
    QVERIFY(click(window, item("primaryButton")));
    QTRY_VERIFY(item("step3"));
    auto* picker = object->findChild<PrinterPicker*>();
    QVERIFY(picker);
    QTRY_VERIFY(!picker->loading());
    // Both printers are shown and, with two, neither is preselected.
    QCOMPARE(describe(rowsOf(picker->printers())), printers.join(u' '));
    QVERIFY(!item("finishButton")->isEnabled()); // two printers, none chosen
    QCOMPARE(text("finishButton"), QStringLiteral("Finish"));
    // Finds a printer's toggle among the delegates by walking the visual tree breadth-first from
    // the window's content item.
    auto toggleFor = [&](const QString& name) -> QQuickItem* {
        // Repeater delegates are found through the visual tree.
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* candidate = pending.takeFirst();
            if (candidate->objectName() == u"printerToggle" && candidate->property("printerName").toString() == name)
                return candidate;
            pending.append(candidate->childItems());
        }
        return nullptr;
    };
    // Waits until the delegate exists and has been given a width, since a zero-size item has no
    // usable centre.
    QTRY_VERIFY(toggleFor(printers.at(1)) && toggleFor(printers.at(1))->width() > 0);
    QTest::qWait(50); // laid out
    // Ticked second one first, so the stored order is printer 2, then printer 1.
    QVERIFY(click(window, toggleFor(printers.at(1))));
    QVERIFY(click(window, toggleFor(printers.at(0))));
    // With a selection, the finish button's label changes.
    QCOMPARE(text("finishButton"), QStringLiteral("Save & Finish"));
    QVERIFY(click(window, item("finishButton")));
    // Finishing completes onboarding and the program moves to the events screen.
    QTRY_COMPARE(root->screen(), QStringLiteral("events"));
    QCOMPARE(env.store()->badgeSettings().printer().printerNames, (QStringList{printers.at(1), printers.at(0)}));
    QVERIFY(env.store()->onboardingCompleted());
    // Connected through the service, so the service is not marked as skipped.
    QVERIFY(!env.store()->qzSetupSkipped());

    // The settings screen lists them as connected.
    QTRY_VERIFY(item("settingsButton"));
    // The settings button exists only on screens after onboarding, hence the poll before it.
    QVERIFY(click(window, item("settingsButton")));
    QTRY_COMPARE(root->screen(), QStringLiteral("settings"));
    QTRY_VERIFY(object->findChild<SettingsScreen*>());
    auto* settings = object->findChild<SettingsScreen*>();
    // Waits until the settings screen's opening refresh has ended with the service connected.
    QTRY_VERIFY(!settings->refreshing() && settings->connected());
    QCOMPARE(text("serviceStatus"), QStringLiteral("QZ Tray connected"));
    // Both rows are ticked: joining with "+ " and adding a trailing "+" gives "Sandbox Label
    // Printer 1+ Sandbox Label Printer 2+".
    QCOMPARE(describe(rowsOf(settings->printerRows())), printers.join(QStringLiteral("+ ")) + u'+');
    // Two reported printers are selected, so the strategy choice shows.
    QVERIFY(settings->strategyVisible());
    QVERIFY(item("strategyChoice")->isVisible());
    auto shown = [&](const char* name) { return item(name)->property("displayText").toString(); };
    // The select shows the default settings, since nothing but the printers was changed.
    QCOMPARE(shown("labelSizeSelect"), QStringLiteral("62mm continuous"));
    QCOMPARE(shown("dateFormatSelect"), QStringLiteral("15.06.2026 (German)"));
    QCOMPARE(shown("copiesSelect"), QStringLiteral("1"));
    // The preview has rendered before its fit report is checked.
    QTRY_COMPARE(item("settingsPreview")->property("status").toString(), QStringLiteral("ready"));
    QVERIFY(!item("fitWarning")->isVisible());

    // A label too small for the sample: the preview's report shows above it.
    settings->chooseLabelSize(QStringLiteral("29xcont"));
    QCOMPARE(shown("labelSizeSelect"), QStringLiteral("29mm continuous"));
    // Polled because the preview renders again after the size change.
    QTRY_VERIFY(item("fitWarning")->isVisible());
    QVERIFY2(text("fitWarning").contains(QStringLiteral(" elements do not fit on this label: ")),
             qPrintable(text("fitWarning")));
    QVERIFY(text("fitWarning").contains(QStringLiteral("job title")));
    // A larger label takes everything again and the warning goes.
    settings->chooseLabelSize(QStringLiteral("62x100"));
    QTRY_VERIFY(!item("fitWarning")->isVisible());

    // The wizard once more, from the settings: it starts at step 1, untested and unsaved.
    settings->rerunWizard();
    QTRY_COMPARE(root->screen(), QStringLiteral("onboarding"));
    QTRY_VERIFY(object->findChild<OnboardingWizard*>());
    wizard = object->findChild<OnboardingWizard*>();
    QCOMPARE(wizard->step(), 1);
    QCOMPARE(wizard->testState(), QStringLiteral("idle"));
    // The new wizard's certificate saver has not saved anything yet.
    QVERIFY(!wizard->certificate()->saved());
    // Choosing the system dialog finishes at once and returns to the settings screen.
    QVERIFY(click(window, item("skipSystemButton")));
    QTRY_COMPARE(root->screen(), QStringLiteral("settings"));

    // The window and its screens go first, while the station still exists.
    object.reset();
    // Then waits until the station's tasks have drained, before env is destroyed.
    test::await(env.station->tasks()->idle());
}

// Creates the application object and runs each private slot of TestSetup in declaration order,
// once per data row where a _data slot exists.
QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
