#pragma once

#include "PgConnection.h"
#include "SandboxDatabase.h"
#include "SharedDeskSettings.h"

#include <QUuid>

namespace lanyardo::test {

// A PostgreSQL server of the test's own (the sandbox's SandboxDatabase: initdb
// into a temporary folder, a free port of 127.0.0.1, run as "postgres" under
// root, gone with the test process), with what tests ask of it: statements
// run as the superuser with their rows, and a desk's settings for it.
class PgTestServer {
public:
    static constexpr auto kAdmin = sandbox::SandboxDatabase::kAdmin;
    static constexpr auto kTlsHost = sandbox::SandboxDatabase::kTlsHost;

    // `durable`: fsync as a real server (for benchmarks); off for speed in tests.
    explicit PgTestServer(bool tls = false, bool durable = false)
        : m_tls(tls)
        , m_server(tls, durable)
    {
    }

    const QString& error() const { return m_server.error(); }
    int port() const { return m_server.port(); }
    QString dir() const { return m_server.dir(); }
    QString socketDir() const { return m_server.socketDir(); }
    QString caFile() const { return m_server.caFile(); }
    bool isRunning() const { return m_server.isRunning(); }
    QString log() const { return m_server.log(); }

    // Creates the cluster on the first call; a later start uses the same
    // folder and port. False (with `error()`) when the server does not come up.
    bool start() { return m_server.start(); }
    // A fast shutdown: clients are cut off at once, as when a server goes away.
    void stop() { m_server.stop(); }

    // Runs one statement as the superuser, over the socket, in `database`.
    QList<PgRow> admin(const QString& sql, const QString& database = QStringLiteral("postgres"))
    {
        PgParams params;
        params.host = socketDir();
        params.port = port();
        params.database = database;
        params.user = QString::fromLatin1(kAdmin);
        params.requireTls = false;
        params.connectTimeoutMs = 5000;
        return PgConnection::open(params)->exec(sql, {}, 30000);
    }

    // A login role with a password and a database that it owns: what the
    // deployment notes ask an event's IT for. Throws lanyardo::Error.
    void createDatabase(const QString& database, const QString& owner, const QString& password)
    {
        if (!m_server.createDatabase(database, owner, password))
            throw Error(m_server.error());
    }

    // Settings of a desk for this server. With TLS the host is kTlsHost, at
    // 127.0.0.1, checked against the folder's authority.
    SharedDeskSettings settings(const QString& database, const QString& user, const QString& desk) const
    {
        SharedDeskSettings s;
        s.enabled = true;
        s.port = port();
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

private:
    bool m_tls;
    sandbox::SandboxDatabase m_server;
};

} // namespace lanyardo::test
