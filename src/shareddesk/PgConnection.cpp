/*
 * Opens and drives one libpq connection to the shared record's PostgreSQL server without waiting
 * past a deadline: open starts a non-blocking connect and polls its socket, exec sends one
 * parameterised statement and waits the same way for its results, and takeNotifications drains
 * LISTEN notifications. Failures become SharedRecordError, whose problem is picked from SQLSTATE
 * codes rather than translated message text, and, when libpq itself failed with TLS required, from
 * a raw probe of the address. lost is the one place that closes the handle and throws, after which
 * isAlive is false. A table gives each problem its message key and English headline.
 */
#include "PgConnection.h"

#include "BoundedInput.h"
#include "SharedDeskSettings.h"
#include "SharedDeskLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

#include <libpq-fe.h>
#include <openssl/x509.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace lanyardo {

namespace {

// Waits until the socket can be read (or written); false when the time ran out.
bool waitSocket(int socket, bool forWrite, int timeoutMs)
{
#ifdef _WIN32
    WSAPOLLFD fd{SOCKET(socket), SHORT(forWrite ? POLLWRNORM : POLLRDNORM), 0};
    // An error result, like a time-out, gives false.
    return WSAPoll(&fd, 1, timeoutMs) > 0;
#else
    pollfd fd{socket, short(forWrite ? POLLOUT : POLLIN), 0};
    int rc;
    do {
        // After an interrupting signal the wait restarts with the same timeoutMs.
        rc = ::poll(&fd, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // 0 means the time ran out; any other error also gives false.
    return rc > 0;
#endif
}

int remaining(const QDeadlineTimer& deadline)
{
    // A deadline already passed gives 0, so the next wait returns at once and counts as timed out.
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

QString libpqText(const char* text)
{
    // libpq messages end in a newline; trimming drops it before the text is bounded.
    return boundedPeerText(QString::fromUtf8(text).trimmed());
}

// The SQLSTATE at the end of a line of libpq's connection message, as the
// SQLSTATE verbosity writes it ("FATAL:  28P01"): the same in every language.
QString sqlStateOfMessage(const QString& message)
{
    // A colon, whitespace, then five digits or capitals at the end of any line, e.g. "FATAL:
    // 28P01".
    static const QRegularExpression code(QStringLiteral(":\\s+([0-9A-Z]{5})\\s*$"),
                                         QRegularExpression::MultilineOption);
    QString found;
    for (const auto& match : code.globalMatch(message)) {
        const QString candidate = match.captured(1);
        // A five-letter word such as "ERROR" also matches, so only candidates with a digit are
        // kept; the last one found wins.
        if (std::any_of(candidate.begin(), candidate.end(), [](QChar c) { return c.isDigit(); }))
            found = candidate;
    }
    return found;
}

SharedRecordProblem problemOfSqlState(const QString& state)
{
    if (state == u"28P01")
        return SharedRecordProblem::WrongPassword;
    if (state == u"28000")
        return SharedRecordProblem::NotAllowed;
    if (state == u"3D000")
        return SharedRecordProblem::NoDatabase;
    if (state == u"42501")
        return SharedRecordProblem::MissingRights;
    // Connection exceptions, an administrator's shutdown, a server starting
    // up or out of connections: the server is not there for us now.
    if (state.startsWith(u"08") || state.startsWith(u"57P") || state == u"53300")
        return SharedRecordProblem::Unreachable;
    // Every other code, e.g. 42P01, is a server error.
    return SharedRecordProblem::ServerError;
}

// The certificate authorities that the system's OpenSSL trusts, as a file:
// libpq of this generation takes no "system" store.
QString systemCaFile()
{
    // The environment variable OpenSSL names overrides the built-in default file; an empty value
    // is ignored.
    const char* fromEnvironment = getenv(X509_get_default_cert_file_env());
    if (fromEnvironment && *fromEnvironment)
        return QString::fromLocal8Bit(fromEnvironment);
    return QString::fromLocal8Bit(X509_get_default_cert_file());
}

// Asks the server at the address whether it offers TLS, the way libpq
// starts: the answer is one byte, 'S' or 'N'. Throws when nothing answers.
char tlsAnswer(const PgParams& params)
{
    QTcpSocket socket;
    // hostAddress, when set, is dialled instead of resolving host.
    socket.connectToHost(params.hostAddress.isEmpty() ? params.host : params.hostAddress, quint16(params.port));
    if (!socket.waitForConnected(params.connectTimeoutMs))
        throw SharedRecordError(SharedRecordProblem::Unreachable, socket.errorString());
    static const std::array<char, 8> sslRequest{0, 0, 0, 8, 4, char(0xd2), 0x16, 0x2f};
    socket.write(sslRequest.data(), sslRequest.size());
    // Each wait gets the full connect timeout, so the probe can take up to three times it.
    if (!socket.waitForBytesWritten(params.connectTimeoutMs) || !socket.waitForReadyRead(params.connectTimeoutMs))
        throw SharedRecordError(SharedRecordProblem::Unreachable, socket.errorString());
    char answer = 0;
    // If no byte can be read answer stays 0, which the caller treats as not PostgreSQL.
    socket.getChar(&answer);
    // Closes at once, without the TLS handshake the request offered.
    socket.abort();
    return answer;
}

// What a failed connection attempt means, in a way that holds in every
// language of libpq's and the server's messages.
SharedRecordError classifyConnectFailure(pg_conn* conn, const PgParams& params, bool timedOut)
{
    const QString message = conn ? libpqText(PQerrorMessage(conn)) : QString();
    // A time-out is Unreachable whatever libpq's message says, since the attempt never finished.
    if (timedOut)
        return SharedRecordError(SharedRecordProblem::Unreachable,
                                 QStringLiteral("no answer within %1 ms").arg(params.connectTimeoutMs));
    // Checked before the SQLSTATE: the server asked for a password and none was given.
    if (conn && PQconnectionNeedsPassword(conn))
        return SharedRecordError(SharedRecordProblem::WrongPassword, QStringLiteral("no password given"), {});
    // For example "FATAL:  3D000" gives NoDatabase with detail "SQLSTATE 3D000".
    const QString state = sqlStateOfMessage(message);
    if (!state.isEmpty())
        return SharedRecordError(problemOfSqlState(state), QStringLiteral("SQLSTATE ") + state, state);
    // libpq's own failure: no server answer, or TLS. Ask the address itself.
    if (params.host.startsWith(QLatin1Char('/')) || !params.requireTls)
        return SharedRecordError(SharedRecordProblem::Unreachable, message);
    // Only reached with TLS required over TCP, where the failure may be the network or the TLS
    // step; the probe tells them apart.
    const char answer = tlsAnswer(params); // throws Unreachable
    // The server refuses TLS.
    if (answer == 'N')
        return SharedRecordError(SharedRecordProblem::TlsNotOffered, message);
    // The server accepts TLS, so libpq's failure came from checking its certificate.
    if (answer == 'S')
        return SharedRecordError(SharedRecordProblem::TlsNotVerified, message);
    // Any other byte, or none, means something else answers on that port.
    return SharedRecordError(SharedRecordProblem::Unreachable,
                             QStringLiteral("the server at this address does not speak PostgreSQL"));
}

} // namespace

namespace {

// Each problem's message key and the English headline of the log and the error.
struct ProblemText {
    SharedRecordProblem problem;
    const char* key;
    const char* headline;
};
// None has no row, so its key and headline come out empty.
constexpr ProblemText kProblemTexts[] = {
    {SharedRecordProblem::NotConfigured, "sharedDesk.notConfigured", "Shared record not set up"},
    {SharedRecordProblem::CredentialStore, "sharedDesk.credentialStore", "Shared record password unreadable"},
    {SharedRecordProblem::Unreachable, "sharedDesk.unreachable", "Shared record unreachable"},
    {SharedRecordProblem::TlsNotOffered, "sharedDesk.tlsNotOffered", "Shared record offers no TLS"},
    {SharedRecordProblem::TlsNotVerified, "sharedDesk.tlsNotVerified", "Shared record certificate not verified"},
    {SharedRecordProblem::WrongPassword, "sharedDesk.wrongPassword", "Shared record refused the user name or password"},
    {SharedRecordProblem::NotAllowed, "sharedDesk.notAllowed", "Shared record does not let this user in"},
    {SharedRecordProblem::NoDatabase, "sharedDesk.noDatabase", "Shared record database missing"},
    {SharedRecordProblem::MissingRights, "sharedDesk.missingRights", "Shared record rights missing"},
    {SharedRecordProblem::ServerError, "sharedDesk.serverError", "Shared record failed"},
};

const ProblemText* problemText(SharedRecordProblem problem)
{
    // Linear search; the first row for a problem wins.
    for (const ProblemText& text : kProblemTexts) {
        if (text.problem == problem)
            return &text;
    }
    return nullptr;
}

QString englishHeadline(SharedRecordProblem problem)
{
    const ProblemText* text = problemText(problem);
    return text ? QString::fromLatin1(text->headline) : QString();
}

} // namespace

QString sharedRecordProblemKey(SharedRecordProblem problem)
{
    const ProblemText* text = problemText(problem);
    return text ? QString::fromLatin1(text->key) : QString();
}

// The message is the headline, plus ": " and the detail when there is one, e.g. "Shared record
// database missing: SQLSTATE 3D000"; the detail is also kept on its own.
SharedRecordError::SharedRecordError(SharedRecordProblem problem, QString detail, QString sqlState)
    : Error(detail.isEmpty() ? englishHeadline(problem) : englishHeadline(problem) + QStringLiteral(": ") + detail)
    , m_problem(problem)
    , m_detail(std::move(detail))
    , m_sqlState(std::move(sqlState))
{
}

PgParams PgParams::fromSettings(const SharedDeskSettings& settings, QString password)
{
    PgParams params;
    // Text settings are trimmed so surrounding spaces never reach libpq.
    params.host = settings.host.trimmed();
    params.hostAddress = settings.hostAddress.trimmed();
    params.port = settings.port;
    params.database = settings.database.trimmed();
    params.user = settings.user.trimmed();
    // The password is used as given, spaces included.
    params.password = std::move(password);
    // TLS is required unless the settings say the host is this machine.
    params.requireTls = !settings.hostIsThisMachine();
    params.caFile = settings.caFile.trimmed();
    // open cuts this to 60 characters before sending it.
    params.applicationName = QStringLiteral("lanyardo ") + settings.effectiveDeskName();
    return params;
}

PgConnection::PgConnection(pg_conn* conn)
    : m_conn(conn)
{
}

PgConnection::~PgConnection()
{
    // Null after lost, which has already finished the handle.
    if (m_conn)
        PQfinish(m_conn);
}

// The options become two parallel null-terminated arrays, PQconnectStartParams begins the attempt,
// and PQconnectPoll is driven until OK or FAILED, waiting on the socket in the direction it last
// asked for.
std::unique_ptr<PgConnection> PgConnection::open(const PgParams& params)
{
    // Every value is passed as itself: expand_dbname=0 keeps a database name
    // that looks like a connection string from being read as one.
    std::vector<std::pair<QByteArray, QByteArray>> options{
        {"host", params.host.isEmpty() ? QByteArray("localhost") : params.host.toUtf8()},
        {"port", QByteArray::number(params.port)},
        {"dbname", params.database.toUtf8()},
        {"user", params.user.toUtf8()},
        {"application_name", params.applicationName.left(60).toUtf8()},
        {"client_encoding", "UTF8"},
        {"gssencmode", "disable"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
    };
    // With hostaddr libpq dials this address while host still names the server for the certificate
    // check.
    if (!params.hostAddress.isEmpty())
        options.emplace_back("hostaddr", params.hostAddress.toUtf8());
    // An empty password is left out; a server then asking for one ends as WrongPassword.
    if (!params.password.isEmpty())
        options.emplace_back("password", params.password.toUtf8());
    if (params.requireTls) {
        // Checks the chain and that the certificate names the host.
        options.emplace_back("sslmode", "verify-full");
        // encodeName gives the path in the file system's encoding.
        options.emplace_back("sslrootcert", QFile::encodeName(params.caFile.isEmpty() ? systemCaFile() : params.caFile));
    } else {
        // Tries TLS and falls back to plain.
        options.emplace_back("sslmode", "prefer");
    }
    // The pointers point into the QByteArrays in options, which outlive the connect call below.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : options) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    // libpq reads entries up to the null pair.
    keys.push_back(nullptr);
    values.push_back(nullptr);

    pg_conn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    // Null only when libpq could not allocate the connection object.
    if (!conn)
        throw SharedRecordError(SharedRecordProblem::Unreachable, QStringLiteral("out of memory"));
    // Owned from here on, so every throw below frees the handle in the destructor.
    std::unique_ptr<PgConnection> connection(new PgConnection(conn));
    // The server's refusals then read "FATAL:  28P01" in any language.
    PQsetErrorVerbosity(conn, PQERRORS_SQLSTATE);
    // What the server says beside the answers (a shutdown notice) goes to the
    // log, not to standard error.
    PQsetNoticeProcessor(
        conn, [](void*, const char* message) { qCDebug(lcSharedDesk).noquote() << "server:" << libpqText(message); },
        nullptr);
    const QDeadlineTimer deadline(params.connectTimeoutMs);
    bool timedOut = false;
    // A start that failed at once counts as failed polling; otherwise the first wait is for
    // writability, before the first PQconnectPoll.
    PostgresPollingStatusType status = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        // Each wait gets only what is left of one deadline, so the loop stays within
        // connectTimeoutMs.
        if (!waitSocket(PQsocket(conn), status == PGRES_POLLING_WRITING, remaining(deadline))) {
            timedOut = true;
            break;
        }
        status = PQconnectPoll(conn);
    }
    // The TLS probe inside may throw Unreachable itself; either way the handle is freed.
    if (status != PGRES_POLLING_OK)
        throw classifyConnectFailure(conn, params, timedOut);
    // Later statement errors are read through PG_DIAG_SQLSTATE, not the message, so the normal
    // wording is restored.
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    return connection;
}

bool PgConnection::isAlive() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

int PgConnection::socket() const
{
    // -1 once the handle is gone.
    return m_conn ? PQsocket(m_conn) : -1;
}

void PgConnection::lost(const QString& detail)
{
    // Closed first so isAlive is false from now on and later calls fail at once with "not
    // connected".
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    throw SharedRecordError(SharedRecordProblem::Unreachable, detail);
}

QList<PgRow> PgConnection::exec(const QString& sql, const QVariantList& params, int timeoutMs)
{
    // A connection already lost throws Unreachable without trying.
    if (!isAlive())
        lost(QStringLiteral("not connected"));
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    // No reallocation while pointers into texts are being taken.
    texts.reserve(params.size());
    for (const QVariant& value : params) {
        // Sent as SQL NULL, with no text.
        if (value.isNull() || !value.isValid()) {
            values.push_back(nullptr);
            continue;
        }
        // Bools go as "true" or "false"; every other value as its QVariant text in UTF-8.
        if (value.typeId() == QMetaType::Bool)
            texts.push_back(value.toBool() ? "true" : "false");
        else
            texts.push_back(value.toString().toUtf8());
        values.push_back(texts.back().constData());
    }
    const QByteArray statement = sql.toUtf8();
    // Parameter types are left to the server, and every value goes and comes back as text.
    if (!PQsendQueryParams(m_conn, statement.constData(), int(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0))
        lost(libpqText(PQerrorMessage(m_conn)));
    // One deadline covers sending and answering: a 10000 ms limit that spends 3000 ms flushing
    // leaves 7000 ms for the answer.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // 1 means data is still queued, so the loop waits for writability and flushes again.
        const int flushed = PQflush(m_conn);
        if (flushed < 0)
            lost(libpqText(PQerrorMessage(m_conn)));
        if (flushed == 0)
            break;
        if (!waitSocket(PQsocket(m_conn), true, remaining(deadline)))
            lost(QStringLiteral("no answer within %1 ms").arg(timeoutMs));
    }
    // Busy until a whole result is read; each readable socket is fed in with PQconsumeInput.
    while (PQisBusy(m_conn)) {
        if (!waitSocket(PQsocket(m_conn), false, remaining(deadline))) {
            // Ask the server to stop it; the connection itself is given up.
            if (PGcancel* cancel = PQgetCancel(m_conn)) {
                std::array<char, 256> error{};
                // The cancel's own outcome is ignored: lost follows either way.
                PQcancel(cancel, error.data(), int(error.size()));
                PQfreeCancel(cancel);
            }
            lost(QStringLiteral("no answer within %1 ms").arg(timeoutMs));
        }
        if (!PQconsumeInput(m_conn))
            lost(libpqText(PQerrorMessage(m_conn)));
    }
    QList<PgRow> rows;
    std::optional<SharedRecordError> failure;
    // Every result is read and cleared until null, even after an error, so the connection is idle
    // for the next statement.
    while (PGresult* result = PQgetResult(m_conn)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            const int columns = PQnfields(result);
            for (int r = 0; r < PQntuples(result); ++r) {
                PgRow row;
                for (int c = 0; c < columns; ++c) {
                    // A repeated column name keeps only the last column's value.
                    const QString name = QString::fromUtf8(PQfname(result, c));
                    row.insert(name, PQgetisnull(result, r, c)
                                         ? QVariant()
                                         : QVariant(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c))));
                }
                // Rows of several results are appended into one list.
                rows.append(std::move(row));
            }
        } else if (status != PGRES_COMMAND_OK && !failure) {
            // Only the first failing result is kept; one with no SQLSTATE counts as Unreachable.
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            const QString code = state ? QString::fromLatin1(state) : QString();
            failure.emplace(code.isEmpty() ? SharedRecordProblem::Unreachable : problemOfSqlState(code),
                            libpqText(PQresultErrorMessage(result)), code);
        }
        PQclear(result);
    }
    // A failure that also broke the connection is reported as lost, with the server's words when
    // there were any.
    if (PQstatus(m_conn) != CONNECTION_OK)
        lost(failure ? failure->detail() : libpqText(PQerrorMessage(m_conn)));
    // For example a missing table (42P01) throws ServerError with the server's message.
    if (failure)
        throw *failure;
    return rows;
}

