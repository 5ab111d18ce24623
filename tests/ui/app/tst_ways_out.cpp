#include "BackgroundTasks.h"
#include "CoroTest.h"
#include "HostCommands.h"
#include "OfflineCache.h"
#include "PrintHistory.h"
#include "SecretStore.h"
#include "Station.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// However the program ends (its window closed, a termination signal from the
// session or a terminal), it ends as a quit does: a badge still at the
// printer is waited for a little and otherwise recorded with an unknown
// outcome, queued history rows and the settings are written, and the next
// start finds them. The program runs as its own process (the test host with
// the program's window and start-up) and is ended from outside.

using namespace lanyardo;

class TestWaysOut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingLostAtTheEnd_data();
    void nothingLostAtTheEnd();
};

void TestWaysOut::nothingLostAtTheEnd_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("printTimeMs");
    QTest::addColumn<QString>("outcome");

    constexpr int kNeverInTime = 600000;
    QTest::newRow("SIGTERM, the printer answers in time") << "signal" << SIGTERM << 1000 << "printed";
    QTest::newRow("SIGTERM, no answer") << "signal" << SIGTERM << kNeverInTime << "timeout";
    QTest::newRow("SIGINT (Ctrl+C), no answer") << "signal" << SIGINT << kNeverInTime << "timeout";
    QTest::newRow("SIGHUP (the session ends), no answer") << "signal" << SIGHUP << kNeverInTime << "timeout";
    QTest::newRow("window closed, no answer") << "close-window" << 0 << kNeverInTime << "timeout";
}

void TestWaysOut::nothingLostAtTheEnd()
{
    QFETCH(QString, way);
    QFETCH(int, signal);
    QFETCH(int, printTimeMs);
    QFETCH(QString, outcome);

    QTemporaryDir configDir;
    QTemporaryDir dataDir;
    QTemporaryDir tempDir;
    QProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(LANYARDO_QUIT_HOST),
               {configDir.path(), dataDir.path(), tempDir.path(), QString::number(printTimeMs), way});
    QVERIFY2(host.waitForStarted(), qPrintable(host.errorString()));

    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += host.readAllStandardOutput()).contains("in flight") ||
                                 host.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(out.contains("in flight"), host.readAllStandardError().constData());
    if (way == QLatin1String("signal"))
        QCOMPARE(::kill(pid_t(host.processId()), signal), 0);
    QVERIFY(host.waitForFinished(30000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);

    // The next start.
    StationConfig config({configDir.path(), dataDir.path()}, std::make_unique<MemorySecretStore>(),
                         std::make_unique<HostCommands>(QStringLiteral("true"), tempDir.path()));
    config.apiBaseUrl = QStringLiteral("http://localhost:9");
    config.printServiceClient.ports = {9};
    Station station(std::move(config));
    test::await(station.cache()->openCache());
    const QList<PrintHistoryEntry> rows = test::await(station.history()->entriesForEvent(QJsonValue(1)));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().participantId, QJsonValue(7));
    QCOMPARE(PrintOutcome::kindName(rows.first().outcome.kind), outcome);
    const QStringList slow{QStringLiteral("Slow")};
    QCOMPARE(outcome == QLatin1String("printed") ? rows.first().outcome.printers : rows.first().outcome.timedOutPrinters,
             slow);

    // The language changed a moment before the end was written too.
    QFile language(QDir(dataDir.path()).filePath(QStringLiteral("language.json")));
    QVERIFY(language.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(language.readAll()).object().value(QStringLiteral("language")).toString(),
             QStringLiteral("de"));
    test::await(station.tasks()->idle());
}

QTEST_MAIN(TestWaysOut)
#include "tst_ways_out.moc"
