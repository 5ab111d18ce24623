// The whole program as a newcomer meets it: the real composition root and
// Main.qml in a 1024 x 768 window, the simulated platform and print service
// in this process on free ports, a fresh home, and every step taken with the
// mouse and the keyboard on what the window shows (UiDriver). Each step leaves
// a picture in the build directory; a failing step says which it was and
// keeps its picture.
//
// LANYARDO_E2E_LANGUAGE=de picks German on the login screen first, so that
// every picture is in German. The roads run in order and build on each other.

#include "BackgroundTasks.h"
#include "FileDialogDriver.h"
#include "HostCommands.h"
#include "OracleTools.h"
#include "PrintServiceClient.h"
#include "RunTask.h"
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#include "SecretStore.h"
#include "Station.h"
#include "UiDriver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <memory>

// Runs the real application end to end: startProgram builds a Station and loads Main.qml against
// an in-process SandboxPlatform and SandboxPrintService, and six test slots then act on the window
// through UiDriver and check what the screens show and what print jobs and files come out. Every
// expected label comes from t(), which reads the English or German JSON message table chosen by
// m_language, so the same checks hold in either language. Each road is cut into Step scopes whose
// destructors save a window picture under shotsDir(). init and cleanup share m_brokenRoad, so
// after the first failing road every later one is skipped. The program starts once in initTestCase
// and quits in cleanupTestCase; the last road also restarts it in between.
Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::sandbox::SandboxPrintService;
using lanyardo::test::UiDriver;

namespace {

// Used as the limit of every QTRY_*_WITH_TIMEOUT and QTest::qWaitFor call here; the plain
// QTRY_VERIFY and QTRY_COMPARE calls keep QtTest's default of 5000 ms.
constexpr int kWait = 15000; // what a person would still wait for, in ms
// Both names are registered as printers of the sandbox service in initTestCase and both are
// clicked in the wizard, so any job the service receives must name one of them.
const QStringList kPrinters{QStringLiteral("Sandbox Label Printer 1"), QStringLiteral("Sandbox Label Printer 2")};

// Reads LANYARDO_I18N_DIR/<language>.json and aborts the whole process if the file cannot be
// opened. Text that is not valid JSON yields an empty object, and t() then aborts at its first
// lookup.
QJsonObject readTable(const QString& language)
{
    QFile file(QStringLiteral(LANYARDO_I18N_DIR "/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the %s message table", qPrintable(language));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A missing key or a non-string value gives an empty string; t() treats an empty result as a
// missing message.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// First and last name joined by exactly one space; this is the string the roads look for on screen
// and type into searches.
QString fullName(const QJsonObject& participant)
{
    return text(participant, "firstName") + u' ' + text(participant, "lastName");
}

// Both sides of a badge comparison go through this helper, so whatever it drops is dropped from
// the expected and the found text alike.
QString squeezed(QString value)
{
    return oracle::withoutWhiteSpace(std::move(value));
}

// The text of a PDF as pdftotext reads it, line by line.
QStringList pdfLines(const QByteArray& pdf)
{
    // Each line is trimmed and blank lines are dropped, so indexes count only lines with text: "
    // Wanda \n\nWalkerson" becomes ["Wanda", "Walkerson"]. The walk-in checks compare these
    // indexes to test the order of lines.
    QStringList lines;
    for (const QString& line : oracle::pdfTextOf(pdf).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines;
}

// Whether every pixel of the PDF's page, drawn by pdftoppm, is a shade of grey.
QString colouredPixel(const QByteArray& pdf)
{
    // The directory and everything written into it are removed when the function returns.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("badge.pdf")));
    // A short write counts as failure, as does a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return QStringLiteral("cannot write the PDF");
    file.close();
    // With -singlefile, pdftoppm writes the first page to "<stem>.png" with no page number, which
    // is why the image is read from exactly that path.
    const QString stem = dir.filePath(QStringLiteral("page"));
    const oracle::Result result =
        oracle::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                 QStringLiteral("-singlefile"), file.fileName(), stem});
    if (result.exitCode != 0)
        return QStringLiteral("pdftoppm failed: ") + result.err;
    // A missing or unreadable PNG loads as a null image.
    const QImage page(stem + QStringLiteral(".png"));
    if (page.isNull())
        return QStringLiteral("no page drawn");
    // Rows are scanned top to bottom and left to right, so the pixel named is the first coloured
    // one in reading order; an empty string means none was found.
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // A pixel is coloured when its highest and lowest channels differ by more than 12:
            // (200,200,190) has a spread of 10 and counts as grey, (200,180,180) has 20 and counts
            // as coloured.
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 12)
                return QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(c.name());
        }
    }
    return {};
}

} // namespace

// Holds the running program, the two sandboxes and the message tables across all roads, which
// share one process, one home and one window.
class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls initTestCase once, then init, the road and cleanup for each road in the order
    // declared here, then cleanupTestCase.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Declared in running order: each road starts on the screen and with the data the one before
    // left behind.
    void firstStartToPrintedBadge();
    void walkInAndBadgeSettings();
    void scanToPrint();
    void offlineAndBack();
    void germanOnEveryScreen();
    void logoutAndRestoredSession();

