/*
 * Runs SQLite work for named connections on a pool of one thread while callers await on their own
 * thread. load must come first: it makes owner-only folders and file, opens the connection on the
 * worker and stores its handle in m_handles. execute, select and executeBatch look the handle up,
 * copy it and their arguments into a pool job, and get back a variant of value or error text that
 * unwrap turns into a thrown Error. close takes the handle out of the map and drops it on the
 * worker. The helpers in the anonymous namespace prepare, bind positionally and step statements.
 */
#include "Database.h"

#include "Error.h"

#include "Concurrent.h"
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <sqlite3.h>
#include <variant>

namespace lanyardo {

// Shared between the map and every queued job, so a job that is already waiting keeps the
// connection open after close has taken it out of the map; it closes when the last holder lets go.
struct Database::Handle {
    sqlite3* db = nullptr;
    ~Handle()
    {
        if (db)
            sqlite3_close_v2(db);
    }
};

namespace {

// Jobs return failures as text instead of throwing on the pool thread; unwrap rethrows them as
// Error on the awaiting side.
template <typename T> using Outcome = std::variant<T, QString>; // value or error text

QString lastError(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool bindValue(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    // Booleans bind as 0 or 1 and signed integer kinds as 64-bit integers; unsigned 64-bit kinds
    // and floating types go as doubles, and any other type is bound as the UTF-8 text of
    // QVariant::toString. SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because the
    // local arrays die when the function returns.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0) == SQLITE_OK;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
    }
    }
}

QVariant columnValue(sqlite3_stmt* stmt, int column)
{
    // Integers come back as qint64 whatever they were bound from, so a bool bound as 1 reads back
    // as the number 1; NULL gives an invalid QVariant.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                                 sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, column)),
                          sqlite3_column_bytes(stmt, column));
    default:
        return QVariant();
    }
}

// Binds and steps a prepared statement; rows go to `rows` when given.
QString bindAndStep(sqlite3* db, sqlite3_stmt* stmt, const QVariantList& values, QList<SqlRow>* rows)
{
    // More values than placeholders is refused before binding; fewer leaves the remaining
    // placeholders NULL.
    if (values.size() > sqlite3_bind_parameter_count(stmt))
        return QStringLiteral("too many values for statement");
    for (int i = 0; i < values.size(); ++i) {
        if (!bindValue(stmt, i + 1, values.at(i)))
            return lastError(db);
    }
    const int columns = sqlite3_column_count(stmt);
    // Steps until DONE; each ROW becomes a map keyed by column name, so two result columns with
    // the same name keep only the later value.
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return {};
        // Any other code, such as BUSY once the busy timeout has run out or a constraint failure,
        // ends the loop with SQLite's message.
        if (rc != SQLITE_ROW)
            return lastError(db);
        if (rows) {
            SqlRow row;
            for (int c = 0; c < columns; ++c)
                row.insert(QString::fromUtf8(sqlite3_column_name(stmt, c)), columnValue(stmt, c));
            rows->append(std::move(row));
        }
    }
}

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// Prepares one statement; a null statement (empty SQL) is not an error.
QString prepare(sqlite3* db, const QString& sql, Statement& out)
{
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // Only the first statement in `sql` is compiled; no tail pointer is asked for, so text after
    // it is not run. SQL of only blanks or comments yields a null statement with SQLITE_OK.
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        return lastError(db);
    // The deleter finalizes the statement on every return path of the callers.
    out = Statement(stmt, sqlite3_finalize);
    return {};
}

// Prepares, binds and steps one statement; rows go to `rows` when given.
QString run(sqlite3* db, const QString& sql, const QVariantList& values, QList<SqlRow>* rows)
{
    Statement stmt(nullptr, sqlite3_finalize);
    if (QString error = prepare(db, sql, stmt); !error.isEmpty())
        return error;
    if (!stmt)
        return {}; // empty statement
    return bindAndStep(db, stmt.get(), values, rows);
}

// The database holds participants' personal data and the print history: the
// folders made for it and its file are the owner's alone.
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

// Makes `path` and the folders above it that are missing, each owner-only.
bool makeFolders(const QString& path)
{
    // The climb stops at an existing folder or at the root, where absolutePath returns the path
    // itself and recursion would never end.
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path || !makeFolders(parent))
        return false;
    return QDir().mkdir(path, kOwnerOnlyFolder) || QFileInfo(path).isDir(); // or another process made it
}

// Creates the file owner-only before SQLite opens it, and closes one that an
// earlier version left readable to others.
QString ownerOnlyFile(const QString& path)
{
    QFile file(path);
    // NewOnly fails when another process created the file meanwhile; that race counts as success.
    // The file is closed when `file` leaves scope, leaving an empty file that SQLite opens as a
    // new database.
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile) && !file.exists())
            return QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        return {};
    }
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions permissions = file.permissions();
    // Only the group and other bits are cleared and the owner's are kept: rw-r--r-- becomes
    // rw-------.
    if ((permissions & kOthers) && !file.setPermissions(permissions & ~kOthers))
        return QStringLiteral("cannot make %1 private: %2").arg(path, file.errorString());
    return {};
}

template <typename T> T unwrap(Outcome<T>&& outcome)
{
    if (auto* error = std::get_if<QString>(&outcome))
        throw Error(*error);
    return std::get<T>(std::move(outcome));
}

} // namespace

