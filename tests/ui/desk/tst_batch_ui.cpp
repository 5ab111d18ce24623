#include "AppStore.h"
#include "BadgeBatchController.h"
#include "BadgePrinter.h"
#include "CoroTest.h"
#include "DeskFixture.h"
#include "FileDialogDriver.h"
#include "HostCommands.h"
#include "LoadedParticipantView.h"
#include "OfflineCache.h"
#include "OracleTools.h"
#include "ParticipantFilterModel.h"
#include "ParticipantListModel.h"
#include "ParticipantListScreen.h"
#include "PlatformApiClient.h"
#include "PlatformRecords.h"
#include "PrintedMarks.h"
#include "PrintHistory.h"
#include "PrintHistoryScreen.h"
#include "SandboxPlatform.h"
#include "SandboxPrintService.h"
#include "ScanToPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextOption>

// Batches of badges on the participant screen, against the sandbox platform,
// the station's renderer and dispatcher and the simulated print service.

using namespace lanyardo;
using lanyardo::sandbox::SandboxPlatform;
using lanyardo::sandbox::SandboxPrintService;
using lanyardo::test::await;
using lanyardo::test::DeskFixture;
using lanyardo::test::FileDialogDriver;
using lanyardo::test::LoadedView;

namespace {

QString lastNameOf(const QJsonObject& participant)
{
    return participant.value(QLatin1String("lastName")).toString();
}

// Whether a badge's text shows this last name (the layout may upper-case it
// and the text tools drop or move blanks).
bool showsName(const QString& text, const QString& lastName)
{
    QString name = lastName;
    name.remove(u' ');
    return text.contains(name) || text.contains(name.toUpper());
}

QString pdfPagesText(const QString& path, int first, int last)
{
    return oracle::withoutWhiteSpace(oracle::pdfText(path, first, last));
}

QString pdfTextOf(const QByteArray& pdf)
{
    return oracle::withoutWhiteSpace(oracle::pdfTextOf(pdf));
}

QList<QJsonObject> participantsOf(const QList<BadgeBatchRequest>& requests)
{
    QList<QJsonObject> participants;
    for (const BadgeBatchRequest& request : requests)
        participants.append(request.input.participant);
    return participants;
}

// Home (and with it the documents folder the save dialog starts in) in a
// temporary folder for as long as it lives.
struct TemporaryHome {
    QTemporaryDir dir;
    QByteArray home = qgetenv("HOME");
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    TemporaryHome()
    {
        qputenv("HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral(".config"))));
        QDir(dir.path()).mkpath(QStringLiteral("Documents"));
    }
    ~TemporaryHome()
    {
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", config);
    }
    QString documents(const QString& name = {}) const
    {
        return dir.filePath(QStringLiteral("Documents")) + (name.isEmpty() ? QString() : u'/' + name);
    }
};

} // namespace

class TestBatchUi : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> m_desk;

    AppStore* store() const { return m_desk->store(); }
    Station* station() const { return m_desk->station(); }
    BackgroundTasks* tasks() const { return station()->tasks(); }
    // The desk signed in on a station with the print service started so far, the printers chosen.
    void openDesk(const QStringList& printers = {}, PrintStrategy strategy = PrintStrategy::RoundRobin,
                  const std::function<void(StationConfig&)>& adjust = {})
    {
        m_desk->makeStation(adjust);
        m_desk->openDesk();
        m_desk->choosePrinters(printers, strategy);
    }

    std::unique_ptr<BadgeBatchController> controllerFor(ParticipantListScreen* screen)
    {
        return std::make_unique<BadgeBatchController>(station(), screen);
    }

    static bool waitForSummary(BadgeBatchController& controller, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return controller.phase() == BadgeBatchController::Phase::Summary; }, timeoutMs);
    }

private Q_SLOTS:
    void init() { m_desk = std::make_unique<DeskFixture>(); }
    void cleanup() { m_desk.reset(); }

    void selectionFollowsTheSearch();
    void confirmationSaysWhereBadgesGo_data();
    void confirmationSaysWhereBadgesGo();
    void cancelMidBatch();
    void deskClosedMidBatchKeepsEveryRow();
    void lostPrintServiceStopsTheBatch();
    void noPrinterOpensOneFileInTheViewer();
    void confirmationSaysWhoHasABadgeAndTheCopies();
    void failingBadgeInTheMiddleAndRetry();
    void exportWritesOneFileOfTheSearch();
    void exportFileName_data();
    void exportFileName();
    void viewKeyboardAndDialogs();
    void exportIntoAFolderPickedInTheDialog();
    void saveDialogsAskBeforeReplacing();
};