private:
    // A step of a road: its picture is taken when it ends, named after it;
    // when the road fails inside it, the picture is kept as "-FAILED" and the
    // step is named in the log.
    class Step {
    public:
        // The counter is raised before the name is built, so numbers start at 01 and run on across
        // all roads: a third step overall called "scan" becomes "03-scan", zero-padded to two
        // digits.
        Step(TestEndToEnd* test, QString name)
            : m_test(test)
            , m_name(QStringLiteral("%1-%2").arg(++test->m_stepNumber, 2, 10, QLatin1Char('0')).arg(name))
        {
        }
        // Also runs when a QVERIFY returns early from the road, so a failing step still leaves a
        // picture, and QTest::currentTestFailed() is already true at that moment.
        ~Step() { m_test->endStep(m_name); }
        // A Step must end exactly once, so it can be neither copied nor moved.
        Q_DISABLE_COPY_MOVE(Step)

    private:
        TestEndToEnd* m_test;
        QString m_name;
    };

    // Saves the window picture for a step and logs it when the current road has failed.
    void endStep(const QString& name);
    // The folder the pictures go to; German runs use a subfolder of their own.
    QString shotsDir() const;

    // The program, as host::run starts it, over this run's home.
    bool startProgram();
    // Closes the window and releases the engine and station; it can be called when nothing is
    // running.
    void quitProgram();

    // The text of `key` in the language the screens should show now.
    QString t(const char* key, const QVariantMap& params = {}) const;
    // A pattern that matches the text of `key` whatever its parameters.
    QRegularExpression pattern(const char* key) const;

    // Looks a label up through UiDriver; null when nothing matches.
    QQuickItem* find(const QString& label) const { return m_ui.find(label); }
    bool shows(const QString& label) const { return m_ui.find(label) != nullptr; }

    // The PDF of the most recent job, or an empty array when the service has received none.
    QByteArray lastJob() const { return m_service.jobs().isEmpty() ? QByteArray() : m_service.jobs().constLast().pdf; }
    // Read straight from the sandbox, not from the window, so it is the reference the screens are
    // checked against.
    QJsonArray smallEventParticipants() const { return m_platform.participants(m_platform.smallEventId()); }
    QString smallEventName() const;
    bool signIn();
    bool openSmallEvent();

    // Becomes HOME and the base of the XDG folders, so the program's configuration and downloads
    // stay inside this run.
    QTemporaryDir m_home;
    // Holds the print service's trust list and the PDFs that fall back to the viewer.
    QTemporaryDir m_scratch;
    SandboxPlatform m_platform;
    SandboxPrintService m_service;
    // Starts without the station's certificate; the wizard road adds the certificate saved in
    // Downloads to it.
    QString m_trustList;
    // Set by the probe in initTestCase; when false, the restart part of the last road is skipped.
    bool m_secretServiceAvailable = false;
    QString m_secretServiceProblem;

    // Created in startProgram and reset in quitProgram, so a restart in the last road gets a fresh
    // station and engine.
    std::unique_ptr<Station> m_station;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    UiDriver m_ui;

    // Both tables are read while the test object is built, before initTestCase, so a missing table
    // stops the run before any road begins.
    QJsonObject m_en = readTable(QStringLiteral("en"));
    QJsonObject m_de = readTable(QStringLiteral("de"));
    // Chooses which table t() reads; set to "de" when a road picks German and never set back.
    QString m_language = QStringLiteral("en");
    int m_stepNumber = 0;
    QString m_brokenRoad; // a road that failed: the later ones need what it should have left
};

// German runs write into a "de" subfolder, so the PNG cleanup in initTestCase leaves the other
// language's pictures untouched.
QString TestEndToEnd::shotsDir() const
{
    QString dir = QStringLiteral(LANYARDO_E2E_SHOTS_DIR);
    if (qEnvironmentVariable("LANYARDO_E2E_LANGUAGE") == u"de")
        dir += QStringLiteral("/de");
    return dir;
}

// The picture is saved whether or not the road failed; only its name changes with a "-FAILED"
// suffix.
void TestEndToEnd::endStep(const QString& name)
{
    const bool failed = QTest::currentTestFailed();
    const QString path = shotsDir() + u'/' + name + (failed ? QStringLiteral("-FAILED.png") : QStringLiteral(".png"));
    // With no window, as when startProgram failed or between quit and restart, no picture is taken
    // but a failure is still logged.
    if (m_window) {
        const QImage picture = m_window->grabWindow();
        if (picture.isNull() || !picture.save(path))
            qWarning("The picture of step %s could not be saved to %s", qPrintable(name), qPrintable(path));
    }
    if (failed)
        qWarning("Step %s failed; its picture: %s", qPrintable(name), qPrintable(path));
}

// Looks up `key` in the current language's table and aborts the whole process when the message is
// missing or empty.
QString TestEndToEnd::t(const char* key, const QVariantMap& params) const
{
    const QJsonObject& table = m_language == u"de" ? m_de : m_en;
    QString value = text(table, key);
    if (value.isEmpty())
        qFatal("no message %s", key);
    // Each parameter replaces its {name} placeholder with the value's text, so "{done} of {total}"
    // with done 3 and total 60 becomes "3 of 60". Parameters the message lacks are ignored, and
    // placeholders given no value stay as written.
    for (auto it = params.begin(); it != params.end(); ++it)
        value.replace(u'{' + it.key() + u'}', it.value().toString());
    return value;
}

QRegularExpression TestEndToEnd::pattern(const char* key) const
{
    // Splits the message at every {name} placeholder, leaving the literal pieces between them.
    const QStringList parts = t(key).split(QRegularExpression(QStringLiteral("\\{\\w+\\}")));
    QStringList escaped;
    for (const QString& part : parts)
        escaped.append(QRegularExpression::escape(part));
    return QRegularExpression(u'^' + escaped.join(QStringLiteral("(.+)")) + u'$');
}

// Finds the small event's name by comparing each event's id with the sandbox's small-event id;
// QJsonValue equality compares type as well as value. Empty when no event matches.
QString TestEndToEnd::smallEventName() const
{
    const QJsonValue id = m_platform.smallEventId();
    for (const QJsonValue& event : m_platform.events()) {
        if (event.toObject().value(QLatin1String("id")) == id)
            return text(event.toObject(), "name");
    }
    return {};
}

// Called only after initTestCase has pointed HOME and the XDG folders at m_home, so the
// configuration read here comes from this run's home.
bool TestEndToEnd::startProgram()
{
    // What host::run does for the program, with the sandbox's addresses.
    StationConfig config = StationConfig::forCurrentUser();
    config.apiBaseUrl = m_platform.baseUrl();
    // The station is given only the sandbox service's port, which is why the roads restart a
    // stopped service on that same port.
    config.printServiceClient.ports = {m_service.port()};
    // A PDF that falls back to the viewer lands in the scratch folder; nothing opens.
    config.commands = std::make_unique<HostCommands>(QStringLiteral("true"), m_scratch.path());
    // Probes the platform every 250 ms, so its loss and return appear on screen within the kWait
    // limits the offline road uses.
    config.platformProbeIntervalMs = 250;
    m_station = std::make_unique<Station>(std::move(config));
    // Registered before the engine loads Main.qml, so the QML can reach the station while it
    // loads.
    m_station->registerQmlSingleton();

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/app/Main.qml")));
    // No root objects means Main.qml failed to load.
    if (m_engine->rootObjects().isEmpty())
        return false;
    // The first root object has to be a QQuickWindow for pictures and clicks to work.
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst());
    if (!m_window)
        return false;
    // A fixed size keeps the pictures and the layout the roads click on the same from run to run.
    m_window->setGeometry(0, 0, 1024, 768);
    m_ui.setWindow(m_window);
    // Waits until the window is exposed, since grabs and synthetic input need a visible window.
    return QTest::qWaitForWindowExposed(m_window);
}

