/*
 * Tests the program's answers to --version and --help in two ways: answerCommandLine directly over
 * a table of argument lists, then the real executable started where opening any window fails.
 * withoutDisplayAWindowCannotOpen checks that this environment really stops a window, which gives
 * the no-display test its meaning. unknownOptionOpensTheWindow reads the log to check that an
 * unrecognised option still leads to the login screen and a drawn frame. The tests that let a
 * window start point HOME and the XDG folders at a temporary folder, so the user's real settings
 * are neither read nor written.
 */
#include "CommandLine.h"
#include "ProcessRunner.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using lanyardo::host::answerCommandLine;

namespace {

// Starts the program with `env` and waits for it to end by itself.
lanyardo::test::ProcessResult runProgram(const QStringList& arguments, const QProcessEnvironment& env)
{
    return lanyardo::test::runProcess(QStringLiteral(LANYARDO_PROGRAM), arguments, env, 30000);
}

// An environment in which opening any window fails: the X11 platform with no
// display to connect to makes a GUI application abort at once.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both display variables are removed so neither X11 nor Wayland has a server to reach. Forcing
    // xcb keeps Qt from picking a platform that needs no display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandLineAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("answer"); // "version", "help" or "none"

        const QString program = QStringLiteral("/usr/bin/lanyardo");
        // A list holding only the program name and an empty list both give no answer, so the start
        // goes on.
        QTest::newRow("no arguments") << QStringList{program} << "none";
        QTest::newRow("empty list") << QStringList{} << "none";
        QTest::newRow("--version") << QStringList{program, "--version"} << "version";
        QTest::newRow("-v") << QStringList{program, "-v"} << "version";
        QTest::newRow("--help") << QStringList{program, "--help"} << "help";
        QTest::newRow("-h") << QStringList{program, "-h"} << "help";
        // Only the first recognised option is answered: --help before --version gives help.
        QTest::newRow("the first one wins") << QStringList{program, "--help", "--version"} << "help";
        // -platform and its value are Qt's own options and are passed over, so the -v after them
        // still counts.
        QTest::newRow("after Qt's own options") << QStringList{program, "-platform", "offscreen", "-v"} << "version";
        QTest::newRow("unknown option") << QStringList{program, "--bogus"} << "none";
        QTest::newRow("Qt's own option") << QStringList{program, "-platform", "offscreen"} << "none";
        // Options match whole words only: neither --versions nor the single-dash -help is an
        // answer.
        QTest::newRow("a longer word") << QStringList{program, "--versions", "-help"} << "none";
        // Anything after -- is an argument, not an option.
        QTest::newRow("after --") << QStringList{program, "--", "--version"} << "none";
    }

    void commandLineAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, answer);
        const auto result = answerCommandLine(arguments);
        if (answer == u"none") {
            // No answer means the program goes on to its normal start.
            QVERIFY(!result);
            return;
        }
        QVERIFY(result);
        // Both answers end the program with success.
        QCOMPARE(result->exitCode, 0);
        if (answer == u"version") {
            QCOMPARE(result->text, QStringLiteral("Orvanta Lanyardo " LANYARDO_PROJECT_VERSION "\n"));
        } else {
            // Only the start of the usage line, the mention of --version and the final newline are
            // pinned, so the help text can grow.
            QVERIFY(result->text.startsWith(u"Usage: lanyardo [--help | --version]\n"));
            QVERIFY(result->text.contains(u"--version"));
            QVERIFY(result->text.endsWith(u'\n'));
        }
    }

    // The real program: both answers come without a display, where opening a
    // window would abort it, and print nothing else.
    void versionAndHelpNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected"); // the whole output, or its first line
        QTest::newRow("--version") << "--version"
                                   << "Orvanta Lanyardo " LANYARDO_PROJECT_VERSION "\n";
        QTest::newRow("-v") << "-v"
                            << "Orvanta Lanyardo " LANYARDO_PROJECT_VERSION "\n";
        QTest::newRow("--help") << "--help"
                                << "Usage: lanyardo [--help | --version]";
        QTest::newRow("-h") << "-h"
                            << "Usage: lanyardo [--help | --version]";
    }

    void versionAndHelpNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        const auto run = runProgram({option}, withoutDisplay());
        // stderr must be empty, so the answer may not come with warnings from a failed display
        // connection.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        // An expectation ending in a newline is the whole output; the help rows compare the first
        // line only.
        if (expected.endsWith(u'\n'))
            QCOMPARE(run.out, expected);
        else
            QCOMPARE(run.out.section(u'\n', 0, 0), expected);
    }

    // The environment above does stop a window: without it the test would prove nothing.
    void withoutDisplayAWindowCannotOpen()
    {
        QTemporaryDir home;
        QProcessEnvironment env = withoutDisplay();
        // A fresh home keeps this start away from the real settings. With no arguments the program
        // goes for its window and must fail.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        const auto run = runProgram({}, env);
        // The output is shown if the program unexpectedly succeeds.
        QVERIFY2(run.exitCode != 0, qPrintable(run.out));
    }

    // An option the program does not know is ignored: the window opens and shows
    // the login screen (the lines of the start-up measurement say so).
    void unknownOptionOpensTheWindow()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Turns on info output for the two categories whose lines the check below looks for.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("lanyardo.host.frames.info=true;lanyardo.ui.root.info=true"));
        // Each line then reads as category, colon, message, the form the searched strings use.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LANYARDO_PROGRAM), {QStringLiteral("--bogus")});
        QString log;
        const auto frameAfterLogin = [&] {
            // readAllStandardError drains the pipe, so the text is collected in log across calls.
            log += QString::fromLocal8Bit(process.readAllStandardError());
            const qsizetype login = log.indexOf(u"lanyardo.ui.root: screen: login\n");
            // A frame line counts only after the login line, so a frame drawn for an earlier
            // screen does not pass.
            return login >= 0 && log.indexOf(u"lanyardo.host.frames: frame ", login) > login;
        };
        // QTRY polls while processing events, so the pipe keeps being read until a frame follows
        // the login screen or the program exits.
        QTRY_VERIFY_WITH_TIMEOUT(frameAfterLogin() || process.state() == QProcess::NotRunning, 30000);
        // This is taken before kill, so an early exit fails the test even if its log holds both
        // lines.
        const bool running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        // The last call picks up anything written after the wait; on failure the whole log is
        // printed.
        QVERIFY2(running && frameAfterLogin(), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