void TestBatchUi::selectionFollowsTheSearch()
{
    openDesk();
    auto screen = m_desk->openScreen();
    auto controller = controllerFor(screen.get());
    const QList<QJsonObject>& all = screen->allParticipants()->participants();
    QCOMPARE(all.size(), 60);

    // An empty search: everyone listed, in the list's order.
    controller->askPrintAll();
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Confirm);
    QCOMPARE(controller->confirmCount(), 60);
    QVERIFY(!controller->confirmFiltered());
    QCOMPARE(controller->selection(), all);
    controller->dismiss();
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Idle);

    // A search: exactly the participants it shows, in their order.
    screen->setQuery(QStringLiteral("an"));
    QList<QJsonObject> shown;
    for (int row = 0; row < screen->participants()->rowCount(); ++row)
        shown.append(all.at(screen->participants()->sourceRow(row)));
    QVERIFY(shown.size() > 1 && shown.size() < 60);
    controller->askPrintAll();
    QCOMPARE(controller->confirmCount(), shown.size());
    QVERIFY(controller->confirmFiltered());
    QCOMPARE(controller->selection(), shown);

    // Typing on while the confirmation is open changes nothing of what it promised.
    screen->setQuery(QStringLiteral("zzz-nobody"));
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    QVERIFY(controller->confirmPrintAll());
    QCOMPARE(participantsOf(controller->batch()->requests()), shown);
    QVERIFY(waitForSummary(*controller));
    QCOMPARE(controller->batch()->printed(), shown.size());

    // No printer selected: the badges went to the viewer as one file, each
    // recorded as a batch badge, in order.
    QCOMPARE(controller->openedInViewer(), shown.size());
    QCOMPARE(m_desk->viewerFiles().size(), 1);
    QCOMPARE(printed.size(), shown.size());
    for (int i = 0; i < printed.size(); ++i) {
        QCOMPARE(printed.at(i).at(0).toString(), QStringLiteral("batch"));
        QCOMPARE(printed.at(i).at(1).toJsonObject(), shown.at(i));
    }
    // Each is a row of the print history, started by the batch, newest first.
    await(station()->history()->flushed());
    const QList<PrintHistoryEntry> rows =
        await(station()->history()->entriesForEvent(screen->eventRecord().value(QStringLiteral("id"))));
    QVERIFY(rows.size() >= shown.size());
    for (int i = 0; i < shown.size(); ++i) {
        const PrintHistoryEntry& row = rows.at(shown.size() - 1 - i);
        QCOMPARE(row.startedBy, QStringLiteral("batch"));
        QCOMPARE(row.participantId, shown.at(i).value(QStringLiteral("id")));
        QCOMPARE(row.outcome.kind, PrintOutcome::Kind::Viewer);
    }

    // A search that shows nobody asks nothing.
    controller->dismiss();
    controller->askPrintAll();
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Idle);
    QVERIFY(!controller->exportTo(QUrl::fromLocalFile(m_desk->env->tempDir.filePath(QStringLiteral("none.pdf")))));
}

void TestBatchUi::confirmationSaysWhereBadgesGo_data()
{
    QTest::addColumn<QStringList>("printers");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<bool>("serviceUp");
    QTest::addColumn<QString>("route");

    QTest::newRow("no printer") << QStringList() << "round-robin" << true << "noPrinter";
    QTest::newRow("round-robin") << QStringList{"Desk A", "Desk B"} << "round-robin" << true << "printers";
    QTest::newRow("duplicate") << QStringList{"Desk A", "Desk B"} << "duplicate" << true << "printers";
    QTest::newRow("service unreachable") << QStringList{"Desk A"} << "round-robin" << false << "notConnected";
}

void TestBatchUi::confirmationSaysWhereBadgesGo()
{
    QFETCH(QStringList, printers);
    QFETCH(QString, strategy);
    QFETCH(bool, serviceUp);
    QFETCH(QString, route);

    SandboxPrintService& service = m_desk->startPrintService(
        {{QStringLiteral("Desk A"), 0, QString(), false}, {QStringLiteral("Desk B"), 0, QString(), false}});
    if (!serviceUp)
        service.stop();
    openDesk(printers, *printStrategyFromName(strategy));
    auto screen = m_desk->openScreen();
    auto controller = controllerFor(screen.get());
    screen->setQuery(QStringLiteral("an"));
    const int shown = screen->participants()->rowCount();

    controller->askPrintAll();
    QCOMPARE(controller->confirmCount(), shown);
    if (!printers.isEmpty()) {
        // Nothing has reached the service yet: the confirmation asks it first
        // and will not print before it knows where the badges go.
        QCOMPARE(controller->routeName(), QStringLiteral("checking"));
        QVERIFY(!controller->confirmPrintAll());
    }
    QTRY_COMPARE_WITH_TIMEOUT(controller->routeName(), route, 10000);
    QCOMPARE(controller->printers(), printers);
    QCOMPARE(controller->duplicate(), strategy == u"duplicate");

    // And it does as it said.
    QVERIFY(controller->confirmPrintAll());
    QVERIFY(waitForSummary(*controller));
    QCOMPARE(controller->batch()->printed(), shown);
    const int toViewer = route == u"printers" ? 0 : shown;
    QCOMPARE(controller->openedInViewer(), toViewer);
    // Into the viewer as one file of all the badges, never a window per badge.
    QCOMPARE(m_desk->viewerFiles().size(), route == u"printers" ? 0 : 1);
    const int perBadge = strategy == u"duplicate" ? int(printers.size()) : 1;
    QCOMPARE(int(service.jobs().size()), route == u"printers" ? shown * perBadge : 0);
}

void TestBatchUi::cancelMidBatch()
{
    SandboxPrintService& service = m_desk->startPrintService(
        {{QStringLiteral("Desk A"), 150, QString(), false}, {QStringLiteral("Desk B"), 150, QString(), false}});
    openDesk({QStringLiteral("Desk A"), QStringLiteral("Desk B")});
    auto screen = m_desk->openScreen();
    auto controller = controllerFor(screen.get());
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);

    controller->askPrintAll();
    QTRY_COMPARE_WITH_TIMEOUT(controller->routeName(), QStringLiteral("printers"), 10000);
    QVERIFY(controller->confirmPrintAll());
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Running);
    BadgeBatch* batch = controller->batch();
    QVERIFY(QTest::qWaitFor([&] { return batch->done() >= 6; }, 30000));
    controller->cancel();
    const int takenAtCancel = int(service.jobs().size());
    QVERIFY(waitForSummary(*controller));

    QVERIFY(batch->cancelled());
    QCOMPARE(batch->failed(), 0);
    QVERIFY(batch->notSent() > 0);
    QCOMPARE(batch->printed() + batch->notSent(), 60);
    // Only the badges with a printer at the moment of Cancel came after it: one per printer at most.
    await(tasks()->idle());
    QTest::qWait(400);
    QCOMPARE(int(service.jobs().size()), batch->printed());
    QVERIFY2(batch->printed() - takenAtCancel <= 2, qPrintable(QString::number(batch->printed() - takenAtCancel)));
    // Every badge handed over is recorded; those not sent are not.
    QCOMPARE(printed.size(), batch->printed());
}