void TestEndToEnd::quitProgram()
{
    // As at the program's exit: the window goes first, then the station.
    if (m_window)
        m_window->close();
    // The pointer and the driver are cleared before the engine is destroyed, so a later endStep or
    // UiDriver call never touches a deleted window.
    m_window = nullptr;
    m_ui.setWindow(nullptr);
    m_engine.reset();
    if (m_station) {
        // Runs the station's idle task for at most 30 seconds before the station is destroyed, so
        // background work finishes first.
        lanyardo::runTask(m_station->tasks()->idle(), std::chrono::seconds(30));
        m_station.reset();
    }
}

void TestEndToEnd::initTestCase()
{
    QVERIFY(m_home.isValid() && m_scratch.isValid());
    // Old pictures are removed, so the folder holds only this run's pictures.
    QVERIFY(QDir().mkpath(shotsDir()));
    for (const QFileInfo& old : QDir(shotsDir()).entryInfoList({QStringLiteral("*.png")}, QDir::Files))
        QFile::remove(old.filePath());
    // A fresh home, with the folders a desktop user has.
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Downloads")));
    // Set before startProgram, so everything the program stores in the user's folders lands in the
    // temporary home.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + QStringLiteral("/.cache")).toUtf8());
    QGuiApplication::setQuitOnLastWindowClosed(false); // the test quits the program, not the process

    // The platform with the paging list and a second factor.
    QVERIFY(m_platform.start(0));
    // With these added events the first page of the list must show 25 of a total above 25 and no
    // more than 50; the paged-list step checks both.
    m_platform.addUpcomingEvents(40);
    m_platform.setMfaRequired(true);

    // The print service as a desk has it: two printers, and only the
    // certificates its user trusted in its site manager.
    QVERIFY(m_service.listen(0));
    m_trustList = m_scratch.filePath(QStringLiteral("trusted-certificates.pem"));
    // With the Listed policy and untrusted sites blocked, the station reaches the service only
    // once its certificate has been added to m_trustList, which the wizard road does.
    m_service.setTrustPolicy(SandboxPrintService::TrustPolicy::Listed);
    m_service.setTrustListFile(m_trustList);
    m_service.setBlockUntrustedSites(true);
    for (const QString& name : kPrinters)
        m_service.setPrinter({name, 0, {}, false});

    // Is there a credential store to keep a session across a restart?
    KeychainSecretStore probe;
    try {
        const QString key = QStringLiteral("e2e-probe");
        lanyardo::runTask(probe.write(key, QStringLiteral("probe")), std::chrono::seconds(15));
        const auto back = lanyardo::runTask(probe.read(key), std::chrono::seconds(15));
        lanyardo::runTask(probe.remove(key), std::chrono::seconds(15));
        m_secretServiceAvailable = back == QStringLiteral("probe");
        if (!m_secretServiceAvailable)
            m_secretServiceProblem = QStringLiteral("it does not give back what was stored");
    } catch (const std::exception& e) {
        m_secretServiceProblem = QString::fromUtf8(e.what());
    }

    // One program serves every road; only logoutAndRestoredSession starts it again.
    QVERIFY(startProgram());
}

void TestEndToEnd::init()
{
    // Once a road has failed, each later road is skipped with the name of that road.
    if (!m_brokenRoad.isEmpty())
        QSKIP(qPrintable(QStringLiteral("builds on \"%1\", which failed").arg(m_brokenRoad)));
}

void TestEndToEnd::cleanup()
{
    // Only the first failing road is recorded; skipped roads do not count as failed, so the name
    // stays.
    if (QTest::currentTestFailed() && m_brokenRoad.isEmpty())
        m_brokenRoad = QString::fromLatin1(QTest::currentTestFunction());
}

void TestEndToEnd::cleanupTestCase()
{
    // Also covers the program that the last road restarted.
    quitProgram();
}

// Types the same fields as the first road but returns false at the first step that fails, so a
// caller checks it with one QVERIFY. It does not wait for the screen that follows the second
// factor.
bool TestEndToEnd::signIn()
{
    if (!m_ui.typeInto(m_ui.field(t("login.platformUrl")), m_platform.baseUrl()))
        return false;
    if (!m_ui.typeInto(m_ui.field(t("login.email")), m_platform.demoEmail()))
        return false;
    if (!m_ui.typeInto(m_ui.field(t("login.password")), m_platform.demoPassword()))
        return false;
    if (!m_ui.click(t("login.button")))
        return false;
    // The account asks for its second factor.
    if (!QTest::qWaitFor([&] { return shows(t("login.mfaCode")); }, kWait))
        return false;
    return m_ui.typeInto(m_ui.field(t("login.mfaCode")), m_platform.mfaCode()) && m_ui.click(t("login.buttonMfa"));
}

bool TestEndToEnd::openSmallEvent()
{
    // The list is what scrolls the count below its cards.
    QQuickItem* count = nullptr;
    // The item found is kept by assigning it inside the predicate, so it is still there once the
    // wait ends.
    if (!QTest::qWaitFor([&] { return (count = m_ui.find(pattern("events.count"))) != nullptr; }, kWait))
        return false;
    // A null ancestor makes the whole call return false.
    QQuickItem* list = UiDriver::scrollingAncestor(count);
    // Scrolls the list until the small event's name can be found, then clicks it.
    return list && m_ui.click(m_ui.scrollTo(smallEventName(), list));
}

// ---------------------------------------------------------------------------
// 1. First start, sign-in with a second factor, the wizard, the event list
//    with paging, the 60-participant event, a search and one badge printed.

