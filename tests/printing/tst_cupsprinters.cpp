/*
 * Runs the system-printer path against a scheduler each test starts for itself, so queue states
 * can be set at will. START_CUPS builds the scheduler and its queues, SystemRig wires a
 * CupsPrinters, an unreachable print service and a viewer folder into one PrintDispatcher, and
 * dispatchPrint is awaited as the desk would. Results are checked three ways: the bytes each
 * simulated printer received, the scheduler's own job records (state, name, copies, media, color
 * mode), and the dispatcher's per-printer status. Pure helpers (jobNameFor, mediaFor, offersLabel,
 * PrinterInfo's problem texts) are checked from table rows with no scheduler.
 */
#include "AppStore.h"
#include "BadgeModel.h"
#include "BadgePrinter.h"
#include "BadgeRenderer.h"
#include "CoroTest.h"
#include "CupsPrinters.h"
#include "CupsTestScheduler.h"
#include "Error.h"
#include "HostCommands.h"
#include "HttpService.h"
#include "OracleTools.h"
#include "PrintDispatcher.h"
#include "PrintTestRig.h"
#include "PrinterStatusModel.h"
#include "UiTestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// This computer's printers through a real CUPS scheduler of the test's own,
// whose socket queues print to simulated label printers on local ports.

using namespace lanyardo;
using namespace lanyardo::test;
using sandbox::SandboxCupsScheduler;
using sandbox::SandboxLabelPrinter;

// QTest data columns and QFETCH need the column type registered with the meta-type system.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A macro, not a function, because QVERIFY2 returns from the function it sits in and must end the
// test slot itself. The scheduler is declared in the caller's scope so it lives until the test
// ends; the inner block keeps startError local.
#define START_CUPS(cups, ...)                                                                                          \
    CupsTestScheduler cups;                                                                                            \
    {                                                                                                                  \
        QString startError;                                                                                            \
        QVERIFY2(cups.start(&startError), qPrintable(startError));                                                     \
        QVERIFY2(cups.addPrinters(QStringList{__VA_ARGS__}, &startError), qPrintable(startError));                     \
    }

// Round robin over 62 x 100 mm labels by default; tests override single fields afterwards.
PrinterSettings systemSettings(QStringList names, PrintStrategy strategy = PrintStrategy::RoundRobin)
{
    PrinterSettings settings;
    settings.printPath = PrintPath::SystemPrinters;
    settings.printerNames = std::move(names);
    settings.strategy = strategy;
    settings.labelWidth = 62;
    settings.labelHeight = 100;
    return settings;
}

// A small stand-in badge, different for each number; real badges come from the renderer.
QString badge(int number)
{
    // Encoded in base64 because dispatchPrint takes the badge that way; bytesOf turns it back into
    // what a printer should receive.
    return QString::fromLatin1(QByteArray("%PDF-1.4 badge ").append(QByteArray::number(number)).toBase64());
}

QByteArray bytesOf(const QString& base64)
{
    return QByteArray::fromBase64(base64.toLatin1());
}

// The data of every job a simulated printer got, in the order jobs() lists them, so a list compare
// also checks order.
QByteArrayList received(const SandboxLabelPrinter* printer)
{
    QByteArrayList out;
    for (const auto& job : printer->jobs())
        out.append(job.data);
    return out;
}

// The dispatcher over this computer's printers (the print service path is
// there too, and unreachable), with a viewer that writes into a folder.
struct SystemRig {
    // Members are built in declaration order, not in the order written here: viewerDir exists
    // before commands takes its path, and dispatcher comes last so the pointers it takes refer to
    // built members. jobTimeLimit reaches CupsPrinters through the scheduler's settings.
    explicit SystemRig(const CupsTestScheduler& cups, std::chrono::milliseconds jobTimeLimit = std::chrono::seconds(20))
        : commands(QStringLiteral("/bin/true"), viewerDir.path())
        , service(fastSettings(freePorts(1)))
        , system(cups.settings(jobTimeLimit))
        , dispatcher(&service.print, &system, &commands)
    {
    }
    // The tests expect one file after a fallback to the dialog and none after a print.
    int viewerFiles() const { return int(QDir(viewerDir.path()).entryList(QDir::Files).size()); }

    // tasks is declared before print, so it exists when print takes its address and is destroyed
    // after it.
    struct Service {
        explicit Service(PrintServiceClient::Settings settings)
            : print(new PrintServiceClient(settings, [] { return QPointF(); }), sharedCredentials(), {0, 0}, &tasks)
        {
        }
        BackgroundTasks tasks;
        PrintService print;
    };

    QTemporaryDir viewerDir;
    HostCommands commands;
    Service service;
    CupsPrinters system;
    PrintDispatcher dispatcher;
};

} // namespace

class TestCupsPrinters : public QObject {
    Q_OBJECT

    HttpService m_http;
    // m_http is declared first, so it is built before the renderer that takes its address.
    BadgeRenderer m_renderer{&m_http};

    // A real badge for `name` as the station renders it.
    QString renderBadge(const QString& name, double width, std::optional<double> height, bool rotate = false)
    {
        BadgeRenderInput input;
        // Only the first two words are used; QStringList::value gives empty text for a missing
        // part.
        const QStringList parts = name.split(u' ');
        input.participant = QJsonObject{{QStringLiteral("id"), 7},
                                        {QStringLiteral("firstName"), parts.value(0)},
                                        {QStringLiteral("lastName"), parts.value(1)}};
        input.event = QJsonObject{{QStringLiteral("name"), QStringLiteral("Harbour Summit")}};
        input.widthMm = width;
        input.heightMm = height;
        input.rotate = rotate;
        // Returns the PDF as base64, the form dispatchPrint takes.
        return await(m_renderer.renderBadgePdfBase64(input, QStringLiteral("classic")));
    }

private Q_SLOTS:
    // SystemRig's print service is built with these shared credentials.
    void initTestCase() { QVERIFY(!sharedCredentials()->certificatePem().isEmpty()); }