// A logout, or another event chosen, closes the desk while badges of a batch
// are at the printers: nothing new goes out, and each badge a printer got
// still gets its row when its printer answers.
void TestBatchUi::deskClosedMidBatchKeepsEveryRow()
{
    SandboxPrintService& service = m_desk->startPrintService({{QStringLiteral("Desk A"), 300, QString(), false}});
    openDesk({QStringLiteral("Desk A")});
    auto screen = m_desk->openScreen();
    auto controller = controllerFor(screen.get());
    controller->askPrintAll();
    QTRY_COMPARE_WITH_TIMEOUT(controller->routeName(), QStringLiteral("printers"), 10000);
    QSignalSpy stored(&service, &SandboxPrintService::jobStored);
    QVERIFY(controller->confirmPrintAll());
    QVERIFY(stored.wait(30000));

    controller.reset();
    screen.reset();
    // What was on its way has reached the printer and been answered by now.
    QTest::qWait(1000);
    const int sent = int(service.jobs().size());
    QVERIFY(sent >= 1 && sent < 60);
    const QJsonValue eventId = m_desk->platform.smallEventId();
    QList<PrintHistoryEntry> rows;
    QVERIFY(QTest::qWaitFor(
        [&] {
            rows = await(station()->history()->entriesForEvent(eventId));
            return rows.size() >= sent;
        },
        10000));
    // Nothing new goes out once the desk has closed.
    QTest::qWait(600);
    QCOMPARE(int(service.jobs().size()), sent);
    rows = await(station()->history()->entriesForEvent(eventId));
    QCOMPARE(int(rows.size()), sent);
    for (const PrintHistoryEntry& row : rows) {
        QCOMPARE(row.startedBy, QStringLiteral("batch"));
        QCOMPARE(row.outcome, PrintOutcome::printed({QStringLiteral("Desk A")}));
    }
}

// The print service goes away in the middle of a batch: nothing more is sent
// (and nothing opens in the viewer), the rest is listed as not sent, and
// "Retry" sends it once the service is back.
void TestBatchUi::lostPrintServiceStopsTheBatch()
{
    SandboxPrintService& service = m_desk->startPrintService({{QStringLiteral("Desk A"), 100, QString(), false}});
    openDesk({QStringLiteral("Desk A")});
    auto screen = m_desk->openScreen();
    auto controller = controllerFor(screen.get());
    controller->askPrintAll();
    QTRY_COMPARE_WITH_TIMEOUT(controller->routeName(), QStringLiteral("printers"), 10000);
    QVERIFY(controller->confirmPrintAll());
    BadgeBatch* batch = controller->batch();
    QVERIFY(QTest::qWaitFor([&] { return batch->printed() >= 3; }, 30000));
    // Stopped while the service holds a badge it has not answered yet, so that
    // the count below is exact: that badge may have printed, and Retry must
    // not send it again.
    QVERIFY(QTest::qWaitFor([&] { return int(service.jobs().size()) > batch->printed(); }, 30000));
    const quint16 port = service.port();
    service.stop();
    QVERIFY(waitForSummary(*controller));

    QVERIFY(!batch->cancelled());
    QVERIFY2(!batch->error().isEmpty(), "the summary says why the batch stopped");
    QVERIFY(batch->notSent() > 0);
    QCOMPARE(batch->printed() + batch->failed() + batch->notSent(), 60);
    QVERIFY2(batch->failed() <= 1, qPrintable(QString::number(batch->failed()))); // at most the one cut off
    QCOMPARE(m_desk->viewerFiles().size(), 0);
    QCOMPARE(controller->openedInViewer(), 0);
    const int sentBefore = int(service.jobs().size());

    // Back: Retry sends the rest, once each.
    QVERIFY(service.listen(port));
    QVERIFY(controller->retryFailed());
    QVERIFY(waitForSummary(*controller));
    QVERIFY2(batch->error().isEmpty(), qPrintable(batch->error()));
    QCOMPARE(batch->notSent(), 0);
    QCOMPARE(batch->failed(), 0);
    QVERIFY(sentBefore < 60);
    QCOMPARE(int(service.jobs().size()), 60);
    QCOMPARE(m_desk->viewerFiles().size(), 0);
}