void TestEndToEnd::firstStartToPrintedBadge()
{
    {
        Step step(this, "login");
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("login.subtitle")), kWait);
        // The language is switched before any field is filled, so every later picture and every
        // lookup through t() is German.
        if (qEnvironmentVariable("LANYARDO_E2E_LANGUAGE") == u"de") {
            QVERIFY(m_ui.click(t("settings.language")));
            QTRY_VERIFY(shows(QStringLiteral("Deutsch")));
            QVERIFY(m_ui.click(m_ui.findAll(QStringLiteral("Deutsch")).constLast()));
            // From here on t() reads the German table, in this road and in all the roads after it.
            m_language = QStringLiteral("de");
            QTRY_VERIFY(shows(t("login.subtitle")));
        }
        QVERIFY(m_ui.typeInto(m_ui.field(t("login.platformUrl")), m_platform.baseUrl()));
        QVERIFY(m_ui.typeInto(m_ui.field(t("login.email")), m_platform.demoEmail()));
        QVERIFY(m_ui.typeInto(m_ui.field(t("login.password")), m_platform.demoPassword()));
    }
    {
        Step step(this, "login-mfa");
        QVERIFY(m_ui.click(t("login.button")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("login.mfaCode")), kWait);
        QVERIFY(shows(t("login.buttonMfa")));
        QVERIFY(m_ui.typeInto(m_ui.field(t("login.mfaCode")), m_platform.mfaCode()));
    }
    {
        Step step(this, "wizard-step1");
        QVERIFY(m_ui.click(t("login.buttonMfa")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("onboarding.step1Title")), kWait);
        // The subtitle is shown in capitals, so it is matched against the upper-case message.
        QVERIFY(shows(t("onboarding.step1Subtitle").toUpper()));
    }
    const QString certificate = m_home.filePath(QStringLiteral("Downloads/lanyardo-certificate.crt"));
    {
        Step step(this, "wizard-certificate-saved");
        // The button's label is the message followed by an arrow, so both are needed to find it.
        QVERIFY(m_ui.click(t("onboarding.continueCert") + QStringLiteral(" →")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("onboarding.step2Title")), kWait);
        QVERIFY(m_ui.click(t("onboarding.certStep1Download")));
        // The expected text carries the full path of the certificate in the temporary Downloads
        // folder.
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("settings.savedTo", {{QStringLiteral("path"), certificate}})), kWait);
        QVERIFY(shows(t("onboarding.certStep1Done")));
        QVERIFY(QFile::exists(certificate));
    }
    {
        Step step(this, "wizard-connected");
        // What `lanyardo-sandbox --trust FILE` does with the saved file.
        QString error;
        // The certificate enters the service's trust list only here, after the wizard saved it, so
        // the connection test that follows can succeed.
        QVERIFY2(SandboxPrintService::addToTrustList(m_trustList, certificate, &error), qPrintable(error));
        QVERIFY(m_ui.click(t("onboarding.testConnection")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("onboarding.connected")), kWait);
        QVERIFY(shows(t("onboarding.continuePrinter") + QStringLiteral(" →")));
    }
    {
        Step step(this, "wizard-printers");
        QVERIFY(m_ui.click(t("onboarding.continuePrinter") + QStringLiteral(" →")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(kPrinters.at(0)) && shows(kPrinters.at(1)), kWait);
        QTest::qWait(100); // laid out
        for (const QString& printer : kPrinters)
            QVERIFY2(m_ui.click(printer), qPrintable(printer));
        QTRY_VERIFY(shows(t("onboarding.saveFinish")));
    }
    {
        Step step(this, "event-list");
        QVERIFY(m_ui.click(t("onboarding.saveFinish")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("events.title")), kWait);
        // The list counts as loaded once some visible text matches the count message.
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui.textMatching(pattern("events.count")).isEmpty(), kWait);
    }
    {
        Step step(this, "event-list-paged");
        const QRegularExpressionMatch first = pattern("events.count").match(m_ui.textMatching(pattern("events.count")));
        // For a count text "25 of 40" under a "{count} of {total}" message, captured(1) is 25 and
        // captured(2) is 40; this needs count to come before total in the current language's
        // message.
        const int shownFirst = first.captured(1).toInt();
        const int total = first.captured(2).toInt();
        QCOMPARE(shownFirst, 25);
        // A total above 25 guarantees a "load more" button; one no higher than 50 means a single
        // click loads the rest.
        QVERIFY2(total > 25 && total <= 50, qPrintable(first.captured(0)));
        QVERIFY(m_ui.click(t("events.loadMore")));
        // After loading more, the count and the total must be equal.
        const QString all = t("events.count", {{QStringLiteral("count"), total}, {QStringLiteral("total"), total}});
        QTRY_VERIFY_WITH_TIMEOUT(shows(all), kWait);
        QVERIFY(!shows(t("events.loadMore")));
    }
    const QJsonArray people = smallEventParticipants();
    QString chosen; // the first participant whose name holds "mül"
    QStringList others;
    // The first participant whose name holds "mül" in any case becomes the one to search for and
    // print; every other match is left out of both lists.
    for (const QJsonValue& person : people) {
        const QString name = fullName(person.toObject());
        if (name.contains(QStringLiteral("mül"), Qt::CaseInsensitive)) {
            if (chosen.isEmpty())
                chosen = name;
        } else {
            others.append(name);
        }
    }
    QVERIFY2(!chosen.isEmpty(), "the 60-participant event has nobody whose name holds \"mül\"");
    {
        Step step(this, "participants");
        QVERIFY(openSmallEvent());
        // The count shown must equal the number of participants the sandbox holds.
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("participants.count", {{QStringLiteral("count"), people.size()}})), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(shows(others.constFirst()), kWait);
    }
    {
        Step step(this, "search");
        QVERIFY(m_ui.typeInto(m_ui.field(t("participants.searchPlaceholder")), QStringLiteral("mül")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(chosen), kWait);
        QTRY_VERIFY(!shows(others.constFirst()));
    }
    {
        Step step(this, "printed-from-card");
        // The print button is looked up inside the chosen card, so the badge printed belongs to
        // that guest.
        QQuickItem* card = find(chosen);
        QVERIFY(card);
        QVERIFY(m_ui.click(m_ui.find(t("participants.print"), card)));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.jobs().size(), 1, kWait);
        const SandboxPrintService::Job job = m_service.jobs().constFirst();
        QVERIFY2(kPrinters.contains(job.printer), qPrintable(job.printer));
        // The lines are joined and both sides squeezed, so the name matches even when the layout
        // breaks it across lines or spaces it differently.
        const QString badge = squeezed(pdfLines(job.pdf).join(QString()));
        QVERIFY2(badge.contains(squeezed(chosen)), qPrintable(badge));
    }
    {
        Step step(this, "preview-panel");
        QVERIFY(m_ui.click(chosen));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("participants.badgePreview")), kWait);
        QVERIFY(shows(t("participants.closePreview")));
        QTest::qWait(1000); // the badge is drawn
    }
    {
        Step step(this, "preview-closed");
        QVERIFY(m_ui.click(t("participants.closePreview")));
        QTRY_VERIFY(!shows(t("participants.badgePreview")));
        // Opening and closing the preview printed nothing.
        QCOMPARE(m_service.jobs().size(), 1);
    }
    {
        // The print service stops under the desk: the strip says so, the next
        // badge opens in the PDF viewer, its mark says so, and the count of
        // printed badges does not rise.
        Step step(this, "viewer-fallback");
        const QString printedOne =
            t("participants.printedCount", {{QStringLiteral("printed"), 1}, {QStringLiteral("total"), people.size()}});
        // Matched as a substring of all visible texts joined together, not as one whole label.
        QTRY_VERIFY_WITH_TIMEOUT(m_ui.visibleTexts().join(u'\n').contains(printedOne), kWait);
        // The port is kept because the station knows only this port; the service has to come back
        // on it.
        const quint16 port = m_service.port();
        m_service.stop();
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("printers.serviceUnreachable")), kWait);
        // Another guest the search shows (by their company).
        QString other;
        // Picks the first of the other guests still shown after the "mül" search.
        for (const QString& name : std::as_const(others)) {
            if (other.isEmpty() && shows(name))
                other = name;
        }
        QVERIFY2(!other.isEmpty(), "the search shows nobody else");
        QQuickItem* card = find(other);
        QVERIFY(card);
        QVERIFY(m_ui.click(m_ui.find(t("participants.print"), card)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui.textMatching(pattern("participants.viewerMark")).isEmpty(), kWait);
        // Exactly one badge PDF has landed in the scratch folder the HostCommands were given.
        QCOMPARE(QDir(m_scratch.path()).entryList({QStringLiteral("lanyardo-badge-*.pdf")}, QDir::Files).size(), 1);
        QVERIFY(m_ui.visibleTexts().join(u'\n').contains(printedOne));
        QCOMPARE(m_service.jobs().size(), 1);
        // Reopened on the same port, the service has to be found again by the station.
        QVERIFY(m_service.listen(port));
        QTRY_VERIFY_WITH_TIMEOUT(!shows(t("printers.serviceUnreachable")), kWait);
    }
    {
        // The guests the search shows, exported into a folder picked in Qt's
        // own save dialog, then again over that file: asked, then replaced.
        Step step(this, "export-into-a-picked-folder");
        // Exports is created under both the home and Documents, so an Exports entry exists
        // whichever of the two folders the dialog opens in.
        for (const QString& parent : {m_home.path(), m_home.filePath(QStringLiteral("Documents"))})
            QVERIFY(QDir(parent).mkpath(QStringLiteral("Exports")));
        test::FileDialogDriver dialog{m_window};
        // Takes the Save button's label from Qt's own translations, so it matches in a German run
        // too.
        const QString save = QCoreApplication::translate("QPlatformTheme", "Save");
        QVERIFY(m_ui.click(t("batch.exportPdf")));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isOpen(), kWait);
        QTRY_VERIFY(dialog.entry(QStringLiteral("Exports")));
        // The target folder is worked out from the dialog's current folder before entering it,
        // then checked after the double click.
        const QString folder = QDir(dialog.folder().toLocalFile()).filePath(QStringLiteral("Exports"));
        QVERIFY(dialog.doubleClick(dialog.entry(QStringLiteral("Exports"))));
        QTRY_COMPARE(dialog.folder(), QUrl::fromLocalFile(folder));
        QVERIFY(dialog.typeName(QStringLiteral("desk badges")));
        QVERIFY(dialog.click(dialog.button(save)));
        const QString written = QDir(folder).filePath(QStringLiteral("desk badges.pdf"));
        // The export counts as done once the file reads as a PDF with at least one page.
        QTRY_VERIFY_WITH_TIMEOUT(oracle::pdfPageCount(written) > 0, kWait);
        const int pages = oracle::pdfPageCount(written);
        // The close click is retried until it lands, since the dialog may not take clicks at once.
        QTRY_VERIFY_WITH_TIMEOUT(m_ui.click(t("common.close")), kWait);
        QTRY_VERIFY(!m_ui.present(t("common.close"))); // gone, not fading: a fading dialog holds the clicks

        QVERIFY(m_ui.click(t("batch.exportPdf")));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isOpen(), kWait);
        QTRY_VERIFY(dialog.entry(QStringLiteral("Exports")));
        QVERIFY(dialog.doubleClick(dialog.entry(QStringLiteral("Exports"))));
        QTRY_COMPARE(dialog.folder(), QUrl::fromLocalFile(folder));
        QVERIFY(dialog.typeName(QStringLiteral("desk badges")));
        QVERIFY(QFile::resize(written, 5)); // so that the replacement shows
        QVERIFY(dialog.click(dialog.button(save)));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("common.replace")), kWait);
        QCOMPARE(QFileInfo(written).size(), 5); // nothing written before the answer
        QVERIFY(m_ui.click(t("common.replace")));
        // The replaced file has as many pages as the first export of the same search.
        QTRY_COMPARE_WITH_TIMEOUT(oracle::pdfPageCount(written), pages, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_ui.click(t("common.close")), kWait);
        QTRY_VERIFY(!m_ui.present(t("common.close"))); // gone, not fading: a fading dialog holds the clicks
    }
}

