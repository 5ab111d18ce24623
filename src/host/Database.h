#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <memory>

struct sqlite3;

namespace lanyardo {

struct SqlStatement {
    QString sql;
    QVariantList values; // positional: ?1, ?2 ... or plain ?
};

struct ExecResult {
    qint64 rowsAffected = 0;
    qint64 lastInsertId = 0;
};

using SqlRow = QVariantMap; // column name -> value

// The database service: SQLite files addressed as "sqlite:<file>" relative to
// the configuration directory. Every SQLite call runs on one worker thread of
// its own; callers await the result and the GUI thread never touches the disk.
class Database : public QObject {
    Q_OBJECT
public:
    explicit Database(QString configDir, QObject* parent = nullptr);
    ~Database() override;

    // Opens (and creates, with its directory) the database. The folders it
    // makes and the file are readable by their owner alone. Loading an open
    // connection again is a no-op. Throws lanyardo::Error.
    QCoro::Task<void> load(QString connection);
    QCoro::Task<ExecResult> execute(QString connection, QString sql, QVariantList values = {});
    QCoro::Task<QList<SqlRow>> select(QString connection, QString sql, QVariantList values = {});
    // Several statements in one trip to the worker thread, each executed as given
    // (the caller adds BEGIN/COMMIT when it wants one transaction).
    QCoro::Task<void> executeBatch(QString connection, QList<SqlStatement> statements);
    QCoro::Task<void> close(QString connection);

    const QString& configDir() const { return m_configDir; }

private:
    struct Handle;
    std::shared_ptr<Handle> handle(const QString& connection) const;

    QString m_configDir;
    QThreadPool m_worker;
    QHash<QString, std::shared_ptr<Handle>> m_handles;
};

} // namespace lanyardo
