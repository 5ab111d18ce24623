#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace lanyardo::sandbox {

// A private PostgreSQL server: initdb into a fresh folder of its own under
// /tmp, the server started on a free port of 127.0.0.1 with its socket in that
// folder, stopped and the folder removed when the object goes. PostgreSQL
// refuses to run as root, so under root it runs as the system user
// "postgres", which owns the folder. The server shuts down with this process
// (a parent death signal), so a crashed sandbox or test leaves no server behind.
//
// Local connections over the socket are the superuser's, without a password;
// connections over TCP need a password (scram-sha-256), as on a real server.
// With TLS the folder gets a certificate authority of its own and a server
// certificate for kTlsHost; clients reach it as that name at 127.0.0.1.
class SandboxDatabase {
public:
    static constexpr auto kAdmin = "lanyardo_admin";
    static constexpr auto kTlsHost = "pg.lanyardo.test";

    // `durable`: fsync as a real server (for benchmarks); off for speed otherwise.
    explicit SandboxDatabase(bool tls = false, bool durable = false);
    ~SandboxDatabase();
    SandboxDatabase(const SandboxDatabase&) = delete;
    SandboxDatabase& operator=(const SandboxDatabase&) = delete;

    // Creates the cluster on the first call; a later start uses the same
    // folder and port. False (with `error()`) when the server does not come up.
    bool start();
    // A fast shutdown: clients are cut off at once, as when a server goes away.
    void stop();
    bool isRunning() const;

    const QString& error() const { return m_error; }
    int port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString socketDir() const { return m_dir.path(); }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    // The end of the server's log, for a failure message.
    QString log() const;

    // Runs one statement as the superuser, over the socket, in `database`;
    // false with `error()` set when it fails.
    bool exec(const QString& sql, const QString& database = QStringLiteral("postgres"));
    // A login role with a password and a database that it owns: what the
    // deployment notes ask an event's IT for. Names and password are quoted
    // as SQL, whatever they hold.
    bool createDatabase(const QString& database, const QString& owner, const QString& password);
    // A password file as libpq reads it (PGPASSFILE) for `user` of `database`
    // at 127.0.0.1, in the server's folder and readable by this process's
    // user alone. Its path, or empty with `error()` set.
    QString writePasswordFile(const QString& database, const QString& user, const QString& password);

private:
    QString data() const;
    QString binary(const QString& name) const;
    bool run(const QString& program, const QStringList& args, bool asServerUser);
    bool giveToServerUser(const QString& path);
    bool initialise();
    bool makeCertificates();
    bool accepting() const;

    bool m_tls;
    bool m_durable;
    QTemporaryDir m_dir;
    QString m_binDir;
    QString m_error;
    int m_port = 0;
    bool m_initialised = false;
    std::unique_ptr<QProcess> m_server;
};

} // namespace lanyardo::sandbox