// ---------------------------------------------------------------------------
// 2. A walk-in's badge, then the modern layout turned and in black and white.

void TestEndToEnd::walkInAndBadgeSettings()
{
    const QString first = QStringLiteral("Wanda");
    const QString last = QStringLiteral("Walkerson");
    const QString position = QStringLiteral("Night Porter");
    const QString organisation = QStringLiteral("Harbour Hotel");
    // Opens the walk-in dialog and fills its four fields; it returns false at the first step that
    // fails.
    auto fillWalkIn = [&] {
        if (!m_ui.click(t("participants.manualBadge")))
            return false;
        if (!QTest::qWaitFor([&] { return shows(t("manualBadge.title")); }, kWait))
            return false;
        QTest::qWait(250); // the dialog has faded in
        return m_ui.typeInto(m_ui.field(t("manualBadge.firstName")), first) &&
               m_ui.typeInto(m_ui.field(t("manualBadge.lastName")), last) &&
               m_ui.typeInto(m_ui.field(t("manualBadge.position")), position) &&
               m_ui.typeInto(m_ui.field(t("manualBadge.organization")), organisation);
    };
    // Jobs from the earlier roads are counted, so this road checks only the badges it adds.
    const int before = m_service.jobs().size();
    {
        Step step(this, "walk-in-dialog");
        QVERIFY(fillWalkIn());
    }
    {
        Step step(this, "walk-in-printed");
        QVERIFY(m_ui.click(t("manualBadge.printButton")));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.jobs().size(), before + 1, kWait);
        QTRY_VERIFY(!m_ui.present(t("manualBadge.title")));
        const QStringList lines = pdfLines(lastJob());
        // The name, then the job title and the company.
        const qsizetype name = std::max(lines.indexOf(first + u' ' + last), lines.indexOf(last));
        QVERIFY2(name >= 0, qPrintable(lines.join(u'|')));
        QVERIFY2(lines.indexOf(position) > name && lines.indexOf(organisation) > lines.indexOf(position),
                 qPrintable(lines.join(u'|')));
        // The raw PDF bytes must not hold a rotation marker for the classic, unturned badge.
        QVERIFY(!lastJob().contains("/Rotate 90"));
        // An empty result would mean every pixel is grey; the classic layout in its colours must
        // give a non-empty one.
        QVERIFY2(!colouredPixel(lastJob()).isEmpty(), "the classic badge in its colours has no colour");
    }
    {
        Step step(this, "settings");
        QVERIFY(m_ui.click(t("common.settings")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("settings.subtitle")), kWait);
        // These choices are made on the settings screen, and the next walk-in badge is checked for
        // all three.
        QVERIFY(m_ui.click(QStringLiteral("Modern")));
        QVERIFY(m_ui.click(t("settings.rotate")));
        QVERIFY(m_ui.click(t("settings.blackAndWhite")));
        QTest::qWait(300); // the preview redraws
    }
    {
        Step step(this, "modern-rotated-black-and-white");
        QVERIFY(m_ui.click(t("common.back")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("participants.manualBadge")), kWait);
        QVERIFY(fillWalkIn());
        QVERIFY(m_ui.click(t("manualBadge.printButton")));
        // This is the second badge of the road, so the job count is two above its start.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.jobs().size(), before + 2, kWait);
        QTRY_VERIFY(!m_ui.present(t("manualBadge.title")));
        const QByteArray pdf = lastJob();
        QVERIFY(pdf.contains("/Rotate 90"));
        const QStringList lines = pdfLines(pdf);
        // The modern layout: first name and last name on lines of their own, in that order, then the rest.
        const qsizetype firstLine = lines.indexOf(first);
        // The last name has to stand on the line right after the first name.
        QVERIFY2(firstLine >= 0 && lines.indexOf(last) == firstLine + 1, qPrintable(lines.join(u'|')));
        QVERIFY2(lines.indexOf(position) > firstLine + 1 && lines.indexOf(organisation) > lines.indexOf(position),
                 qPrintable(lines.join(u'|')));
        const QString coloured = colouredPixel(pdf);
        // A non-empty result names the first coloured pixel, or why the page could not be checked.
        QVERIFY2(coloured.isEmpty(), qPrintable(coloured));
    }
}

