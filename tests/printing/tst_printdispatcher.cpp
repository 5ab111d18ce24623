/*
 * Runs PrintDispatcher against a simulated print service and checks several things: which printer
 * each badge reaches, when a badge falls back to the viewer (a file that HostCommands writes into
 * a temporary directory), and how per-printer status and signals track each job. Most tests build
 * a DispatchRig, which places printers A to D on the simulated service under one dispatcher.
 * Single printers are then set to refuse jobs (fail) or never answer (silence). Each dispatch is a
 * coroutine task that the test runs to completion with await, so a test can start several tasks
 * before awaiting any of them and watch printers that hold outstanding jobs. Expected log lines
 * are declared with ignoreMessage before the dispatch that logs them, and failOnWarning turns any
 * other warning into a test failure.
 */
#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "Error.h"
#include "HostCommands.h"
#include "JsonWriter.h"
#include "PrintDispatcher.h"
#include "PrintTestRig.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace lanyardo;
using namespace lanyardo::test;
using sandbox::SandboxPrintService;

// Lets std::optional<double> be used as a QTest data column, so printOptions_data can have rows
// where the width or height is missing rather than zero.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Builds a different base64 payload for each number, and the decoded bytes end with that number
// after the last space. For example, badge(1) decodes to the bytes that roundRobinRotates expects
// at job index 1, and thirtyBadgesSpreadOverThreePrinters reads the number back to check the order
// on each printer.
QString badge(int number)
{
    return QString::fromLatin1(QByteArray("%PDF-1.4 badge ").append(QByteArray::number(number)).toBase64());
}

// Starts from storedPrinterSettings for the given names and strategy, then sets a 62 by 100 label
// so every dispatch in these tests carries a paper size. An empty name list gives settings with no
// printers.
PrinterSettings settingsFor(const QStringList& names, const QString& strategy = QStringLiteral("round-robin"))
{
    PrinterSettings settings = storedPrinterSettings(names, strategy);
    settings.labelWidth = 62;
    settings.labelHeight = 100;
    return settings;
}

// The simulated service with printers A, B, C and D under the dispatcher.
struct DispatchRig : PrintStack {
    // printTimeMs is how long each simulated printer spends on one job. printTimeout is written
    // into the client settings through the callback handed to PrintStack, and it limits how long a
    // print request waits for an answer.
    explicit DispatchRig(int printTimeMs = 0, std::chrono::milliseconds printTimeout = std::chrono::seconds(15))
        : PrintStack([printTimeout](PrintServiceClient::Settings& settings) { settings.printTimeout = printTimeout; })
    {
        // All four printers get the same print time, so each test picks its printers through the
        // names in PrinterSettings, not by changing the service.
        addPrinters({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}, printTimeMs);
    }
};

// Short enough for a test, long enough for a signed request to leave first.
constexpr std::chrono::milliseconds kShortPrintTimeout(1000);

} // namespace

