#pragma once

#include "PgConnection.h"
#include "SharedDeskSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <memory>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace lanyardo::test {

// A PostgreSQL server of the test's own: initdb into a temporary folder, the
// server started on a free port of 127.0.0.1 with its socket in that folder,
// stopped and removed when the object goes. PostgreSQL refuses to run as
// root, so under root (as in CI) it runs as the system user "postgres",
// which owns the folder. The server dies with the test process (a parent
// death signal), so a crashed test leaves no server behind.
//
// With TLS the folder gets a certificate authority of its own and a server
// certificate for kTlsHost; clients reach it as that name at 127.0.0.1.
class PgTestServer {
public:
    static constexpr auto kAdmin = "lanyardo_admin";
    static constexpr auto kTlsHost = "pg.lanyardo.test";

    // `durable`: fsync as a real server (for benchmarks); off for speed in tests.
    explicit PgTestServer(bool tls = false, bool durable = false)
        : m_tls(tls)
        , m_durable(durable)
        , m_dir(QStringLiteral("/tmp/lanyardo-pg-XXXXXX"))
    {
    }
    ~PgTestServer() { stop(); }
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    const QString& error() const { return m_error; }
    int port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString socketDir() const { return m_dir.path(); }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    bool isRunning() const { return m_server && m_server->state() != QProcess::NotRunning; }

    // Creates the cluster on the first call; a later start uses the same
    // folder and port. False (with `error()`) when the server does not come up.
    bool start()
    {
        if (isRunning())
            return true;
        if (!m_initialised && !initialise())
            return false;
        QStringList args{QStringLiteral("-D"), data(), QStringLiteral("-p"), QString::number(m_port),
                         QStringLiteral("-k"), socketDir(), QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1")};
        if (!m_durable) {
            for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"})
                args << QStringLiteral("-c") << QString::fromLatin1(setting);
        }
        if (m_tls) {
            args << QStringLiteral("-c") << QStringLiteral("ssl=on") << QStringLiteral("-c")
                 << QStringLiteral("ssl_cert_file=") + m_dir.filePath(QStringLiteral("server.crt")) << QStringLiteral("-c")
                 << QStringLiteral("ssl_key_file=") + m_dir.filePath(QStringLiteral("server.key"));
        }
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
        start(*m_server, binary(QStringLiteral("postgres")), args);
        if (!m_server->waitForStarted(10000)) {
            m_error = QStringLiteral("postgres did not start: ") + m_server->errorString();
            return false;
        }
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (!isRunning()) {
                m_error = QStringLiteral("postgres stopped at once; its log: ") + log();
                return false;
            }
            try {
                adminConnection(QStringLiteral("postgres"));
                return true;
            } catch (const Error&) {
                QThread::msleep(100);
            }
        }
        m_error = QStringLiteral("postgres did not accept connections; its log: ") + log();
        return false;
    }

    // A fast shutdown: clients are cut off at once, as when a server goes away.
    void stop()
    {
        if (!m_server)
            return;
        if (isRunning()) {
            ::kill(pid_t(m_server->processId()), SIGINT);
            if (!m_server->waitForFinished(30000)) {
                m_server->kill();
                m_server->waitForFinished(5000);
            }
        }
        m_server.reset();
    }

    // Runs one statement as the superuser, over the socket, in `database`.
    QList<PgRow> admin(const QString& sql, const QString& database = QStringLiteral("postgres"))
    {
        return adminConnection(database)->exec(sql, {}, 30000);
    }

    // A login role with a password and a database that it owns: what the
    // deployment notes ask an event's IT for.
    void createDatabase(const QString& database, const QString& owner, const QString& password)
    {
        admin(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(owner, password));
        admin(QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, owner));
    }

    // Settings of a desk for this server. With TLS the host is kTlsHost, at
    // 127.0.0.1, checked against the folder's authority.
    SharedDeskSettings settings(const QString& database, const QString& user, const QString& desk) const
    {
        SharedDeskSettings s;
        s.enabled = true;
        s.port = m_port;
        s.database = database;
        s.user = user;
        s.deskName = desk;
        s.stationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (m_tls) {
            s.host = QString::fromLatin1(kTlsHost);
            s.hostAddress = QStringLiteral("127.0.0.1");
            s.caFile = caFile();
        } else {
            s.host = QStringLiteral("127.0.0.1");
        }
        return s;
    }

    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("server.log")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll().right(4000));
    }