// ---------------------------------------------------------------------------
// 3. Scan-to-print: three tickets scanned at the entrance, three badges.

void TestEndToEnd::scanToPrint()
{
    const QJsonValue eventId = m_platform.smallEventId();
    const QJsonArray people = smallEventParticipants();
    // Someone else's name on a ticket, and a holder with two tickets.
    QJsonValue plusOneTicket;
    QString plusOneText;
    QString plusOneHolder;
    // Finds the ticket personalised as a plus-one and its holder by matching the ticket's userId
    // with a participant's id; when several tickets qualify, the last one wins.
    for (const QJsonValue& value : m_platform.tickets(eventId)) {
        const QJsonObject ticket = value.toObject();
        if (text(ticket, "personalization").startsWith(QStringLiteral("Plus-one"))) {
            plusOneTicket = ticket.value(QLatin1String("id"));
            plusOneText = text(ticket, "personalization");
            for (const QJsonValue& person : people) {
                if (person.toObject().value(QLatin1String("id")) == ticket.value(QLatin1String("userId")))
                    plusOneHolder = fullName(person.toObject());
            }
        }
    }
    QJsonObject twoTickets;
    // The last participant with exactly two tickets is taken.
    for (const QJsonValue& person : people) {
        if (person.toObject().value(QLatin1String("tickets")).toArray().size() == 2)
            twoTickets = person.toObject();
    }
    // The road needs all three: a plus-one ticket, its holder and a guest with two tickets.
    QVERIFY(!plusOneTicket.isNull() && !plusOneHolder.isEmpty() && !twoTickets.isEmpty());

    const int before = m_service.jobs().size();
    {
        Step step(this, "scan-to-print-on");
        // The number of ticket polls so far, to wait below for at least one more once the mode is
        // on.
        const int polls = m_platform.requestCount(SandboxPlatform::Endpoint::Tickets);
        QVERIFY(m_ui.click(t("participants.scanToPrint")));
        m_ui.movePointerAway();
        QTRY_VERIFY(shows(t("participants.scanningBanner")));
        QVERIFY(shows(t("participants.scanning")));
        // The tickets scanned before the mode came on are its baseline: none of them prints.
        QTRY_VERIFY_WITH_TIMEOUT(m_platform.requestCount(SandboxPlatform::Endpoint::Tickets) > polls, kWait);
    }
    {
        Step step(this, "scan-to-print-badges");
        // Three tickets are scanned in all: the plus-one ticket and both tickets of the two-ticket
        // guest, so three badges are expected.
        QVERIFY(m_platform.markTicketScanned(eventId, plusOneTicket));
        for (const QJsonValue& ticket : twoTickets.value(QLatin1String("tickets")).toArray())
            QVERIFY(m_platform.markTicketScanned(eventId, ticket.toObject().value(QLatin1String("id"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.jobs().size(), before + 3, kWait);
        QTRY_VERIFY(m_ui.find(pattern("participants.printingBadge")));
        // One more poll prints nothing more.
        const int polls = m_platform.requestCount(SandboxPlatform::Endpoint::Tickets);
        QTRY_VERIFY_WITH_TIMEOUT(m_platform.requestCount(SandboxPlatform::Endpoint::Tickets) > polls, kWait);
        QTest::qWait(500);
        QCOMPARE(m_service.jobs().size(), before + 3);

        int personalised = 0;
        int holders = 0;
        // Only the jobs of this road are checked.
        const QList<SandboxPrintService::Job> jobs = m_service.jobs().mid(before);
        for (const SandboxPrintService::Job& job : jobs) {
            const QString badge = squeezed(pdfLines(job.pdf).join(QString()));
            // The plus-one badge is recognised by its personalisation text and must not carry the
            // holder's name; the other two by the two-ticket guest's last name. Any other badge
            // fails the road.
            if (badge.contains(squeezed(plusOneText))) {
                ++personalised;
                QVERIFY2(!badge.contains(squeezed(plusOneHolder)), qPrintable(badge));
            } else if (badge.contains(squeezed(text(twoTickets, "lastName")))) {
                ++holders;
            } else {
                QFAIL(qPrintable(QStringLiteral("a badge for nobody scanned: ") + badge));
            }
        }
        QCOMPARE(personalised, 1);
        QCOMPARE(holders, 2);
    }
    {
        Step step(this, "scan-to-print-off");
        // The button now labelled as scanning is clicked again to turn the mode off.
        QVERIFY(m_ui.click(t("participants.scanning")));
        QTRY_VERIFY(!shows(t("participants.scanningBanner")));
    }
}

// ---------------------------------------------------------------------------
// 4. The platform goes away: offline, the cached list, printing still works;
//    it comes back: online again.

void TestEndToEnd::offlineAndBack()
{
    // Kept so the platform can come back at the address the station was configured with.
    const quint16 port = m_platform.port();
    {
        Step step(this, "offline-marker");
        m_platform.stop();
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("common.offline")), kWait);
        // Scan-to-print has to be disabled while the platform is gone.
        QTRY_VERIFY(find(t("participants.scanToPrint")) && !find(t("participants.scanToPrint"))->isEnabled());
    }
    const QJsonArray people = smallEventParticipants();
    // The second participant of the small event is the guest this road shows and prints, so the
    // event needs at least two participants.
    const QString someone = fullName(people.at(1).toObject());
    {
        Step step(this, "offline-notice");
        QVERIFY(m_ui.click(t("common.back")));
        // Opened again while the platform is down, the list has to come from the cache with its
        // notice.
        QVERIFY(openSmallEvent());
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("events.offlineCached")), kWait);
        QVERIFY(shows(t("participants.count", {{QStringLiteral("count"), people.size()}})));
        QTRY_VERIFY(shows(someone));
        QVERIFY(shows(t("common.offline")));
    }
    {
        Step step(this, "offline-printed");
        const int before = m_service.jobs().size();
        // Printing goes on because only the platform stopped; the print service still runs.
        QVERIFY(m_ui.click(m_ui.find(t("participants.print"), find(someone))));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.jobs().size(), before + 1, kWait);
        const QString badge = squeezed(pdfLines(lastJob()).join(QString()));
        QVERIFY2(badge.contains(squeezed(text(people.at(1).toObject(), "lastName"))), qPrintable(badge));
    }
    {
        Step step(this, "online-again");
        // Restarted on the kept port, so the station's platform address is valid again.
        QVERIFY(m_platform.start(port));
        QTRY_VERIFY_WITH_TIMEOUT(!shows(t("common.offline")), kWait);
        QTRY_VERIFY(find(t("participants.scanToPrint")) && find(t("participants.scanToPrint"))->isEnabled());
        // Opened again, the list comes from the platform: no notice.
        QVERIFY(m_ui.click(t("common.back")));
        QVERIFY(openSmallEvent());
        QTRY_VERIFY_WITH_TIMEOUT(shows(someone), kWait);
        QVERIFY(!shows(t("events.offlineCached")));
    }
}

