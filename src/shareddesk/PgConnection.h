#pragma once

#include "Error.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

struct pg_conn;

namespace lanyardo {

struct SharedDeskSettings;

// Why a desk cannot use the shared record, in the words the settings screen
// and the header use (each has a message key).
enum class SharedRecordProblem {
    None,
    NotConfigured,   // no host, database or user
    CredentialStore, // the password could not be read
    Unreachable,     // no server answers at the address (or it stopped answering)
    TlsNotOffered,   // TLS is required and the server offers none
    TlsNotVerified,  // the server's certificate is not trusted or not for this host
    WrongPassword,   // the server refused the user name or password
    NotAllowed,      // the server does not let this user in from here
    NoDatabase,      // the database does not exist
    MissingRights,   // connected, but the role may not do what a desk does
    ServerError,     // anything else the server answered
};

// The message key of a problem ("sharedDesk.unreachable"); empty for None.
QString sharedRecordProblemKey(SharedRecordProblem problem);

// A failure of the shared record: the problem, and the server's or the
// system's own words as the detail (never a password).
class SharedRecordError : public Error {
public:
    SharedRecordError(SharedRecordProblem problem, QString detail, QString sqlState = {});
    SharedRecordProblem problem() const { return m_problem; }
    const QString& detail() const { return m_detail; }
    const QString& sqlState() const { return m_sqlState; }

private:
    SharedRecordProblem m_problem;
    QString m_detail;
    QString m_sqlState;
};

// How to reach the server. TLS with the certificate checked against `host`
// whenever the host is not this machine.
struct PgParams {
    QString host;
    QString hostAddress;
    int port = 5432;
    QString database;
    QString user;
    QString password;
    bool requireTls = true;
    QString caFile; // empty: the system's certificate authorities
    QString applicationName;
    int connectTimeoutMs = 5000;

    static PgParams fromSettings(const SharedDeskSettings& settings, QString password);
};

using PgRow = QVariantMap; // column name -> text, or a null QVariant for NULL

// One libpq connection, used by one thread at a time. Every call blocks that
// thread for at most its time-out; none runs on the GUI thread.
class PgConnection {
public:
    // Connects, or throws SharedRecordError naming what went wrong.
    static std::unique_ptr<PgConnection> open(const PgParams& params);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs one statement with text parameters ($1, $2 ...; a null QVariant is
    // NULL) and returns its rows. A statement that does not answer within
    // `timeoutMs` is cancelled and the connection given up. Throws
    // SharedRecordError: Unreachable when the connection is lost.
    QList<PgRow> exec(const QString& sql, const QVariantList& params = {}, int timeoutMs = 10000);
    // Runs `body` between `begin` ("BEGIN", or with an isolation level) and
    // COMMIT; a failure rolls back and is rethrown.
    void transaction(const QString& begin, const std::function<void()>& body, int timeoutMs);
    bool isAlive() const;

    // For a listening connection: the socket to wait on, and what arrived.
    struct Notification {
        QString channel;
        QString payload;
    };
    int socket() const;
    // Reads what the server sent; throws SharedRecordError (Unreachable)
    // when the connection is gone.
    QList<Notification> takeNotifications();

private:
    explicit PgConnection(pg_conn* conn);
    [[noreturn]] void lost(const QString& detail);

    pg_conn* m_conn;
};

} // namespace lanyardo