// QTest runs each private slot as its own test case. A slot ending in _data supplies the rows for
// the slot with the same name but without that suffix.
class TestPrintDispatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Checked once before any test runs, because every PrintService built below is given these
    // shared credentials.
    void initTestCase() { QVERIFY(!sharedCredentials()->certificatePem().isEmpty()); }

    void emptyListOpensTheViewerWithoutTheService()
    {
        DispatchRig rig;
        // With no printer names the dispatcher goes straight to the viewer: the result is the
        // dialog method, one file is written, and the service never accepts a connection.
        const PrintResult result = await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({})));
        QCOMPARE(result, PrintResult::dialog());
        QCOMPARE(rig.viewerFiles(), 1);
        QCOMPARE(rig.rig.service.connectionsAccepted(), 0);
    }

    void unreachableServiceOpensTheViewer()
    {
        QTemporaryDir tempDir;
        HostCommands commands(QStringLiteral("/bin/true"), tempDir.path());
        // The client settings use four ports from freePorts, so connecting fails and the
        // dispatcher has to fall back to the viewer.
        auto* client = new PrintServiceClient(fastSettings(freePorts(4)), [] { return QPointF(); });
        BackgroundTasks tasks;
        PrintService print(client, sharedCredentials(), {0, 0}, &tasks);
        PrintDispatcher dispatcher(&print, &commands);
        // The failed connection is logged as a warning, and ignoreMessage has to be registered
        // before the dispatch that logs it.
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray not available: Unable to establish connection with QZ Tray");
        QCOMPARE(await(dispatcher.dispatchPrint(badge(1), settingsFor({"A"}))), PrintResult::dialog());
        // The viewer fallback writes exactly one file into the directory given to HostCommands.
        QCOMPARE(QDir(tempDir.path()).entryList(QDir::Files).size(), 1);
    }

    void viewerFailurePassesToTheCaller()
    {
        QTemporaryDir tempDir;
        HostCommands commands(QStringLiteral("/bin/true"), tempDir.path());
        PrintRig rig;
        PrintDispatcher dispatcher(rig.print.get(), &commands);
        try {
            // The payload is not valid base64, so the viewer fallback throws. The test expects
            // that Error to reach the caller rather than a dialog result.
            await(dispatcher.dispatchPrint(QStringLiteral("not base64!"), settingsFor({})));
            QFAIL("the fallback's failure was swallowed");
        } catch (const Error& e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Base64 decode failed: ")));
        }
    }

    void roundRobinRotates()
    {
        DispatchRig rig;
        QStringList results;
        // Four badges over three printers: the rotation wraps after C, so the fourth badge lands
        // on A again.
        for (int i = 0; i < 4; ++i)
            results += await(rig.dispatcher.dispatchPrint(badge(i), settingsFor({"A", "B", "C"}))).printerNames;
        QCOMPARE(results, QStringList({"A", "B", "C", "A"}));
        // printedOn lists printers in the order the service stored their jobs, so it must match
        // the reported results one for one.
        QCOMPARE(rig.printedOn(), results);
        QCOMPARE(rig.rig.service.jobs().at(1).pdf, QByteArray("%PDF-1.4 badge 1"));
        QCOMPARE(rig.viewerFiles(), 0);
    }

    void failingPrinterIsSkipped()
    {
        DispatchRig rig;
        // B now refuses every job, and the default reason shows up in the warning as "out of
        // labels".
        rig.fail(QStringLiteral("B"));
        const auto settings = settingsFor({"A", "B", "C"});
        // The first badge goes to A. The second would go to B, which refuses, so it moves on to C
        // and C's index 2 becomes the last printer. The third badge continues from index 2 and
        // wraps to A.
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settings)), PrintResult::qz({"A"}));
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"B\" failed, trying next printer: out of labels");
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(2), settings)), PrintResult::qz({"C"}));
        QCOMPARE(rig.dispatcher.lastPrinterIndex(), 2);
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(3), settings)), PrintResult::qz({"A"}));
        QCOMPARE(rig.viewerFiles(), 0);
    }

    void lastPrinterFailingOpensTheViewer()
    {
        DispatchRig rig;
        // A is the only printer and it refuses. The warning for A is followed by a critical
        // message and the viewer, and the index stays at -1 because nothing printed.
        rig.fail(QStringLiteral("A"));
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"A\" failed, trying next printer: out of labels");
        QTest::ignoreMessage(QtCriticalMsg, "QZ Tray print failed on all configured printers, falling back to dialog");
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A"}))), PrintResult::dialog());
        QCOMPARE(rig.viewerFiles(), 1);
        QCOMPARE(rig.dispatcher.lastPrinterIndex(), -1);
    }

    void unknownPrinterIsPassedOver()
    {
        DispatchRig rig;
        QTest::ignoreMessage(QtWarningMsg,
                             "QZ Tray print to \"Gone\" failed, trying next printer: Printer not found: Gone");
        // A name the service does not know is treated like a refusal and skipped. B prints, so the
        // last index is 1, B's position in the list.
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"Gone", "B"}))), PrintResult::qz({"B"}));
        QCOMPARE(rig.dispatcher.lastPrinterIndex(), 1);
    }

    void timedOutPrintIsNotSentToAnotherPrinter()
    {
        // A one-second timeout makes the silent printer time out quickly; the warning text reports
        // it as 1 s.
        DispatchRig rig(0, kShortPrintTimeout);
        rig.silence(QStringLiteral("A"));
        const auto settings = settingsFor({"A", "B", "C"});
        QTest::ignoreMessage(
            QtWarningMsg,
            "QZ Tray print to \"A\" timed out after 1 s; not sent to another printer, it may have printed");
        // From here on, any warning other than the timeout message ignored above fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const PrintResult result = await(rig.dispatcher.dispatchPrint(badge(1), settings));
        // A timeout is its own result: the badge is neither moved on to B nor sent to the viewer,
        // because A may already have printed it.
        QCOMPARE(result, PrintResult::timedOut({"A"}));
        // The JSON form of a timeout holds only the method and the printers that timed out, with
        // no printerNames key.
        QCOMPARE(result.toJson().dump(), std::string(R"({"method":"timeout","timedOutPrinters":["A"]})"));
        QCOMPARE(rig.printedOn(), QStringList({"A"})); // A got the job; nobody else did
        QCOMPARE(rig.viewerFiles(), 0);
        // Once the timeout is reported, the job no longer counts as outstanding on A.
        QCOMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("A")), 0);
        // The rotation moves past A: the next badge does not wait on it first.
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(2), settings)), PrintResult::qz({"B"}));
    }

    // The connection dropped after A got the job: A may be printing it, so
    // the badge goes neither to B nor to the viewer (it used to, and printed twice).
    void connectionClosedAfterThePrintWasSentIsNotSentElsewhere()
    {
        DispatchRig rig;
        rig.silence(QStringLiteral("A"));
        // When A stores the job, every connection is closed on the next event-loop pass. The close
        // therefore comes after the request reached the service but before any answer.
        connect(&rig.rig.service, &SandboxPrintService::jobStored, &rig.rig.service, [&rig](const QString& printer) {
            if (printer == u"A")
                QTimer::singleShot(0, &rig.rig.service, [&rig] { rig.rig.service.closeAllConnections(); });
        });
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"A\" got no answer (Connection closed before response "
                                           "received); not sent to another printer, it may have printed");
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const PrintResult result = await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B"})));
        QCOMPARE(result, PrintResult::timedOut({"A"}));
        QCOMPARE(rig.printedOn(), QStringList({"A"}));
        QCOMPARE(rig.viewerFiles(), 0);
        // The dropped connection is recorded as a timeout in A's status. A stays the last printer
        // at index 0, so the next rotation starts after it.
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")).lastOutcome, PrinterStatus::Outcome::TimedOut);
        QCOMPARE(rig.dispatcher.lastPrinterIndex(), 0);
    }

    // A request that never left when the connection dropped is a plain failure:
    // the next printer (here on no connection, so the viewer) may take the badge.
    void connectionClosedBeforeThePrintLeftIsAFailure()
    {
        DispatchRig rig;
        // Connects first, so the close below drops a live connection instead of stopping one from
        // being made.
        QVERIFY(await(rig.rig.print->ensurePrintServiceConnection()));
        // The signer holds the frame back; the connection closes meanwhile.
        rig.rig.client->setSigner(QStringLiteral("SHA512"), [&rig](QByteArray) -> QCoro::Task<QString> {
            rig.rig.service.closeAllConnections();
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(std::chrono::milliseconds(200));
            co_await wait;
            co_return QString();
        });
        // Because nothing left, A counts as a plain failure. B then finds no connection at all,
        // and once both have failed the viewer takes the badge.
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"A\" failed, trying next printer: Connection closed "
                                           "before response received");
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"B\" failed, trying next printer: A connection to QZ "
                                           "Tray has not been established yet");
        QTest::ignoreMessage(QtCriticalMsg, "QZ Tray print failed on all configured printers, falling back to dialog");
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B"}))), PrintResult::dialog());
        // No printer stored the job, so the single viewer file is the only copy.
        QVERIFY(rig.printedOn().isEmpty());
        QCOMPARE(rig.viewerFiles(), 1);
    }

    void busyPrinterIsTriedLast()
    {
        // Each job takes 300 ms, which keeps A busy long enough to observe.
        DispatchRig rig(300);
        const auto settings = settingsFor({"A", "B", "C"});
        // The first dispatch is started but not awaited, and QTRY_COMPARE runs the event loop
        // until A shows one outstanding job.
        auto first = rig.dispatcher.dispatchPrint(badge(1), settings);
        QTRY_COMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("A")), 1);
        // A printer with an outstanding job moves behind the idle ones: with A busy, the list A,
        // B, C is tried as B, C, A.
        QCOMPARE(rig.dispatcher.printerAttemptOrder({"A", "B", "C"}), QStringList({"B", "C", "A"}));
        auto second = rig.dispatcher.dispatchPrint(badge(2), settings);
        QCOMPARE(await(std::move(first)), PrintResult::qz({"A"}));
        QCOMPARE(await(std::move(second)), PrintResult::qz({"B"}));
        // The outstanding counts drop back to zero once each task has finished.
        QCOMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("A")), 0);
        QCOMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("B")), 0);
    }

    void printerStaysBusyWhileAnyJobIsOutstanding()
    {
        DispatchRig rig(200);
        auto first = rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A"}));
        auto second = rig.dispatcher.dispatchPrint(badge(2), settingsFor({"A"}));
        // Two badges on A alone, 200 ms each, are both counted against A before either finishes.
        QTRY_COMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("A")), 2);
        QCOMPARE(await(std::move(first)), PrintResult::qz({"A"}));
        // The second job still prints on A: the next badge goes elsewhere.
        QCOMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("A")), 1);
        // A still counts as busy with one job left, so it stays behind B and the third badge goes
        // to B.
        QCOMPARE(rig.dispatcher.printerAttemptOrder({"B", "A"}), QStringList({"B", "A"}));
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(3), settingsFor({"B", "A"}))), PrintResult::qz({"B"}));
        QCOMPARE(await(std::move(second)), PrintResult::qz({"A"}));
        QCOMPARE(rig.dispatcher.outstandingJobs(QStringLiteral("A")), 0);
    }

    void shrunkListStartsAtTheBeginning()
    {
        DispatchRig rig;
        QStringList results;
        for (int i = 0; i < 4; ++i)
            results += await(rig.dispatcher.dispatchPrint(badge(i), settingsFor({"A", "B", "C", "D"}))).printerNames;
        // After four prints the last index is 3, beyond the end of the two-printer list used next.
        // That dispatch is expected to start again at A.
        QCOMPARE(results, QStringList({"A", "B", "C", "D"}));
        QCOMPARE(rig.dispatcher.lastPrinterIndex(), 3);
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(5), settingsFor({"A", "B"}))), PrintResult::qz({"A"}));
    }

    void strategiesOtherThanDuplicateRotate_data()
    {
        // Every strategy other than duplicate, including an unknown or empty string, is expected
        // to rotate like round-robin.
        QTest::addColumn<QString>("strategy");
        QTest::newRow("round-robin") << "round-robin";
        QTest::newRow("unknown value") << "sideways";
        QTest::newRow("empty") << "";
    }

    void strategiesOtherThanDuplicateRotate()
    {
        QFETCH(QString, strategy);
        DispatchRig rig;
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B"}, strategy))),
                 PrintResult::qz({"A"}));
        QCOMPARE(await(rig.dispatcher.dispatchPrint(badge(2), settingsFor({"A", "B"}, strategy))),
                 PrintResult::qz({"B"}));
        QCOMPARE(rig.printedOn(), QStringList({"A", "B"}));
    }

    void duplicateWithOneFailure()
    {
        DispatchRig rig;
        // In duplicate mode every listed printer gets the badge, and a refusal is logged without
        // the "trying next printer" wording.
        rig.fail(QStringLiteral("B"));
        QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"B\" failed: out of labels");
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const auto result =
            await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B", "C"}, QStringLiteral("duplicate"))));
        QCOMPARE(result, PrintResult::qz({"A", "C"}));
        // Jobs go out in parallel, so the stored order is sorted before comparing.
        QStringList printed = rig.printedOn();
        printed.sort();
        QCOMPARE(printed, QStringList({"A", "C"}));
        QCOMPARE(rig.viewerFiles(), 0);
        // A duplicate dispatch leaves the rotation index at -1.
        QCOMPARE(rig.dispatcher.lastPrinterIndex(), -1);
    }

    void duplicateWithEveryPrinterFailing()
    {
        DispatchRig rig;
        // Each printer refuses with the reason "jammed", and a separate warning is expected for
        // each of them.
        for (const char* name : {"A", "B", "C"}) {
            rig.fail(QString::fromLatin1(name), QStringLiteral("jammed"));
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("QZ Tray print to \"%1\" failed: jammed").arg(QLatin1String(name))));
        }
        // Duplicate mode falls back to the viewer only when no printer accepted and none timed
        // out.
        QTest::ignoreMessage(QtCriticalMsg, "QZ Tray duplicate print failed on every printer, falling back to dialog");
        const auto result =
            await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B", "C"}, QStringLiteral("duplicate"))));
        QCOMPARE(result, PrintResult::dialog());
        QCOMPARE(rig.viewerFiles(), 1);
    }

    void duplicateWithSilentPrinters_data()
    {
        QTest::addColumn<QStringList>("silent");
        QTest::addColumn<QStringList>("refusing");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("took");
        QTest::addColumn<QStringList>("timedOut");
        // Silent printers count as timed out and refusing printers as neither. With at least one
        // acceptance the method is qz. With no acceptance but a timeout it is timeout, and the
        // badge never goes to the viewer.
        QTest::newRow("one silent, two take it")
            << QStringList{"B"} << QStringList{} << "qz" << QStringList{"A", "C"} << QStringList{"B"};
        QTest::newRow("one silent, the others refuse")
            << QStringList{"C"} << QStringList{"A", "B"} << "timeout" << QStringList{} << QStringList{"C"};
        QTest::newRow("all silent") << QStringList{"A", "B", "C"} << QStringList{} << "timeout" << QStringList{}
                                    << QStringList{"A", "B", "C"};
    }

    void duplicateWithSilentPrinters()
    {
        QFETCH(QStringList, silent);
        QFETCH(QStringList, refusing);
        QFETCH(QString, method);
        QFETCH(QStringList, took);
        QFETCH(QStringList, timedOut);
        // The one-second timeout keeps silent printers from holding up the test.
        DispatchRig rig(0, kShortPrintTimeout);
        for (const QString& name : silent) {
            rig.silence(name);
            // Timeouts in duplicate mode are logged without the "not sent to another printer"
            // clause used by the rotation.
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(
                    QStringLiteral("QZ Tray print to \"%1\" timed out after 1 s; it may have printed").arg(name)));
        }
        for (const QString& name : refusing) {
            rig.fail(name);
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("QZ Tray print to \"%1\" failed: out of labels").arg(name)));
        }
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const PrintResult result =
            await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B", "C"}, QStringLiteral("duplicate"))));
        QCOMPARE(result.method, method);
        QCOMPARE(result.printerNames, took);
        QCOMPARE(result.timedOutPrinters, timedOut);
        // A printer that may have printed keeps the badge out of the viewer.
        QCOMPARE(rig.viewerFiles(), 0);
        QStringList printed = rig.printedOn();
        printed.sort();
        // Silent printers still stored the job, so what the service printed equals the accepted
        // printers plus the timed-out ones.
        QStringList expected = took + timedOut;
        expected.sort();
        QCOMPARE(printed, expected);
    }

    void dispatcherShutDownMidDuplicateFailsTheDispatch()
    {
        QTemporaryDir tempDir;
        HostCommands commands(QStringLiteral("/bin/true"), tempDir.path());
        PrintRig rig;
        for (const char* name : {"A", "B"})
            rig.service.setPrinter({QString::fromLatin1(name), 200, QStringLiteral("jammed"), false});
        auto* dispatcher = new PrintDispatcher(rig.print.get(), &commands);
        auto dispatch = dispatcher->dispatchPrint(badge(1), settingsFor({"A", "B"}, QStringLiteral("duplicate")));
        // Waits until B holds an outstanding job, so the duplicate dispatch is still in progress
        // when the dispatcher is deleted.
        QTRY_COMPARE(dispatcher->outstandingJobs(QStringLiteral("B")), 1);
        // Deleting the dispatcher makes the pending task throw, and the viewer directory stays
        // empty.
        delete dispatcher;
        try {
            await(std::move(dispatch));
            QFAIL("a dispatch outlived its dispatcher");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("The print dispatcher was shut down"));
        }
        QCOMPARE(QDir(tempDir.path()).entryList(QDir::Files).size(), 0);
    }

    void duplicateSendsToAllAtOnce()
    {
        // Each job takes 300 ms. If every send waited for the previous answer, the jobs would
        // arrive at least 300 ms apart, so arrivals within 300 ms show they were sent together.
        DispatchRig rig(300);
        QElapsedTimer clock;
        clock.start();
        const auto result =
            await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A", "B", "C"}, QStringLiteral("duplicate"))));
        QCOMPARE(result, PrintResult::qz({"A", "B", "C"}));
        // All three arrived before the first could have finished printing.
        const auto jobs = rig.rig.service.jobs();
        QCOMPARE(jobs.size(), 3);
        QVERIFY(jobs.last().receivedAtMs - jobs.first().receivedAtMs < 300);
    }

    void printOptions_data()
    {
        QTest::addColumn<std::optional<double>>("width");
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<double>("copies");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("sentCopies");
        // Rotation swaps width and height. A missing or zero height sends the width alone. A
        // missing or zero width sends a null size. Zero copies are sent as 1.
        const std::optional<double> w62(62);
        QTest::newRow("62 x 100") << w62 << std::optional<double>(100) << false << 1.0 << R"({"width":62,"height":100})"
                                  << 1;
        QTest::newRow("rotated swaps") << w62 << std::optional<double>(100) << true << 2.0
                                       << R"({"width":100,"height":62})" << 2;
        QTest::newRow("continuous") << w62 << std::optional<double>() << false << 1.0 << R"({"width":62})" << 1;
        QTest::newRow("continuous rotated") << w62 << std::optional<double>() << true << 1.0 << R"({"width":62})" << 1;
        QTest::newRow("height 0 is continuous")
            << std::optional<double>(54.5) << std::optional<double>(0) << true << 1.0 << R"({"width":54.5})" << 1;
        QTest::newRow("width 0 sends no size")
            << std::optional<double>(0) << std::optional<double>(100) << false << 1.0 << "null" << 1;
        QTest::newRow("width missing sends no size")
            << std::optional<double>() << std::optional<double>(100) << true << 1.0 << "null" << 1;
        QTest::newRow("copies 0 sends 1")
            << w62 << std::optional<double>(29) << false << 0.0 << R"({"width":62,"height":29})" << 1;
    }

    void printOptions()
    {
        QFETCH(std::optional<double>, width);
        QFETCH(std::optional<double>, height);
        QFETCH(bool, rotate);
        QFETCH(double, copies);
        QFETCH(QString, size);
        QFETCH(int, sentCopies);
        PrinterSettings settings;
        settings.labelWidth = width;
        settings.labelHeight = height;
        settings.rotate = rotate;
        settings.copies = copies;
        // Every other option is fixed, so the whole serialized object is compared, key order
        // included; only copies and size change from row to row.
        const std::string expected =
            R"({"bounds":null,"colorType":"color","copies":)" + std::to_string(sentCopies) +
            R"(,"density":23.62204724409449,"duplex":false,"fallbackDensity":23.62204724409449,)"
            R"("interpolation":"bicubic","jobName":null,"legacy":false,"margins":0,"orientation":null,)"
            R"("paperThickness":null,"printerTray":null,"rasterize":true,"rotation":0,"scaleContent":true,"size":)" +
            size.toStdString() + R"(,"units":"mm","forceRaw":false,"encoding":null,"spool":null})";
        // buildPrintOptions is static and needs only the settings, not a dispatcher.
        QCOMPARE(writeJson(PrintDispatcher::buildPrintOptions(settings)), expected);
    }

    void storedPrinterWithoutWidthSendsNoSize()
    {
        // From the stored record through to the options: no width, no paper size.
        const PrinterSettings stored =
            PrinterSettings::fromJson(Json::parse(R"({"printerNames":["A"],"labelWidth":null,"labelHeight":29})"));
        // A stored null width and a width missing from the record both produce a null size, even
        // when a height is stored.
        QVERIFY(PrintDispatcher::buildPrintOptions(stored)["size"].is_null());
        const PrinterSettings missing = PrinterSettings::fromJson(Json::parse(R"({"printerNames":["A"]})"));
        QVERIFY(PrintDispatcher::buildPrintOptions(missing)["size"].is_null());
    }

    void printDataIsOnePdfItem()
    {
        // The document goes out as a single pdf item that carries the base64 string unchanged.
        QCOMPARE(PrintDispatcher::buildPrintData(QStringLiteral("JVBERg==")).dump(),
                 std::string(R"([{"type":"pixel","format":"pdf","flavor":"base64","data":"JVBERg=="}])"));
    }

    void thirtyBadgesSpreadOverThreePrinters()
    {
        // Each simulated printer prints one job at a time, 300 ms a job.
        DispatchRig rig(300);
        const auto settings = settingsFor({"A", "B", "C"});
        // Connects before the clock starts, so setting up the connection does not count against
        // the timing bound.
        QVERIFY(await(rig.rig.print->ensurePrintServiceConnection()));
        QElapsedTimer clock;
        clock.start();
        std::vector<QCoro::Task<PrintResult>> dispatches;
        // All 30 dispatches start before any is awaited, so the dispatcher has to spread them
        // while printers are busy.
        for (int i = 0; i < 30; ++i)
            dispatches.push_back(rig.dispatcher.dispatchPrint(badge(i), settings));
        QHash<QString, int> perPrinter;
        for (auto& dispatch : dispatches) {
            const PrintResult result = await(std::move(dispatch));
            QVERIFY(result.isQz());
            QCOMPARE(result.printerNames.size(), 1);
            ++perPrinter[result.printerNames.first()];
        }
        const qint64 elapsed = clock.elapsed();
        const qint64 serial = 30 * 300;
        // An even split: 30 badges over three printers gives 10 each.
        QCOMPARE(perPrinter.value(QStringLiteral("A")), 10);
        QCOMPARE(perPrinter.value(QStringLiteral("B")), 10);
        QCOMPARE(perPrinter.value(QStringLiteral("C")), 10);
        QSet<QByteArray> printed;
        for (const auto& job : rig.rig.service.jobs())
            printed.insert(job.pdf);
        QCOMPARE(rig.rig.service.jobs().size(), 30);
        QCOMPARE(printed.size(), 30); // every badge exactly once
        // Each printer gets its badges in the order they were dispatched.
        QHash<QString, int> lastBadge;
        for (const auto& job : rig.rig.service.jobs()) {
            // Reads the badge number after the last space of the stored payload, where badge() put
            // it.
            const int number = job.pdf.mid(job.pdf.lastIndexOf(' ') + 1).toInt();
            // On each printer, badge numbers have to rise in the order the service stored the
            // jobs.
            QVERIFY2(number > lastBadge.value(job.printer, -1), qPrintable(job.printer));
            lastBadge[job.printer] = number;
        }
        // The serial time is 30 × 300 = 9000 ms, and the bound is half of that, 4500 ms, which
        // three printers meet only if the work was shared among them.
        QVERIFY2(elapsed < serial / 2,
                 qPrintable(QStringLiteral("%1 ms against %2 ms serial").arg(elapsed).arg(serial)));
        QCOMPARE(rig.viewerFiles(), 0);
        for (const QString& name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            QCOMPARE(rig.dispatcher.outstandingJobs(name), 0);
    }

    void printerStatusFollowsItsJobs()
    {
        DispatchRig rig(200);
        const QDateTime endedAt(QDate(2025, 3, 1), QTime(9, 14), QTimeZone::utc());
        // A fixed clock makes lastOutcomeAt predictable, so it can be compared exactly.
        rig.dispatcher.setClock([&endedAt] { return endedAt; });
        QSignalSpy changes(&rig.dispatcher, &PrintDispatcher::printerStatusChanged);
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")),
                 (PrinterStatus{QStringLiteral("A"), 0, PrinterStatus::Outcome::None, {}, {}, 0, {}, {}, {}, false}));
        auto first = rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A"}));
        auto second = rig.dispatcher.dispatchPrint(badge(2), settingsFor({"A"}));
        QTRY_COMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")).jobsInFlight, 2);
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")).lastOutcome, PrinterStatus::Outcome::None);
        // One change signal for each job counted in, and no outcome yet.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(await(std::move(first)), PrintResult::qz({"A"}));
        const PrinterStatus between = rig.dispatcher.printerStatus(QStringLiteral("A"));
        QCOMPARE(between.jobsInFlight, 1);
        // After the first job finishes, A still has one job in flight but already shows Printed
        // with the fixed time.
        QCOMPARE(between.lastOutcome, PrinterStatus::Outcome::Printed);
        QCOMPARE(between.lastOutcomeAt, endedAt);
        QCOMPARE(await(std::move(second)), PrintResult::qz({"A"}));
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")),
                 (PrinterStatus{
                     QStringLiteral("A"), 0, PrinterStatus::Outcome::Printed, endedAt, {}, 0, {}, {}, {}, false}));
        // Each job: counted, its outcome, uncounted.
        QCOMPARE(changes.size(), 6);
        for (const auto& change : changes)
            QCOMPARE(change.first().toString(), QStringLiteral("A"));
        // Status is kept per printer, so B, which was never used, still shows no outcome.
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("B")).lastOutcome, PrinterStatus::Outcome::None);
    }

    void twoFailuresInARowMarkThePrinter_data()
    {
        // Each step is one badge on printer A alone: "ok", "fail" (refused) or "silent" (timed out).
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("lastOutcome");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("failingSignals");
        // Failing needs two failures in a row, and a success resets the count. printerFailing
        // fires once each time a run of failures reaches two, and a timeout counts as a failure in
        // either order.
        QTest::newRow("one failure") << QStringList{"fail"} << "failed" << false << 0;
        QTest::newRow("two failures") << QStringList{"fail", "fail"} << "failed" << true << 1;
        QTest::newRow("three failures, one signal") << QStringList{"fail", "fail", "fail"} << "failed" << true << 1;
        QTest::newRow("a success between") << QStringList{"fail", "ok", "fail"} << "failed" << false << 0;
        QTest::newRow("a success after") << QStringList{"fail", "fail", "ok"} << "printed" << false << 1;
        QTest::newRow("failing again after a success")
            << QStringList{"fail", "fail", "ok", "fail", "fail"} << "failed" << true << 2;
        QTest::newRow("a timeout, then a failure") << QStringList{"silent", "fail"} << "failed" << true << 1;
        QTest::newRow("a failure, then a timeout") << QStringList{"fail", "silent"} << "timeout" << true << 1;
    }

    void twoFailuresInARowMarkThePrinter()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, lastOutcome);
        QFETCH(bool, failing);
        QFETCH(int, failingSignals);
        DispatchRig rig(0, kShortPrintTimeout);
        QSignalSpy failingSpy(&rig.dispatcher, &PrintDispatcher::printerFailing);
        for (const QString& step : steps) {
            if (step == u"fail") {
                rig.fail(QStringLiteral("A"));
                QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"A\" failed, trying next printer: out of labels");
                QTest::ignoreMessage(QtCriticalMsg,
                                     "QZ Tray print failed on all configured printers, falling back to dialog");
            } else if (step == u"silent") {
                rig.silence(QStringLiteral("A"));
                QTest::ignoreMessage(
                    QtWarningMsg,
                    "QZ Tray print to \"A\" timed out after 1 s; not sent to another printer, it may have printed");
            } else {
                // The ok step sets A up again with no failure reason, so the next job prints.
                rig.rig.service.setPrinter({QStringLiteral("A"), 0, {}, false});
            }
            // The result is ignored: each step is judged only by the status and signals it leaves
            // behind.
            await(rig.dispatcher.dispatchPrint(badge(1), settingsFor({"A"})));
        }
        const PrinterStatus status = rig.dispatcher.printerStatus(QStringLiteral("A"));
        QCOMPARE(status.lastOutcomeName(), lastOutcome);
        QCOMPARE(status.failing(), failing);
        QCOMPARE(status.jobsInFlight, 0);
        // lastFailure is empty exactly when the last outcome is printed, in every row.
        QCOMPARE(status.lastFailure.isEmpty(), lastOutcome == u"printed");
        QCOMPARE(failingSpy.size(), failingSignals);
    }

    void duplicateCountsEachPrinter()
    {
        // Duplicate mode records an outcome for each printer separately. B's two refusals mark it
        // failing and fire one signal naming B, while A stays healthy.
        DispatchRig rig;
        rig.fail(QStringLiteral("B"), QStringLiteral("jammed"));
        QSignalSpy failingSpy(&rig.dispatcher, &PrintDispatcher::printerFailing);
        for (int i = 0; i < 2; ++i) {
            QTest::ignoreMessage(QtWarningMsg, "QZ Tray print to \"B\" failed: jammed");
            QCOMPARE(
                await(rig.dispatcher.dispatchPrint(badge(i), settingsFor({"A", "B"}, QStringLiteral("duplicate")))),
                PrintResult::qz({"A"}));
        }
        QCOMPARE(rig.dispatcher.printerStatus(QStringLiteral("A")).lastOutcome, PrinterStatus::Outcome::Printed);
        QVERIFY(!rig.dispatcher.printerStatus(QStringLiteral("A")).failing());
        const PrinterStatus b = rig.dispatcher.printerStatus(QStringLiteral("B"));
        QCOMPARE(b.lastOutcome, PrinterStatus::Outcome::Failed);
        QCOMPARE(b.lastFailure, QStringLiteral("jammed"));
        QVERIFY(b.failing());
        QCOMPARE(failingSpy.size(), 1);
        QCOMPARE(failingSpy.first().first().toString(), QStringLiteral("B"));
    }
};

// Runs the tests without a GUI application. The moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPrintDispatcher)
#include "tst_printdispatcher.moc"