// ---------------------------------------------------------------------------
// 5. German chosen on the settings screen: no English text left anywhere.

void TestEndToEnd::germanOnEveryScreen()
{
    // The English texts that German says otherwise; {…} stands for anything.
    QList<QPair<QString, QRegularExpression>> english;
    for (auto it = m_en.begin(); it != m_en.end(); ++it) {
        const QString value = it.value().toString();
        // A message that reads the same in both languages cannot reveal English, so it is skipped.
        if (value == m_de.value(it.key()).toString())
            continue;
        // A text that is mostly its parameters ("{done} of {total}") would
        // match the names and numbers on screen, not English.
        static const QRegularExpression placeholder(QStringLiteral("\\{\\w+\\}"));
        static const QRegularExpression letter(QStringLiteral("\\p{L}"));
        // Letters are counted with the placeholders removed: "{done} of {total}" leaves " of ",
        // two letters, and is skipped; at least four letters are needed.
        if (QString(value).remove(placeholder).count(letter) < 4)
            continue;
        QStringList parts;
        for (const QString& part : value.split(QRegularExpression(QStringLiteral("\\{\\w+\\}"))))
            parts.append(QRegularExpression::escape(part));
        // The escaped pieces are joined by ".+" and anchored, so a shown text must be the whole
        // English message with something standing in for each placeholder.
        english.append({it.key(), QRegularExpression(u'^' + parts.join(QStringLiteral(".+")) + u'$')});
    }
    // Matches each visible text against each English pattern and lists the hits as "text (key)";
    // an empty result means no English is showing.
    auto englishLeft = [&] {
        QStringList left;
        for (const QString& shown : m_ui.visibleTexts()) {
            for (const auto& [key, pattern] : english) {
                if (pattern.match(shown).hasMatch())
                    left.append(QStringLiteral("\"%1\" (%2)").arg(shown, key));
            }
        }
        return left.join(QStringLiteral(", "));
    };

    {
        Step step(this, "settings-german");
        QVERIFY(m_ui.click(t("common.settings")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("settings.subtitle")), kWait);
        QVERIFY(m_ui.click(t("settings.language")));
        QTRY_VERIFY(m_ui.findAll(QStringLiteral("Deutsch")).size() >= 1);
        QVERIFY(m_ui.click(m_ui.findAll(QStringLiteral("Deutsch")).constLast()));
        // In a German run the language is German already, and choosing it again keeps it.
        m_language = QStringLiteral("de");
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("settings.subtitle")), kWait);
        QTest::qWait(300); // the preview redraws
        const QString left = englishLeft();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
    {
        Step step(this, "participants-german");
        QVERIFY(m_ui.click(t("common.back")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("participants.manualBadge")), kWait);
        // Waits until the second participant is shown, so the list is filled before its texts are
        // checked.
        QTRY_VERIFY_WITH_TIMEOUT(shows(fullName(smallEventParticipants().at(1).toObject())), kWait);
        const QString left = englishLeft();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
    {
        Step step(this, "preview-panel-german");
        const QString someone = fullName(smallEventParticipants().at(1).toObject());
        QVERIFY(m_ui.click(someone));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("participants.closePreview")), kWait);
        QTest::qWait(500); // the preview is drawn
        const QString left = englishLeft();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
    {
        Step step(this, "walk-in-german");
        QVERIFY(m_ui.click(t("participants.closePreview")));
        QTRY_VERIFY(!m_ui.present(t("participants.closePreview")));
        QVERIFY(m_ui.click(t("participants.manualBadge")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("manualBadge.title")), kWait);
        QTest::qWait(250);
        const QString left = englishLeft();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        // Escape closes the walk-in dialog without printing.
        m_ui.key(Qt::Key_Escape);
        QTRY_VERIFY(!m_ui.present(t("manualBadge.title")));
    }
    {
        Step step(this, "events-german");
        QVERIFY(m_ui.click(t("common.back")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("events.title")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui.textMatching(pattern("events.count")).isEmpty(), kWait);
        const QString left = englishLeft();
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
    {
        Step step(this, "wizard-german");
        QVERIFY(m_ui.click(t("common.settings")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("settings.rerunWizard")), kWait);
        // The wizard is run again from settings; both of its first screens are checked for
        // English.
        QVERIFY(m_ui.click(t("settings.rerunWizard")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("onboarding.step1Title")), kWait);
        const QString left = englishLeft();
        QVERIFY2(left.isEmpty(), qPrintable(left));
        QVERIFY(m_ui.click(t("onboarding.continueCert") + QStringLiteral(" →")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("onboarding.step2Title")), kWait);
        const QString leftOnStep2 = englishLeft();
        QVERIFY2(leftOnStep2.isEmpty(), qPrintable(leftOnStep2));
        // Nothing changed: the service still knows the station.
        QVERIFY(m_ui.click(t("onboarding.testConnection")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("onboarding.connected")), kWait);
        // Skipping the printer setup leads back to the settings screen, and the road ends on the
        // event list.
        QVERIFY(m_ui.click(t("onboarding.skipPrinterSetup")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("settings.subtitle")), kWait);
        QVERIFY(m_ui.click(t("common.back")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("events.title")), kWait);
    }
}

// ---------------------------------------------------------------------------
// 6. Logout, sign in again, quit, start again: the session comes back from
//    the credential store without a login, and the wizard stays done.

void TestEndToEnd::logoutAndRestoredSession()
{
    {
        Step step(this, "logged-out");
        // Logging out must lead to the login screen and away from the event list.
        QVERIFY(m_ui.click(t("common.logout")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("login.subtitle")), kWait);
        QVERIFY(!shows(t("events.title")));
    }
    {
        Step step(this, "signed-in-again");
        // The same account, with its second factor, through the helper that returns false instead
        // of failing.
        QVERIFY(signIn());
        // The wizard was finished once: the event list follows the login.
        QTRY_VERIFY_WITH_TIMEOUT(shows(t("events.title")), kWait);
        QVERIFY(!shows(t("onboarding.step1Title")));
    }
    // Without a working credential store, nothing could carry the session across the restart, so
    // the rest of the road is skipped with the probe's reason.
    if (!m_secretServiceAvailable)
        QSKIP(qPrintable(QStringLiteral("No Secret Service to keep the session across a restart (%1); run the suite "
                                        "through its wrapper, which starts one")
                             .arg(m_secretServiceProblem)));
    {
        Step step(this, "restarted");
        // Quits and starts again in the same process and the same temporary home, as a user
        // restarting the program would.
        quitProgram();
        QVERIFY(startProgram());
        bool sawLogin = false;
        bool sawWizard = false;
        // Each poll notes whether the login screen or the wizard is showing while waiting for the
        // event list, so either one showing at any poll before the list fails the road.
        QVERIFY(QTest::qWaitFor(
            [&] {
                sawLogin = sawLogin || shows(t("login.subtitle"));
                sawWizard = sawWizard || shows(t("onboarding.step1Title"));
                return shows(t("events.title"));
            },
            kWait));
        QVERIFY2(!sawLogin, "the login screen showed although the session was stored");
        QVERIFY2(!sawWizard, "the wizard showed again");
        // The list has also loaded its events, not only its title.
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui.textMatching(pattern("events.count")).isEmpty(), kWait);
    }
}

// Creates the application object, runs the slots in order and returns QtTest's result; the moc
// include is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
