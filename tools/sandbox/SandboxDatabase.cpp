/*
 * Runs a throwaway PostgreSQL cluster for SandboxDatabase. initialise finds the server programs
 * and, under root, hands the temporary folder to the postgres user. With TLS it also makes a
 * certificate authority and a server certificate with openssl, then runs initdb and picks a free
 * port. start launches postgres with that folder, port and socket directory and pings until it
 * accepts connections; stop sends it SIGINT and kills it if it lingers. exec and createDatabase
 * each open a short-lived superuser connection over the Unix socket, and every failure leaves its
 * text in m_error.
 */
#include "SandboxDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <libpq-fe.h>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

namespace lanyardo::sandbox {

namespace {

// Uses the effective user id to decide whether server programs must be dropped to the postgres
// user and files handed to it.
bool asRoot()
{
    return ::geteuid() == 0;
}

// Asks pg_config for the server's bin folder, accepted only when it really holds a postgres
// program. Otherwise it takes the first entry under /usr/lib/postgresql in reversed name order,
// e.g. 16 from {15, 16}, and appends /bin. Empty when neither source gives anything, which
// initialise reports.
QString binDir()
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

// Starts a server program: as "postgres" under root, and always so that it
// gets SIGQUIT when this process (its parent) ends, however it ends: the
// server's immediate shutdown, which ends its own processes and gives back
// its shared memory (SIGKILL would leave that behind).
void startServerProgram(QProcess& process, const QString& program, const QStringList& args)
{
    // The environment is replaced, not extended: C locale and a minimal PATH, so the caller's
    // locale and PG variables never reach initdb or postgres.
    process.setEnvironment({QStringLiteral("LC_ALL=C"), QStringLiteral("PATH=/usr/bin:/bin")});
    if (asRoot()) {
        // Under root, setpriv drops to the postgres user and its groups, arms the parent-death
        // signal, then execs the program with the same arguments.
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                                  QStringLiteral("--init-groups"), QStringLiteral("--pdeathsig=QUIT"),
                                  QStringLiteral("--"), program} +
                          args);
    } else {
        // The modifier runs in the child between fork and exec, so the signal is armed before the
        // server program starts.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGQUIT); });
        process.start(program, args);
    }
}

// The superuser's connection over the server's socket.
struct AdminConnection {
    // The host is the socket folder, so libpq connects over the Unix socket, where trust
    // authentication admits kAdmin without a password. The QByteArrays must outlive the call
    // because values points into them. A five-second connect timeout bounds a server that hangs.
    AdminConnection(const QString& socketDir, int port, const QString& database)
    {
        const QByteArray host = QFile::encodeName(socketDir);
        const QByteArray portText = QByteArray::number(port);
        const QByteArray name = database.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
        const char* values[] = {host.constData(), portText.constData(), name.constData(), SandboxDatabase::kAdmin, "5",
                                nullptr};
        // expand_dbname is 0, so the dbname value is taken as a plain name and never parsed as a
        // connection string.
        conn = PQconnectdbParams(keys, values, 0);
    }
    // PQfinish also runs when connecting failed, releasing the failed connection object.
    ~AdminConnection() { PQfinish(conn); }
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    bool ok() const { return conn && PQstatus(conn) == CONNECTION_OK; }
    QString lastError() const { return QString::fromUtf8(PQerrorMessage(conn)).trimmed(); }

    // Runs `sql`; false with the server's words in `error`.
    bool exec(const QByteArray& sql, QString* error)
    {
        // Rows returned by a query count as success and are thrown away with the result, so
        // callers only learn whether it ran.
        PGresult* result = PQexec(conn, sql.constData());
        const ExecStatusType status = PQresultStatus(result);
        const bool done = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!done)
            *error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        PQclear(result);
        return done;
    }

    QByteArray identifier(const QString& name) const { return escaped(PQescapeIdentifier, name); }
    QByteArray literal(const QString& text) const { return escaped(PQescapeLiteral, text); }

    pg_conn* conn = nullptr;

private:
    // Shared by PQescapeIdentifier and PQescapeLiteral, which have the same signature. The quoted
    // text is copied into a QByteArray before PQfreemem releases libpq's buffer; a null result
    // becomes an empty array.
    QByteArray escaped(char* (*escape)(PGconn*, const char*, size_t), const QString& text) const
    {
        const QByteArray raw = text.toUtf8();
        char* out = escape(conn, raw.constData(), size_t(raw.size()));
        const QByteArray quoted(out ? out : "");
        PQfreemem(out);
        return quoted;
    }
};

} // namespace

// QTemporaryDir replaces XXXXXX with random characters and creates the folder here; the folder is
// removed when m_dir is destroyed.
SandboxDatabase::SandboxDatabase(bool tls, bool durable)
    : m_tls(tls)
    , m_durable(durable)
    , m_dir(QStringLiteral("/tmp/lanyardo-pg-XXXXXX"))
{
}

SandboxDatabase::~SandboxDatabase()
{
    // The destructor body runs before members are destroyed, so the server is down before m_dir
    // deletes the folder holding its data.
    stop();
}

QString SandboxDatabase::data() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString SandboxDatabase::binary(const QString& name) const
{
    return m_binDir + QLatin1Char('/') + name;
}

bool SandboxDatabase::isRunning() const
{
    return m_server && m_server->state() != QProcess::NotRunning;
}