    void printersWithTheirStates()
    {
        START_CUPS(cups, "Desk-Idle", "Desk-Paused", "Desk-Closed", "Desk-Empty", "Desk-Cover");
        QString error;
        // Each queue is put into one state by scheduler commands, before CupsPrinters ever looks.
        QVERIFY2(cups.scheduler.stopPrinter(QStringLiteral("Desk-Paused"), QStringLiteral("Cleaning the head"), &error),
                 qPrintable(error));
        QVERIFY2(cups.scheduler.rejectJobs(QStringLiteral("Desk-Closed"), QStringLiteral("Closed for the day"), &error),
                 qPrintable(error));
        // The true flag leaves the queue stopped, as the expected table below shows; Desk-Cover
        // passes false and stays idle.
        QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("Desk-Empty"), {QStringLiteral("media-empty-error")},
                                             QStringLiteral("Load labels"), true, &error),
                 qPrintable(error));
        QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("Desk-Cover"), {QStringLiteral("cover-open-error")},
                                             QString(), false, &error),
                 qPrintable(error));

        CupsPrinters system(cups.settings());
        // Listing is tried only after the scheduler has answered.
        QVERIFY(await(system.ensureReachable()));
        const QList<PrinterInfo> printers = await(system.printers());
        QHash<QString, PrinterInfo> byName;
        for (const PrinterInfo& printer : printers)
            byName.insert(printer.name, printer);
        // One entry per queue, none lost or doubled.
        QCOMPARE(byName.size(), 5);

        struct Expected {
            const char* name;
            PrinterInfo::State state;
            bool accepting;
            const char* problem;
            const char* problemText;
        };
        // Desk-Empty is stopped, yet its problem is outOfLabels, not stopped: a device reason is
        // reported before the stopped state. Without one, a stopped queue's text carries the
        // scheduler's message.
        const Expected expected[] = {
            {"Desk-Idle", PrinterInfo::State::Idle, true, "", ""},
            {"Desk-Paused", PrinterInfo::State::Stopped, true, "stopped", "Stopped: Cleaning the head"},
            {"Desk-Closed", PrinterInfo::State::Idle, false, "notAccepting", "Not accepting jobs: Closed for the day"},
            {"Desk-Empty", PrinterInfo::State::Stopped, true, "outOfLabels", "Out of labels"},
            {"Desk-Cover", PrinterInfo::State::Idle, true, "coverOpen", "Cover open"},
        };
        for (const Expected& e : expected) {
            const QString name = QString::fromLatin1(e.name);
            QVERIFY2(byName.contains(name), e.name);
            const PrinterInfo& printer = byName[name];
            QCOMPARE(printer.makeAndModel, QString::fromLatin1(CupsTestScheduler::kModel));
            QCOMPARE(printer.state, e.state);
            QCOMPARE(printer.acceptingJobs, e.accepting);
            QCOMPARE(printer.problemKey(), QString::fromLatin1(e.problem));
            QCOMPARE(printer.problemText(), QString::fromLatin1(e.problemText));
            // The same as the watch reports it.
            QCOMPARE(system.knownState(name), std::optional<PrinterInfo>(printer));
        }
        QCOMPARE(byName[QStringLiteral("Desk-Empty")].stateReasons, QStringList{"media-empty-error"});
        // failureText adds the printer's name to the problem text.
        QCOMPARE(byName[QStringLiteral("Desk-Empty")].failureText(), QStringLiteral("Out of labels on Desk-Empty"));

        // The label sizes the printer's driver offers, for the settings' presets.
        const QStringList media = byName[QStringLiteral("Desk-Idle")].media;
        QVERIFY2(media.contains(QStringLiteral("custom_62x100mm_62x100mm")), qPrintable(media.join(u',')));
        QVERIFY(CupsPrinters::offersLabel(media, 62, 100));
        QVERIFY(CupsPrinters::offersLabel(media, 29, 90));
        QVERIFY(CupsPrinters::offersLabel(media, 29, std::nullopt)); // a 29 mm roll fits the custom range
        QVERIFY(CupsPrinters::offersLabel(media, 54, 100));          // custom, within the range
        QVERIFY(!CupsPrinters::offersLabel(media, 102, 152));        // wider than its roll
        QVERIFY(!CupsPrinters::offersLabel(media, 102, std::nullopt));
    }

    void nothingListeningMeansUnreachable()
    {
        SystemPrinterSettings settings;
        // A port found free, so nothing answers there.
        settings.server = QStringLiteral("127.0.0.1:%1").arg(freePorts(1).first());
        CupsPrinters system(settings);
        // The pattern fixes the host and lets the port and the trailing error text vary.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^CUPS not available: CUPS is not "
                                                                             "reachable at 127\\.0\\.0\\.1:\\d+: ")));
        QVERIFY(!await(system.ensureReachable()));
        // The strip asks again every few seconds: the log says it once.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^CUPS not available")));
        QVERIFY(!await(system.ensureReachable()));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to list this computer's "
                                                                              "printers: CUPS is not reachable")));
        // Listing on an unreachable scheduler logs a critical message and yields an empty list
        // rather than an error.
        QCOMPARE(await(system.printers()), QList<PrinterInfo>());
    }

    void badgeReachesThePrinterAsItsPdf_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<bool>("blackAndWhite");
        QTest::addColumn<double>("copies");
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("colorMode");
        QTest::newRow("62 x 100") << 62.0 << std::optional<double>(100) << false << false << 1.0
                                  << "custom_62x100mm_62x100mm"
                                  << "";
        // The roll's width with the badge's height as drawn (29 x 1.6 = 46 mm).
        QTest::newRow("29 mm continuous")
            << 29.0 << std::optional<double>() << false << false << 1.0 << "custom_29x46mm_29x46mm"
            << "";
        // Turned, width and height swap in the media name (62 x 100 becomes 100x62); two copies
        // and black and white reach the job as its copies and color mode.
        QTest::newRow("62 x 100 turned, two copies, black and white")
            << 62.0 << std::optional<double>(100) << true << true << 2.0 << "custom_100x62mm_100x62mm"
            << "monochrome";
        // 4 x 6 in is 101.6 x 152.4 mm, so 102 x 152 maps to the named size, not a custom one.
        QTest::newRow("102 x 152 is the standard 4 x 6")
            << 102.0 << std::optional<double>(152) << false << false << 1.0 << "na_index-4x6_4x6in"
            << "";
    }

    void badgeReachesThePrinterAsItsPdf()
    {
        QFETCH(double, width);
        QFETCH(std::optional<double>, height);
        QFETCH(bool, rotate);
        QFETCH(bool, blackAndWhite);
        QFETCH(double, copies);
        QFETCH(QString, media);
        QFETCH(QString, colorMode);
        START_CUPS(cups, "Desk-A");
        SystemRig rig(cups);
        PrinterSettings settings = systemSettings({QStringLiteral("Desk-A")});
        settings.labelWidth = width;
        settings.labelHeight = height;
        settings.rotate = rotate;
        settings.blackAndWhite = blackAndWhite;
        settings.copies = copies;
        const QString pdf = renderBadge(QStringLiteral("Anna Beispiel"), width, height, rotate);

        // A longer wait than the default, since a real badge is rendered and completed through
        // CUPS.
        const PrintResult result =
            await(rig.dispatcher.dispatchPrint(pdf, settings, QStringLiteral("Anna Beispiel")), 30000);
        QCOMPARE(result, PrintResult::qz({QStringLiteral("Desk-A")}));
        // "Printed" means CUPS completed it: the printer has it all by now.
        const QByteArrayList jobs = received(cups.printer(QStringLiteral("Desk-A")));
        QCOMPARE(jobs.size(), 1);
        // A socket queue sends each copy of an unfiltered document in turn.
        QCOMPARE(jobs.first(), bytesOf(pdf).repeated(int(copies)));
        // The PDF really is the badge for this name, not empty pages.
        QVERIFY(oracle::pdfTextOf(bytesOf(pdf)).contains(QStringLiteral("Anna")));

        // The scheduler's record shows what CupsPrinters asked for: the title as job name, the
        // copies, the media and color mode from the data row, and the PDF format.
        const QList<SandboxCupsScheduler::Job> held = cups.scheduler.jobs(QStringLiteral("Desk-A"));
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().state, QStringLiteral("completed"));
        QCOMPARE(held.first().name, QStringLiteral("Anna Beispiel"));
        QCOMPARE(held.first().copies, int(copies));
        QCOMPARE(held.first().media, media);
        QCOMPARE(held.first().colorMode, colorMode);
        QCOMPARE(held.first().format, QStringLiteral("application/pdf"));
        // A successful print never falls back to the viewer.
        QCOMPARE(rig.viewerFiles(), 0);
    }

    void jobNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Anna Beispiel"
                               << "Anna Beispiel";
        // Runs of whitespace of any kind become one space, and the ends are trimmed.
        QTest::newRow("lines, tabs and blanks") << "  Anna\n\tBeispiel  "
                                                << "Anna Beispiel";
        // U+202E (a bidirectional override), U+0007, U+200B and U+0085 are dropped, and the parts
        // they separated join up.
        QTest::newRow("controls and bidirectional overrides")
            << QStringLiteral("Anna\u202E\u0007 Bei\u200Bspiel\u0085") << "Anna Beispiel";
        QTest::newRow("markup stays text") << "<b>Anna</b>"
                                           << "<b>Anna</b>";
        // When nothing is left, the job is named "Badge".
        QTest::newRow("empty") << ""
                               << "Badge";
        QTest::newRow("only controls") << QStringLiteral("\u202E\u0001") << "Badge";
        // 150 characters are cut to 100.
        QTest::newRow("long: whole characters, 100 at most") << QString(150, u'x') << QString(100, u'x');
        // 80 emoji are 320 bytes: cut at 63 (252 bytes), never inside one.
        QTest::newRow("long in bytes") << QString::fromUtf8("😀").repeated(80) << QString::fromUtf8("😀").repeated(63);
    }

    void jobNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(CupsPrinters::jobNameFor(title), name);
    }

    void mediaForLabels_data()
    {
        QTest::addColumn<std::optional<double>>("width");
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<QString>("media");
        // A MediaBox is in PDF points (1/72 inch): 175.748 pt is about 62 mm, 280.63 pt about 99
        // mm.
        const QByteArray page = "1 0 obj << /Type /Page /MediaBox [0 0 175.748 280.63] >> endobj";
        // A fixed label gives a custom media name of width x height in millimetres, decimals kept.
        QTest::newRow("62 x 29") << std::optional<double>(62) << std::optional<double>(29) << false << page
                                 << "custom_62x29mm_62x29mm";
        QTest::newRow("custom 70.5 x 40") << std::optional<double>(70.5) << std::optional<double>(40) << false << page
                                          << "custom_70.5x40mm_70.5x40mm";
        // With no height, the roll's width goes with the page's own height: 280.63 x 25.4 / 72 =
        // 99 mm.
        QTest::newRow("continuous takes the page's height")
            << std::optional<double>(62) << std::optional<double>() << false << page << "custom_62x99mm_62x99mm";
        // Turning does not swap the sides of a continuous roll.
        QTest::newRow("continuous turned is still the roll")
            << std::optional<double>(62) << std::optional<double>() << true << page << "custom_62x99mm_62x99mm";
        // A height of 0 is read as no height.
        QTest::newRow("height 0 is continuous")
            << std::optional<double>(62) << std::optional<double>(0) << false << page << "custom_62x99mm_62x99mm";
        // With no MediaBox to read a height from, mediaFor returns an empty name.
        QTest::newRow("continuous without a page size")
            << std::optional<double>(62) << std::optional<double>() << false << QByteArray("%PDF-1.4") << "";
        // Without a usable width there is no media name, whatever the height.
        QTest::newRow("no width: the printer's own")
            << std::optional<double>() << std::optional<double>(100) << false << page << "";
        QTest::newRow("width 0: the printer's own")
            << std::optional<double>(0) << std::optional<double>(100) << false << page << "";
    }

    void mediaForLabels()
    {
        QFETCH(std::optional<double>, width);
        QFETCH(std::optional<double>, height);
        QFETCH(bool, rotate);
        QFETCH(QByteArray, pdf);
        QFETCH(QString, media);
        PrinterSettings settings;
        settings.labelWidth = width;
        settings.labelHeight = height;
        settings.rotate = rotate;
        // mediaFor is static and needs no scheduler, only the settings and the PDF bytes.
        QCOMPARE(CupsPrinters::mediaFor(settings, pdf), media);
    }

    void printerProblemsInTheDesksWords_data()
    {
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("accepting");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("failure");
        QTest::newRow("nothing") << QStringList{} << false << true << ""
                                 << ""
                                 << "";
        QTest::newRow("out of labels") << QStringList{"media-empty-error"} << true << true << "Load labels"
                                       << "outOfLabels"
                                       << "Out of labels on QL";
        // A reason need not end in -error to mean out of labels.
        QTest::newRow("labels needed, no severity") << QStringList{"media-needed"} << false << true << ""
                                                    << "outOfLabels"
                                                    << "Out of labels on QL";
        // A reason ending in -warning gives no problem and no failure text.
        QTest::newRow("labels low is a warning only") << QStringList{"media-low-warning"} << false << true << ""
                                                      << ""
                                                      << "";
        QTest::newRow("cover open") << QStringList{"cover-open-error"} << false << true << ""
                                    << "coverOpen"
                                    << "Cover open on QL";
        QTest::newRow("jam") << QStringList{"media-jam-error"} << true << true << ""
                             << "labelJam"
                             << "Label jam on QL";
        // The offline failure text puts the printer's name after the colon, unlike the others.
        QTest::newRow("offline as the print system reports it") << QStringList{"offline-report"} << false << true << ""
                                                                << "offline"
                                                                << "Printer offline: QL";
        // A paused queue's failure text ends with the scheduler's message.
        QTest::newRow("paused by an administrator") << QStringList{"paused"} << true << true << "Cleaning"
                                                    << "stopped"
                                                    << "QL is stopped: Cleaning";
        // Refusing jobs is a problem with no reason at all.
        QTest::newRow("refusing jobs") << QStringList{} << false << false << ""
                                       << "notAccepting"
                                       << "QL does not accept jobs";
        // An error reason the table does not know gives the key "other" and a failure text built
        // from the state message.
        QTest::newRow("another error") << QStringList{"marker-supply-empty-error"} << false << true << "Ribbon empty"
                                       << "other"
                                       << "QL: Ribbon empty";
        QTest::newRow("connecting is no problem") << QStringList{"connecting-to-device"} << false << true << ""
                                                  << ""
                                                  << "";
    }

    void printerProblemsInTheDesksWords()
    {
        QFETCH(QStringList, reasons);
        QFETCH(bool, stopped);
        QFETCH(bool, accepting);
        QFETCH(QString, message);
        QFETCH(QString, key);
        QFETCH(QString, failure);
        PrinterInfo printer;
        printer.name = QStringLiteral("QL");
        printer.state = stopped ? PrinterInfo::State::Stopped : PrinterInfo::State::Idle;
        printer.stateReasons = reasons;
        printer.stateMessage = message;
        printer.acceptingJobs = accepting;
        QCOMPARE(printer.problemKey(), key);
        QCOMPARE(printer.failureText(), failure);
        // blocked follows only the stopped state and the accepting flag: a cover open on an idle,
        // accepting queue has a problem key but is not blocked.
        QCOMPARE(printer.blocked(), stopped || !accepting);
    }

    void roundRobinOverThreePrinters()
    {
        START_CUPS(cups, "A", "B", "C");
        SystemRig rig(cups);
        const auto settings = systemSettings({"A", "B", "C"});
        QStringList results;
        // Each dispatch is awaited before the next, so the rotation alone decides the printer.
        for (int i = 0; i < 4; ++i)
            results += await(rig.dispatcher.dispatchPrint(badge(i), settings)).printerNames;
        // The rotation position persists across calls: the fourth badge goes back to A.
        QCOMPARE(results, QStringList({"A", "B", "C", "A"}));
        // A received badge 0, then badge 3, in that order.
        QCOMPARE(received(cups.printer(QStringLiteral("A"))), (QByteArrayList{bytesOf(badge(0)), bytesOf(badge(3))}));
        QCOMPARE(received(cups.printer(QStringLiteral("B"))), QByteArrayList{bytesOf(badge(1))});
        QCOMPARE(received(cups.printer(QStringLiteral("C"))), QByteArrayList{bytesOf(badge(2))});
        QCOMPARE(rig.viewerFiles(), 0);
    }

    void duplicateToTwo()
    {
        START_CUPS(cups, "A", "B");
        SystemRig rig(cups);
        const PrintResult result =
            await(rig.dispatcher.dispatchPrint(badge(1), systemSettings({"A", "B"}, PrintStrategy::Duplicate)));
        // Duplicate sends the same badge to each printer, and the result names them both.
        QCOMPARE(result, PrintResult::qz({"A", "B"}));
        QCOMPARE(received(cups.printer(QStringLiteral("A"))), QByteArrayList{bytesOf(badge(1))});
        QCOMPARE(received(cups.printer(QStringLiteral("B"))), QByteArrayList{bytesOf(badge(1))});
    }

    void stoppedPrinterIsReportedAndPassedBy()
    {
        START_CUPS(cups, "A", "B", "C");
        SystemRig rig(cups);
        QSignalSpy failing(&rig.dispatcher, &PrintDispatcher::printerFailing);
        rig.dispatcher.setPrintPath(PrintPath::SystemPrinters); // the station does so from the stored settings
        const auto settings = systemSettings({"A", "B", "C"});
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settings)), PrintResult::qz({"A"}));
        // The watch must have reported B idle first, so the later blocked check sees a real
        // change.
        QTRY_COMPARE(rig.dispatcher.printerStatus(QStringLiteral("B")).printerState, QStringLiteral("idle"));

        QString error;
        QElapsedTimer sinceStop;
        // True leaves B stopped, as a printer out of labels would.
        QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("B"), {QStringLiteral("media-empty-error")},
                                             QStringLiteral("Load labels"), true, &error),
                 qPrintable(error));
        sinceStop.start();
        // The strip's figures, well within 5 s of the printer stopping.
        QTRY_VERIFY_WITH_TIMEOUT(rig.dispatcher.printerStatus(QStringLiteral("B")).blocked, 5000);
        QVERIFY2(sinceStop.elapsed() < 5000, qPrintable(QString::number(sinceStop.elapsed())));
        const PrinterStatus b = rig.dispatcher.printerStatus(QStringLiteral("B"));
        QCOMPARE(b.printerState, QStringLiteral("stopped"));
        QCOMPARE(b.problem, QStringLiteral("outOfLabels"));
        QCOMPARE(b.problemText, QStringLiteral("Out of labels"));
        QVERIFY(b.failing());
        // printerFailing fires once, carrying B's name.
        QCOMPARE(failing.size(), 1);
        QCOMPARE(failing.first().first().toString(), QStringLiteral("B"));

        // B's turn passes to C, and B is not even asked.
        QCOMPARE(rig.dispatcher.printerAttemptOrder({"A", "B", "C"}), QStringList({"C", "A", "B"}));
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(2), settings)), PrintResult::qz({"C"}));
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(3), settings)), PrintResult::qz({"A"}));
        // B's queue never received a job, so CUPS was not asked to print there.
        QVERIFY(cups.scheduler.jobs(QStringLiteral("B")).isEmpty());

        // Labels loaded: B is back in the strip and in the rotation.
        QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("B"), {}, QString(), false, &error), qPrintable(error));
        QVERIFY2(cups.scheduler.startPrinter(QStringLiteral("B"), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.dispatcher.printerStatus(QStringLiteral("B")).blocked, 5000);
        QVERIFY(!rig.dispatcher.printerStatus(QStringLiteral("B")).failing());
        // B prints again, and recovery does not emit printerFailing a second time.
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(4), settings)), PrintResult::qz({"B"}));
        QCOMPARE(failing.size(), 1);
    }

    void printerThatCannotTakeTheJob_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("failure");
        QTest::newRow("rejecting jobs") << "reject"
                                        << "A does not accept jobs: Closed for the day";
        QTest::newRow("stopped by an administrator") << "disable"
                                                     << "A is stopped: Closed for the day";
        QTest::newRow("out of labels") << "empty"
                                       << "Out of labels on A";
        // "Gone" is no queue on the scheduler, so the print itself fails with "Printer not found".
        QTest::newRow("no such printer") << "missing"
                                         << "Printer not found: Gone";
    }

    // A printer the scheduler reports blocked is passed by; alone, it is still
    // tried, the job itself finds out why, and the viewer takes the badge.
    void printerThatCannotTakeTheJob()
    {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        START_CUPS(cups, "A", "B");
        QString error;
        const QString reason = QStringLiteral("Closed for the day");
        // Starts true so the "missing" row, which changes no queue, passes the check below.
        bool done = true;
        if (how == u"reject")
            done = cups.scheduler.rejectJobs(QStringLiteral("A"), reason, &error);
        else if (how == u"disable")
            done = cups.scheduler.stopPrinter(QStringLiteral("A"), reason, &error);
        else if (how == u"empty")
            done = cups.scheduler.reportDevice(QStringLiteral("A"), {QStringLiteral("media-empty-error")}, {}, true,
                                               &error);
        QVERIFY2(done, qPrintable(error));
        const QString first = how == u"missing" ? QStringLiteral("Gone") : QStringLiteral("A");
        // The warning the dispatcher logs when it moves on from the first printer.
        const QString tryingNext =
            QStringLiteral("CUPS print to \"%1\" failed, trying next printer: %2").arg(first, failure);

        // The first dispatch on this path starts watching the printers; the
        // order of the first badge must not depend on how soon that answers.
        SystemRig rig(cups);
        rig.dispatcher.setPrintPath(PrintPath::SystemPrinters);
        // A printer the watch has never reported has no status, so it is tried first and warns.
        if (how == u"missing")
            QTest::ignoreMessage(QtWarningMsg, qPrintable(tryingNext)); // unknown, so not passed by
        else
            QTRY_VERIFY_WITH_TIMEOUT(rig.dispatcher.printerStatus(first).blocked, 5000);
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), systemSettings({first, QStringLiteral("B")}))),
                 PrintResult::qz({"B"}));
        // The blocked or missing printer was passed by, not tried and failed.
        QVERIFY(cups.scheduler.jobs(QStringLiteral("A")).isEmpty());

        // Alone, the printer is tried anyway; the failure is logged, then the critical fallback to
        // the dialog.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(tryingNext));
        QTest::ignoreMessage(QtCriticalMsg, "CUPS print failed on all configured printers, falling back to dialog");
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(2), systemSettings({first}))), PrintResult::dialog());
        // The failure text stays on the printer's status after the dispatch.
        QCOMPARE(rig.dispatcher.printerStatus(first).lastFailure, failure);
        QCOMPARE(rig.viewerFiles(), 1);
    }

    void jobThatNeverCompletesIsNotSentElsewhere()
    {
        START_CUPS(cups, "A", "B");
        cups.printer(QStringLiteral("A"))->setFinishDelayMs(-1); // takes the job, never says it is done
        // A 2 s job limit keeps the test short; the printer never finishes, so the limit is what
        // ends the wait.
        SystemRig rig(cups, std::chrono::milliseconds(2000));
        // A timeout is not retried on B: the job may have printed, and a retry could give a second
        // badge.
        QTest::ignoreMessage(
            QtWarningMsg, "CUPS print to \"A\" timed out after 2 s; not sent to another printer, it may have printed");
        const PrintResult result = await(rig.dispatcher.dispatchPrint(badge(1), systemSettings({"A", "B"})));
        // The result names the printer that may hold the job.
        QCOMPARE(result, PrintResult::timedOut({"A"}));
        // (On a busy machine the job may reach A only after the limit.)
        QTRY_COMPARE_WITH_TIMEOUT(received(cups.printer(QStringLiteral("A"))), QByteArrayList{bytesOf(badge(1))},
                                  10000);
        QVERIFY(cups.printer(QStringLiteral("B"))->jobs().isEmpty());
        QVERIFY(cups.scheduler.jobs(QStringLiteral("B")).isEmpty());
        QCOMPARE(rig.viewerFiles(), 0);
        // The status records the timeout as its own outcome, not as a failure.
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")).lastOutcome, PrinterStatus::Outcome::TimedOut);
        // The job is left to finish or to be seen to: nobody cancelled it.
        QCOMPARE(cups.scheduler.jobs(QStringLiteral("A")).first().state, QStringLiteral("processing"));
    }

    void slowPrinterIsWaitedForToTheEnd()
    {
        START_CUPS(cups, "A", "B");
        SandboxLabelPrinter* slow = cups.printer(QStringLiteral("A"));
        // 1.5 s is well within the default 20 s job limit, so the wait is long but not a timeout.
        slow->setFinishDelayMs(1500);
        SystemRig rig(cups);
        // Taken on the printer's own clock, like receivedAtMs, so the two can be subtracted.
        const qint64 startedAt = slow->elapsedMs();
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), systemSettings({"A", "B"}))), PrintResult::qz({"A"}));
        // Not "printed" when the data arrived, only once the printer was done with it.
        QCOMPARE(slow->jobs().size(), 1);
        QVERIFY2(
            slow->elapsedMs() - slow->jobs().first().receivedAtMs >= 1500,
            qPrintable(
                QStringLiteral("%1 ms after the data").arg(slow->elapsedMs() - slow->jobs().first().receivedAtMs)));
        // The whole dispatch took at least the printer's delay.
        QVERIFY(slow->elapsedMs() - startedAt >= 1500);
        // Waiting on a slow printer never passes the badge on.
        QVERIFY(cups.printer(QStringLiteral("B"))->jobs().isEmpty());
    }

    void jobWaitingOnAStoppedPrinterFailsAndIsCancelled()
    {
        START_CUPS(cups, "A");
        SandboxLabelPrinter* printer = cups.printer(QStringLiteral("A"));
        printer->setFinishDelayMs(-1);
        // CupsPrinters is used directly here, without a dispatcher, to see a single queue's jobs.
        CupsPrinters system(cups.settings());
        auto job = std::make_shared<const PrintJob>(PrintJob{badge(1), systemSettings({"A"}), QStringLiteral("One")});
        auto second =
            std::make_shared<const PrintJob>(PrintJob{badge(2), systemSettings({"A"}), QStringLiteral("Two")});
        // The first holds the printer; the second waits behind it.
        QString firstFailure;
        bool firstEnded = false;
        // The lambda captures nothing and takes its inputs as parameters, which the coroutine
        // keeps in its own frame; the shared_ptr is taken by value so the job lives as long as the
        // task. failure and ended are references to locals that outlive both tasks, since each is
        // awaited before the test returns.
        auto hold = [](CupsPrinters* path, std::shared_ptr<const PrintJob> job, QString& failure,
                       bool& ended) -> QCoro::Task<void> {
            try {
                co_await path->printJob(QStringLiteral("A"), job);
            } catch (const Error& e) {
                failure = e.message();
            }
            ended = true;
        };
        // The task runs until its first suspension; the wait below makes sure the printer holds
        // the first job's data before the second is queued.
        auto first = hold(&system, job, firstFailure, firstEnded);
        QTRY_COMPARE(printer->jobs().size(), 1);
        QString failure;
        bool ended = false;
        auto waiting = hold(&system, second, failure, ended);
        // Both jobs are in the scheduler, the second still waiting.
        QTRY_COMPARE(cups.scheduler.jobs(QStringLiteral("A")).size(), 2);
        // The second task must still be waiting while the queue runs.
        QVERIFY(!ended);

        QString error;
        QVERIFY2(
            cups.scheduler.reportDevice(QStringLiteral("A"), {QStringLiteral("media-empty-error")}, {}, true, &error),
            qPrintable(error));
        // Stopping the queue for lack of labels ends the wait of the job behind it.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
        QCOMPARE(failure, QStringLiteral("Out of labels on A"));
        // Cancelled: loading labels later cannot print it beside the copy the desk sends elsewhere.
        QCOMPARE(cups.scheduler.jobs(QStringLiteral("A")).last().state, QStringLiteral("canceled"));
        // The one on the printer: CUPS may stop it with the printer, which
        // puts it back in the queue; then it fails the same way (and may do so
        // at any moment from here on). Else its end is still open, and stays
        // unknown once the scheduler is gone.
        const bool stoppedWithThePrinter = firstEnded;
        const QList<SandboxCupsScheduler::Job> jobs = cups.scheduler.jobs(QStringLiteral("A"));
        QCOMPARE(jobs.size(), 2);
        if (stoppedWithThePrinter)
            QCOMPARE(jobs.first().state, QStringLiteral("canceled"));
        // With the scheduler gone, the first job's wait has to end; it gets up to 10 s.
        cups.scheduler.stop();
        await(std::move(first), 10000);
        await(std::move(waiting));
        const QStringList firstEnds = {QStringLiteral("Out of labels on A"),
                                       QStringLiteral("Lost the connection to CUPS while the job on A was printing")};
        // Either end is accepted for the job on the printer, since which one occurs depends on
        // CUPS.
        QVERIFY2(firstEnds.contains(firstFailure), qPrintable(firstFailure));
        if (stoppedWithThePrinter)
            QCOMPARE(firstFailure, firstEnds.first());
    }

    // Refusing new jobs is not stopping: what the queue has still prints.
    void queueThatStopsTakingJobsStillPrintsWhatItHas()
    {
        START_CUPS(cups, "A");
        SandboxLabelPrinter* printer = cups.printer(QStringLiteral("A"));
        // The delay keeps the first job printing while the second is queued and the queue starts
        // refusing.
        printer->setFinishDelayMs(1500);
        CupsPrinters system(cups.settings());
        auto first = system.printJob(QStringLiteral("A"),
                                     std::make_shared<const PrintJob>(PrintJob{badge(1), systemSettings({"A"}), {}}));
        QTRY_COMPARE(printer->jobs().size(), 1);
        auto second = system.printJob(QStringLiteral("A"),
                                      std::make_shared<const PrintJob>(PrintJob{badge(2), systemSettings({"A"}), {}}));
        QTRY_COMPARE(cups.scheduler.jobs(QStringLiteral("A")).size(), 2);
        QString error;
        QVERIFY2(cups.scheduler.rejectJobs(QStringLiteral("A"), QStringLiteral("Closing soon"), &error),
                 qPrintable(error));
        // Both tasks end normally: refusing jobs does not fail what is already queued.
        await(std::move(first));
        await(std::move(second));
        // The printer received both badges, in order.
        QCOMPARE(received(printer), (QByteArrayList{bytesOf(badge(1)), bytesOf(badge(2))}));
        QCOMPARE(cups.scheduler.jobs(QStringLiteral("A")).last().state, QStringLiteral("completed"));
    }

    void cancelledJobIsAFailure()
    {
        START_CUPS(cups, "A", "B");
        cups.printer(QStringLiteral("A"))->setFinishDelayMs(-1);
        SystemRig rig(cups);
        // As soon as A has the data, the newest job on A is cancelled with the system's cancel
        // command, named queue-id, against the test scheduler.
        connect(cups.printer(QStringLiteral("A")), &SandboxLabelPrinter::jobReceived, this, [&cups] {
            const auto jobs = cups.scheduler.jobs(QStringLiteral("A"));
            // QProcess::execute blocks until the command ends, so the cancel is sent before the
            // handler returns.
            QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-h"), cups.scheduler.server(),
                                                         QStringLiteral("A-%1").arg(jobs.last().id)});
        });
        // Unlike a timeout, a cancelled job is a failure, so the badge moves on to B.
        QTest::ignoreMessage(QtWarningMsg,
                             "CUPS print to \"A\" failed, trying next printer: The job on A was cancelled");
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), systemSettings({"A", "B"}))), PrintResult::qz({"B"}));
    }

    void schedulerStoppedMidBatch()
    {
        START_CUPS(cups, "A", "B");
        SystemRig rig(cups);
        const auto settings = systemSettings({"A", "B"});
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settings)), PrintResult::qz({"A"}));
        // The next badge is on B's wire when the scheduler goes away.
        cups.printer(QStringLiteral("B"))->setFinishDelayMs(-1);
        // The zero timer puts the stop after the signal's handling returns, while B's job is still
        // open.
        connect(cups.printer(QStringLiteral("B")), &SandboxLabelPrinter::jobReceived, this,
                [&cups] { QTimer::singleShot(0, [&cups] { cups.scheduler.stop(); }); });
        // A lost connection is treated like a timeout: the job may have printed, so the badge goes
        // nowhere else.
        QTest::ignoreMessage(QtWarningMsg, "CUPS print to \"B\" got no answer (Lost the connection to CUPS while the "
                                           "job on B was printing); not sent to another printer, it may have printed");
        // The result names B as a printer that may hold the job, not one that printed it.
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(2), settings)), PrintResult::timedOut({"B"}));
        QCOMPARE(received(cups.printer(QStringLiteral("A"))), QByteArrayList{bytesOf(badge(1))});
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("B")).lastOutcome, PrinterStatus::Outcome::TimedOut);
        // The batch's next badge finds no scheduler: the viewer, as with the print service gone.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^CUPS not available: ")));
        // No scheduler means the system path is unavailable, so the dispatcher falls back to the
        // viewer.
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(3), settings)), PrintResult::dialog());
        QCOMPARE(rig.viewerFiles(), 1);
        // A received nothing more once the scheduler was gone.
        QCOMPARE(received(cups.printer(QStringLiteral("A"))).size(), 1);
    }

    // The station as the program builds it: the stored settings choose the
    // path, and the badge road above the dispatcher is the same.
    void stationPrintsThroughTheChosenPath()
    {
        START_CUPS(cups, "Desk");
        UiTestEnv env(QStringLiteral("http://localhost:9"),
                      [&cups](StationConfig& config) { config.systemPrinters = cups.settings(); });
        Station* station = env.station.get();
        // Until settings say otherwise, the station starts on the print service.
        QCOMPARE(station->dispatcher()->printPath(), PrintPath::PrintService);
        // Storing the badge settings alone switches the dispatcher's path.
        env.store()->setBadgeSettings(BadgeSettings()
                                          .withPrinterField("printPath", "system-printers")
                                          .withPrinterField("printerNames", Json::array({"Desk"})));
        QCOMPARE(station->dispatcher()->printPath(), PrintPath::SystemPrinters);
        // Watched from now on: the status strip's state comes without a print.
        QTRY_COMPARE_WITH_TIMEOUT(station->dispatcher()->printerStatus(QStringLiteral("Desk")).printerState,
                                  QStringLiteral("idle"), 5000);

        BadgeJob job;
        job.participant = QJsonObject{{QStringLiteral("id"), 3},
                                      {QStringLiteral("firstName"), QStringLiteral("Maren")},
                                      {QStringLiteral("lastName"), QStringLiteral("Okafor")}};
        job.event = QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("Harbour Summit")}};
        job.origin = PrintOrigin::Panel;
        // The whole badge road above the dispatcher: BadgePrinter renders the badge from the job's
        // records, then dispatches it.
        QCOMPARE(await(station->badgePrinter()->print(job), 30000), PrintResult::qz({"Desk"}));
        const QByteArrayList printed = received(cups.printer(QStringLiteral("Desk")));
        QCOMPARE(printed.size(), 1);
        // The printer received a real PDF, not base64 text.
        QVERIFY(printed.first().startsWith("%PDF-"));
        QVERIFY(oracle::pdfTextOf(printed.first()).contains(QStringLiteral("Maren")));
        QCOMPARE(cups.scheduler.jobs(QStringLiteral("Desk")).first().media, QStringLiteral("custom_62x99mm_62x99mm"));

        // The desk's strip turns red when the printer stops, without a print.
        PrinterStatusModel strip(station);
        QSignalSpy turnedRed(&strip, &PrinterStatusModel::printerTurnedRed);
        QVERIFY(!strip.anyFailing());
        QString error;
        QVERIFY2(cups.scheduler.stopPrinter(QStringLiteral("Desk"), QStringLiteral("Out of labels"), &error),
                 qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(strip.anyFailing(), 5000);
        // printerTurnedRed fires once for the one printer that stopped.
        QCOMPARE(turnedRed.size(), 1);
        // With no device reason, the problem text is the stopped state with the scheduler's
        // message.
        QCOMPARE(station->dispatcher()->printerStatus(QStringLiteral("Desk")).problemText,
                 QStringLiteral("Stopped: Out of labels"));

        // Back to the print service: the system's printers are left alone.
        env.store()->setBadgeSettings(BadgeSettings().withPrinterField("printerNames", Json::array({"Desk"})));
        QCOMPARE(station->dispatcher()->printPath(), PrintPath::PrintService);
        // Off the system path, no system printer's state is reported any more.
        QCOMPARE(station->dispatcher()->printerStatus(QStringLiteral("Desk")).printerState, QString());
        QVERIFY(!strip.anyFailing());
    }

    void storedPathChoosesThePrinters()
    {
        START_CUPS(cups, "Desk");
        PrintRig serviceRig;
        // The print service also has a printer named Desk, so the name alone cannot tell where a
        // badge went; only the path does.
        serviceRig.service.setPrinter({QStringLiteral("Desk"), 0, {}, false});
        QTemporaryDir viewer;
        HostCommands commands(QStringLiteral("/bin/true"), viewer.path());
        CupsPrinters system(cups.settings());
        PrintDispatcher dispatcher(serviceRig.print.get(), &system, &commands);
        QSignalSpy pathChanged(&dispatcher, &PrintDispatcher::printPathChanged);

        // Stored before there was a choice: the print service, as ever.
        const Json before = Json::parse(R"({"printerNames":["Desk"],"labelWidth":62,"labelHeight":100})");
        const PrinterSettings old = PrinterSettings::fromJson(before);
        QCOMPARE(old.printPath, PrintPath::PrintService);
        QCOMPARE(old.toJson().contains("printPath"), false); // and it stays stored as it was
        QCOMPARE(await(dispatcher.dispatchPrint(badge(1), old)), PrintResult::qz({"Desk"}));
        // The badge went to the print service and nothing reached the system's printer.
        QCOMPARE(serviceRig.service.jobs().size(), 1);
        QVERIFY(cups.printer(QStringLiteral("Desk"))->jobs().isEmpty());
        // Dispatching on the path the dispatcher already has emits no printPathChanged.
        QCOMPARE(pathChanged.size(), 0);

        Json chosen = before;
        chosen["printPath"] = "system-printers";
        // Named system2 to keep it apart from the CupsPrinters instance above.
        const PrinterSettings system2 = PrinterSettings::fromJson(chosen);
        QCOMPARE(system2.printPath, PrintPath::SystemPrinters);
        // The chosen path is written back under the same text it was read from.
        QVERIFY(system2.toJson()["printPath"] == "system-printers");
        QCOMPARE(await(dispatcher.dispatchPrint(badge(2), system2)), PrintResult::qz({"Desk"}));
        QCOMPARE(received(cups.printer(QStringLiteral("Desk"))), QByteArrayList{bytesOf(badge(2))});
        // The print service received no second job.
        QCOMPARE(serviceRig.service.jobs().size(), 1);
        QCOMPARE(dispatcher.printPath(), PrintPath::SystemPrinters);
        // Dispatching with settings on another path switches the dispatcher to it and signals
        // once.
        QCOMPARE(pathChanged.size(), 1);

        // A value this build does not know is the print service.
        chosen["printPath"] = "carrier-pigeon";
        // An unknown path value falls back to the print service instead of failing to parse.
        QCOMPARE(PrinterSettings::fromJson(chosen).printPath, PrintPath::PrintService);
    }
};

QTEST_MAIN(TestCupsPrinters)
#include "tst_cupsprinters.moc"