private:
    static bool asRoot() { return ::geteuid() == 0; }
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }

    static QString binDir()
    {
        QProcess config;
        config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
        if (config.waitForFinished(10000) && config.exitCode() == 0) {
            const QString dir = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
            if (QFile::exists(dir + QStringLiteral("/postgres")))
                return dir;
        }
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        const QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        return found.isEmpty() ? QString() : versions.filePath(found.first() + QStringLiteral("/bin"));
    }
    QString binary(const QString& name) const { return m_binDir + QLatin1Char('/') + name; }

    // Starts a server program: as "postgres" under root, and always so that
    // it gets SIGKILL when this process (its parent) ends.
    static void start(QProcess& process, const QString& program, const QStringList& args)
    {
        process.setEnvironment({QStringLiteral("LC_ALL=C"), QStringLiteral("PATH=/usr/bin:/bin")});
        if (asRoot()) {
            process.start(QStringLiteral("setpriv"),
                          QStringList{QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                                      QStringLiteral("--init-groups"), QStringLiteral("--pdeathsig=KILL"),
                                      QStringLiteral("--"), program} +
                              args);
        } else {
            process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            process.start(program, args);
        }
    }

    bool run(const QString& program, const QStringList& args, bool asServerUser)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (asServerUser) {
            start(process, program, args);
        } else {
            process.start(program, args);
        }
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            m_error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    bool giveToServerUser(const QString& path)
    {
        if (!asRoot())
            return true;
        const passwd* user = ::getpwnam("postgres");
        if (!user) {
            m_error = QStringLiteral("no system user postgres (install the postgresql package)");
            return false;
        }
        return ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
    }

    bool initialise()
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return false;
        }
        m_binDir = binDir();
        if (m_binDir.isEmpty()) {
            m_error = QStringLiteral("no PostgreSQL server programs (install the postgresql package)");
            return false;
        }
        if (!giveToServerUser(m_dir.path()))
            return false;
        if (m_tls && !makeCertificates())
            return false;
        if (!run(binary(QStringLiteral("initdb")),
                 {QStringLiteral("-D"), data(), QStringLiteral("-U"), QString::fromLatin1(kAdmin),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                 true))
            return false;
        QTcpServer probe; // a free port, given back at once for the server to take
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        m_port = probe.serverPort();
        probe.close();
        m_initialised = true;
        return true;
    }

    bool makeCertificates()
    {
        const auto path = [this](const char* name) { return m_dir.filePath(QString::fromLatin1(name)); };
        QFile extensions(path("server.ext"));
        if (!extensions.open(QIODevice::WriteOnly))
            return false;
        extensions.write(QByteArray("subjectAltName=DNS:") + kTlsHost + "\n");
        extensions.close();
        const QString openssl = QStringLiteral("openssl");
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        if (!run(openssl,
                 QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                     QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"), path("ca.crt"),
                                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=Lanyardo test authority"), QStringLiteral("-addext"),
                                 QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                 QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                 false))
            return false;
        if (!run(openssl,
                 QStringList{QStringLiteral("req")} + ec +
                     QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                                 path("server.csr"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=") + QString::fromLatin1(kTlsHost)},
                 false))
            return false;
        if (!run(openssl,
                 {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                  QStringLiteral("-CA"), path("ca.crt"), QStringLiteral("-CAkey"), path("ca.key"),
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), path("server.crt"), QStringLiteral("-days"),
                  QStringLiteral("2"), QStringLiteral("-extfile"), path("server.ext")},
                 false))
            return false;
        // The server reads its key only when its owner alone may.
        QFile::setPermissions(path("server.key"), QFile::ReadOwner | QFile::WriteOwner);
        return giveToServerUser(path("server.key")) && giveToServerUser(path("server.crt"));
    }

    std::unique_ptr<PgConnection> adminConnection(const QString& database) const
    {
        PgParams params;
        params.host = socketDir();
        params.port = m_port;
        params.database = database;
        params.user = QString::fromLatin1(kAdmin);
        params.requireTls = false;
        params.connectTimeoutMs = 5000;
        return PgConnection::open(params);
    }

    bool m_tls;
    bool m_durable;
    QTemporaryDir m_dir;
    QString m_binDir;
    QString m_error;
    int m_port = 0;
    bool m_initialised = false;
    std::unique_ptr<QProcess> m_server;
};

} // namespace lanyardo::test