void PgConnection::transaction(const QString& begin, const std::function<void()>& body, int timeoutMs)
{
    // Outside the try: if begin fails nothing was started, so no rollback is tried.
    exec(begin, {}, timeoutMs);
    try {
        body();
        exec(QStringLiteral("COMMIT"), {}, timeoutMs);
    } catch (...) {
        // Never leave the connection inside a failed transaction.
        if (isAlive()) {
            try {
                // A failing rollback is swallowed so the body's error is the one rethrown.
                exec(QStringLiteral("ROLLBACK"), {}, timeoutMs);
            } catch (const Error&) {
            }
        }
        throw;
    }
}

QList<PgConnection::Notification> PgConnection::takeNotifications()
{
    // PQconsumeInput reads what the socket holds without blocking; a closed peer shows as its
    // failure or a bad status.
    if (!isAlive() || !PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK)
        lost(m_conn ? libpqText(PQerrorMessage(m_conn)) : QStringLiteral("not connected"));
    QList<Notification> arrived;
    // Each queued notification is handed out once and must be freed with PQfreemem.
    while (PGnotify* notify = PQnotifies(m_conn)) {
        // relname is the channel, extra the payload.
        arrived.append({QString::fromUtf8(notify->relname), QString::fromUtf8(notify->extra)});
        PQfreemem(notify);
    }
    return arrived;
}

} // namespace lanyardo