Database::Database(QString configDir, QObject* parent)
    : QObject(parent)
    , m_configDir(std::move(configDir))
{
    // One thread, kept alive: SQLite work is serialised and never on the GUI thread.
    m_worker.setMaxThreadCount(1);
    // A negative expiry keeps the single thread alive between jobs instead of letting it end when
    // idle.
    m_worker.setExpiryTimeout(-1);
}

Database::~Database()
{
    // Every queued job finishes here, before the members go, so no job still uses a handle while
    // m_handles is destroyed.
    m_worker.waitForDone();
}

std::shared_ptr<Database::Handle> Database::handle(const QString& connection) const
{
    // An unknown connection yields a null pointer, turned into an Error before any job is queued.
    auto handle = m_handles.value(connection);
    if (!handle)
        throw Error(QStringLiteral("database not loaded: ") + connection);
    return handle;
}

QCoro::Task<void> Database::load(QString connection)
{
    if (m_handles.contains(connection))
        co_return;
    if (!connection.startsWith(u"sqlite:"))
        throw Error(QStringLiteral("unsupported database: ") + connection);
    // Seven characters strip "sqlite:"; "sqlite:data/app.db" becomes "data/app.db" under the
    // configuration directory, while an absolute name stays as it is.
    const QString name = connection.mid(7);
    const QString path = QDir(m_configDir).absoluteFilePath(name);
    auto opened = co_await runOnPool(&m_worker, [path]() -> Outcome<std::shared_ptr<Handle>> {
        if (!makeFolders(QFileInfo(path).absolutePath()))
            return QStringLiteral("failed to create directory for ") + path;
        if (QString error = ownerOnlyFile(path); !error.isEmpty())
            return error;
        auto handle = std::make_shared<Handle>();
        const QByteArray file = QFile::encodeName(path);
        if (sqlite3_open_v2(file.constData(), &handle->db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
            return handle->db ? lastError(handle->db) : QStringLiteral("cannot open ") + path;
        sqlite3_busy_timeout(handle->db, 5000); // a second window of the program may hold the file briefly
        return handle;
    });
    auto handle = unwrap(std::move(opened));
    // Both loads passed the first check before awaiting; the loser's handle is dropped here and
    // its connection closed.
    if (!m_handles.contains(connection)) // a concurrent load may have won
        m_handles.insert(connection, handle);
}

QCoro::Task<ExecResult> Database::execute(QString connection, QString sql, QVariantList values)
{
    auto h = handle(connection);
    auto outcome = co_await runOnPool(&m_worker, [h, sql, values]() -> Outcome<ExecResult> {
        if (QString error = run(h->db, sql, values, nullptr); !error.isEmpty())
            return error;
        // Read at once on the same thread: with one worker no other job can run between the
        // statement and these two calls.
        return ExecResult{sqlite3_changes64(h->db), sqlite3_last_insert_rowid(h->db)};
    });
    co_return unwrap(std::move(outcome));
}

QCoro::Task<QList<SqlRow>> Database::select(QString connection, QString sql, QVariantList values)
{
    auto h = handle(connection);
    auto outcome = co_await runOnPool(&m_worker, [h, sql, values]() -> Outcome<QList<SqlRow>> {
        QList<SqlRow> rows;
        if (QString error = run(h->db, sql, values, &rows); !error.isEmpty())
            return error;
        return rows;
    });
    co_return unwrap(std::move(outcome));
}

QCoro::Task<void> Database::executeBatch(QString connection, QList<SqlStatement> statements)
{
    auto h = handle(connection);
    auto outcome = co_await runOnPool(&m_worker, [h, statements = std::move(statements)]() -> Outcome<bool> {
        // A run of statements with the same SQL (a batch of inserts) is prepared once.
        Statement prepared(nullptr, sqlite3_finalize);
        // Points into the captured list, which the job never changes, so the pointer stays valid
        // across iterations.
        const QString* preparedSql = nullptr;
        for (const auto& statement : statements) {
            QString error;
            // reset and clear_bindings make a reused statement start over with every placeholder
            // NULL, so a row with fewer values inherits nothing from the row before.
            if (preparedSql && *preparedSql == statement.sql && prepared) {
                sqlite3_reset(prepared.get());
                sqlite3_clear_bindings(prepared.get());
            } else {
                prepared.reset();
                error = prepare(h->db, statement.sql, prepared);
                preparedSql = &statement.sql;
            }
            // A statement of only blanks or comments leaves `prepared` null and is skipped without
            // error.
            if (error.isEmpty() && prepared)
                error = bindAndStep(h->db, prepared.get(), statement.values, nullptr);
            if (!error.isEmpty()) {
                // Finalized before the rollback so that no statement of the batch is still active
                // when it runs.
                prepared.reset();
                // Never leave a caller's transaction open behind a failed statement.
                if (!sqlite3_get_autocommit(h->db))
                    sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
                return error;
            }
        }
        // Success carries no value; `true` only fills the value side of the variant.
        return true;
    });
    unwrap(std::move(outcome));
}

QCoro::Task<void> Database::close(QString connection)
{
    // Taken out before awaiting, so a later execute on this connection fails at once with "not
    // loaded" and a new load opens a fresh handle.
    auto h = m_handles.take(connection);
    if (!h)
        co_return;
    // Close on the worker so it happens after every queued statement.
    co_await runOnPool(&m_worker, [h = std::move(h)]() mutable { h.reset(); });
}

} // namespace lanyardo
