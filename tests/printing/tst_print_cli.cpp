/*
 * Runs the command-line tool as a separate process and checks its printers and print commands
 * against a simulated print service that lives in this test process, and against a test CUPS
 * scheduler when --system is given. initTestCase builds a private home with config, data, tmp and
 * viewed directories and points the child's environment at them. It also registers three printers
 * with the service and runs the tool once so that it creates its certificate, which the service is
 * then told to trust. Each test runs the tool and checks its exit code, stdout, fragments of
 * stderr, the jobs the service recorded and the PDFs left in tmp and viewed. The service, tmp and
 * viewed persist across the whole class, so tests that print call forgetEarlierRuns first.
 */
#include "CupsTestScheduler.h"
#include "PrintCredentials.h"
#include "PrintTestRig.h"
#include "ProcessRunner.h"
#include "SandboxPrintService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// lanyardo-cli printers and print, run as a process against the simulated
// print service of this test, with a home directory of its own.

using lanyardo::PrintCredentials;
using lanyardo::sandbox::SandboxPrintService;

namespace {

using CliResult = lanyardo::test::ProcessResult;

// The service lives in this process, so the event loop has to keep running
// while the tool talks to it.
CliResult runCli(const QStringList& args, const QProcessEnvironment& env)
{
    // The executable path comes from the LANYARDO_CLI_PATH macro. Every child gets the environment
    // built in initTestCase, never this process's own.
    return lanyardo::test::runProcess(QStringLiteral(LANYARDO_CLI_PATH), args, env, 45000,
                                      lanyardo::test::WhileRunning::ServeEvents);
}

// These are the exact bytes that every job and every copied file is compared against. They begin
// with a PDF header, so the tool accepts them as a PDF, unlike the inputs in unusableInput.
const QByteArray kBadge = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n% badge for the cli test\n%%EOF\n";

// Trusting runs with the Listed trust policy and Untrusting with None. Absent points the tool at a
// free port where nothing listens.
enum class Service { Trusting, Untrusting, Absent };

} // namespace