// Pings as kAdmin over the socket. Only PQPING_OK counts, so a server that is still starting up or
// recovering reads as not yet accepting.
bool SandboxDatabase::accepting() const
{
    const QByteArray host = QFile::encodeName(socketDir());
    const QByteArray port = QByteArray::number(m_port);
    const char* keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char* values[] = {host.constData(), port.constData(), "postgres", kAdmin, "2", nullptr};
    return PQpingParams(keys, values, 0) == PQPING_OK;
}

bool SandboxDatabase::start()
{
    if (isRunning())
        return true;
    if (!m_initialised && !initialise())
        return false;
    QStringList args{
        QStringLiteral("-D"), data(),      QStringLiteral("-p"), QString::number(m_port),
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
    // A new QProcess for each start, so a restart after stop gets a fresh object. Output is merged
    // and appended to server.log, so lines from earlier runs stay and log() can read them.
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    startServerProgram(*m_server, binary(QStringLiteral("postgres")), args);
    if (!m_server->waitForStarted(10000)) {
        m_error = QStringLiteral("postgres did not start: ") + m_server->errorString();
        return false;
    }
    // Polls every 100 ms for up to a minute. If postgres exits meanwhile, isRunning catches it on
    // the next round and the log is reported at once instead of waiting out the deadline.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (!isRunning()) {
            m_error = QStringLiteral("postgres stopped at once; its log: ") + log();
            return false;
        }
        if (accepting())
            return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("postgres did not accept connections; its log: ") + log();
    return false;
}

// SIGINT asks postgres for a fast shutdown. After 30 s without an exit it is killed. Either way
// the process object is dropped, so isRunning turns false and a later start builds a new one.
void SandboxDatabase::stop()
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

QString SandboxDatabase::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Keeps a failure message short by taking only the last 4000 bytes of the log.
    return QString::fromUtf8(file.readAll().right(4000));
}

// A fresh connection for every call, so each statement commits on its own. Both a failed
// connection and a server error end up in m_error.
bool SandboxDatabase::exec(const QString& sql, const QString& database)
{
    AdminConnection connection(socketDir(), m_port, database);
    if (!connection.ok()) {
        m_error = QStringLiteral("cannot connect as the superuser: ") + connection.lastError();
        return false;
    }
    return connection.exec(sql.toUtf8(), &m_error);
}

// Connects to the postgres database because the new one does not exist yet. The role must exist
// before CREATE DATABASE can name it as owner. && skips the second statement when the first fails,
// and the role stays in that case.
bool SandboxDatabase::createDatabase(const QString& database, const QString& owner, const QString& password)
{
    AdminConnection connection(socketDir(), m_port, QStringLiteral("postgres"));
    if (!connection.ok()) {
        m_error = QStringLiteral("cannot connect as the superuser: ") + connection.lastError();
        return false;
    }
    const QByteArray role = connection.identifier(owner);
    return connection.exec("CREATE ROLE " + role + " LOGIN PASSWORD " + connection.literal(password), &m_error) &&
           connection.exec("CREATE DATABASE " + connection.identifier(database) + " OWNER " + role, &m_error);
}

QString SandboxDatabase::writePasswordFile(const QString& database, const QString& user, const QString& password)
{
    // Backslashes are doubled first; doing colons first would double the backslashes just added
    // before them.
    auto field = [](QString text) {
        return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char(':'), QLatin1String("\\:"));
    };
    const QString path = m_dir.filePath(QStringLiteral("desks.pgpass"));
    QFile file(path);
    // Made unreadable to others before the password goes in.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return {};
    }
    const QString line =
        QStringList{QStringLiteral("127.0.0.1"), QString::number(m_port), field(database), field(user), field(password)}
            .join(QLatin1Char(':'));
    if (file.write(line.toUtf8() + '\n') < 0) {
        m_error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return {};
    }
    return path;
}

// Runs a tool to completion, allowing up to two minutes. A timeout, a crash or a non-zero exit
// fails with the tool's merged output in m_error. asServerUser goes through startServerProgram,
// which also replaces the environment.
bool SandboxDatabase::run(const QString& program, const QStringList& args, bool asServerUser)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (asServerUser)
        startServerProgram(process, program, args);
    else
        process.start(program, args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// Nothing to do without root. Under root it chowns just this one path to postgres's user and
// group; initdb, running as postgres, then creates the data folder inside it itself.
bool SandboxDatabase::giveToServerUser(const QString& path)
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

// The steps run in a fixed order. The folder must belong to postgres before initdb writes into it
// as that user, and the certificates must exist before start points ssl at them. Socket logins are
// trusted and TCP logins need scram-sha-256 passwords. m_initialised is set only after every step
// succeeds.
bool SandboxDatabase::initialise()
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
    // Port 0 lets the system choose. The number is kept after close and reused by every later
    // start.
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

// Three openssl runs make the files. First a self-signed CA valid for two days. Then a new P-256
// key with a signing request for kTlsHost. Last, the server certificate signed by that CA, with
// server.ext adding the subject alternative name. -nodes leaves the keys unencrypted, so postgres
// reads them without a passphrase.
bool SandboxDatabase::makeCertificates()
{
    const auto path = [this](const char* name) { return m_dir.filePath(QString::fromLatin1(name)); };
    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // Clients that check the host name match it against this DNS entry, so it must carry kTlsHost.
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
                 QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"), path("server.csr"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=") + QString::fromLatin1(kTlsHost)},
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
    // Only the server's key and certificate go to postgres; the CA files stay with this process's
    // user.
    return giveToServerUser(path("server.key")) && giveToServerUser(path("server.crt"));
}

} // namespace lanyardo::sandbox