// No printer selected: the batch is one file of many pages in the viewer,
// not a window per badge, and each badge is recorded as opened in the viewer.
void TestBatchUi::noPrinterOpensOneFileInTheViewer()
{
    openDesk({});
    auto screen = m_desk->openScreen();
    screen->setQuery(QStringLiteral("an"));
    auto controller = controllerFor(screen.get());
    controller->askPrintAll();
    QCOMPARE(controller->routeName(), QStringLiteral("noPrinter"));
    const int shown = controller->confirmCount();
    QVERIFY(shown > 1 && shown < 60);
    QVERIFY(controller->confirmPrintAll());
    QVERIFY(waitForSummary(*controller));
    QVERIFY(controller->toViewer());
    QCOMPARE(controller->viewerError(), QString());
    QCOMPARE(controller->openedInViewer(), shown);

    const QStringList files = m_desk->viewerFiles();
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith(QStringLiteral("lanyardo-badges-")), qPrintable(files.first()));
    const QString path = m_desk->viewerFilePath(files.first());
    QCOMPARE(oracle::pdfPageCount(path), shown);
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    await(tasks()->idle());
    const QList<PrintHistoryEntry> rows =
        await(station()->history()->entriesForEvent(m_desk->platform.smallEventId()));
    QCOMPARE(int(rows.size()), shown);
    for (const PrintHistoryEntry& row : rows)
        QCOMPARE(row.outcome.kind, PrintOutcome::Kind::Viewer);
}

// Through the view: the confirmation says how many of the chosen already
// have a badge and offers to leave them out, and names the copies per badge.
void TestBatchUi::confirmationSaysWhoHasABadgeAndTheCopies()
{
    SandboxPrintService& service = m_desk->startPrintService({{QStringLiteral("Desk A"), 0, QString(), false}});
    openDesk({QStringLiteral("Desk A")});
    PrinterSettings printer = store()->badgeSettings().printer();
    printer.copies = 2;
    store()->setBadgeSettings(store()->badgeSettings().withPrinter(printer));
    // Two have a badge from a printer, one only looked at it in the viewer.
    const QJsonArray people = m_desk->platform.participants(m_desk->platform.smallEventId());
    const QList<PrintOutcome> earlier{PrintOutcome::printed({QStringLiteral("Desk A")}),
                                      PrintOutcome::printed({QStringLiteral("Desk A")}), PrintOutcome::viewer()};
    QSet<QString> printedIds;
    for (int i = 0; i < earlier.size(); ++i) {
        PrintHistoryEntry entry;
        entry.eventId = m_desk->platform.smallEventId();
        entry.participantId = people.at(i).toObject().value(QStringLiteral("id"));
        entry.name = QStringLiteral("Earlier %1").arg(i);
        entry.startedBy = QStringLiteral("card");
        entry.outcome = earlier.at(i);
        station()->history()->record(entry);
        if (earlier.at(i).kind == PrintOutcome::Kind::Printed)
            printedIds.insert(platformIdText(entry.participantId));
    }
    await(station()->history()->flushed());

    test::LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    auto* controller = loaded.view->property("batch").value<BadgeBatchController*>();
    QVERIFY(controller);
    QTRY_VERIFY(!loaded.screen->loading());
    QTRY_COMPARE(loaded.screen->marks()->count(), 2);
    auto find = [&](const char* name) { return loaded.item(QLatin1String(name)); };
    auto click = [&](QQuickItem* item) { loaded.click(item); };

    click(find("printAllButton"));
    QTRY_COMPARE(controller->routeName(), QStringLiteral("printers"));
    QTRY_VERIFY(find("batchAlreadyPrinted")->isVisible());
    QCOMPARE(find("batchAlreadyPrintedText")->property("text").toString(),
             QStringLiteral("2 of them already have a badge from a printer."));
    QCOMPARE(find("batchCopies")->property("text").toString(), QStringLiteral("2 copies of each badge."));
    QVERIFY(find("batchCopies")->isVisible());
    QCOMPARE(find("batchConfirmButton")->property("text").toString(), QStringLiteral("Print 60 badges"));
    QQuickItem* leaveOut = find("batchLeaveOutPrinted");
    QVERIFY(!leaveOut->property("checked").toBool()); // offered, not chosen for them
    click(leaveOut);
    QTRY_VERIFY(controller->leaveOutPrinted());
    QCOMPARE(find("batchConfirmButton")->property("text").toString(), QStringLiteral("Print 58 badges"));
    click(find("batchConfirmButton"));
    QVERIFY(waitForSummary(*controller));
    QCOMPARE(controller->batch()->printed(), 58);
    QCOMPARE(int(service.jobs().size()), 58);
    for (const BadgeBatchRequest& request : controller->batch()->requests())
        QVERIFY(!printedIds.contains(platformIdText(request.input.participant.value(QStringLiteral("id")))));
    for (const auto& job : service.jobs())
        QCOMPARE(job.options.value("copies", 0), 2);
}

