// The sandbox's PostgreSQL server as the several-desk demo uses it: a login
// that needs its password over TCP, a password file libpq reads, and a
// server that never outlives the sandbox.
#include "PgConnection.h"
#include "SandboxDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

using lanyardo::PgConnection;
using lanyardo::PgParams;
using lanyardo::SharedRecordError;
using lanyardo::SharedRecordProblem;
using lanyardo::sandbox::SandboxDatabase;

namespace {

// A desk's connection over TCP, with no password of its own: libpq takes it
// from the password file that PGPASSFILE names, or has none.
PgParams tcp(int port, const QString& database, const QString& user)
{
    PgParams params;
    params.host = QStringLiteral("127.0.0.1");
    params.port = port;
    params.database = database;
    params.user = user;
    params.requireTls = false;
    params.connectTimeoutMs = 5000;
    return params;
}

// What the connection answers: the role and the database it is in, or the problem.
QString whoAmI(const PgParams& params, const QString& passwordFile)
{
    qputenv("PGPASSFILE", QFile::encodeName(passwordFile));
    try {
        const auto row = PgConnection::open(params)
                             ->exec(QStringLiteral("SELECT current_user AS u, current_database() AS d"))
                             .value(0);
        return row.value(QStringLiteral("u")).toString() + u'@' + row.value(QStringLiteral("d")).toString();
    } catch (const SharedRecordError& e) {
        return QStringLiteral("problem %1").arg(int(e.problem()));
    }
}

QString problem(SharedRecordProblem p)
{
    return QStringLiteral("problem %1").arg(int(p));
}

} // namespace

class TestSandboxDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Names and a password holding quotes, colons and backslashes are taken
    // as they are: in SQL, and in the password file.
    void loginNeedsItsPasswordFromThePasswordFile()
    {
        SandboxDatabase server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString database = QStringLiteral("Event: 'Spring' \\ 2026");
        const QString user = QStringLiteral("desk \"one\": o'k");
        const QString password = QStringLiteral("pa:ss\\wo'rd\"");
        QVERIFY2(server.createDatabase(database, user, password), qPrintable(server.error()));
        const QString file = server.writePasswordFile(database, user, password);
        QVERIFY2(!file.isEmpty(), qPrintable(server.error()));
        const QFile::Permissions permissions = QFileInfo(file).permissions();
        QVERIFY(permissions.testFlag(QFile::ReadOwner));
        QVERIFY(!(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));

        QCOMPARE(whoAmI(tcp(server.port(), database, user), file), user + u'@' + database);
        // Over TCP the role's password is asked for: without the file there is none.
        QCOMPARE(whoAmI(tcp(server.port(), database, user), server.dir() + QStringLiteral("/none")),
                 problem(SharedRecordProblem::WrongPassword));
        // A second role of the same name is refused, and said so.
        QVERIFY(!server.createDatabase(QStringLiteral("other"), user, password));
        QVERIFY2(server.error().contains(QStringLiteral("already exists")), qPrintable(server.error()));
    }

    void demoServerGoesWithTheSandbox_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("sandbox ended") << int(SIGTERM);
        QTest::newRow("sandbox killed") << int(SIGKILL);
    }

    // `lanyardo-sandbox --desks 2` names its server in its log; the login it
    // made works with the password file it names; once the sandbox has gone,
    // however it went, nothing answers on that port.
    void demoServerGoesWithTheSandbox()
    {
        QFETCH(int, signal);
        QProcess sandbox;
        sandbox.setProcessChannelMode(QProcess::SeparateChannels);
        sandbox.start(QStringLiteral(LANYARDO_SANDBOX_PATH),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--more-events"),
                       QStringLiteral("0"), QStringLiteral("--desks"), QStringLiteral("2")});
        QVERIFY(sandbox.waitForStarted(10000));
        QByteArray log;
        QMap<QByteArray, QString> lines;
        const QDeadlineTimer deadline(90000);
        while (!lines.contains("PGPASSFILE") && !deadline.hasExpired() && sandbox.state() == QProcess::Running) {
            sandbox.waitForReadyRead(500);
            log += sandbox.readAllStandardOutput();
            for (const QByteArray& line : log.split('\n')) {
                if (const qsizetype at = line.indexOf('='); line.startsWith("PG") && at > 0)
                    lines.insert(line.left(at), QString::fromUtf8(line.mid(at + 1)));
            }
        }
        QVERIFY2(lines.contains("PGPASSFILE"), (log + sandbox.readAllStandardError()).constData());
        QCOMPARE(lines.value("PGHOST"), QStringLiteral("127.0.0.1"));
        const int port = lines.value("PGPORT").toInt();
        const QString passwordFile = lines.value("PGPASSFILE");
        const PgParams params = tcp(port, lines.value("PGDATABASE"), lines.value("PGUSER"));
        QCOMPARE(whoAmI(params, passwordFile), QStringLiteral("lanyardo_desk@lanyardo_demo"));
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray password = file.readAll().trimmed().split(':').value(4);
        QVERIFY(password.size() >= 32);
        QVERIFY2(!log.contains(password), "the password is in the sandbox's log");

        ::kill(pid_t(sandbox.processId()), signal);
        QVERIFY(sandbox.waitForFinished(40000));
        QTRY_COMPARE_WITH_TIMEOUT(whoAmI(params, passwordFile), problem(SharedRecordProblem::Unreachable), 15000);
        if (signal == SIGTERM) {
            QVERIFY2(!QFileInfo::exists(QFileInfo(passwordFile).path()), "the server's folder is left behind");
        } else {
            // Nobody was left to remove it.
            QDir(QFileInfo(passwordFile).path()).removeRecursively();
        }
    }
};

QTEST_GUILESS_MAIN(TestSandboxDatabase)
#include "tst_sandbox_database.moc"