class TestPrintCli : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Built once in initTestCase and passed to every run, so all runs share one home, one config
    // directory and one TMPDIR.
    QProcessEnvironment m_env;
    // A single instance serves the whole class, so its printers, trusted certificate and recorded
    // jobs carry over from test to test.
    SandboxPrintService m_service;
    // This is where the tool keeps its credentials under XDG_CONFIG_HOME. The certificate is read
    // from here to be trusted.
    QString m_configDir;
    QString m_badgePath;

    // The child's TMPDIR. A fallback to the viewer leaves exactly one PDF here, and a direct print
    // leaves none.
    QString tempDir() const { return m_home.filePath(QStringLiteral("tmp")); }
    // viewer.sh copies whatever file it is given into this directory, which is how the tests see
    // what the viewer was shown.
    QString viewedDir() const { return m_home.filePath(QStringLiteral("viewed")); }
    // The service listens on port 0, so the real port is only known after listen() and is read
    // back each time.
    QString port() const { return QString::number(m_service.port()); }

    static QStringList pdfsIn(const QString& dir)
    {
        // Sorted by name, so the list can be compared for equality with another list of the same
        // files.
        return QDir(dir).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        // An unreadable or missing file yields an empty array, so the QTRY loops keep polling
        // instead of failing while the viewer has not copied yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QVERIFY in this void helper only returns from the helper. A failure is still recorded, but
    // the caller carries on. An empty permissions set leaves the file as created; any other set is
    // applied after closing.
    void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        if (permissions.toInt() != 0)
            QVERIFY(file.setPermissions(permissions));
    }

    // Clears the service's job log and deletes the PDFs in tmp and viewed. Without this, counts
    // such as "one job per printer" or "one file in tmp" would include the leftovers of earlier
    // rows.
    void forgetEarlierRuns()
    {
        m_service.clearJobs();
        for (const QString& dir : {tempDir(), viewedDir()}) {
            for (const QString& name : pdfsIn(dir))
                QFile::remove(dir + u'/' + name);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The child's HOME, XDG and TMPDIR variables below point into these subdirectories, so
        // nothing the tool writes escapes the temporary home.
        for (const char* sub : {"config", "data", "tmp", "viewed"})
            QVERIFY(QDir(m_home.path()).mkpath(QLatin1String(sub)));
        m_env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the child start without a display.
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("HOME"), m_home.path());
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_env.insert(QStringLiteral("TMPDIR"), tempDir());
        // This path must agree with the one the untrusted-certificate error is expected to name in
        // printers_data.
        m_configDir = m_home.filePath(QStringLiteral("config/com.quillet.lanyardo"));

        // A harmless stand-in for the desktop's PDF viewer that keeps what it was shown.
        writeFile(m_home.filePath(QStringLiteral("viewer.sh")),
                  "#!/bin/sh\ncp \"$1\" '" + viewedDir().toUtf8() + "/'\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // badge.pdf holds kBadge. Its base name is what printOnThisComputer expects as the job
        // name.
        m_badgePath = m_home.filePath(QStringLiteral("badge.pdf"));
        writeFile(m_badgePath, kBadge);

        // Only "Jammed" gets a status message ("Out of labels"), and print_data expects jobs sent
        // to it to fail.
        m_service.setPrinter({QStringLiteral("Front Desk"), 0, {}, false});
        m_service.setPrinter({QStringLiteral("Side Entrance"), 0, {}, false});
        m_service.setPrinter({QStringLiteral("Jammed"), 0, QStringLiteral("Out of labels"), false});
        // Port 0 lets the system choose a free port; port() reads it back.
        QVERIFY(m_service.listen(0));

        // The tool makes its key pair on first contact; the service is then
        // told to trust that certificate, as a user does in its site manager.
        m_service.setTrustPolicy(SandboxPrintService::TrustPolicy::Listed);
        // The run's result is ignored. Only its side effect, the certificate file in m_configDir,
        // is needed.
        runCli({QStringLiteral("printers"), QStringLiteral("--port"), port()}, m_env);
        const QString certificate =
            QString::fromLatin1(contents(m_configDir + u'/' + QLatin1String(PrintCredentials::kCertificateFileName)));
        // If the file is missing, contents() gives an empty string, and the test case stops here
        // with this message.
        QVERIFY2(m_service.trustCertificate(certificate), "the tool wrote no certificate");
    }

    // The out column must match stdout exactly. Every string in errParts must appear somewhere in
    // stderr.
    void printers_data()
    {
        QTest::addColumn<Service>("service");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("errParts");

        QTest::newRow("lists the service's printers")
            << Service::Trusting << 0 << QStringLiteral("Front Desk\nSide Entrance\nJammed\n") << QStringList{};
        // The error must tell the user to import the certificate and give the file's path under
        // the config directory.
        QTest::newRow("certificate not trusted")
            << Service::Untrusting << 1 << QString()
            << QStringList{QStringLiteral("The print service refused to list printers"), QStringLiteral("not trusted"),
                           QStringLiteral("import the certificate"),
                           QStringLiteral("config/com.quillet.lanyardo/print-service-certificate.pem")};
        // Only the scheme and host are fixed here. printers() also checks that the chosen port
        // appears after a colon.
        QTest::newRow("nothing listens") << Service::Absent << 1 << QString()
                                         << QStringList{QStringLiteral("The print service is not reachable"),
                                                        QStringLiteral("ws://127.0.0.1:")};
    }

    void printers()
    {
        QFETCH(Service, service);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QStringList, errParts);

        QString target = port();
        if (service == Service::Absent)
            target = QString::number(lanyardo::test::freePorts(1).constFirst());
        m_service.setTrustPolicy(service == Service::Untrusting ? SandboxPrintService::TrustPolicy::None
                                                                : SandboxPrintService::TrustPolicy::Listed);
        const CliResult result = runCli({QStringLiteral("printers"), QStringLiteral("--port"), target}, m_env);
        // The policy is restored before any check, because a failing QVERIFY returns at once and
        // would otherwise leave the service untrusting for later tests.
        m_service.setTrustPolicy(SandboxPrintService::TrustPolicy::Listed);

        QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
        QCOMPARE(result.out, out);
        for (const QString& part : std::as_const(errParts))
            QVERIFY2(result.err.contains(part), qPrintable(result.err));
        if (service == Service::Absent)
            QVERIFY2(result.err.contains(QStringLiteral(":") + target), qPrintable(result.err));
    }

    void printersAgainstHostileAnswers_data()
    {
        QTest::addColumn<QString>("answer"); // to "printers.find"; %1 is the request's uid
        QTest::addColumn<QStringList>("errParts");
        // Caps the size of stderr and also truncates stderr in failure messages, so a flood of
        // output cannot swamp the log.
        QTest::addColumn<int>("maxErrChars");
        // Far below the frame size limit; copying the parsed result overflowed the stack.
        QTest::newRow("result nested 100,000 deep")
            << QStringLiteral(R"({"uid":"%1","result":)") + QString(100000, u'[') + QString(100000, u']') + u'}'
            << QStringList{QStringLiteral("nested deeper than 64 levels"),
                           QStringLiteral("The print service refused to list printers: QZ Tray did not answer")}
            << 2000;
        // 600 × 1024 = 614,400 characters, yet the report must start with the detail, end with an
        // ellipsis and a newline, and stay under 2000 characters in all.
        const QString detail(600 * 1024, u'e');
        QTest::newRow("600 KB error object")
            << QStringLiteral(R"({"uid":"%1","error":{"detail":")") + detail + QStringLiteral(R"("}})")
            << QStringList{QStringLiteral("The print service refused to list printers: {\"detail\":\"eee"),
                           QStringLiteral("e…\n")}
            << 2000;
    }

    void printersAgainstHostileAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, errParts);
        QFETCH(int, maxErrChars);
        // Only printers.find is answered from the row; returning nullopt leaves every other call
        // to the service. The uid is put in for %1 so the tool can match the reply to its request.
        // answer is captured by reference, which holds because the interceptor is removed before
        // the function returns.
        m_service.setInterceptor([&answer](const nlohmann::ordered_json& request) -> std::optional<QString> {
            if (request.value("call", std::string()) != "printers.find")
                return std::nullopt;
            return answer.arg(QString::fromStdString(request["uid"].get<std::string>()));
        });
        const CliResult result = runCli({QStringLiteral("printers"), QStringLiteral("--port"), port()}, m_env);
        // Removed before the checks so that a failing check cannot leave the hostile answer in
        // place for later tests.
        m_service.setInterceptor({});

        QVERIFY2(result.exitCode == 1, qPrintable(result.err.left(maxErrChars))); // -1: a crash
        QVERIFY(result.out.isEmpty());
        for (const QString& part : std::as_const(errParts))
            QVERIFY2(result.err.contains(part), qPrintable(result.err.left(maxErrChars)));
        // On failure, the message shows the actual length of stderr rather than its text.
        QVERIFY2(result.err.size() < maxErrChars, qPrintable(QString::number(result.err.size())));
    }

    // Exit code 0 means the badge was printed; 3 means the tool fell back to the viewer, which its
    // stdout reports as the dialog method. result is stdout after trimming.
    void print_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("printedOn"); // exactly one job on each
        QTest::addColumn<bool>("viewed");

        const QString front = QStringLiteral("Front Desk");
        const QString side = QStringLiteral("Side Entrance");
        const QString printer = QStringLiteral("--printer");
        QTest::newRow("one printer") << QStringList{printer, front} << 0
                                     << QStringLiteral(
                                            R"({"method":"qz","printerNames":["Front Desk"],"timedOutPrinters":[]})")
                                     << QStringList{front} << false;
        QTest::newRow("duplicate to two")
            << QStringList{printer, front, printer, side, QStringLiteral("--strategy"), QStringLiteral("duplicate")}
            << 0
            << QStringLiteral(R"({"method":"qz","printerNames":["Front Desk","Side Entrance"],"timedOutPrinters":[]})")
            << QStringList{front, side} << false;
        // The job on Jammed fails, so the tool goes on to Side Entrance and reports only that
        // printer, still with exit code 0.
        QTest::newRow("failing printer skipped")
            << QStringList{printer, QStringLiteral("Jammed"), printer, side} << 0
            << QStringLiteral(R"({"method":"qz","printerNames":["Side Entrance"],"timedOutPrinters":[]})")
            << QStringList{side} << false;
        QTest::newRow("unknown printer falls back to the viewer")
            << QStringList{printer, QStringLiteral("Nowhere")} << 3 << QStringLiteral(R"({"method":"dialog"})")
            << QStringList{} << true;
        QTest::newRow("failing printer falls back to the viewer")
            << QStringList{printer, QStringLiteral("Jammed")} << 3 << QStringLiteral(R"({"method":"dialog"})")
            << QStringList{} << true;
        // No --printer is given, and initTestCase never saved a printer, so there is nothing to
        // try and the viewer is used.
        QTest::newRow("no saved printers falls back to the viewer")
            << QStringList{} << 3 << QStringLiteral(R"({"method":"dialog"})") << QStringList{} << true;
    }

    void print()
    {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        QFETCH(QStringList, printedOn);
        QFETCH(bool, viewed);
        forgetEarlierRuns();

        // The row's options go after the fixed arguments, so each --printer follows the --viewer
        // option.
        const CliResult run =
            runCli(QStringList{QStringLiteral("print"), m_badgePath, QStringLiteral("--port"), port(),
                               QStringLiteral("--viewer"), m_home.filePath(QStringLiteral("viewer.sh"))} +
                       options,
                   m_env);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        QCOMPARE(run.out.trimmed(), result);

        // The total number of jobs equals the number of listed printers, and each listed printer
        // has exactly one, so no job went to any other printer.
        QCOMPARE(m_service.jobs().size(), printedOn.size());
        for (const QString& name : std::as_const(printedOn)) {
            const auto jobs = m_service.jobs(name);
            QCOMPARE(jobs.size(), 1);
            QCOMPARE(jobs.constFirst().pdf, kBadge);
        }
        if (viewed) {
            QVERIFY2(run.err.contains(QStringLiteral("opened in the PDF viewer")), qPrintable(run.err));
            // The tool must leave exactly one copy of the badge in TMPDIR for the viewer.
            // viewer.sh keeps the file name, so both directories must hold the same single name.
            const QStringList written = pdfsIn(tempDir());
            QCOMPARE(written.size(), 1);
            QCOMPARE(contents(tempDir() + u'/' + written.constFirst()), kBadge);
            // The viewer is started detached: wait for it to have looked.
            QTRY_COMPARE_WITH_TIMEOUT(pdfsIn(viewedDir()), written, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(contents(viewedDir() + u'/' + written.constFirst()), kBadge, 10000);
        } else {
            // The success message lists the printers in order, joined by ", ", for example
            // "Printed on Front Desk, Side Entrance".
            QVERIFY2(run.err.contains(QStringLiteral("Printed on ") + printedOn.join(QStringLiteral(", "))),
                     qPrintable(run.err));
            // A direct print must not leave a temporary PDF behind.
            QVERIFY(pdfsIn(tempDir()).isEmpty());
        }
    }

    void unusableInput_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes"); // null: no such file
        QTest::addColumn<QString>("errPart");

        // A null QByteArray means the file is not created. By contrast, QByteArray("") in the
        // empty row is non-null, so it writes a zero-byte file.
        QTest::newRow("missing file") << QStringLiteral("absent.pdf") << QByteArray() << QStringLiteral("Cannot read ");
        QTest::newRow("text file") << QStringLiteral("guests.pdf") << QByteArray("first,last\nJane,Doe\n")
                                   << QStringLiteral("Not a PDF file: ");
        QTest::newRow("empty file") << QStringLiteral("empty.pdf") << QByteArray("")
                                    << QStringLiteral("Not a PDF file: ");
        // The length 16 is given explicitly because the bytes contain NULs, which would end a
        // C-string length early.
        QTest::newRow("PNG image") << QStringLiteral("photo.png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                   << QStringLiteral("Not a PDF file: ");
    }

    void unusableInput()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, errPart);
        forgetEarlierRuns();

        const QString path = m_home.filePath(fileName);
        // Removes any file of the same name left from an earlier run, so the missing-file row
        // really has no file.
        QFile::remove(path);
        if (!bytes.isNull())
            writeFile(path, bytes);
        const CliResult run = runCli({QStringLiteral("print"), path, QStringLiteral("--printer"),
                                      QStringLiteral("Front Desk"), QStringLiteral("--port"), port(),
                                      QStringLiteral("--viewer"), m_home.filePath(QStringLiteral("viewer.sh"))},
                                     m_env);
        QCOMPARE(run.exitCode, 1);
        // The error text must end in the full path that was passed, for example "Cannot read "
        // followed by the path.
        QVERIFY2(run.err.contains(errPart + path), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        // Rejected input must reach neither the print service nor the viewer.
        QVERIFY(m_service.jobs().isEmpty());
        QVERIFY(pdfsIn(tempDir()).isEmpty());
    }

    void printersOfThisComputer()
    {
        lanyardo::test::CupsTestScheduler cups;
        QString error;
        QVERIFY2(cups.start(&error), qPrintable(error));
        QVERIFY2(cups.addPrinters({QStringLiteral("Front-Desk"), QStringLiteral("Side-Entrance")}, &error),
                 qPrintable(error));
        // Marks Side-Entrance as stopped with a cover-open reason. The listing below must report
        // it as "stopped: Cover open".
        QVERIFY2(cups.scheduler.reportDevice(QStringLiteral("Side-Entrance"), {QStringLiteral("cover-open-error")}, {},
                                             true, &error),
                 qPrintable(error));
        const CliResult listed = runCli({QStringLiteral("printers"), QStringLiteral("--system"),
                                         QStringLiteral("--server"), cups.scheduler.server()},
                                        m_env);
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.err));
        // Each line is tab-separated: the printer's name, its state, and the scheduler's model
        // string.
        QCOMPARE(listed.out, QStringLiteral("Front-Desk\tidle\t%1\nSide-Entrance\tstopped: Cover open\t%1\n")
                                 .arg(QLatin1String(lanyardo::test::CupsTestScheduler::kModel)));

        // A free local port gives a server address where no print system answers.
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(lanyardo::test::freePorts(1).constFirst());
        const CliResult absent = runCli(
            {QStringLiteral("printers"), QStringLiteral("--system"), QStringLiteral("--server"), nowhere}, m_env);
        QCOMPARE(absent.exitCode, 1);
        QVERIFY(absent.out.isEmpty());
        QVERIFY2(absent.err.contains(QStringLiteral("This computer's print system is not reachable at ") + nowhere),
                 qPrintable(absent.err));
    }

    void printOnThisComputer_data()
    {
        QTest::addColumn<QStringList>("printers");
        QTest::addColumn<QString>("holding"); // a printer that takes the job and never finishes it
        // Exit code 4 with the timeout method means the job was sent but not reported done within
        // --wait seconds.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("printedOn");
        const QString front = QStringLiteral("Front-Desk");
        QTest::newRow("printed") << QStringList{front} << QString() << 0
                                 << R"({"method":"qz","printerNames":["Front-Desk"],"timedOutPrinters":[]})" << front;
        QTest::newRow("not reported done in time")
            << QStringList{front} << front << 4 << R"({"method":"timeout","timedOutPrinters":["Front-Desk"]})" << front;
        QTest::newRow("no such printer: the viewer")
            << QStringList{QStringLiteral("Nowhere")} << QString() << 3 << R"({"method":"dialog"})" << QString();
    }

    void printOnThisComputer()
    {
        QFETCH(QStringList, printers);
        QFETCH(QString, holding);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        QFETCH(QString, printedOn);
        forgetEarlierRuns();
        lanyardo::test::CupsTestScheduler cups;
        QString error;
        QVERIFY2(cups.start(&error), qPrintable(error));
        QVERIFY2(cups.addPrinters({QStringLiteral("Front-Desk")}, &error), qPrintable(error));
        if (!holding.isEmpty())
            cups.printer(holding)->setFinishDelayMs(-1);

        // --wait 2 sets the limit the tool waits for a job to be reported done. The holding row
        // relies on it running out.
        QStringList args{QStringLiteral("print"),
                         m_badgePath,
                         QStringLiteral("--system"),
                         QStringLiteral("--server"),
                         cups.scheduler.server(),
                         QStringLiteral("--wait"),
                         QStringLiteral("2"),
                         QStringLiteral("--viewer"),
                         m_home.filePath(QStringLiteral("viewer.sh"))};
        for (const QString& name : printers)
            args << QStringLiteral("--printer") << name;
        const CliResult run = runCli(args, m_env);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        QCOMPARE(run.out.trimmed(), result);
        // With no printer taking the job, the tool hands one temporary PDF to the viewer and
        // nothing is checked on the scheduler.
        if (printedOn.isEmpty()) {
            QVERIFY2(run.err.contains(QStringLiteral("No printer of this computer took the badge")),
                     qPrintable(run.err));
            QCOMPARE(pdfsIn(tempDir()).size(), 1);
            return;
        }
        // (A job that was not done in time may reach the printer only after the limit.)
        QTRY_COMPARE_WITH_TIMEOUT(cups.printer(printedOn)->jobs().size(), 1, 10000);
        QCOMPARE(cups.printer(printedOn)->jobs().constFirst().data, kBadge);
        // Named after the file, unless told otherwise.
        QCOMPARE(cups.scheduler.jobs(printedOn).constFirst().name, QStringLiteral("badge"));
        QVERIFY(pdfsIn(tempDir()).isEmpty());
    }

    // Stops the service shared by all tests once the last one has run.
    void cleanupTestCase() { m_service.stop(); }
};

// QTEST_MAIN provides the application object whose event loop runCli keeps serving while the child
// talks to the in-process service.
QTEST_MAIN(TestPrintCli)
#include "tst_print_cli.moc"