void TestBatchUi::failingBadgeInTheMiddleAndRetry()
{
    SandboxPrintService& service = m_desk->startPrintService({{QStringLiteral("Desk A"), 0, QString(), false}});
    // The printer refuses the third badge once. A batch does not fall back to
    // the PDF viewer (whose file could not be written here either: its folder
    // lies under a plain file): that badge fails, the others print.
    int printCalls = 0;
    service.setInterceptor([&printCalls](const nlohmann::ordered_json& request) -> std::optional<QString> {
        if (request.value("call", std::string()) != "print" || ++printCalls != 3)
            return std::nullopt;
        return QStringLiteral(R"({"uid":"%1","error":"Out of labels"})")
            .arg(QString::fromStdString(request["uid"].get<std::string>()));
    });
    QTemporaryDir scratch;
    const QString blocker = scratch.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    openDesk({QStringLiteral("Desk A")}, PrintStrategy::RoundRobin, [&](StationConfig& config) {
        config.commands = std::make_unique<HostCommands>(QStringLiteral("true"), blocker + QStringLiteral("/tmp"));
    });
    auto screen = m_desk->openScreen();
    screen->setQuery(QStringLiteral("e"));
    auto controller = controllerFor(screen.get());
    QSignalSpy failedSpy(station()->badgePrinter(), &BadgePrinter::badgeFailed);

    controller->askPrintAll();
    QTRY_COMPARE_WITH_TIMEOUT(controller->routeName(), QStringLiteral("printers"), 10000);
    const QList<QJsonObject> selection = controller->selection();
    QVERIFY(selection.size() > 5);
    QVERIFY(controller->confirmPrintAll());
    QVERIFY(waitForSummary(*controller));

    BadgeBatch* batch = controller->batch();
    QCOMPARE(batch->failed(), 1);
    QCOMPARE(batch->printed(), selection.size() - 1);
    QCOMPARE(batch->failures().size(), 1);
    const BadgeBatch::Failure failure = batch->failures().constFirst();
    QCOMPARE(failure.index, 2);
    QCOMPARE(failure.label, participantDisplayName(selection.at(2)).trimmed());
    // A batch never falls back to the viewer badge by badge: the badge is listed.
    QVERIFY2(failure.message.contains(QStringLiteral("print failed on all configured printers")),
             qPrintable(failure.message));
    QCOMPARE(int(service.jobs().size()), selection.size() - 1);
    QCOMPARE(failedSpy.size(), 1);
    QCOMPARE(failedSpy.constFirst().at(0).toString(), QStringLiteral("batch"));
    QCOMPARE(failedSpy.constFirst().at(1).toJsonObject(), selection.at(2));

    // Retry: that badge alone, and this time it prints.
    QVERIFY(controller->retryFailed());
    QCOMPARE(batch->total(), 1);
    QVERIFY(waitForSummary(*controller));
    QCOMPARE(batch->failed(), 0);
    QCOMPARE(batch->printed(), 1);
    QVERIFY(batch->failures().isEmpty());
    QCOMPARE(int(service.jobs().size()), selection.size());
    QVERIFY(showsName(pdfTextOf(service.jobs().constLast().pdf), lastNameOf(selection.at(2))));
    QVERIFY(!controller->retryFailed()); // nothing left to retry
}

void TestBatchUi::exportWritesOneFileOfTheSearch()
{
    openDesk();
    auto screen = m_desk->openScreen();
    screen->setQuery(QStringLiteral("an"));
    auto controller = controllerFor(screen.get());
    const QList<QJsonObject> shown = controller->shownParticipants();
    QSignalSpy printed(station()->badgePrinter(), &BadgePrinter::badgePrinted);
    QTemporaryDir out;
    // A name without a suffix gets ".pdf".
    QVERIFY(controller->exportTo(QUrl::fromLocalFile(out.filePath(QStringLiteral("desk badges")))));
    const QString path = out.filePath(QStringLiteral("desk badges.pdf"));
    QCOMPARE(controller->exportPath(), QDir::toNativeSeparators(path));
    QVERIFY(controller->batch()->exporting());
    QVERIFY(waitForSummary(*controller));
    QCOMPARE(controller->batch()->printed(), shown.size());
    QVERIFY(controller->batch()->error().isEmpty());

    const oracle::Result check = oracle::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QCOMPARE(oracle::pdfPageCount(path), shown.size());
    // One badge per page, in the list's order.
    QVERIFY(showsName(pdfPagesText(path, 1, 1), lastNameOf(shown.constFirst())));
    QVERIFY(showsName(pdfPagesText(path, int(shown.size()), int(shown.size())), lastNameOf(shown.constLast())));
    // An export prints nothing and is no print.
    QCOMPARE(printed.size(), 0);
    QVERIFY(m_desk->viewerFiles().isEmpty());

    // Cancelled at once: no file, and the earlier one stays as it was.
    const QByteArray before = [&] {
        QFile written(path);
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    }();
    controller->dismiss();
    screen->setQuery(QString());
    QVERIFY(controller->exportTo(QUrl::fromLocalFile(path)));
    controller->cancel();
    QVERIFY(waitForSummary(*controller));
    QVERIFY(controller->batch()->cancelled());
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), before);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("desk badges.pdf")});
}

void TestBatchUi::exportFileName_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "Tech Summit 2025"
                           << "Tech Summit 2025.pdf";
    QTest::newRow("path characters") << "R&D: Q3/Q4 \"Kick-off\"?"
                                     << "R&D- Q3-Q4 -Kick-off--.pdf";
    QTest::newRow("no path out") << "../../etc/passwd"
                                 << "etc-passwd.pdf";
    QTest::newRow("line break and blanks") << "  Sommer\nFest  "
                                           << "Sommer-Fest.pdf";
    QTest::newRow("empty") << ""
                           << "badges.pdf";
    QTest::newRow("only dots") << "..."
                               << "badges.pdf";
    // At most 200 bytes in UTF-8, cut between grapheme clusters.
    const QString a195(195, u'a');
    QTest::newRow("emoji kept whole where a cut of characters splits it")
        << QString(119, u'a') + QStringLiteral("😀 Gala") << QString(119, u'a') + QStringLiteral("😀 Gala.pdf");
    QTest::newRow("emoji that does not fit goes whole") << a195 + QStringLiteral("😀") << a195 + QStringLiteral(".pdf");
    QTest::newRow("accent stays with its letter")
        << QString(194, u'a') + QStringLiteral("e\u0301") << QString(194, u'a') + QStringLiteral(".pdf");
    QTest::newRow("family emoji is one cluster")
        << QString(180, u'a') + QStringLiteral("👨\u200d👩\u200d👧") << QString(180, u'a') + QStringLiteral(".pdf");
    QTest::newRow("two-byte letters up to the limit") << QString(100, u'ü') << QString(98, u'ü') + QStringLiteral(".pdf");
    QTest::newRow("blank left at the cut goes") << QString(195, u'b') + QStringLiteral(" c") << QString(195, u'b') + QStringLiteral(".pdf");
    // Controls and bidirectional overrides.
    QTest::newRow("DEL and C1 controls")
        << QStringLiteral("Sommer") + QChar(0x7f) + QStringLiteral("Fest") + QChar(0x85) + QStringLiteral("Party") + QChar(0x9b)
        << "Sommer-Fest-Party-.pdf";
    QTest::newRow("right-to-left override") << QStringLiteral("Invoice\u202Efdp.exe") << "Invoice-fdp.exe.pdf";
    QTest::newRow("isolates and marks") << QStringLiteral("\u2067Expo\u2069 \u200fX") << "Expo- -X.pdf";
    QTest::newRow("lone surrogate") << QStringLiteral("Fest") + QChar(0xd83d) + QStringLiteral("2025")
                                    << "Fest-2025.pdf";
    // Names Windows keeps for devices.
    QTest::newRow("CON") << "CON"
                         << "CON_.pdf";
    QTest::newRow("nul in lower case") << "nul"
                                       << "nul_.pdf";
    QTest::newRow("COM1 with a suffix") << "Com1.backup"
                                        << "Com1_.backup.pdf";
    QTest::newRow("LPT9 with a blank") << "LPT9 "
                                       << "LPT9_.pdf";
    QTest::newRow("longer names are free") << "CONFERENCE"
                                           << "CONFERENCE.pdf";
    QTest::newRow("COM10 is free") << "COM10"
                                   << "COM10.pdf";
}

void TestBatchUi::exportFileName()
{
    QFETCH(QString, event);
    QFETCH(QString, file);
    const QString name = BadgeBatchController::exportFileName(event);
    QCOMPARE(name, file);
    QVERIFY(name.toUtf8().size() <= 200);
    QCOMPARE(QString::fromUtf8(name.toUtf8()), name); // no lone surrogate
}

void TestBatchUi::viewKeyboardAndDialogs()
{
    SandboxPrintService& service = m_desk->startPrintService({{QStringLiteral("Desk A"), 200, QString(), false}});
    openDesk({QStringLiteral("Desk A")});

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lanyardo/desk/ParticipantListView.qml")));
    // The view goes before its window: a window that takes its items down
    // with it lays out the view's dialogs while they are being destroyed.
    QQuickWindow window;
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"event", m_desk->event(m_desk->platform.smallEventId()).toVariantMap()}}));
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    window.resize(1024, 768);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(1024, 768));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* screen = view->property("screen").value<ParticipantListScreen*>();
    auto* controller = view->property("batch").value<BadgeBatchController*>();
    QVERIFY(screen && controller);
    QTRY_VERIFY(!screen->loading());

    auto find = [&](const char* name) { return view->findChild<QQuickItem*>(QLatin1String(name)); };
    auto click = [&](QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    };
    auto dialogOpen = [&](const char* name) {
        QObject* dialog = view->findChild<QObject*>(QLatin1String(name));
        return dialog && dialog->property("opened").toBool();
    };
    QQuickItem* printAll = find("printAllButton");
    QVERIFY(printAll && printAll->isEnabled());
    QCOMPARE(printAll->property("text").toString(), QStringLiteral("Print all"));

    // Escape closes the confirmation and prints nothing.
    click(printAll);
    QTRY_VERIFY(dialogOpen("batchConfirmDialog"));
    QTRY_COMPARE(controller->routeName(), QStringLiteral("printers"));
    QCOMPARE(find("batchConfirmButton")->property("text").toString(), QStringLiteral("Print 60 badges"));
    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_VERIFY(!dialogOpen("batchConfirmDialog"));
    QTRY_COMPARE(controller->phase(), BadgeBatchController::Phase::Idle);
    QCOMPARE(service.jobs().size(), 0);

    // Enter alone prints nothing (a barcode scanner ends each code with it);
    // the button prints; the progress counts; Escape there cancels.
    click(printAll);
    QTRY_VERIFY(dialogOpen("batchConfirmDialog"));
    QTRY_VERIFY(find("batchConfirmButton")->isEnabled());
    QVERIFY(!find("batchConfirmButton")->hasActiveFocus());
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Confirm);
    QVERIFY(dialogOpen("batchConfirmDialog"));
    click(find("batchConfirmButton"));
    QTRY_VERIFY(dialogOpen("batchProgressDialog"));
    QTRY_VERIFY(controller->batch()->done() >= 2);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+ of 60$"))
                .match(find("batchProgressText")->property("text").toString())
                .hasMatch());
    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(dialogOpen("batchSummaryDialog"), 10000);
    QVERIFY(controller->batch()->cancelled());
    QVERIFY(!dialogOpen("batchProgressDialog"));
    QCOMPARE(view->findChild<QObject*>(QStringLiteral("batchSummaryDialog"))->property("title").toString(),
             QStringLiteral("Batch cancelled"));

    // Enter closes the summary.
    QTRY_VERIFY(find("batchCloseButton")->hasActiveFocus());
    QTest::keyClick(&window, Qt::Key_Return);
    QTRY_VERIFY(!dialogOpen("batchSummaryDialog"));
    QTRY_COMPARE(controller->phase(), BadgeBatchController::Phase::Idle);

    // German.
    store()->setLanguage(QStringLiteral("de"));
    QCOMPARE(printAll->property("text").toString(), QStringLiteral("Alle drucken"));
    QCOMPARE(find("exportPdfButton")->property("text").toString(), QStringLiteral("PDF exportieren…"));
    await(tasks()->idle());
}

void TestBatchUi::exportIntoAFolderPickedInTheDialog()
{
    TemporaryHome home;
    QVERIFY(QDir().mkpath(home.documents(QStringLiteral("Exports"))));
    openDesk();
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QVERIFY(QTest::qWaitForWindowExposed(&loaded.window));
    QTRY_VERIFY(!loaded.screen->loading());
    auto* controller = loaded.view->property("batch").value<BadgeBatchController*>();
    QVERIFY(controller);
    QSignalSpy toasts(loaded.view.get(), SIGNAL(toast(QString, QString)));
    FileDialogDriver dialog{&loaded.window};

    // The dialog opens in the documents folder with the event's whole name.
    loaded.click(loaded.item(QStringLiteral("exportPdfButton")));
    QTRY_VERIFY(dialog.isOpen());
    QCOMPARE(dialog.name(), controller->defaultExportName());
    QCOMPARE(dialog.folder(), QUrl::fromLocalFile(home.documents()));

    // Into a folder of the list, a name typed over the proposed one, Save.
    QTRY_VERIFY(dialog.entry(QStringLiteral("Exports")));
    QVERIFY(dialog.doubleClick(dialog.entry(QStringLiteral("Exports"))));
    QTRY_COMPARE(dialog.folder(), QUrl::fromLocalFile(home.documents(QStringLiteral("Exports"))));
    QVERIFY(dialog.typeName(QStringLiteral("desk badges")));
    QVERIFY(dialog.click(dialog.button(QStringLiteral("Save"))));
    QTRY_VERIFY(!dialog.isOpen());
    const QString written = home.documents(QStringLiteral("Exports/desk badges.pdf"));
    QTRY_COMPARE(controller->exportPath(), QDir::toNativeSeparators(written));
    QVERIFY(waitForSummary(*controller));
    QVERIFY(controller->batch()->error().isEmpty());
    QCOMPARE(oracle::pdfPageCount(written), int(controller->selection().size()));
    QCOMPARE(toasts.size(), 0);
    // The summary names the file; where its line wraps, the path breaks only
    // after a separator (no blank of the path, a zero-width space after each "/").
    QString shownPath = written;
    shownPath.replace(u' ', QChar(0x00a0)).replace(QStringLiteral("/"), QStringLiteral("/\u200b"));
    QQuickItem* savedLine = loaded.view->findChild<QQuickItem*>(QStringLiteral("batchOutcomes"))->childItems().value(0);
    QVERIFY(savedLine);
    QCOMPARE(savedLine->property("text").toString(),
             QStringLiteral("%1 badges saved to %2").arg(controller->selection().size()).arg(shownPath));
    QCOMPARE(savedLine->property("wrapMode").toInt(), int(QTextOption::WrapAtWordBoundaryOrAnywhere));
    controller->dismiss();
    QTRY_VERIFY(!loaded.view->findChild<QObject*>(QStringLiteral("batchSummaryDialog"))->property("visible").toBool());

    // Up by a folder of the path (home, above the documents), a new name: written there.
    loaded.click(loaded.item(QStringLiteral("exportPdfButton")));
    QTRY_VERIFY(dialog.isOpen());
    QCOMPARE(dialog.folder(), QUrl::fromLocalFile(home.documents()));
    QVERIFY(dialog.click(dialog.button(QFileInfo(home.dir.path()).fileName())));
    QTRY_COMPARE(dialog.folder(), QUrl::fromLocalFile(home.dir.path()));
    QVERIFY(dialog.typeName(QStringLiteral("second")));
    QVERIFY(dialog.click(dialog.button(QStringLiteral("Save"))));
    QTRY_VERIFY(!dialog.isOpen());
    const QString second = home.dir.filePath(QStringLiteral("second.pdf"));
    QTRY_COMPARE(controller->exportPath(), QDir::toNativeSeparators(second));
    QVERIFY(waitForSummary(*controller));
    QVERIFY(controller->batch()->error().isEmpty());
    QVERIFY(QFileInfo::exists(second));
    controller->dismiss();
    QTRY_VERIFY(!loaded.view->findChild<QObject*>(QStringLiteral("batchSummaryDialog"))->property("visible").toBool());

    // A refusal is said, not swallowed: a folder where a file was wanted.
    const QString folder = home.documents(QStringLiteral("Exports"));
    QVERIFY(QMetaObject::invokeMethod(loaded.view->findChild<QObject*>(QStringLiteral("exportFileDialog")), "chosen",
                                      Q_ARG(QUrl, QUrl::fromLocalFile(folder))));
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.constFirst().at(0).toString(), QStringLiteral("error"));
    QCOMPARE(toasts.constFirst().at(1).toString(),
             QStringLiteral("%1 is a folder. Type a name for the file.").arg(QDir::toNativeSeparators(folder)));
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Idle);
    // And while a batch runs.
    QVERIFY(controller->exportTo(QUrl::fromLocalFile(home.documents(QStringLiteral("third.pdf")))));
    QVERIFY(!controller->exportTo(QUrl::fromLocalFile(home.documents(QStringLiteral("fourth.pdf")))));
    QCOMPARE(controller->refusal(), QStringLiteral("A batch is running: export again once it has ended."));
    QVERIFY(waitForSummary(*controller));
    QVERIFY(!QFileInfo::exists(home.documents(QStringLiteral("fourth.pdf"))));
}

void TestBatchUi::saveDialogsAskBeforeReplacing()
{
    TemporaryHome home;
    openDesk();
    store()->setLanguage(QStringLiteral("de"));
    LoadedView loaded(m_desk->event(m_desk->platform.smallEventId()).toVariantMap());
    QVERIFY(QTest::qWaitForWindowExposed(&loaded.window));
    QTRY_VERIFY(!loaded.screen->loading());
    auto* controller = loaded.view->property("batch").value<BadgeBatchController*>();
    FileDialogDriver dialog{&loaded.window};
    auto writeOld = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("old") == 3;
    };
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto questionOpen = [&](const char* dialogName) {
        auto* question = loaded.view->findChild<QObject*>(QLatin1String(dialogName) + QStringLiteral("Replace"));
        return question && question->property("visible").toBool();
    };

    // The PDF export over an earlier one of the same name.
    const QString pdf = home.documents(controller->defaultExportName());
    QVERIFY(writeOld(pdf));
    loaded.click(loaded.item(QStringLiteral("exportPdfButton")));
    QTRY_VERIFY(dialog.isOpen());
    // Qt's own dialog speaks the station's language too.
    QVERIFY(dialog.visibleItem([](QQuickItem* item) { return item->property("text").toString() == u"Dateiname"; }));
    QVERIFY(dialog.click(dialog.button(QStringLiteral("Speichern"))));
    QTRY_VERIFY(questionOpen("exportFileDialog"));
    auto* question = loaded.view->findChild<QObject*>(QStringLiteral("exportFileDialogReplace"));
    QCOMPARE(question->property("title").toString(), QStringLiteral("„%1“ ersetzen?").arg(controller->defaultExportName()));
    QCOMPARE(question->property("description").toString(),
             QStringLiteral("Im Ordner %1 gibt es bereits eine Datei mit diesem Namen. Wenn Sie sie ersetzen, wird "
                            "ihr Inhalt überschrieben.")
                 .arg(QDir::toNativeSeparators(home.documents())));
    // Enter takes the safe answer: back to the dialog, nothing written.
    QTRY_VERIFY(loaded.item(QStringLiteral("exportFileDialogKeep"))->hasActiveFocus());
    QTest::keyClick(&loaded.window, Qt::Key_Return);
    QTRY_VERIFY(!questionOpen("exportFileDialog"));
    QTRY_VERIFY(dialog.isOpen());
    QCOMPARE(dialog.name(), controller->defaultExportName());
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Idle);
    QCOMPARE(contents(pdf), QByteArray("old"));
    // Asked again, replaced.
    QVERIFY(dialog.click(dialog.button(QStringLiteral("Speichern"))));
    QTRY_VERIFY(questionOpen("exportFileDialog"));
    loaded.click(loaded.item(QStringLiteral("exportFileDialogReplaceButton")));
    QVERIFY(waitForSummary(*controller));
    QVERIFY(controller->batch()->error().isEmpty());
    QVERIFY(contents(pdf).startsWith("%PDF-"));
    controller->dismiss();
    QTRY_VERIFY(!loaded.view->findChild<QObject*>(QStringLiteral("batchSummaryDialog"))->property("visible").toBool());

    // A name typed without its suffix meets the file with it.
    loaded.click(loaded.item(QStringLiteral("exportPdfButton")));
    QTRY_VERIFY(dialog.isOpen());
    QVERIFY(writeOld(home.documents(QStringLiteral("desk.pdf"))));
    QVERIFY(dialog.typeName(QStringLiteral("desk")));
    QVERIFY(dialog.click(dialog.button(QStringLiteral("Speichern"))));
    QTRY_VERIFY(questionOpen("exportFileDialog"));
    QCOMPARE(loaded.view->findChild<QObject*>(QStringLiteral("exportFileDialogReplace"))->property("title").toString(),
             QStringLiteral("„desk.pdf“ ersetzen?"));
    QTest::keyClick(&loaded.window, Qt::Key_Escape);
    QTRY_VERIFY(!questionOpen("exportFileDialog"));
    QCOMPARE(contents(home.documents(QStringLiteral("desk.pdf"))), QByteArray("old"));
    QCOMPARE(controller->phase(), BadgeBatchController::Phase::Idle);

    // The history's CSV export asks the same.
    loaded.click(loaded.item(QStringLiteral("historyButton")));
    QTRY_VERIFY(loaded.item(QStringLiteral("printHistoryView")));
    auto* history = loaded.item(QStringLiteral("printHistoryView"))->property("controller").value<PrintHistoryScreen*>();
    const QString csv = history->suggestedFile().toLocalFile();
    QCOMPARE(QFileInfo(csv).absolutePath(), home.documents());
    QVERIFY(writeOld(csv));
    // Export waits for the list, which holds what the file will.
    QTRY_VERIFY(loaded.item(QStringLiteral("historyExport"))->isEnabled());
    loaded.click(loaded.item(QStringLiteral("historyExport")));
    QTRY_VERIFY(dialog.isOpen());
    QCOMPARE(dialog.name(), QFileInfo(csv).fileName());
    QVERIFY(dialog.click(dialog.button(QStringLiteral("Speichern"))));
    QTRY_VERIFY(questionOpen("exportDialog"));
    QCOMPARE(loaded.view->findChild<QObject*>(QStringLiteral("exportDialogReplace"))->property("title").toString(),
             QStringLiteral("„%1“ ersetzen?").arg(QFileInfo(csv).fileName()));
    QCOMPARE(contents(csv), QByteArray("old"));
    loaded.click(loaded.item(QStringLiteral("exportDialogReplaceButton")));
    QTRY_COMPARE(history->exportedPath(), QDir::toNativeSeparators(csv));
    QVERIFY(contents(csv) != QByteArray("old"));
}

QTEST_MAIN(TestBatchUi)
#include "tst_batch_ui.moc"
